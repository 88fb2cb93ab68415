// The assistant's settings in the profile database: one row, with the custom endpoint's API
// key and the proxy password sealed by the profile's vault. Neither secret is ever returned
// by `read`. Callers hold the store's access.
#pragma once

#include "store/database.h"
#include "store/vault.h"
#include "protocol_types.h"

#include <optional>
#include <string>

namespace tarnwick::core {

// One save of the settings, as the app sends it: an absent key or proxy password keeps the
// stored one, an empty one clears it.
struct AiSettingsChange {
    std::string baseUrl;
    std::string model;
    std::optional<std::string> apiKey;
    std::optional<protocol::ProxyEndpoint> proxy;
    std::optional<std::string> proxyPassword;
    protocol::AiExecMode execMode = protocol::AiExecMode::ask;
    std::vector<std::string> allowlist;
    bool builtin = false;
    std::string builtinModel;
    uint32_t maxTokens = 0;
};

class AiSettingsStore {
public:
    // The stored settings, or the defaults while nothing is stored.
    static protocol::AiSettings read(Database& db);
    // Checks and replaces the whole settings. Throws CoreError (a bad address, an allowlist
    // entry that is not the start of one command, a locked vault for a new secret); nothing is
    // written then.
    static void write(Database& db, const Vault& vault, AiSettingsChange change);
    // The stored key in the clear when it was given for the origin of `baseUrl` (scheme, host,
    // port); nothing otherwise, so a key never goes to an address it was not given for.
    static std::optional<std::string> apiKeyFor(
        Database& db, const Vault& vault, const std::string& baseUrl);
    // The stored proxy password in the clear; nothing when none is stored.
    static std::optional<std::string> proxyPassword(Database& db, const Vault& vault);

    // Throws CoreError unless `url` is an http or https address with a host (and no user name
    // or password in it); plain http only to this computer (127.0.0.0/8, [::1], localhost).
    static void checkBaseUrl(const std::string& url);
    // Throws CoreError when a key holds a line break or another control character (it would
    // end up in a request header).
    static void checkKey(const std::string& key);
    // "scheme://host:port" of an http(s) address, the port filled in; empty when unreadable.
    static std::string originOf(const std::string& url);
};

} // namespace tarnwick::core
