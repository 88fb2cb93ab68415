/*
 * Connects the bridge's server operations to the tables of the profile database. Each handler does
 * its work inside ProfileStore::use, which supplies the database and, for saving a server or
 * reading a secret, the vault too. Reading and writing are left to the table classes; the one
 * decision made here is which saved secret applies, in savedSecret.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "store/credential_table.h"
#include "store/profile_store.h"
#include "store/server_table.h"

namespace tarnwick::core {

namespace {

// The secret a server logs in with: its own, or its linked credential's.
std::optional<std::string> savedSecret(Database& db, Vault& vault, int64_t serverId,
                                       SavedSecretKind kind)
{
    const auto server = ServerTable::require(db, serverId);
    Credentials secrets;
    const auto link = CredentialTable::linkOf(db, serverId);
    // Both conditions count. A link is ignored while the server uses another login method, and a
    // server set to `credential` without a link falls back to its own secrets.
    if (server.auth == AuthMethod::credential && link) {
        const auto c = CredentialTable::secrets(db, vault, *link);
        // Filled by position, so this line depends on the order of the fields in Credentials.
        secrets = {c.password, c.privateKey, c.passphrase};
    } else {
        secrets = ServerTable::secrets(db, vault, serverId);
    }
    // Any kind but `password` selects the passphrase; the private key is not handed out here.
    return kind == SavedSecretKind::password ? secrets.password : secrets.passphrase;
}

void registerServerOperations(Dispatcher& d)
{
    d.implement<ops::ServersListServers>(
        [] { return ProfileStore::use([](Database& db) { return ServerTable::list(db); }); });
    d.implement<ops::ServersSaveServer>([](const Server& server, const Credentials& secrets) {
        return ProfileStore::use(
            [&](Database& db, Vault& vault) { return ServerTable::save(db, vault, server, secrets); });
    });
    d.implement<ops::ServersDeleteServer>([](int64_t id) {
        ProfileStore::use([&](Database& db) { ServerTable::remove(db, id); });
    });
    d.implement<ops::ServersGetServerJump>([](int64_t id) {
        return ProfileStore::use([&](Database& db) { return ServerTable::jump(db, id); });
    });
    d.implement<ops::ServersSetServerJump>([](int64_t id, std::optional<int64_t> jumpId) {
        ProfileStore::use([&](Database& db) { ServerTable::setJump(db, id, jumpId); });
    });
    d.implement<ops::ServersGetSavedSecret>([](int64_t id, SavedSecretKind kind) {
        return ProfileStore::use(
            [&](Database& db, Vault& vault) { return savedSecret(db, vault, id, kind); });
    });
}

const ModuleRegistration kRegistration(&registerServerOperations);

}  // namespace

}  // namespace tarnwick::core
