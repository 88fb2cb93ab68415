// An SSH connection to a saved server, as every feature sees it: either a direct connection of
// its own or one handed out by the ConnectionPool, which shares physical connections.
#pragma once

#include "beacon_install_cancel.h"
#include "protocol_types.h"
#include "remote_docker.h"
#include "remote_files.h"
#include "remote_forward.h"
#include "remote_metrics.h"
#include "remote_shell.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

using BeaconProgressCallback = std::function<void(protocol::BeaconInstallProgress)>;

class RemoteConnection {
public:
    virtual ~RemoteConnection() = default;

    virtual QCoro::Task<std::shared_ptr<RemoteShell>> openShell(
        uint32_t columns, std::optional<std::string> startCommand, uint32_t rows)
        = 0;
    virtual QCoro::Task<std::shared_ptr<RemoteFiles>> openFiles() = 0;
    // No network work: the engine is reached per call.
    virtual std::shared_ptr<RemoteDocker> openDocker(std::string loginUser) = 0;
    virtual std::shared_ptr<RemoteMetrics> openMetrics() = 0;
    // `remote` forwards a port of the server to `targetHost` (127.0.0.1 when none) seen from
    // here; otherwise a local port to a target seen from the server.
    virtual QCoro::Task<std::shared_ptr<RemoteForward>> startForward(bool openToOthers,
        uint16_t listenPort, bool remote, std::optional<std::string> targetHost,
        uint16_t targetPort)
        = 0;
    // `timeLimit` goes to the backend in whole seconds.
    virtual QCoro::Task<protocol::CommandOutput> runCommand(
        std::string command, std::chrono::seconds timeLimit)
        = 0;
    virtual QCoro::Task<int64_t> pingMs() = 0;

    virtual QCoro::Task<protocol::BeaconServerCheck> beaconCheck() = 0;
    virtual QCoro::Task<void> beaconVerifySudo(std::string sudoPassword) = 0;
    virtual QCoro::Task<protocol::BeaconInstallOutcome> beaconInstall(
        std::shared_ptr<BeaconInstallCancel> cancel, protocol::BeaconServerCheck check,
        BeaconProgressCallback onProgress, std::string scriptUrl,
        std::optional<std::string> sudoPassword, std::optional<std::string> agentToken)
        = 0;

    [[nodiscard]] virtual std::optional<std::string> proxyLabel() = 0;
    [[nodiscard]] virtual bool isClosed() = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // For a connection known to be broken.
    virtual QCoro::Task<void> abandon() = 0;
};

// Whether the connection still answers a ping: after an operation failed, this tells a failed
// operation (reported as such) from a lost connection. False for no connection at all.
QCoro::Task<bool> answersPing(std::shared_ptr<RemoteConnection> connection);

} // namespace tarnwick
