// A direct SSH connection: one backend SshConnection handle, owned by this object.
#pragma once

#include "app_api.h"
#include "remote_connection.h"

#include <memory>

namespace tarnwick {

class CoreConnection final : public RemoteConnection {
public:
    // The handle must not be null: the methods dereference it without a check.
    explicit CoreConnection(std::shared_ptr<bindings::SshConnection> handle);

    // The backend handle, for operations that hand the connection to the backend.
    [[nodiscard]] const std::shared_ptr<bindings::SshConnection>& handle() const
    {
        // A reference to the member, valid as long as this object; copy the pointer to keep the
        // handle longer. unwrap() returns such a copy.
        return m_handle;
    }

    // The returned task does not depend on this object staying alive, since its coroutine holds
    // its own copy of the handle.
    QCoro::Task<std::shared_ptr<RemoteShell>> openShell(
        uint32_t columns, std::optional<std::string> startCommand, uint32_t rows) override;
    QCoro::Task<std::shared_ptr<RemoteFiles>> openFiles() override;
    std::shared_ptr<RemoteDocker> openDocker(std::string loginUser) override;
    // Creates the backend sampler at once (a synchronous call).
    std::shared_ptr<RemoteMetrics> openMetrics() override;
    QCoro::Task<std::shared_ptr<RemoteForward>> startForward(
        bool openToOthers, uint16_t listenPort, bool remote,
        std::optional<std::string> targetHost, uint16_t targetPort) override;
    QCoro::Task<protocol::CommandOutput> runCommand(std::string command,
                                                   std::chrono::seconds timeLimit) override;
    QCoro::Task<int64_t> pingMs() override;
    QCoro::Task<protocol::BeaconServerCheck> beaconCheck() override;
    QCoro::Task<void> beaconVerifySudo(std::string sudoPassword) override;
    QCoro::Task<protocol::BeaconInstallOutcome> beaconInstall(
        std::shared_ptr<BeaconInstallCancel> cancel, protocol::BeaconServerCheck check,
        BeaconProgressCallback onProgress, std::string scriptUrl,
        std::optional<std::string> sudoPassword, std::optional<std::string> agentToken) override;
    // Answered at once by the backend handle, without a task to await.
    std::optional<std::string> proxyLabel() override;
    bool isClosed() override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> abandon() override;

private:
    // Set in the constructor and not replaced later. Running helper tasks hold copies, so
    // destroying this object alone need not end the connection.
    std::shared_ptr<bindings::SshConnection> m_handle;
};

}  // namespace tarnwick
