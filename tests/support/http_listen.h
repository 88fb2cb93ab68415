// Starts a bound httplib server accepting on a thread of its own, and returns once it accepts.
// httplib's stop() does nothing before the accept loop has begun: a server stopped sooner (a test
// that ends at once, on a loaded machine) would accept for ever and its thread would never join.
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

namespace tarnwick::test {

inline std::thread listenInBackground(httplib::Server& server)
{
    std::thread thread([&server] { server.listen_after_bind(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return thread;
}

} // namespace tarnwick::test
