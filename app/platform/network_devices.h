// The machine's real network devices, as the kernel lists them under /sys/class/net: an
// interface backed by a device (a `device` link in its folder) is hardware; bridges such as a
// container bridge, veth pairs, ifb, tunnels and the loopback have none and are left out.
#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick {

// Interface name -> "wifi" (a `wireless` or `phy80211` entry) or "ethernet" (link type 1), for
// every interface under `sysfsNet` that has a device; devices of other link types are left
// out. None when the folder cannot be read.
[[nodiscard]] std::optional<QMap<QString, QString>> physicalNetworkKinds(
    const QString& sysfsNet = QStringLiteral("/sys/class/net"));

} // namespace tarnwick
