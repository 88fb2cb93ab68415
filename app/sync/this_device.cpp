/*
 * Builds the device's name and system label from one host query backed by local values: read asks
 * the channel first, falls back to the host name when that gives nothing, then adds the label.
 */
#include "this_device.h"

#include "platform/method_channel.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QVariantMap>

namespace tarnwick {

QCoro::Task<ThisDevice> ThisDevice::read(MethodChannel& device)
{
    QString name;
    try {
        const QVariant reply = co_await device.invoke(QStringLiteral("info"));
        const QVariant value = reply.toMap().value(QStringLiteral("name"));
        // A reply of another type leaves the name empty, just as a thrown error does, so both
        // reach the fallback below.
        if (value.typeId() == QMetaType::QString)
            name = value.toString().trimmed();
    } catch (...) {
    }
    if (name.isEmpty())
        name = hostName();
    co_return ThisDevice {name, osLabel(QSysInfo::prettyProductName())};
}

QString ThisDevice::hostName(const QString& machineHostName)
{
    static const QString suffix = QStringLiteral(".local");
    if (machineHostName.endsWith(suffix))
        return machineHostName.chopped(suffix.size());
    return machineHostName;
}

QString ThisDevice::hostName()
{
    return hostName(QSysInfo::machineHostName());
}

QString ThisDevice::osLabel(const QString& versionText)
{
    // The dotted alternative comes first, so "22.04.3" is taken whole and not as "22".
    static const QRegularExpression number(QStringLiteral("\\d+(?:\\.\\d+)+|\\d+"));
    const auto match = number.match(versionText);
    return match.hasMatch() ? QStringLiteral("Linux ") + match.captured() : QStringLiteral("Linux");
}

} // namespace tarnwick
