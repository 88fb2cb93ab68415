#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "credentials/key_facts.h"
#include "store/credential_table.h"
#include "store/profile_store.h"
#include "store/server_table.h"

namespace tarnwick::core {

namespace {

std::optional<KeyInfo> serverKeyInfo(int64_t serverId)
{
    // Read under the lock, described after it.
    const auto key = ProfileStore::use([&](Database& db, Vault& vault) {
        return ServerTable::secrets(db, vault, serverId).privateKey;
    });
    if (!key || key->empty())
        return std::nullopt;
    return KeyFacts::read(*key);
}

void registerCredentialOperations(Dispatcher& d)
{
    d.implement<ops::CredentialsListCredentials>(
        [] { return ProfileStore::use([](Database& db) { return CredentialTable::list(db); }); });
    d.implement<ops::CredentialsSaveCredential>(
        [](const SavedCredential& credential, const CredentialSecrets& secrets) {
            return ProfileStore::use([&](Database& db, Vault& vault) {
                return CredentialTable::save(db, vault, credential, secrets);
            });
        });
    d.implement<ops::CredentialsDeleteCredential>([](int64_t id) {
        ProfileStore::use([&](Database& db) { CredentialTable::remove(db, id); });
    });
    d.implement<ops::CredentialsGetServerCredential>([](int64_t serverId) {
        return ProfileStore::use([&](Database& db) { return CredentialTable::linkOf(db, serverId); });
    });
    d.implement<ops::CredentialsSetServerCredential>(
        [](int64_t serverId, std::optional<int64_t> credentialId) {
            ProfileStore::use([&](Database& db) { CredentialTable::link(db, serverId, credentialId); });
        });
    d.implement<ops::CredentialsGetServerKeyInfo>(&serverKeyInfo);
    d.implement<ops::CredentialsReadKeyInfo>(&KeyFacts::read);
    d.implement<ops::CredentialsGenerateKeyPair>(&KeyFacts::generateEd25519);
}

const ModuleRegistration kRegistration(&registerCredentialOperations);

}  // namespace

}  // namespace tarnwick::core
