// Vault credentials in the profile database and the link from a server to one of them.
// Callers hold the store's access around every call.
#pragma once

#include "store/database.h"
#include "store/vault.h"
#include "protocol_types.h"

#include <optional>
#include <vector>

namespace tarnwick::core {

class CredentialTable {
public:
    // Every credential with the servers linked to it.
    static std::vector<protocol::SavedCredential> list(Database& db);
    static std::optional<protocol::SavedCredential> find(Database& db, int64_t id);
    // Creates (id 0) or updates an entry; absent secrets are kept, and secrets that do not fit
    // the entry's kind are dropped.
    static protocol::SavedCredential save(Database& db, const Vault& vault,
                                          const protocol::SavedCredential& credential,
                                          const protocol::CredentialSecrets& secrets);
    // Deleting leaves linked servers without a credential.
    static void remove(Database& db, int64_t id);
    static protocol::CredentialSecrets secrets(Database& db, const Vault& vault, int64_t id);

    static std::optional<int64_t> linkOf(Database& db, int64_t serverId);
    static void link(Database& db, int64_t serverId, std::optional<int64_t> credentialId);
};

}  // namespace tarnwick::core
