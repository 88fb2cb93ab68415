// The checks every request to the MCP service passes before any token is looked at, so that a
// web page in the user's browser (directly or by DNS rebinding) cannot use the service, and the
// rules for the local-network addresses it may be exposed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

class McpRequestGuard {
public:
    // The Host values the service answers to: "127.0.0.1:port", "localhost:port" and
    // "addr:port" ("[addr]:port" for IPv6) for each exposed local-network address.
    static std::vector<std::string> allowedHosts(
        uint16_t port, const std::vector<std::string>& lanAddresses);

    // Why the request is refused (403), or nothing: a Host not in `allowed`, an Origin that is
    // present and not "http://" + an allowed host, or Sec-Fetch-Site "cross-site".
    static std::optional<std::string> refusal(const std::string& host,
        const std::optional<std::string>& origin, const std::string& fetchSite,
        const std::vector<std::string>& allowed);

    // A private address (10/8, 172.16/12, 192.168/16, fc00::/7) in its plain literal form;
    // under the test switch 127.0.0.2 counts as one too.
    static bool isPrivateLanAddress(const std::string& address);
    // An address of one of this computer's interfaces; under the test switch 127.0.0.2 too.
    static bool isAssignedHere(const std::string& address);
    // "http://addr:port/mcp", the IPv6 form bracketed.
    static std::string urlFor(const std::string& address, uint16_t port);
};

} // namespace tarnwick::core
