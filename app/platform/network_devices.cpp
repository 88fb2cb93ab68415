/*
 * Sorts the entries of a sysfs network folder into Wi-Fi and Ethernet by the files each one holds,
 * skipping those without a device.
 */
#include "platform/network_devices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwick {

std::optional<QMap<QString, QString>> physicalNetworkKinds(const QString& sysfsNet)
{
    const QDir root(sysfsNet);
    if (!root.exists() || !root.isReadable())
        return std::nullopt;
    QMap<QString, QString> kinds;
    const QStringList names
        = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QDir item(root.filePath(name));
        // exists() follows the link: a dangling one is no device either.
        if (!QFileInfo(item.filePath(QStringLiteral("device"))).exists())
            continue;
        // Tested before the link type, since Wi-Fi interfaces commonly report type 1 as well and
        // would pass for ethernet.
        if (QFileInfo::exists(item.filePath(QStringLiteral("wireless")))
            || QFileInfo::exists(item.filePath(QStringLiteral("phy80211")))) {
            kinds.insert(name, QStringLiteral("wifi"));
            continue;
        }
        QFile type(item.filePath(QStringLiteral("type")));
        // The kernel ends the value with a newline, hence the trim before comparing; a file that
        // cannot be opened leaves the interface out.
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "1")
            kinds.insert(name, QStringLiteral("ethernet"));
    }
    return kinds;
}

} // namespace tarnwick
