// Asking the system to confirm it is the user before a saved secret is shown, exported or
// uploaded: a polkit check of an auth_self action, which the desktop's authentication agent
// answers with the user's own password.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace tarnwick {

// What asking the system gave. Every value but passed and failed means asking cannot pass here,
// and says why when the system tells.
enum class AuthOutcome {
    passed,
    failed, // the user was asked and did not pass, or cancelled
    unavailable, // asking cannot pass in this session, for no reason named below
    noPolkit, // no polkit answers on the system bus (or there is no system bus)
    noAgent, // polkit would ask, but no authentication agent runs to ask the user
    notInstalled, // polkit does not know this program's action: it is not installed
};

// Whether the outcome means that asking cannot pass here (any of the unavailable kinds).
[[nodiscard]] constexpr bool authUnavailable(AuthOutcome outcome)
{
    return outcome != AuthOutcome::passed && outcome != AuthOutcome::failed;
}

class SystemAuthentication {
public:
    // The action shipped in assets/polkit.
    static constexpr const char* kAction = "io.tarnwick.Tarnwick.authenticate";

    // `bus` carries the polkit authority: the system bus, or a test's own bus.
    explicit SystemAuthentication(QDBusConnection bus);

    // Never fails: every problem is an outcome. First asks whether asking can pass here at all
    // (probe): no polkit, an action polkit does not know (not installed), no agent to ask, or
    // no way to ask answer their unavailable kind; a refusal or cancellation answers failed.
    // The agent shows the action's own message, as polkit takes no text from callers that are
    // not root; the reason goes to `authReasonNotice` while the agent asks.
    QCoro::Task<AuthOutcome> authenticate(QString reason);
    // Whether asking can succeed here at all, found out without asking anyone: polkit answers
    // and knows the action, which the user may pass by authenticating. Whether an agent runs
    // to ask shows only when asking. Never fails.
    QCoro::Task<bool> isAvailable();
    // The same check, telling why asking cannot pass: passed when it can.
    QCoro::Task<AuthOutcome> probe();

private:
    QDBusConnection m_bus;
};

// Shows why the user is asked while the system's agent asks: called with the caller's reason, it
// returns what takes the reason away again. Set by the window while it is shown; empty shows
// nothing. GUI thread only.
using AuthReasonNotice = std::function<std::function<void()>(const QString& reason)>;
AuthReasonNotice& authReasonNotice();

// Through the system bus.
QCoro::Task<AuthOutcome> authenticateWithSystem(QString reason);
QCoro::Task<bool> systemAuthenticationAvailable();

} // namespace tarnwick
