// The local MCP service's controller of one profile: switches the backend's service on and off,
// keeps its settings, follows its events (approvals waiting for the user, transfers, refusals,
// the last activity of each token), manages the tokens, holds the SSH connections the service
// uses and releases them when idle, marks desktops an AI tool is using, and exposes the service
// on chosen local-network links. GUI thread only.
#pragma once

#include "backend/connect_trusting_host_key.h"
#include "bindings/stream.h"
#include "l10n/worded_text.h"
#include "mcp/lan_link.h"
#include "mcp/mcp_clock.h"
#include "protocol_types.h"
#include "backend/core_settings_store.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tarnwick {

class ConnectionPool;
class RdpSession;
class RemoteConnection;

struct McpApproval {
    QString id;
    QString tokenName;
    QString client; // May be empty.
    QString server; // The target server's label.
    QString command; // The command, or what the tool wants to do on a desktop.
    QString reason; // May be empty.
    bool risky = false;
    QDateTime deadline;
    protocol::McpApprovalKind kind = protocol::McpApprovalKind::command;
    QString path;
    std::optional<int64_t> size;
    bool overwrite = false;
    QString clientAddress; // Empty for a tool on this computer.

    [[nodiscard]] static McpApproval fromEvent(const protocol::McpEvent& event);
};

struct McpActivity {
    QString client;
    QDateTime at;
    QString address;
};

struct McpRefusal {
    // How many distinct clients a refusal names; the rest are only said to be there.
    static constexpr int kNamedClients = 3;

    protocol::McpRefusalKind kind = protocol::McpRefusalKind::unknown;
    int64_t tokenId = 0;
    QString tokenName;
    QString client; // The latest refused request's; may be empty.
    // The distinct clients of the refusals counted, in the order they were first refused;
    // empty ones left out, at most kNamedClients.
    QStringList clients;
    bool moreClients = false; // Other clients were refused besides those in `clients`.
    int count = 0; // Refused requests of this kind and token in a row.
    QDateTime at;
};

struct McpTransfer {
    QString id;
    QString tokenName;
    QString server;
    QString path;
    bool upload = false;
    int64_t done = 0;
    int64_t total = 0; // 0 when not given.
};

// One connect of a server in progress; overlapping requests for the server wait for it.
class McpPendingConnect final : public QObject {
    Q_OBJECT

public:
    bool done = false;
    std::string answer; // Empty once the connection is held.

signals:
    void settled();
};

// The end of one run of the service: its event stream ended (or failed), which the service
// does once every call of the run has ended, its commands ended on the server.
class McpRunEnd final : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] bool ended() const { return m_ended; }
    void finish()
    {
        if (m_ended)
            return;
        m_ended = true;
        emit done();
    }

signals:
    void done();

private:
    bool m_ended = false;
};

// An unsigned byte count as a signed one, saturating.
[[nodiscard]] int64_t mcpSignedBytes(uint64_t value);

class McpController final : public QObject {
    Q_OBJECT

public:
    static inline const QString kEnabledKey = QStringLiteral("mcp.enabled");
    static inline const QString kPortKey = QStringLiteral("mcp.port");
    static inline const QString kOpenActivityKey = QStringLiteral("mcp.open_terminal");
    static inline const QString kLanKey = QStringLiteral("mcp.lan");
    static constexpr int kIdleSeconds = 600;
    static constexpr int kDesktopMarkSeconds = 20;
    static constexpr int kActiveClientSeconds = 300;
    // How long a stopped run may take to end its calls before its held connections close
    // anyway: ending a command on the server takes a few seconds at most.
    static constexpr std::chrono::seconds kRunEndWait {30};

    using ServerList = std::function<std::vector<protocol::Server>()>;
    using LanFinder = std::function<QCoro::Task<LanNetwork>()>;

    struct Deps {
        std::shared_ptr<CoreSettingsStore> settings;
        std::shared_ptr<ConnectionPool> pool;
        ServerList servers;
        // Defaults: the system clock, systemLanNetwork, the shared backend.
        std::shared_ptr<McpClock> clock;
        LanFinder findLan;
        const CoreBackend* backend = nullptr;
    };

    explicit McpController(Deps deps, QObject* parent = nullptr);
    ~McpController() override;

    // Hooks the shell installs.
    HostKeyQuestion onConfirmHostKey;
    std::function<void(const protocol::Server&)> onOpenActivity;
    std::function<RdpSession*(const protocol::Server&)> onOpenDesktop;

    // Loading and switching.
    QCoro::Task<void> load();
    // A value the settings refuse to store is put back, notified, and the failure thrown.
    QCoro::Task<void> setEnabled(bool on);
    QCoro::Task<void> setPort(int port);
    QCoro::Task<void> setOpenActivity(bool on);
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

    [[nodiscard]] bool enabled() const { return m_enabled; }
    [[nodiscard]] int port() const;
    [[nodiscard]] bool openActivity() const { return m_openActivity; }
    [[nodiscard]] const std::optional<QString>& address() const { return m_address; }
    [[nodiscard]] bool running() const { return m_address.has_value(); }
    // In the language in force, as is lanError().
    [[nodiscard]] std::optional<QString> error() const;
    [[nodiscard]] const std::vector<protocol::McpTokenInfo>& tokens() const { return m_tokens; }
    [[nodiscard]] const std::optional<McpRefusal>& refusal() const { return m_refusal; }

    // Tokens; a backend failure reaches the caller.
    QCoro::Task<void> refreshTokens();
    QCoro::Task<protocol::McpTokenCreated> createToken(protocol::McpTokenInput input);
    QCoro::Task<void> updateToken(int64_t id, protocol::McpTokenInput input);
    QCoro::Task<void> deleteToken(int64_t id);
    QCoro::Task<void> setTokenEnabled(int64_t id, bool enabled);
    QCoro::Task<void> pauseAll();

    // Approvals, transfers, refusals, marks.
    [[nodiscard]] std::vector<McpApproval> pending() const { return m_approvals; }
    void decide(const QString& id, bool allow, const QString& command = {});
    [[nodiscard]] std::vector<McpTransfer> transfers() const { return m_transfers; }
    void dismissRefusal();
    [[nodiscard]] std::optional<McpActivity> activityOf(int64_t tokenId) const;
    [[nodiscard]] std::vector<std::pair<protocol::McpTokenInfo, McpActivity>> activeClients() const;
    [[nodiscard]] std::optional<QDateTime> connectedAt(int64_t serverId) const;
    // The last use of a held server: its last connect request or activity entry.
    [[nodiscard]] std::optional<QDateTime> lastUsed(int64_t serverId) const;
    [[nodiscard]] bool inUse(int64_t serverId) const;
    [[nodiscard]] std::optional<QString> desktopUser(int64_t serverId) const;
    void revokeDesktop(int64_t serverId);
    void forgetServer(int64_t serverId);
    // Whether the service holds an SSH connection for the server.
    [[nodiscard]] bool holds(int64_t serverId) const { return m_connections.count(serverId) > 0; }

    // A connect request of the service (its connect callback): empty once the server is ready
    // and handed over, else the English reason told to the AI tool.
    QCoro::Task<std::string> connectForService(int64_t serverId, bool trustNewHosts);

    // Local-network exposure.
    [[nodiscard]] const std::vector<std::pair<LanLink, QString>>& lanLinks() const
    {
        return m_lanLinks;
    }
    [[nodiscard]] bool lanOn() const { return !m_lanLinks.empty(); }
    [[nodiscard]] std::optional<QString> lanError() const;
    [[nodiscard]] const std::vector<LanLink>& lanDropped() const { return m_lanDropped; }
    QCoro::Task<void> openLan(std::vector<LanLink> links);
    QCoro::Task<void> closeLan();
    void dismissLanDropped();
    [[nodiscard]] const LanFinder& findLan() const { return m_findLan; }

    [[nodiscard]] McpClock& clock() const { return *m_clock; }

signals:
    void changed();
    // Internal: the one load has ended; a start wait may have ended.
    void loadFinished();
    void startSettled();

private:
    void notify();
    // Notifies once after the events delivered in this turn of the event loop: outside clients
    // decide how fast refusals come.
    void notifySoon();
    QCoro::Task<void> runLoad();
    QCoro::Task<void> start();
    void stop();
    void onEvent(const protocol::McpEvent& event);
    void releaseIdle();
    void onActivityChange(protocol::ActivityChange change);
    QCoro::Task<void> checkRunning(int64_t serverId, int64_t entryId);
    QCoro::Task<std::string> openHeld(protocol::Server server, bool trustNewHosts, int run);
    QCoro::Task<std::string> connectDesktop(protocol::Server server);
    static QCoro::Task<bool> whenSettled(QPointer<RdpSession> session);
    void dropConnection(int64_t serverId);
    QCoro::Task<void> applyLan(std::vector<LanLink> links);
    QCoro::Task<void> restoreLan();
    QCoro::Task<void> checkNetwork();
    QCoro::Task<void> storeSetting(QString key, std::optional<QString> value);

    std::shared_ptr<CoreSettingsStore> m_settings;
    std::shared_ptr<ConnectionPool> m_pool;
    ServerList m_servers;
    std::shared_ptr<McpClock> m_clock;
    LanFinder m_findLan;
    const CoreBackend* m_backend; // Not owned: process-wide.

    bool m_enabled = false;
    int m_savedPort = 0;
    bool m_openActivity = false;
    std::optional<QString> m_address;
    std::optional<WordedText> m_error;
    std::vector<protocol::McpTokenInfo> m_tokens;
    std::optional<McpRefusal> m_refusal;
    std::vector<LanLink> m_lanDropped;
    std::vector<std::pair<LanLink, QString>> m_lanLinks;
    std::optional<WordedText> m_lanError;

    std::vector<McpApproval> m_approvals;
    std::map<int64_t, McpActivity> m_activity;
    std::vector<McpTransfer> m_transfers;
    std::map<int64_t, std::shared_ptr<RemoteConnection>> m_connections;
    std::map<int64_t, QDateTime> m_lastUsed;
    std::map<int64_t, QDateTime> m_connectedAt;
    // Activity entries still running on a held server, by server.
    std::map<int64_t, std::set<int64_t>> m_busy;
    std::map<int64_t, std::pair<QDateTime, QString>> m_desktopUse;
    std::map<int64_t, std::shared_ptr<McpPendingConnect>> m_pendingConnects;

    bindings::StreamSubscription m_subscription;
    // The current run's end; its event stream is listened to under it.
    std::shared_ptr<McpRunEnd> m_runEnd;
    bindings::StreamSubscription m_activitySubscription;
    std::unique_ptr<McpTimer> m_idleTimer;
    std::unique_ptr<McpTimer> m_lanTimer;
    std::unique_ptr<McpTimer> m_desktopTimer;
    // Counts the runs of the service, so work of an earlier run never lands in a later one.
    int m_run = 0;
    bool m_notifyQueued = false;
    bool m_disposed = false;
    enum class LoadState { idle, loading, loaded };
    LoadState m_loadState = LoadState::idle;
};

} // namespace tarnwick
