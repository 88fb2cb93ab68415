/*
 * Carries out the RemoteConnection operations on one backend handle. The class's methods are not
 * coroutines themselves: they pass a copy of the handle to a helper coroutine or return the
 * backend's own result. The helpers exist where a result has to be wrapped or converted, or where
 * several steps belong together, as in the install, which runs a progress reader beside the
 * backend call and joins it before giving the outcome.
 */
#include "core_connection.h"

#include "session_adapters.h"

#include <exception>
#include <utility>

namespace tarnwick {

namespace api = bindings::api;
using namespace protocol;

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// The handle comes in by value, so the coroutine frame keeps it alive across the await even if the
// CoreConnection is destroyed meanwhile; the other helpers that take a handle do the same.
QCoro::Task<std::shared_ptr<RemoteShell>> shellOn(std::shared_ptr<bindings::SshConnection> handle,
                                                  uint32_t columns,
                                                  std::optional<std::string> startCommand,
                                                  uint32_t rows)
{
    co_return wrapShell(co_await handle->openShell(columns, rows, std::move(startCommand)));
}

QCoro::Task<std::shared_ptr<RemoteFiles>> filesOn(std::shared_ptr<bindings::SshConnection> handle)
{
    co_return wrapFiles(co_await handle->openSftp());
}

QCoro::Task<std::shared_ptr<RemoteForward>> forwardOn(
    std::shared_ptr<bindings::SshConnection> handle, bool openToOthers, uint16_t listenPort,
    bool remote, std::optional<std::string> targetHost, uint16_t targetPort)
{
    // Only this direction fills in a missing target host, with loopback; the local one passes the
    // empty optional on to the backend as it is.
    if (remote)
        co_return wrapForward(co_await handle->startRemoteForward(
            openToOthers, listenPort, targetHost.value_or(kLoopback), targetPort));
    co_return wrapForward(
        co_await handle->startForward(openToOthers, listenPort, std::move(targetHost), targetPort));
}

QCoro::Task<int64_t> pingOn(std::shared_ptr<bindings::SshConnection> handle)
{
    co_return static_cast<int64_t>(co_await handle->pingMs());
}

// Hands each progress item to the callback until the stream ends or is cancelled.
QCoro::Task<void> pumpProgress(bindings::Stream<BeaconInstallProgress> progress,
                               BeaconProgressCallback onProgress)
{
    try {
        // An empty optional from next() ends the loop. Without a callback the items are still read
        // and dropped. An exception thrown by the callback also ends the reading, without failing
        // the install.
        while (auto item = co_await progress.next()) {
            if (onProgress)
                onProgress(std::move(*item));
        }
    } catch (...) {
        // The install's own outcome reports what went wrong.
    }
}

QCoro::Task<BeaconInstallOutcome> installOn(std::shared_ptr<bindings::SshConnection> handle,
                                            std::shared_ptr<BeaconInstallCancel> cancel,
                                            BeaconServerCheck check,
                                            BeaconProgressCallback onProgress,
                                            std::string scriptUrl,
                                            std::optional<std::string> sudoPassword,
                                            std::optional<std::string> agentToken)
{
    // Created first, so that the progress reader and the cancel token are attached to the job by
    // the time the backend call begins.
    std::shared_ptr<bindings::BeaconInstallJob> job = bindings::BeaconInstallJob::create();
    bindings::Stream<BeaconInstallProgress> progress = job->progress();
    // Taken before the stream is moved into the reader, because it is needed further down to stop
    // that reader.
    const auto progressState = progress.state();
    QCoro::Task<void> pump = pumpProgress(std::move(progress), std::move(onProgress));
    // The token holds no reference: the job is released below whatever happens.
    if (cancel) {
        cancel->onCancel([weak = std::weak_ptr(job)] {
            if (auto job = weak.lock())
                job->cancel();
        });
    }

    std::optional<BeaconInstallOutcome> outcome;
    // A co_await is not allowed inside a catch block, so the error is kept here until the reader
    // has been joined.
    std::exception_ptr failure;
    try {
        outcome = co_await api::beacon::beaconInstallOnServer(
            handle, std::move(scriptUrl), std::move(check), std::move(sudoPassword),
            std::move(agentToken), job);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancelling comes before the await: a reader still waiting for an item could otherwise hold
    // up the return. Once it is joined, onProgress is not called again from here.
    progressState->cancel();
    co_await std::move(pump);
    job.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*outcome);
}

}  // namespace

CoreConnection::CoreConnection(std::shared_ptr<bindings::SshConnection> handle)
    : m_handle(std::move(handle))
{
}

QCoro::Task<std::shared_ptr<RemoteShell>> CoreConnection::openShell(
    uint32_t columns, std::optional<std::string> startCommand, uint32_t rows)
{
    return shellOn(m_handle, columns, std::move(startCommand), rows);
}

QCoro::Task<std::shared_ptr<RemoteFiles>> CoreConnection::openFiles()
{
    return filesOn(m_handle);
}

std::shared_ptr<RemoteDocker> CoreConnection::openDocker(std::string loginUser)
{
    return wrapDocker(m_handle, std::move(loginUser));
}

std::shared_ptr<RemoteMetrics> CoreConnection::openMetrics()
{
    return wrapMetrics(m_handle, bindings::MetricsSampler::create());
}

QCoro::Task<std::shared_ptr<RemoteForward>> CoreConnection::startForward(
    bool openToOthers, uint16_t listenPort, bool remote, std::optional<std::string> targetHost,
    uint16_t targetPort)
{
    return forwardOn(m_handle, openToOthers, listenPort, remote, std::move(targetHost), targetPort);
}

// The limit narrows to 32 bits, so it has to lie between 0 and 4294967295 seconds; a two-minute
// limit arrives as 120.
QCoro::Task<CommandOutput> CoreConnection::runCommand(std::string command,
                                                      std::chrono::seconds timeLimit)
{
    return m_handle->runCommand(std::move(command), static_cast<uint32_t>(timeLimit.count()));
}

QCoro::Task<int64_t> CoreConnection::pingMs()
{
    return pingOn(m_handle);
}

QCoro::Task<BeaconServerCheck> CoreConnection::beaconCheck()
{
    return api::beacon::beaconCheckServer(m_handle);
}

QCoro::Task<void> CoreConnection::beaconVerifySudo(std::string sudoPassword)
{
    return api::beacon::beaconVerifySudo(m_handle, std::move(sudoPassword));
}

QCoro::Task<BeaconInstallOutcome> CoreConnection::beaconInstall(
    std::shared_ptr<BeaconInstallCancel> cancel, BeaconServerCheck check,
    BeaconProgressCallback onProgress, std::string scriptUrl,
    std::optional<std::string> sudoPassword, std::optional<std::string> agentToken)
{
    return installOn(m_handle, std::move(cancel), std::move(check), std::move(onProgress),
                     std::move(scriptUrl), std::move(sudoPassword), std::move(agentToken));
}

std::optional<std::string> CoreConnection::proxyLabel()
{
    return m_handle->proxyLabel();
}

bool CoreConnection::isClosed()
{
    return m_handle->isClosed();
}

QCoro::Task<void> CoreConnection::disconnect()
{
    return m_handle->disconnect();
}

// A direct connection has no pool to tell about the breakage, so it ends the same way as a normal
// one.
QCoro::Task<void> CoreConnection::abandon()
{
    return m_handle->disconnect();
}

}  // namespace tarnwick
