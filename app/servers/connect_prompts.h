// The hooks through which code without a window asks the user while the shell is shown: the
// keyboard-interactive questions of the connection pool, the question about a saved credential
// missing on this device, the notice of a failed terminal connection, the host-key question and
// the reason shown while the system asks the user to confirm it is them. Installed when the shell
// starts and removed when it ends; an empty hook means cancel, no retry or do not trust. GUI thread
// only.
#pragma once

#include "backend/connection_pool.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QWidget;

namespace tarnwick {

class AppState;
class CredentialAskPending;
class SessionRegistry;
class TerminalSession;

class ConnectPrompts final : public QObject {
    Q_OBJECT

public:
    struct Host {
        std::function<std::optional<protocol::Server>(int64_t)> findServer;
        // Whether the session is still an open terminal tab.
        std::function<bool(TerminalSession*)> isOpenSession;
        // Opens the server editor for a server.
        std::function<void(protocol::Server)> editServer;
        // The profile's state: its credentials are offered when one is missing. May be null.
        QPointer<AppState> state;
    };

    // `shell` is the view the dialogs open over; while it is gone nothing is asked.
    ConnectPrompts(QWidget* shell, Host host, QObject* parent = nullptr);

    // Points the pool's prompt hook, the process-wide missing-credential resolver and system
    // authentication's reason notice, and the registry's failure and host-key hooks here.
    void install(std::shared_ptr<ConnectionPool> pool, SessionRegistry* registry);
    // Clears the five hooks again.
    void remove();

    QCoro::Task<PromptAnswers> answerAuthPrompt(
        int64_t serverId, protocol::AuthChallenge challenge);
    // True when the connect should be tried again. One question per server at a time; callers
    // asking meanwhile share its answer.
    QCoro::Task<bool> resolveMissingCredential(int64_t serverId);
    void showConnectFailed(TerminalSession* session);
    // Opens the server editor on a server (the connect-failed dialog's fix).
    void editServer(const protocol::Server& server);
    QCoro::Task<bool> confirmHostKeyHere(
        protocol::Server server, protocol::HostKeyInfo key, bool changed);
    // Shows why the system asks (polkit's agent shows only the action's own message) at the
    // bottom of the window; the result takes it away again.
    std::function<void()> showAuthReason(const QString& reason);

    [[nodiscard]] const std::set<int64_t>& openFailureDialogs() const { return m_failureDialogs; }

private:
    QCoro::Task<bool> askMissingCredential(int64_t serverId);
    // A password server with no password saved: asks for it and saves it with the server.
    QCoro::Task<bool> askMissingPassword(int64_t serverId);
    QCoro::Task<void> runFailureDialog(QPointer<TerminalSession> session, int64_t serverId);
    [[nodiscard]] bool shellShown() const;

    QPointer<QWidget> m_shell;
    Host m_host;
    std::weak_ptr<ConnectionPool> m_pool;
    QPointer<SessionRegistry> m_registry;
    std::set<int64_t> m_failureDialogs;
    std::map<int64_t, QPointer<CredentialAskPending>> m_pendingCredentialAsks;
};

} // namespace tarnwick
