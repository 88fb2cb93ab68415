/*
 * Translates between the host updater's loosely typed channel messages and the typed values the
 * application uses. Outgoing commands go through the channel, and those answered with a state map
 * share `settings`, which parses the reply. Incoming calls arrive at the handler installed by the
 * constructor and pass through `handle` to the current controller. The controller is held weakly,
 * so calls that come before it is set or after it is destroyed get an empty answer.
 */
#include "sparkle_updater.h"

#include "platform/method_channel.h"
#include "update/update_controller.h"

namespace tarnwick {

UpdaterSettings UpdaterSettings::fromMap(const QVariant& value)
{
    UpdaterSettings s;
    // A value that can't be converted to a map gives an empty one, which leaves each default in
    // place.
    const QVariantMap map = value.toMap();
    const auto checks = map.value(QStringLiteral("automaticChecks"));
    // The kind is checked first because QVariant would also convert numbers and strings to a bool.
    if (checks.typeId() == QMetaType::Bool)
        s.automaticChecks = checks.toBool();
    const auto downloads = map.value(QStringLiteral("automaticDownloads"));
    if (downloads.typeId() == QMetaType::Bool)
        s.automaticDownloads = downloads.toBool();
    const auto last = map.value(QStringLiteral("lastCheck"));
    // A floating-point number or a string leaves the time unset. As an example, 86400000 is
    // midnight UTC on 2 January 1970, then expressed in local time.
    switch (last.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        s.lastCheck = QDateTime::fromMSecsSinceEpoch(last.toLongLong()).toLocalTime();
        break;
    default:
        break;
    }
    return s;
}

PendingUpdate PendingUpdate::fromMap(const QVariantMap& map)
{
    PendingUpdate u;
    const auto version = map.value(QStringLiteral("version"));
    if (version.typeId() == QMetaType::QString)
        u.version = version.toString();
    const auto downloaded = map.value(QStringLiteral("downloaded"));
    if (downloaded.typeId() == QMetaType::Bool)
        u.downloaded = downloaded.toBool();
    return u;
}

SparkleUpdater::SparkleUpdater(MethodChannel& channel, QObject* parent)
    : QObject(parent)
    , m_channel(channel)
{
    // The channel outlives this object and keeps the handler, so the handler must not rely on a
    // bare `this`.
    m_channel.setAppHandler(
        [self = QPointer(this)](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            if (!self)
                co_return QVariant();
            co_return co_await self->handle(std::move(method), std::move(argument));
        });
}

void SparkleUpdater::setController(UpdateController* controller)
{
    m_controller = controller;
}

UpdateController* SparkleUpdater::controller() const
{
    return m_controller;
}

QCoro::Task<UpdaterSettings> SparkleUpdater::settings(QString method, QVariant argument)
{
    // An exception from the channel leaves through this await, before anything is parsed.
    const QVariant answer = co_await m_channel.invoke(std::move(method), std::move(argument));
    co_return UpdaterSettings::fromMap(answer);
}

QCoro::Task<UpdaterSettings> SparkleUpdater::start(QString feed)
{
    QVariantMap argument {{QStringLiteral("feed"), feed}};
    co_return co_await settings(QStringLiteral("start"), argument);
}

QCoro::Task<UpdaterSettings> SparkleUpdater::setAutomaticChecks(bool on)
{
    co_return co_await settings(QStringLiteral("setAutomaticChecks"), on);
}

QCoro::Task<UpdaterSettings> SparkleUpdater::setAutomaticDownloads(bool on)
{
    co_return co_await settings(QStringLiteral("setAutomaticDownloads"), on);
}

QCoro::Task<void> SparkleUpdater::check()
{
    co_await m_channel.invoke(QStringLiteral("check"));
}

QCoro::Task<QVariant> SparkleUpdater::handle(QString method, QVariant argument)
{
    UpdateController* controller = m_controller;
    if (!controller)
        co_return QVariant();
    // Without this check, a "checked" call with no map would parse as defaults and overwrite the
    // controller's real settings.
    const bool isMap = argument.typeId() == QMetaType::QVariantMap;
    if (method == u"updateFound" && isMap)
        controller->onUpdateFound(PendingUpdate::fromMap(argument.toMap()));
    else if (method == u"updateCleared")
        controller->onUpdateCleared();
    else if (method == u"checked" && isMap)
        controller->onChecked(UpdaterSettings::fromMap(argument));
    co_return QVariant();
}

} // namespace tarnwick
