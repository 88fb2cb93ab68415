/*
 * Runs the event loop just long enough for one coroutine to load the backend, print the outcome
 * and set the process's exit code.
 */
#include "backend_check.h"

#include "bindings/core_lib.h"
#include "bindings/errors.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace tarnwick::host {

namespace {

QCoro::Task<void> check()
{
    int code = 1;
    try {
        co_await bindings::CoreLib::init();
        std::printf("backend: %s\n", bindings::CoreLib::instance().ready().binding.path().c_str());
        code = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", bindings::errorText(e).c_str());
    }
    std::fflush(stdout);
    QCoreApplication::exit(code);
}

} // namespace

int runBackendCheck()
{
    // Queued because QCoreApplication::exit() has no effect until exec() has started the loop.
    QTimer::singleShot(0, qApp, [] { check(); });
    return QCoreApplication::exec();
}

} // namespace tarnwick::host
