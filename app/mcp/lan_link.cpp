/*
 * Turns the computer's network interfaces into a sorted list of private IPv4 links.
 * `systemLanNetwork` awaits the host's report, gathers the system's interfaces and hands both to
 * `lanNetworkFrom`, which applies the filtering rules to its arguments alone. A link's text key
 * serves for equality and sorting, and `fromKey` reads a link back from it.
 */
#include "mcp/lan_link.h"

#include "mcp/mcp_native.h"
#include "platform/network_devices.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringList>

#include <algorithm>

namespace tarnwick {

QString lanKindName(LanKind kind)
{
    switch (kind) {
    case LanKind::wifi:
        return QStringLiteral("wifi");
    case LanKind::ethernet:
        return QStringLiteral("ethernet");
    case LanKind::other:
        break;
    }
    return QStringLiteral("other");
}

QString LanLink::key() const
{
    return lanKindName(kind) + u'/' + interfaceName + u'/' + address + u'/' + router;
}

std::optional<LanLink> LanLink::fromKey(const QString& key)
{
    const QStringList parts = key.split(u'/');
    if (parts.size() != 4)
        return std::nullopt;
    LanLink link;
    link.kind = LanKind::other;
    for (LanKind k : {LanKind::wifi, LanKind::ethernet, LanKind::other})
        if (lanKindName(k) == parts[0])
            link.kind = k;
    link.interfaceName = parts[1];
    link.address = parts[2];
    link.router = parts[3];
    return link;
}

bool isPrivateLanAddress(const QString& text)
{
    // An IPv6 address such as "fe80::1" has no dots and ends at the part count.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    int value[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        value[i] = parts[i].toInt(&ok);
        if (!ok)
            return false;
    }
    if (value[0] == 10)
        return true;
    if (value[0] == 172 && value[1] >= 16 && value[1] <= 31)
        return true;
    return value[0] == 192 && value[1] == 168;
}

const HostInterface* HostLanReport::find(const QString& name) const
{
    // Points into `interfaces`, so the result is valid only while the report lives unchanged.
    const HostInterface* found = nullptr;
    for (const auto& [n, i] : interfaces)
        if (n == name)
            found = &i;
    return found;
}

LanNetwork lanNetworkFrom(const std::vector<SystemInterface>& system,
    const std::optional<HostLanReport>& host, const std::vector<QString>& ethernetLike)
{
    LanNetwork network;
    for (const SystemInterface& item : system) {
        const HostInterface* reported = host ? host->find(item.name) : nullptr;
        // With a report, an interface it does not name is dropped even when `ethernetLike` lists
        // it.
        if (host && !reported)
            continue;
        if (!host
            && std::find(ethernetLike.begin(), ethernetLike.end(), item.name) == ethernetLike.end())
            continue;
        // An interface with two private addresses gives two links.
        for (const QString& address : item.addresses) {
            if (!isPrivateLanAddress(address))
                continue;
            LanLink link;
            link.interfaceName = item.name;
            link.address = address;
            link.kind = reported ? reported->kind : LanKind::other;
            link.router = reported ? reported->router : QString();
            network.links.push_back(link);
        }
    }
    std::sort(network.links.begin(), network.links.end(),
        [](const LanLink& a, const LanLink& b) { return a.key() < b.key(); });
    if (host)
        network.primary = host->primary;
    return network;
}

QCoro::Task<LanNetwork> systemLanNetwork()
{
    // Awaited first, so the interfaces are listed after the wait and not before it.
    const std::optional<HostLanReport> host = co_await McpNative::lanNetwork();
    std::vector<SystemInterface> system;
    std::vector<QString> ethernetLike;
    // Without the host's report, the real devices stand in for it; a bridge of containers is
    // of Ethernet type too, so the type alone would offer it as the local network.
    const auto devices = physicalNetworkKinds();
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        SystemInterface item;
        item.name = i.name();
        for (const QNetworkAddressEntry& e : i.addressEntries())
            item.addresses.push_back(e.ip().toString());
        const bool ethernetType
            = i.type() == QNetworkInterface::Ethernet || i.type() == QNetworkInterface::Wifi;
        if (devices ? devices->contains(i.name()) : ethernetType)
            ethernetLike.push_back(i.name());
        system.push_back(std::move(item));
    }
    co_return lanNetworkFrom(system, host, ethernetLike);
}

} // namespace tarnwick
