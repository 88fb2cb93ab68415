#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "store/credential_table.h"
#include "store/profile_store.h"
#include "store/server_table.h"

namespace tarnwick::core {

namespace {

std::optional<std::string> savedSecret(int64_t serverId, SavedSecretKind kind)
{
    auto store = ProfileStore::current();
    auto a = store->access();
    const auto server = ServerTable::require(a.db, serverId);
    Credentials secrets;
    const auto link = CredentialTable::linkOf(a.db, serverId);
    if (server.auth == AuthMethod::credential && link) {
        const auto c = CredentialTable::secrets(a.db, a.vault, *link);
        secrets = {c.password, c.privateKey, c.passphrase};
    } else {
        secrets = ServerTable::secrets(a.db, a.vault, serverId);
    }
    auto value = kind == SavedSecretKind::password ? secrets.password : secrets.passphrase;
    if (value && value->empty())
        return std::nullopt;
    return value;
}

void registerServerOperations(Dispatcher& d)
{
    d.implement<ops::ServersListServers>([] {
        auto store = ProfileStore::current();
        auto a = store->access();
        return ServerTable::list(a.db);
    });
    d.implement<ops::ServersSaveServer>([](const Server& server, const Credentials& secrets) {
        auto store = ProfileStore::current();
        auto a = store->access();
        return ServerTable::save(a.db, a.vault, server, secrets);
    });
    d.implement<ops::ServersDeleteServer>([](int64_t id) {
        auto store = ProfileStore::current();
        auto a = store->access();
        ServerTable::remove(a.db, id);
    });
    d.implement<ops::ServersGetServerJump>([](int64_t id) {
        auto store = ProfileStore::current();
        auto a = store->access();
        return ServerTable::jump(a.db, id);
    });
    d.implement<ops::ServersSetServerJump>([](int64_t id, std::optional<int64_t> jumpId) {
        auto store = ProfileStore::current();
        auto a = store->access();
        ServerTable::setJump(a.db, id, jumpId);
    });
    d.implement<ops::ServersGetSavedSecret>(&savedSecret);
}

const ModuleRegistration kRegistration(&registerServerOperations);

}  // namespace

}  // namespace tarnwick::core
