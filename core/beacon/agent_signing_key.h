// Which Ed25519 key checks the agent files a service hands out.
//
// A build may carry one (TARNWICK_AGENT_PUBLIC_KEY, for a distributor that signs its own
// service's files; in the testing copy the AGENT_PUBLIC_KEY knob replaces it): it then checks
// every service's files, and nothing else counts. Without one, the profile trusts the key the
// service publishes (GET /agent/signing-key) the first time an agent screen or an install needs
// it for that service address, and keeps it in the profile ("agent.signing_key <origin>" in
// `meta`). From then on files signed by another key are refused, whatever the service says,
// until the user accepts the service's new key by its fingerprint: as with a changed host key.
// Blocking; worker threads only.
#pragma once

#include <string>

namespace tarnwick::core {

struct AgentKeyState {
    bool builtIn = false; // the build's key, not one trusted from the service
    std::string fingerprint; // of the key the files are checked with
    std::string offered; // the service's key when it is not that one; "" otherwise
};

class AgentSigningKey {
public:
    // The 32-byte key to check the files of the service at `origin` with, trusting the
    // service's key when the profile has none for it yet. Throws CoreError, worded, when the
    // service now shows another key than the trusted one, or shows none.
    static std::string keyFor(const std::string& origin);
    // What keyFor would use, and the key the service offers in its place; trusts at first use
    // as keyFor does.
    static AgentKeyState state(const std::string& origin);
    // Trusts the service's current key in place of the old one, when its fingerprint is
    // `fingerprint` (the one the user was shown); else throws CoreError and keeps the old one.
    static void trust(const std::string& origin, const std::string& fingerprint);

    // "SHA256:" and the unpadded base64 of the key's SHA-256, as SSH shows host keys.
    static std::string fingerprint(const std::string& key);
};

} // namespace tarnwick::core
