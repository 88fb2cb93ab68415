// Desktop sessions run on threads the backend names "tarnwick-rdp". A test that opened one
// waits for it to end before the test ends: a session still disconnecting when the process
// exits outlives libcrypto's exit handler, and what libcrypto keeps for its thread is left
// behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tarnwick::test {

// Whether a desktop session's thread still runs in this process.
inline bool desktopSessionRunning()
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "tarnwick-rdp")
            return true;
    }
    return false;
}

// Waits until no desktop session's thread runs; false when one still does after `timeout`.
inline bool desktopSessionsEnded(std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (desktopSessionRunning()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace tarnwick::test
