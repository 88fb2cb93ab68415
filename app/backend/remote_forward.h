// A running port forward. Every call answers at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

class RemoteForward {
public:
    virtual ~RemoteForward() = default;

    // Connections being forwarded right now.
    [[nodiscard]] virtual int64_t active() = 0;
    [[nodiscard]] virtual std::optional<std::string> lastError() = 0;
    [[nodiscard]] virtual bool isStopped() = 0;
    virtual void stop() = 0;
};

}  // namespace tarnwick
