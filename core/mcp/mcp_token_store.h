// The MCP service's access tokens in the open profile's database. A secret is "twm_" and 43
// base64url characters (256 random bits); the database keeps a keyed BLAKE2b hash of it for
// checking requests and a copy sealed with the profile's vault for showing it again.
// Thread-safe: every call takes the profile store's lock for its own work only.
#pragma once

#include "protocol_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

class McpTokenStore {
public:
    static std::vector<protocol::McpTokenInfo> list();
    // Fails while the vault is locked (the sealed copy cannot be made).
    static protocol::McpTokenCreated create(const protocol::McpTokenInput& input);
    static void update(int64_t id, const protocol::McpTokenInput& input);
    static void remove(int64_t id);
    // Fails while the vault is locked, when the token does not exist, and when a reset of the
    // vault erased its copy (an empty `secret_sealed`; its hash still checks requests).
    static std::string secret(int64_t id);
    static void setEnabled(int64_t id, bool enabled);
    static void pauseAll();

    // The token whose secret this is, compared in constant time against every stored hash;
    // nothing when no token has it (or no profile is open).
    static std::optional<protocol::McpTokenInfo> find(const std::string& secret);
    // Records a use now; writes at most once a minute per token.
    static void touch(int64_t id, int64_t nowSeconds);

    // Whether `text` has the form of a secret.
    static bool wellFormed(const std::string& text);
};

} // namespace tarnwick::core
