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
    auto store = ProfileStore::current();
    std::optional<std::string> key;
    {
        auto a = store->access();
        key = ServerTable::secrets(a.db, a.vault, serverId).privateKey;
    }
    if (!key || key->empty())
        return std::nullopt;
    return KeyFacts::read(*key);
}

void registerCredentialOperations(Dispatcher& d)
{
    d.implement<ops::CredentialsListCredentials>([] {
        auto store = ProfileStore::current();
        auto a = store->access();
        return CredentialTable::list(a.db);
    });
    d.implement<ops::CredentialsSaveCredential>(
        [](const SavedCredential& credential, const CredentialSecrets& secrets) {
            auto store = ProfileStore::current();
            auto a = store->access();
            return CredentialTable::save(a.db, a.vault, credential, secrets);
        });
    d.implement<ops::CredentialsDeleteCredential>([](int64_t id) {
        auto store = ProfileStore::current();
        auto a = store->access();
        CredentialTable::remove(a.db, id);
    });
    d.implement<ops::CredentialsGetServerCredential>([](int64_t serverId) {
        auto store = ProfileStore::current();
        auto a = store->access();
        return CredentialTable::linkOf(a.db, serverId);
    });
    d.implement<ops::CredentialsSetServerCredential>(
        [](int64_t serverId, std::optional<int64_t> credentialId) {
            auto store = ProfileStore::current();
            auto a = store->access();
            CredentialTable::link(a.db, serverId, credentialId);
        });
    d.implement<ops::CredentialsGetServerKeyInfo>(&serverKeyInfo);
    d.implement<ops::CredentialsReadKeyInfo>(&KeyFacts::read);
    d.implement<ops::CredentialsGenerateKeyPair>(&KeyFacts::generateEd25519);
}

const ModuleRegistration kRegistration(&registerCredentialOperations);

}  // namespace

}  // namespace tarnwick::core
