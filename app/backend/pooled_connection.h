// The connection a session gets from the ConnectionPool. It behaves like a direct connection;
// underneath, shells and SFTP sessions take channel slots on shared physical connections, and
// one-shot operations run on `current`, moving once to a fresh connection when the server
// refuses another channel. A session ends it with `disconnect` (or `abandon`).
#pragma once

#include "connection_pool.h"
#include "remote_connection.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick {

class PooledConnection final : public RemoteConnection,
                               public std::enable_shared_from_this<PooledConnection> {
public:
    using PhysicalPtr = ConnectionPool::PhysicalPtr;

    PooledConnection(std::shared_ptr<ConnectionPool> pool, int64_t serverId, PhysicalPtr current);

    [[nodiscard]] int64_t serverId() const { return m_serverId; }
    // The direct connection one-shot operations use now.
    [[nodiscard]] const std::shared_ptr<RemoteConnection>& currentConnection() const
    {
        return m_current->connection;
    }

    QCoro::Task<std::shared_ptr<RemoteShell>> openShell(
        uint32_t columns, std::optional<std::string> startCommand, uint32_t rows) override;
    // The slot of an SFTP session is given back only by `disconnect`.
    QCoro::Task<std::shared_ptr<RemoteFiles>> openFiles() override;
    std::shared_ptr<RemoteDocker> openDocker(std::string loginUser) override;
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
    std::optional<std::string> proxyLabel() override;
    bool isClosed() override;
    // Gives back every slot and the use of `current`; a second call does nothing.
    QCoro::Task<void> disconnect() override;
    // Drops every physical connection this one used, as broken.
    QCoro::Task<void> abandon() override;

    // Runs a one-shot operation on `current`; after a refused channel it moves to a fresh
    // physical connection and runs it once more there. Instantiated in pooled_connection.cpp
    // for the operations of this file's Docker and metrics objects.
    template <class T>
    QCoro::Task<T> transient(std::function<QCoro::Task<T>(std::shared_ptr<RemoteConnection>)> op);

private:
    // Runs an operation that takes a channel slot; yields its result and the physical
    // connection that holds the slot.
    template <class T>
    QCoro::Task<std::pair<T, PhysicalPtr>> openChannel(
        std::function<QCoro::Task<T>(std::shared_ptr<RemoteConnection>)> op);
    void closeChannel(const PhysicalPtr& p);
    // Removes one entry that is `p`; false when there was none.
    bool dropHolder(const PhysicalPtr& p);
    [[nodiscard]] std::vector<PhysicalPtr> touched() const;

    std::shared_ptr<ConnectionPool> m_pool;
    int64_t m_serverId;
    PhysicalPtr m_current;
    std::vector<PhysicalPtr> m_channelHolders;  // One entry per slot held.
    bool m_disconnected = false;
};

// The backend handle behind a connection, for operations that hand it to the backend: a pooled
// connection gives the direct connection it currently uses. Anything but a direct or pooled
// connection is a programming error (std::bad_cast).
std::shared_ptr<bindings::SshConnection> unwrap(const std::shared_ptr<RemoteConnection>& connection);

}  // namespace tarnwick
