/*
 * Answers the bridge's two calls about a server's proxy by handing each to ProxyTable within
 * ProfileStore::use, with the static registration object at the end supplying the function that
 * puts both into the dispatcher.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "store/profile_store.h"
#include "store/proxy_table.h"

namespace tarnwick::core {

namespace {

void registerProxyOperations(Dispatcher& d)
{
    d.implement<ops::ProxyGetServerProxy>([](int64_t serverId) {
        return ProfileStore::use([&](Database& db) { return ProxyTable::get(db, serverId); });
    });
    d.implement<ops::ProxySetServerProxy>([](int64_t serverId,
                                             const std::optional<ProxyEndpoint>& endpoint,
                                             const std::optional<std::string>& password) {
        // Writing takes the vault besides the database, as ProxyTable::set is given a password
        // too.
        ProfileStore::use([&](Database& db, Vault& vault) {
            ProxyTable::set(db, vault, serverId, endpoint, password);
        });
    });
}

const ModuleRegistration kRegistration(&registerProxyOperations);

}  // namespace

}  // namespace tarnwick::core
