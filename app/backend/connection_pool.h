// Shares SSH connections between the sessions of one profile. Per server it keeps a few
// physical connections and hands out PooledConnections; every interactive shell and SFTP
// session takes a channel slot on one of them. A server that refuses a channel teaches the pool
// a lower channel cap, which then holds for the pool's lifetime.
//
// Runs on the GUI thread only; counters change between awaits, so there are no locks.
#pragma once

#include "core_backend.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class PooledConnection;

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    static constexpr int kDefaultCap = 7;
    // A server shares physical connections while its cap is above this.
    static constexpr int kSharingThreshold = 3;
    // Fresh physical connections tried after a refused channel (three attempts in all).
    static constexpr int kFreshConnectionsPerChannel = 2;
    static constexpr const char* kRefusalMarker = "Failed to open channel";

    // One physical connection of a server.
    struct Physical {
        int64_t serverId = 0;
        std::shared_ptr<RemoteConnection> connection;  // Owned: the direct connection.
        int users = 0;     // PooledConnections whose one-shot operations run here.
        int channels = 0;  // Channel slots counted here.
    };
    using PhysicalPtr = std::shared_ptr<Physical>;

    // Answers keyboard-interactive challenges (server id, challenge); empty cancels them.
    using AuthPromptHook = std::function<QCoro::Task<PromptAnswers>(int64_t, protocol::AuthChallenge)>;

    static std::shared_ptr<ConnectionPool> create(const CoreBackend& backend = CoreBackend::instance());

    // A connection to the saved server; fails with TypedError<ConnectFailure>.
    QCoro::Task<std::shared_ptr<PooledConnection>> connect(int64_t serverId);

    // Set while the main window is shown.
    AuthPromptHook onAuthPrompt;

    // True when the error says the server refused another channel.
    static bool isChannelLimit(const std::exception_ptr& error);

    // The server's physical connections that are still open, oldest first; closed ones are
    // dropped on the way. Creates nothing for a server never connected.
    std::vector<PhysicalPtr> alive(int64_t serverId);

    // The channel cap assumed for the server: the learned one, else the default.
    [[nodiscard]] int capOf(int64_t serverId) const;

private:
    friend class PooledConnection;
    struct PendingOpen;

    explicit ConnectionPool(const CoreBackend& backend);

    [[nodiscard]] bool shares(int64_t serverId) const { return capOf(serverId) > kSharingThreshold; }
    QCoro::Task<PhysicalPtr> reuseOrOpen(int64_t serverId);
    QCoro::Task<void> driveOpen(int64_t serverId, std::shared_ptr<PendingOpen> pending);
    // Opens and registers a fresh physical connection (no users, no channels).
    QCoro::Task<PhysicalPtr> open(int64_t serverId);
    // A physical connection with a free channel slot, `current` first.
    QCoro::Task<PhysicalPtr> roomFor(int64_t serverId, PhysicalPtr current);
    // After a refusal on `refused`: the cap becomes what it still holds, never more.
    void learnLimit(int64_t serverId, const Physical& refused);
    // Closes `p` once nobody uses it and it holds no channel.
    void release(const PhysicalPtr& p);
    // Drops `p` as broken, whatever its counters.
    void discard(const PhysicalPtr& p);
    void forget(const PhysicalPtr& p);

    const CoreBackend* m_backend;  // Not owned: stateless and process-wide.
    std::unordered_map<int64_t, std::vector<PhysicalPtr>> m_physicals;
    std::unordered_map<int64_t, std::shared_ptr<PendingOpen>> m_opening;
    std::unordered_map<int64_t, int> m_caps;
};

}  // namespace tarnwick
