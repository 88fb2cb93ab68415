/*
 * Keeps two answers to whether the desktop is dark: one from the platform palette, taken at
 * construction, and one from the desktop portal, which wins while it has a value. start()
 * subscribes to the portal's change signal and then asks for the current value. The reply and
 * later signals both pass through applySetting(), which announces a change only when the combined
 * answer flips.
 */
#include "system_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPalette>

#include <QCoro/QCoroDBusPendingCall>

namespace tarnwick {
namespace {

Q_LOGGING_CATEGORY(lcAppearance, "tarnwick.theme")

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps values in variants, sometimes twice.
QVariant unwrap(QVariant value)
{
    // Peels off one layer per turn, so a plain value passes through unchanged.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

SystemAppearance::SystemAppearance(QObject* parent)
    : QObject(parent)
{
    // Without an application object there is no platform palette to ask, and the flag keeps its
    // initial false, meaning light.
    if (QGuiApplication::instance())
        m_paletteDark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

std::optional<bool> SystemAppearance::darkFromColorScheme(const QVariant& value)
{
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return true;
    if (scheme == 2)
        return false;
    return std::nullopt;
}

void SystemAppearance::applySetting(const QString& ns, const QString& key, const QVariant& value)
{
    if (ns != kNamespace || key != kKey)
        return;
    // The combined answers are compared, not the portal's values: with a dark palette, going from
    // no preference to 1 emits nothing. A value that states no preference clears the portal's
    // answer and lets the palette decide again.
    const bool before = isDark();
    m_portalDark = darkFromColorScheme(value);
    if (isDark() != before)
        emit changed();
}

void SystemAppearance::onSettingChanged(
    const QString& ns, const QString& key, const QDBusVariant& value)
{
    applySetting(ns, key, value.variant());
}

QCoro::Task<void> SystemAppearance::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return;
    // Subscribing before the read means that a change made while the reply is pending is not
    // missed.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    // The object must outlive this wait, since the code after it uses its members.
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcAppearance) << "no appearance setting from the desktop portal";
        co_return;
    }
    applySetting(kNamespace, kKey, reply.arguments().constFirst());
}

} // namespace tarnwick
