// tarnwick-service: the reference online service. See service/PROTOCOL.md for what it answers
// and the README for how to run it.
#include "service.h"
#include "service_log.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>
#include <mutex>
#include <stdexcept>
#include <thread>

int main(int argc, char** argv)
{
    using namespace tarnwick::service;
    ServiceOptions options;
    try {
        options = parseServiceOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tarnwick-service: %s\n%s", e.what(), serviceUsage());
        return 2;
    }

    // SIGINT and SIGTERM end the service; a thread of its own waits for them, so every other
    // thread has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const int lifeline = options.stopWhenClosed;
    try {
        Service service(std::move(options));
        service.bind();
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        std::thread watcher([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            {
                std::lock_guard lock(mutex);
                if (finished)
                    return;
            }
            logLine("stopping");
            service.stop();
            // Requests under way get a moment to finish; idle kept-alive connections would
            // otherwise hold the exit for their whole timeout. Committed data is safe either way.
            std::unique_lock lock(mutex);
            if (!ended.wait_for(lock, std::chrono::seconds(1), [&] { return finished; })) {
                logLine("stopped, cutting the connections still open");
                std::_Exit(0);
            }
        });
        if (lifeline >= 0) {
            // The end of the lifeline stops the service as SIGTERM does.
            std::thread([lifeline] {
                char byte = 0;
                for (;;) {
                    const ssize_t n = ::read(lifeline, &byte, 1);
                    if (n == 0 || (n < 0 && errno != EINTR))
                        break;
                }
                ::kill(::getpid(), SIGTERM);
            }).detach();
        }
        service.run();
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        ended.notify_all();
        // run() also ends when the servers fail: wake the watcher if it still waits.
        pthread_kill(watcher.native_handle(), SIGTERM);
        watcher.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-service: %s\n", e.what());
        return 1;
    }
    return 0;
}
