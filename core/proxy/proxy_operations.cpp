#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "store/profile_store.h"
#include "store/proxy_table.h"

namespace tarnwick::core {

namespace {

void registerProxyOperations(Dispatcher& d)
{
    d.implement<ops::ProxyGetServerProxy>([](int64_t serverId) {
        auto store = ProfileStore::current();
        auto a = store->access();
        return ProxyTable::get(a.db, serverId);
    });
    d.implement<ops::ProxySetServerProxy>([](int64_t serverId,
                                             const std::optional<ProxyEndpoint>& endpoint,
                                             const std::optional<std::string>& password) {
        auto store = ProfileStore::current();
        auto a = store->access();
        ProxyTable::set(a.db, a.vault, serverId, endpoint, password);
    });
}

const ModuleRegistration kRegistration(&registerProxyOperations);

}  // namespace

}  // namespace tarnwick::core
