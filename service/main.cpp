// tarnwick-service: the reference online service. See service/PROTOCOL.md for what it answers
// and the README for how to run it.
#include "service.h"
#include "service_log.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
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

    try {
        Service service(std::move(options));
        service.bind();
        std::thread watcher([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            logLine("stopping");
            service.stop();
        });
        service.run();
        // run() also ends when the servers fail; make sure the watcher can end.
        pthread_kill(watcher.native_handle(), SIGTERM);
        watcher.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-service: %s\n", e.what());
        return 1;
    }
    return 0;
}
