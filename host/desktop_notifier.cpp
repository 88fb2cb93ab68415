/*
 * Posts notifications with asynchronous D-Bus calls and turns the service's signals back into one
 * Qt signal. notify() attaches to the bus on first use, asks what the server supports, posts the
 * message and records the id it gets back. The slots then work from that record: a token waits
 * under its id until a click takes it, and closing the notification drops both.
 */
#include "desktop_notifier.h"

#include "l10n/localization.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QLoggingCategory>

#include <QCoro/QCoroDBusPendingCall>

namespace tarnwick::host {

namespace {

Q_LOGGING_CATEGORY(lcNotify, "tarnwick.notify")

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDesktopEntry = QStringLiteral("io.tarnwick.Tarnwick");

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent)
{
}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent)
{
    attach(std::move(bus));
}

void DesktopNotifier::attach(QDBusConnection bus)
{
    m_bus = std::move(bus);
    // Without a live connection there is nothing to subscribe to; notify() makes the same test and
    // returns false.
    if (!m_bus->isConnected())
        return;
    m_bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    m_bus->connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
        SLOT(onActivationToken(uint, QString)));
    m_bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(onClosed(uint, uint)));
}

QCoro::Task<bool> DesktopNotifier::notify(QString title, QString body)
{
    if (!m_bus)
        attach(QDBusConnection::sessionBus());
    if (!m_bus->isConnected())
        co_return false;
    // This object may be destroyed while a reply is awaited, so `self` is tested after each
    // co_await before any member is used. The connection is a local copy, which keeps the second
    // call off the members too.
    QDBusConnection bus = *m_bus;
    QPointer<DesktopNotifier> self(this);

    // Servers that understand markup in the body would read our text as markup; escape it
    // there so it shows as written. The summary is plain text everywhere.
    const QDBusMessage capabilitiesCall = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    const QDBusPendingCall pendingCapabilities = bus.asyncCall(capabilitiesCall);
    const QDBusMessage capabilities = co_await pendingCapabilities;
    if (!self)
        co_return false;
    if (capabilities.type() == QDBusMessage::ErrorMessage) {
        qCInfo(lcNotify) << "no notification service:" << capabilities.errorName();
        co_return false;
    }
    // A reply without arguments counts as no features, and the body then goes out unescaped.
    const QStringList features = capabilities.arguments().isEmpty()
        ? QStringList()
        : capabilities.arguments().first().toStringList();
    if (features.contains(QStringLiteral("body-markup")))
        body = body.toHtmlEscaped();

    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Actions are pairs of key and label; the key "default" is what onActionInvoked() compares
    // with.
    const QStringList actions {QStringLiteral("default"), tx(u"Open", u"打开")};
    const QVariantMap hints {
        {QStringLiteral("desktop-entry"), kDesktopEntry},
        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
    };
    // The casts fix the D-Bus types the method expects. Id 0 replaces no earlier notification, and
    // -1 leaves the display time to the server.
    call << QStringLiteral("Tarnwick") << uint(0) << kDesktopEntry << title << body << actions
         << hints << int(-1);
    const QDBusPendingCall pending = bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (!self)
        co_return false;
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
        qCInfo(lcNotify) << "notification refused:" << reply.errorName();
        co_return false;
    }
    m_posted.insert(reply.arguments().first().toUInt());
    co_return true;
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action)
{
    // The service also signals about other programs' notifications, so unknown ids are dropped.
    if (!m_posted.contains(id) || action != u"default")
        return;
    // take() removes the token, so it is used once, and yields an empty string when none came.
    emit activated(m_tokens.take(id));
}

void DesktopNotifier::onActivationToken(uint id, const QString& token)
{
    // Sent just before ActionInvoked by servers that support it.
    if (m_posted.contains(id))
        m_tokens.insert(id, token);
}

void DesktopNotifier::onClosed(uint id, uint)
{
    m_posted.remove(id);
    m_tokens.remove(id);
}

} // namespace tarnwick::host
