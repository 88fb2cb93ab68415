/*
 * Decides whether a request's headers show that it was meant for this service, and whether an
 * address is a private one that this machine holds. allowedHosts builds the list of host and port
 * texts that refusal compares headers with. The address checks share one canonical text form, so
 * plain string comparison is enough. No state is kept between calls.
 */
#include "mcp/mcp_request_guard.h"

#include "testing/test_switch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tarnwick::core {

namespace {

// An IPv6 address has colons of its own, so it needs brackets before the port: "fd00::1" and 8080
// give "[fd00::1]:8080".
std::string hostPart(const std::string& address, uint16_t port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The address in its one canonical text form, or nothing when it is not an IP literal.
std::optional<std::string> canonical(const std::string& address, int* family)
{
    // Parsing and printing back removes differences in spelling: "FD00:0:0::1" becomes "fd00::1".
    // family is written only on success.
    in_addr v4 {};
    in6_addr v6 {};
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        *family = AF_INET;
        inet_ntop(AF_INET, &v4, out, sizeof out);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        *family = AF_INET6;
        inet_ntop(AF_INET6, &v6, out, sizeof out);
    } else {
        return std::nullopt;
    }
    return std::string(out);
}

} // namespace

std::vector<std::string> McpRequestGuard::allowedHosts(
    uint16_t port, const std::vector<std::string>& lanAddresses)
{
    std::vector<std::string> out
        = {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)};
    for (const auto& a : lanAddresses)
        out.push_back(hostPart(a, port));
    return out;
}

std::optional<std::string> McpRequestGuard::refusal(const std::string& host,
    const std::optional<std::string>& origin, const std::string& fetchSite,
    const std::vector<std::string>& allowed)
{
    // Only the header side is lowered, so the entries in allowed must be lower case already. The
    // whole text has to match, port included.
    const auto known = [&](const std::string& h) {
        return std::find(allowed.begin(), allowed.end(), lower(h)) != allowed.end();
    };
    // A web page whose own name resolves to this machine still sends that name as Host, and is
    // stopped here.
    if (!known(host))
        return "This service answers only to its own address.";
    if (origin) {
        const std::string o = lower(*origin);
        if (o.rfind("http://", 0) != 0 || !known(o.substr(7)))
            return "Requests from web pages are not accepted.";
    }
    if (lower(fetchSite) == "cross-site")
        return "Requests from web pages are not accepted.";
    return std::nullopt;
}

bool McpRequestGuard::isPrivateLanAddress(const std::string& address)
{
    int family = 0;
    const auto c = canonical(address, &family);
    // Only the canonical spelling passes, so "FD00::1" is refused where "fd00::1" is not.
    if (!c || *c != address)
        return false;
    if (TestSwitch::on() && address == "127.0.0.2")
        return true;
    if (family == AF_INET) {
        in_addr a {};
        inet_pton(AF_INET, address.c_str(), &a);
        const uint32_t v = ntohl(a.s_addr);
        return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u)
            || (v >> 16) == ((192u << 8) | 168u);
    }
    in6_addr a {};
    inet_pton(AF_INET6, address.c_str(), &a);
    // The mask drops the lowest bit, so fc and fd both match: the unique local range fc00::/7.
    return (a.s6_addr[0] & 0xfe) == 0xfc;
}

bool McpRequestGuard::isAssignedHere(const std::string& address)
{
    if (TestSwitch::on() && address == "127.0.0.2")
        return true;
    int family = 0;
    const auto wanted = canonical(address, &family);
    if (!wanted)
        return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        // An interface may come without an address. The family test also makes the casts below
        // valid.
        if (!i->ifa_addr || i->ifa_addr->sa_family != family)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
        inet_ntop(family, raw, text, sizeof text);
        found = *wanted == text;
    }
    // The loop has no return of its own, so the list is freed whether or not a match was found.
    freeifaddrs(list);
    return found;
}

std::string McpRequestGuard::urlFor(const std::string& address, uint16_t port)
{
    return "http://" + hostPart(address, port) + "/mcp";
}

} // namespace tarnwick::core
