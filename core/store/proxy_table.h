// The proxy of a saved server, with its password sealed apart from the endpoint.
#pragma once

#include "store/database.h"
#include "store/vault.h"
#include "protocol_types.h"

#include <optional>

namespace tarnwick::core {

class ProxyTable {
public:
    static std::optional<protocol::ProxyEndpoint> get(Database& db, int64_t serverId);
    // No endpoint removes the proxy with its password. With an endpoint, the password is kept
    // when absent, removed when empty and replaced otherwise.
    static void set(Database& db, const Vault& vault, int64_t serverId,
                    const std::optional<protocol::ProxyEndpoint>& endpoint,
                    const std::optional<std::string>& password);
    static std::optional<std::string> password(Database& db, const Vault& vault, int64_t serverId);
};

}  // namespace tarnwick::core
