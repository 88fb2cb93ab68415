// The computer's private IPv4 links, as the MCP service's local-network exposure names them: one
// address of one interface, keyed by kind, interface, address and router, so the same address on
// another network (another router) is another link.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace tarnwick {

enum class LanKind { wifi, ethernet, other };

[[nodiscard]] QString lanKindName(LanKind kind);

struct LanLink {
    QString interfaceName;
    QString address; // Dotted IPv4.
    LanKind kind = LanKind::other;
    QString router; // Empty when unknown.

    // "wifi/en0/192.168.1.20/192.168.1.1"; a link without router ends in "/".
    [[nodiscard]] QString key() const;
    // None unless the key has exactly four parts; an unknown kind reads as other.
    [[nodiscard]] static std::optional<LanLink> fromKey(const QString& key);

    bool operator==(const LanLink& other) const { return key() == other.key(); }
};

struct LanNetwork {
    std::vector<LanLink> links; // Sorted by key.
    QString primary; // The interface in use; empty when unknown.

    [[nodiscard]] bool isEmpty() const { return links.empty(); }
};

// 10/8, 172.16/12 and 192.168/16 in dotted form; nothing else (no IPv6, no partial forms).
[[nodiscard]] bool isPrivateLanAddress(const QString& text);

// One interface as the system lists it, with its IPv4 and IPv6 addresses.
struct SystemInterface {
    QString name;
    std::vector<QString> addresses;
};

// The host's report of an interface: its kind and router.
struct HostInterface {
    LanKind kind = LanKind::other;
    QString router;
};

struct HostLanReport {
    std::vector<std::pair<QString, HostInterface>> interfaces; // By name; later entries win.
    QString primary;

    [[nodiscard]] const HostInterface* find(const QString& name) const;
};

// The links of `system` that are private IPv4 addresses. With a host report only the interfaces
// it names count; without one, only Ethernet-type interfaces the system reports (`ethernetLike`),
// all of kind other with no router.
[[nodiscard]] LanNetwork lanNetworkFrom(const std::vector<SystemInterface>& system,
    const std::optional<HostLanReport>& host, const std::vector<QString>& ethernetLike);

// This computer's private IPv4 links now: the host's report over the window channel, and the
// system's interfaces.
QCoro::Task<LanNetwork> systemLanNetwork();

} // namespace tarnwick
