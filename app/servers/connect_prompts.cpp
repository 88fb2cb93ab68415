/*
 * Answers the questions that come up while connecting, with dialogs over one shell widget. install
 * places handlers in the connection pool, the session registry and two global hooks, and remove
 * takes them out again. The handlers hold a QPointer and give a negative or empty answer once this
 * object is gone, and no dialog is opened while the shell is hidden. Steps that wait for a dialog
 * or the backend look at the state and the server afresh afterwards, because both can change
 * meanwhile.
 */
#include "servers/connect_prompts.h"
#include "terminal/terminal_session.h"
#include "platform/next_signal.h"

#include "terminal/connect_failed_dialog.h"

#include "backend/connect_trusting_host_key.h"
#include "credentials/missing_credential_dialog.h"
#include "platform/system_authentication.h"
#include "servers/host_key_dialog.h"
#include "state/app_state.h"
#include "sync/sync_controller.h"
#include "l10n/localization.h"
#include "servers/auth_prompt_dialog.h"
#include "state/session_registry.h"
#include "widgets/dialogs.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include "app_api.h"

#include <QLabel>
#include <QWidget>

namespace tarnwick {

using protocol::Server;

// One missing-credential question under way; every caller waits for its `answered`.
class CredentialAskPending final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Set before the signal goes out, so that a caller arriving later can read it instead of
    // waiting for a signal that has already passed.
    std::optional<bool> answer;
signals:
    void answered(bool value);
};

ConnectPrompts::ConnectPrompts(QWidget* shell, Host host, QObject* parent)
    : QObject(parent)
    , m_shell(shell)
    , m_host(std::move(host))
{
}

bool ConnectPrompts::shellShown() const
{
    return m_shell && m_shell->isVisible();
}

void ConnectPrompts::install(std::shared_ptr<ConnectionPool> pool, SessionRegistry* registry)
{
    // The handlers are stored in objects that may outlive this one, so they capture a QPointer
    // rather than a plain this.
    QPointer<ConnectPrompts> self(this);
    if (pool) {
        m_pool = pool;
        pool->onAuthPrompt
            = [self](int64_t id, protocol::AuthChallenge challenge) -> QCoro::Task<PromptAnswers> {
            if (!self)
                co_return std::nullopt;
            auto answers = co_await self->answerAuthPrompt(id, std::move(challenge));
            co_return answers;
        };
    }
    // Each hook holds a single handler, so installing replaces the one set before.
    missingCredentialResolver() = [self](int64_t id) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        const bool retry = co_await self->resolveMissingCredential(id);
        co_return retry;
    };
    authReasonNotice() = [self](const QString& reason) -> std::function<void()> {
        // An empty function tells the caller that no notice is shown and there is nothing to hide
        // afterwards.
        if (!self || !self->shellShown())
            return {};
        return self->showAuthReason(reason);
    };
    m_registry = registry;
    if (registry) {
        registry->onConnectFailed = [self](TerminalSession* session) {
            if (self)
                self->showConnectFailed(session);
        };
        registry->confirmHostKey
            = [self](Server server, protocol::HostKeyInfo key, bool changed) -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            const bool trusted
                = co_await self->confirmHostKeyHere(std::move(server), std::move(key), changed);
            co_return trusted;
        };
    }
}

void ConnectPrompts::remove()
{
    // m_pool does not keep the pool alive, so it may be gone by now.
    if (auto pool = m_pool.lock())
        pool->onAuthPrompt = nullptr;
    missingCredentialResolver() = nullptr;
    authReasonNotice() = nullptr;
    if (m_registry) {
        m_registry->onConnectFailed = nullptr;
        m_registry->confirmHostKey = nullptr;
    }
}

std::function<void()> ConnectPrompts::showAuthReason(const QString& reason)
{
    QString why = reason;
    if (!why.isEmpty())
        why[0] = why[0].toUpper();
    auto* label = new ShortMessage(tx(u"Confirm it is you", u"确认是你本人") + u'\n' + why);
    label->setObjectName(QStringLiteral("auth.reason"));
    QPointer<ToastHost> host = ToastHost::of(m_shell);
    host->showNow(label);
    QPointer<QLabel> shown(label);
    // Hides the notice only while it is still the current one; a toast shown since then must not
    // be closed in its place.
    return [host, shown] {
        if (host && shown && host->current() == shown)
            host->hideCurrent();
    };
}

QCoro::Task<PromptAnswers> ConnectPrompts::answerAuthPrompt(
    int64_t, protocol::AuthChallenge challenge)
{
    if (!shellShown() || !m_host.findServer)
        co_return std::nullopt;
    // The challenge names the saved server whose connection asks.
    const auto server = m_host.findServer(challenge.serverId);
    if (!server)
        co_return std::nullopt;
    QPointer<QWidget> shell = m_shell;
    auto answers = co_await showAuthPromptDialog(shell, std::move(challenge), *server);
    co_return answers;
}

// Asks once per server: the first caller registers a pending object and opens the question, and
// others with the same id wait for its signal and share the result.
QCoro::Task<bool> ConnectPrompts::resolveMissingCredential(int64_t serverId)
{
    if (const auto it = m_pendingCredentialAsks.find(serverId);
        it != m_pendingCredentialAsks.end() && it->second) {
        QPointer<CredentialAskPending> pending = it->second;
        if (pending->answer)
            co_return *pending->answer;
        const std::optional<bool> shared
            = co_await NextSignal(pending.data(), &CredentialAskPending::answered);
        co_return shared.value_or(false);
    }
    QPointer<ConnectPrompts> self(this);
    QPointer<CredentialAskPending> pending = new CredentialAskPending(this);
    m_pendingCredentialAsks[serverId] = pending;
    bool answer = false;
    std::exception_ptr error;
    // The exception is held back so that the waiting callers are released first. They receive
    // false, and only the first caller gets the exception.
    try {
        answer = co_await askMissingCredential(serverId);
    } catch (...) {
        error = std::current_exception();
    }
    // Removed before the signal is sent, so that a request raised in response to it starts a new
    // question instead of finding the finished one.
    if (self)
        self->m_pendingCredentialAsks.erase(serverId);
    if (pending) {
        pending->answer = answer;
        emit pending->answered(answer);
        pending->deleteLater();
    }
    if (error)
        std::rethrow_exception(error);
    co_return answer;
}

// True means that something usable is now stored and connecting again is worthwhile. Servers with
// password sign-in take their own path; the rest get a saved credential linked to them.
QCoro::Task<bool> ConnectPrompts::askMissingCredential(int64_t serverId)
{
    if (!m_host.findServer || !m_host.findServer(serverId) || !shellShown())
        co_return false;
    if (m_host.findServer(serverId)->auth == protocol::AuthMethod::password) {
        const bool saved = co_await askMissingPassword(serverId);
        co_return saved;
    }
    const auto linked = co_await bindings::api::credentials::getServerCredential(serverId);
    // Linked meanwhile (by another prompt or another device): try again without asking.
    if (linked)
        co_return true;
    QPointer<ConnectPrompts> self(this);
    QPointer<AppState> state = m_host.state;
    // Looked up again, since the server may have been edited or deleted during the request above.
    const auto server = m_host.findServer(serverId);
    if (!state || !server || !shellShown())
        co_return false;
    QPointer<QWidget> shell = m_shell;
    const auto chosen = co_await showMissingCredentialDialog(shell, *server, *state);
    if (!chosen || !state)
        co_return false;
    co_await bindings::api::credentials::setServerCredential(serverId, chosen);
    if (!state)
        co_return false;
    // Reloaded so that the state holds what was just stored, and only then marked as changed for
    // sync.
    co_await state->load();
    if (state)
        state->sync().markChanged();
    co_return true;
}

QCoro::Task<bool> ConnectPrompts::askMissingPassword(int64_t serverId)
{
    QPointer<ConnectPrompts> self(this);
    QPointer<AppState> state = m_host.state;
    const auto server = m_host.findServer(serverId);
    if (!state || !server)
        co_return false;
    QPointer<QWidget> shell = m_shell;
    const auto typed = co_await showMissingPasswordDialog(shell, *server);
    if (!typed || !self || !state)
        co_return false;
    // Saved as the server editor saves a new password: everything else stays as stored.
    const auto present = self->m_host.findServer(serverId);
    if (!present)
        co_return false;
    protocol::Credentials secrets;
    secrets.password = typed->toStdString();
    co_await bindings::api::servers::saveServer(*present, secrets);
    if (!state)
        co_return false;
    co_await state->load();
    if (state)
        state->sync().markChanged();
    co_return true;
}

void ConnectPrompts::showConnectFailed(TerminalSession* session)
{
    if (!session || !shellShown())
        return;
    const int64_t id = session->server().id;
    // One failure dialog per server id: insert reports false while one is open, and the further
    // failure is not shown.
    if (!m_failureDialogs.insert(id).second)
        return;
    runFailureDialog(QPointer<TerminalSession>(session), id);
}

QCoro::Task<void> ConnectPrompts::runFailureDialog(QPointer<TerminalSession> session, int64_t id)
{
    QPointer<ConnectPrompts> self(this);
    QPointer<QWidget> shell = m_shell;
    // A copy, because the session can disappear while the dialog is open and the fix action still
    // needs the server.
    const protocol::Server server = session->server();
    std::function<void()> retry = [self, session] {
        // A session that has been closed since must not be started again, so the host is asked at
        // the moment of the click.
        if (self && session && self->m_host.isOpenSession && self->m_host.isOpenSession(session))
            session->start();
    };
    std::function<void()> fix = [self, server] {
        if (self)
            self->editServer(server);
    };
    QCoro::Task<void> dialog = showConnectFailedDialog(shell, fix, retry, *session);
    co_await std::move(dialog);
    if (self)
        m_failureDialogs.erase(id);
}

void ConnectPrompts::editServer(const Server& server)
{
    if (!m_host.editServer)
        return;
    // The server as saved now: the dialog may have been open while it was edited elsewhere.
    std::optional<Server> present = m_host.findServer ? m_host.findServer(server.id) : server;
    if (present)
        m_host.editServer(std::move(*present));
}

QCoro::Task<bool> ConnectPrompts::confirmHostKeyHere(
    Server server, protocol::HostKeyInfo key, bool changed)
{
    // With no window to ask in, the key counts as not trusted.
    if (!shellShown())
        co_return false;
    QPointer<QWidget> shell = m_shell;
    const bool trusted = co_await confirmHostKey(shell, std::move(server), std::move(key), changed);
    co_return trusted;
}

} // namespace tarnwick

#include "connect_prompts.moc"
