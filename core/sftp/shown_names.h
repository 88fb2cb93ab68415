// Names from a server that are not UTF-8. The app takes text only, so such a name is shown
// with U+FFFD in place of each byte that is not, and it cannot be turned back into the
// server's bytes. The paths shown that way are remembered, so that an operation on one fails
// with a clear error instead of reaching another file whose name reads the same.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace tarnwick::core {

class ShownNames {
public:
    // `name` (an entry of `folder`) as the app can take it; remembers the shown path when it
    // had to be changed. Any thread.
    std::string show(const std::string& folder, const std::string& name);
    // A whole path from the server (a resolved path), the same way.
    std::string showPath(const std::string& path);
    // Throws CoreError when `path`, or a folder on it, is a shown path that stands for a name
    // that is not UTF-8. Any thread.
    void requireAddressable(const std::string& path) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_changed; // Shown paths, without a trailing "/".
};

} // namespace tarnwick::core
