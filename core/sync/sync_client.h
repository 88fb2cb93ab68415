// What the app told the backend about itself at start-up, kept for the life of the process
// (the sync client sends it with its requests).
#pragma once

#include <string>

namespace tarnwick::core {

struct SyncClient {
    std::string osLabel;
    std::string appVersion;

    static void set(SyncClient client);
    [[nodiscard]] static SyncClient get();
};

} // namespace tarnwick::core
