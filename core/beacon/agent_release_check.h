// Fetches the agent's installer and script from the signed-in account's service and checks them
// before anything reaches a server: the manifest's Ed25519 signature against the key trusted for
// that service (AgentSigningKey: the build's own, or the one the profile trusted), both files
// against the manifest's SHA-256 digests, and the installer against the digest its own address
// names (".../agent/<sha256>/install.sh"). Blocking; worker threads only.
#pragma once

#include "net/http_client.h"

#include <string>

namespace tarnwick::core {

struct CheckedRelease {
    std::string version;
    std::string installScript;
    std::string agentScript;
};

class AgentReleaseCheck {
public:
    // `scriptUrl` must lie on `origin` (the login session's service). Throws CoreError, worded,
    // when the address is not one, the service cannot be reached, or anything does not check out.
    // A set `cancel` stops a download under way within about 50 ms (it then fails as cancelled).
    static CheckedRelease fetch(const std::string& scriptUrl, const std::string& origin,
        const net::CancelFlag* cancel = nullptr);

    // The text the manifest's signature covers (the service signs the same).
    static std::string signedText(
        const std::string& version, const std::string& installHash, const std::string& agentHash);
    // SHA-256 as lower-case hex.
    static std::string sha256Hex(const std::string& bytes);
};

} // namespace tarnwick::core
