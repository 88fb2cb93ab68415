/*
 * Keeps a server's optional proxy in the server's own row. The endpoint is plain and can be read
 * without the vault, while the password is sealed and has its own reader.
 */
#include "store/proxy_table.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/server_table.h"

namespace tarnwick::core {

std::optional<protocol::ProxyEndpoint> ProxyTable::get(Database& db, int64_t serverId)
{
    auto s = db.prepare(
        "SELECT proxy_kind, proxy_host, proxy_port, proxy_username FROM servers WHERE id = ?1");
    s.bind(1, serverId);
    if (!s.step())
        throw CoreError(ServerTable::notFoundMessage(serverId));
    // The host column alone tells whether a proxy is set; set() clears it with the others and
    // refuses a blank one.
    if (s.isNull(1))
        return std::nullopt;
    return protocol::ProxyEndpoint{static_cast<protocol::ProxyKind>(s.integer(0)), s.text(1),
                                   static_cast<uint16_t>(s.integer(2)), s.optionalText(3)};
}

// `password` has three meanings: nullopt leaves the stored one alone, an empty string stores none,
// and other text is sealed and replaces it.
void ProxyTable::set(Database& db, const Vault& vault, int64_t serverId,
                     const std::optional<protocol::ProxyEndpoint>& endpoint,
                     const std::optional<std::string>& password)
{
    ServerTable::require(db, serverId);
    if (!endpoint) {
        db.prepare("UPDATE servers SET proxy_kind = NULL, proxy_host = NULL, proxy_port = NULL, "
                   "proxy_username = NULL, proxy_password = NULL WHERE id = ?1")
            .bind(1, serverId)
            .run();
        return;
    }
    if (endpoint->host.find_first_not_of(" \t") == std::string::npos || endpoint->port == 0)
        throw CoreError(CoreLanguage::pick("代理地址或端口无效", "The proxy host or port is not valid"));
    // Sealed before the transaction starts, so if sealing throws, the row is untouched.
    std::optional<Blob> sealed;
    if (password && !password->empty())
        sealed = vault.seal(*password);
    // One commit covers both updates, so a new endpoint is not saved without the password change
    // given with it.
    Transaction t(db);
    db.prepare("UPDATE servers SET proxy_kind = ?1, proxy_host = ?2, proxy_port = ?3, "
               "proxy_username = ?4 WHERE id = ?5")
        .bind(1, static_cast<int64_t>(endpoint->kind))
        .bind(2, endpoint->host)
        .bind(3, static_cast<int64_t>(endpoint->port))
        .bind(4, endpoint->username)
        .bind(5, serverId)
        .run();
    if (password) {
        db.prepare("UPDATE servers SET proxy_password = ?1 WHERE id = ?2")
            .bind(1, sealed)
            .bind(2, serverId)
            .run();
    }
    t.commit();
}

std::optional<std::string> ProxyTable::password(Database& db, const Vault& vault, int64_t serverId)
{
    auto s = db.prepare("SELECT proxy_password FROM servers WHERE id = ?1");
    s.bind(1, serverId);
    // An unknown server gives nullopt here, just like one without a password, whereas get()
    // throws.
    if (!s.step() || s.isNull(0))
        return std::nullopt;
    return vault.unseal(s.blob(0));
}

}  // namespace tarnwick::core
