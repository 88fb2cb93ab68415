// The port-forward rules of one saved server and the forwards running for them. Rules are read
// from and written to the profile's settings ("forwards.<server id>", a compact JSON array in
// stored order); forwards run over one SSH connection of the session's own, opened by the first
// start and closed as soon as nothing runs or starts. A health poll every 2 seconds fails the
// forwards of a dropped connection. GUI thread only.
//
// Listening on every address is only done where the user turned it on: the rule ids opened up
// on this device are kept under "thisDevice.forwardsOpen.<server id>", which sync does not
// carry. A rule that arrives with `bindAll` from another device listens on loopback until the
// user confirms it here (`confirmOpenHere`, or saving the rule here).
#pragma once

#include "backend/core_backend.h"
#include "backend/remote_connection.h"
#include "forward/forward_rule.h"
#include "backend/core_settings_store.h"
#include "l10n/worded_text.h"
#include "terminal/terminal_session.h"

#include <QObject>
#include <QTimer>

#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tarnwick {

// Why a rule's last start failed or its forward was lost, kept as what happened so that it reads
// in the language in force whenever it is shown.
struct ForwardFailure {
    enum class Kind { hostKeyDeclined, connectionLost, message };
    Kind kind = Kind::message;
    // For `message`: the words of the backend or of the connect, in both languages where the
    // backend sent them.
    WordedText message;

    [[nodiscard]] QString text() const;
};

class ForwardSession : public QObject {
    Q_OBJECT

public:
    using HostKeyPrompt = TerminalSession::HostKeyPrompt;

    ForwardSession(HostKeyPrompt confirmHostKey, AuthPromptHandler onPrompt,
        protocol::Server server, std::shared_ptr<CoreSettingsStore> settings,
        QObject* parent = nullptr);
    ~ForwardSession() override;

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    [[nodiscard]] const std::vector<ForwardRule>& rules() const { return m_rules; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    // The number of running forwards.
    [[nodiscard]] int running() const { return int(m_forwards.size()); }
    [[nodiscard]] int autoStarts() const { return m_autoStarts; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] bool hasConnection() const { return m_connection != nullptr; }
    [[nodiscard]] int connectCount() const { return m_connectCount; }

    // Reads the rules once; later calls complete at once.
    QCoro::Task<void> load();
    // Re-reads the rules after a sync; stops the forwards of rules that are gone.
    QCoro::Task<void> reload();
    // Loads, then begins the starts of the automatic rules that have not failed.
    QCoro::Task<void> startAuto();
    // Completes when the attempt ended; the outcome is in the status, never thrown.
    QCoro::Task<void> start(ForwardRule rule);
    void stop(const ForwardRule& rule);
    // Complete when written; a failed write is thrown, after the rules have gone back to what
    // the profile holds. Saving here confirms the rule's `bindAll` for this device.
    QCoro::Task<void> save(ForwardRule rule);
    QCoro::Task<void> remove(ForwardRule rule);
    [[nodiscard]] QString newId();

    [[nodiscard]] ForwardStatus statusOf(const ForwardRule& rule) const;
    [[nodiscard]] int64_t activeOf(const ForwardRule& rule) const;
    [[nodiscard]] std::optional<QString> warningOf(const ForwardRule& rule) const;
    [[nodiscard]] std::optional<QString> errorOf(const ForwardRule& rule) const;
    [[nodiscard]] bool anyActive() const { return !m_forwards.empty() || !m_startingIds.empty(); }

    // Whether a rule with `bindAll` may listen on every address on this device.
    [[nodiscard]] bool openHere(const ForwardRule& rule) const;
    // The user allows the rule to listen on every address here; a running forward of it
    // keeps its address until it is started again. A failed write is thrown, the rule left
    // unconfirmed.
    QCoro::Task<void> confirmOpenHere(ForwardRule rule);

    void dispose();

    // For tests: the health poll's period.
    void setPollInterval(int milliseconds) { m_pollInterval = milliseconds; }

signals:
    void changed();

private:
    struct ConnectAttempt {
        bool done = false;
        std::shared_ptr<RemoteConnection> connection;
        std::exception_ptr error;
        // The starts waiting for this connect.
        std::vector<std::coroutine_handle<>> waiters;
    };

    // The rules and the rule ids opened up here, as the profile holds them.
    struct Stored {
        std::vector<ForwardRule> rules;
        std::set<QString> openHere;
    };

    void notify();
    QCoro::Task<std::shared_ptr<RemoteConnection>> connectShared();
    QCoro::Task<void> runConnect(std::shared_ptr<ConnectAttempt> attempt);
    void poll();
    void closeIfIdle();
    void stopForwardOf(const QString& id);
    QCoro::Task<std::vector<ForwardRule>> readRules();
    QCoro::Task<Stored> readStored();
    // After a failed write: the stored entries again, or the given ones when they cannot be
    // read; forwards of rules that are gone stop.
    QCoro::Task<void> restoreStored(std::vector<ForwardRule> rules, std::set<QString> openHere);
    void stopVanished();
    // Writes the rules (and the ids opened here when they changed); on failure restores what
    // was there before the change and throws.
    QCoro::Task<void> write(
        bool openChanged, std::vector<ForwardRule> before, std::set<QString> openBefore);
    QCoro::Task<void> persist();
    QCoro::Task<void> persistOpenHere();
    [[nodiscard]] QString key() const;
    [[nodiscard]] QString openHereKey() const;

    protocol::Server m_server;
    HostKeyPrompt m_confirmHostKey;
    AuthPromptHandler m_onPrompt;
    std::shared_ptr<CoreSettingsStore> m_settings;
    std::vector<ForwardRule> m_rules;
    std::set<QString> m_openHere;
    bool m_loaded = false;
    std::set<QString> m_startingIds;
    std::map<QString, std::shared_ptr<RemoteForward>> m_forwards;
    std::map<QString, ForwardFailure> m_errors;
    std::shared_ptr<RemoteConnection> m_connection;
    std::shared_ptr<ConnectAttempt> m_connecting;
    QTimer* m_poller = nullptr; // Owned (child); none while nothing runs.
    int m_pollInterval = 2000;
    bool m_disposed = false;
    int m_seq = 0;
    int m_autoStarts = 0;
    int m_connectCount = 0;
};

} // namespace tarnwick
