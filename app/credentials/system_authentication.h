// Asking the system to confirm it is the user before a saved secret is shown, exported or
// uploaded: a polkit check of an auth_self action, which the desktop's authentication agent
// answers with the user's own password.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <QCoro/QCoroTask>

namespace tarnwick {

enum class AuthOutcome { passed, failed, unavailable };

class SystemAuthentication {
public:
    // The action shipped in assets/polkit.
    static constexpr const char* kAction = "io.tarnwick.Tarnwick.authenticate";

    // `bus` carries the polkit authority: the system bus, or a test's own bus.
    explicit SystemAuthentication(QDBusConnection bus);

    // Never fails: every problem is an outcome. No polkit, no agent to ask, or no way to ask
    // answers unavailable; a refusal or cancellation answers failed. The agent shows the
    // action's message: polkit takes no caller text from ordinary users.
    QCoro::Task<AuthOutcome> authenticate(QString reason);
    // Whether asking can succeed here at all, found out without asking anyone: polkit answers
    // and knows the action, which the user may pass by authenticating. Whether an agent runs
    // to ask shows only when asking. Never fails.
    QCoro::Task<bool> isAvailable();

private:
    QDBusConnection m_bus;
};

// Through the system bus.
QCoro::Task<AuthOutcome> authenticateWithSystem(QString reason);
QCoro::Task<bool> systemAuthenticationAvailable();

} // namespace tarnwick
