// The network report the application asks the window channel for ("lanNetwork"): the Wi-Fi and
// Ethernet interfaces with their IPv4 routers, and the primary IPv4 interface. Interfaces are the
// real devices the kernel lists under /sys/class/net (no bridges, veth, tunnels or loopback);
// routers and the primary interface come from the kernel's routing table.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

namespace tarnwick::lan {

struct Routes {
    // Interface name -> its default IPv4 router, dotted.
    QMap<QString, QString> routers;
    // The interface of the default route with the lowest metric; empty when none.
    QString primary;
};

// Reads /proc/net/route's text. Lines that do not parse are skipped.
[[nodiscard]] Routes parseRoutes(const QString& procNetRoute);

// {"interfaces": [{"name", "kind", "router"}...] sorted by name, "primary": text}. `kinds` maps
// interface name -> "wifi" or "ethernet"; other interfaces are not listed.
[[nodiscard]] QVariantMap buildReport(const QMap<QString, QString>& kinds, const Routes& routes);

// The report of this machine; null when the interface list is unavailable. The two places are
// the kernel's, or a test's own tree and table.
[[nodiscard]] QVariant report(const QString& sysfsNet = QStringLiteral("/sys/class/net"),
    const QString& routeTable = QStringLiteral("/proc/net/route"));

} // namespace tarnwick::lan
