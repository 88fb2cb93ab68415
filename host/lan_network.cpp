/*
 * Builds the network report from two kernel sources: the device tree says which interfaces are
 * listed, and the routing table adds their routers and the primary one. report() reads both,
 * parseRoutes() handles the table's text and buildReport() shapes the result.
 */
#include "lan_network.h"

#include "platform/network_devices.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

#include <limits>

namespace tarnwick::lan {

Routes parseRoutes(const QString& text)
{
    Routes routes;
    // Starts at the maximum so that a lower metric replaces it; with metrics 600 and 100, the
    // second route wins. On a tie the earlier line stays.
    uint primaryMetric = std::numeric_limits<uint>::max();
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList f
            = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        if (f.size() < 8 || f[0] == u"Iface")
            continue;
        bool ok1 = false, ok2 = false, ok3 = false, ok4 = false, ok5 = false;
        const quint32 destination = f[1].toUInt(&ok1, 16);
        const quint32 gateway = f[2].toUInt(&ok2, 16);
        const uint flags = f[3].toUInt(&ok3, 16);
        const uint metric = f[6].toUInt(&ok4, 10);
        const quint32 mask = f[7].toUInt(&ok5, 16);
        if (!(ok1 && ok2 && ok3 && ok4 && ok5))
            continue;
        constexpr uint kUp = 0x1, kGateway = 0x2;
        // Only a default route that is up counts: destination and mask both zero.
        if (!(flags & kUp) || destination != 0 || mask != 0)
            continue;
        // On a little-endian machine 0101A8C0 becomes 0xC0A80101, which is 192.168.1.1. A default
        // route without a gateway adds no router but can still be primary.
        if ((flags & kGateway) && gateway != 0) {
            // The table holds addresses in network order, printed as a host-order number.
            const QHostAddress router(qFromBigEndian(gateway));
            routes.routers[f[0]] = router.toString();
        }
        if (metric < primaryMetric) {
            primaryMetric = metric;
            routes.primary = f[0];
        }
    }
    return routes;
}

QVariantMap buildReport(const QMap<QString, QString>& kinds, const Routes& routes)
{
    QVariantList interfaces;
    for (auto it = kinds.begin(); it != kinds.end(); ++it) // QMap: sorted by name.
        interfaces << QVariantMap {{QStringLiteral("name"), it.key()},
            {QStringLiteral("kind"), it.value()},
            {QStringLiteral("router"), routes.routers.value(it.key())}};
    return {
        {QStringLiteral("interfaces"), interfaces}, {QStringLiteral("primary"), routes.primary}};
}

QVariant report(const QString& sysfsNet, const QString& routeTable)
{
    const std::optional<QMap<QString, QString>> kinds = physicalNetworkKinds(sysfsNet);
    if (!kinds)
        return {};
    Routes routes;
    QFile table(routeTable);
    // An unreadable table leaves the routes empty, and the interfaces are still reported.
    if (table.open(QIODevice::ReadOnly))
        routes = parseRoutes(QString::fromLatin1(table.readAll()));
    // Routers only of listed interfaces.
    for (auto it = routes.routers.begin(); it != routes.routers.end();)
        it = kinds->contains(it.key()) ? std::next(it) : routes.routers.erase(it);
    // The primary name isn't filtered, so it may be an interface missing from the list, such as a
    // tunnel.
    return buildReport(*kinds, routes);
}

} // namespace tarnwick::lan
