// Desktop notifications over the freedesktop interface (org.freedesktop.Notifications on the
// session bus), each with a default action; a click on one of ours is reported as `activated`.
// GUI thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick::host {

class DesktopNotifier final : public QObject {
    Q_OBJECT

public:
    // Talks to the session bus, which it first reaches with the first notification: nothing
    // of D-Bus runs while the program starts.
    explicit DesktopNotifier(QObject* parent = nullptr);
    // Talks to the notification service on `bus` (a test's private bus, for instance).
    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

    // Posts a notification with `title` and `body`, both shown as plain text. True when the
    // service took it; false when there is no service or it refused (nothing is shown then).
    QCoro::Task<bool> notify(QString title, QString body);

signals:
    // The user clicked one of our notifications. `activationToken` is the token the service
    // gave for raising a window on Wayland, or empty.
    void activated(const QString& activationToken);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onActivationToken(uint id, const QString& token);
    void onClosed(uint id, uint reason);

private:
    void attach(QDBusConnection bus);

    std::optional<QDBusConnection> m_bus; // Unset until the first notification.
    QSet<uint> m_posted; // Ours that are still open.
    QHash<uint, QString> m_tokens;
};

} // namespace tarnwick::host
