// The three sealed secret columns (password, private_key, passphrase) that servers and
// credentials both keep. Callers hold the store's access.
#pragma once

#include "store/database.h"
#include "store/vault.h"
#include "protocol_types.h"

#include <optional>

namespace tarnwick::core {

enum class SecretOwner { server, credential };

struct SecretUpdates {
    SecretUpdate password;
    SecretUpdate privateKey;
    SecretUpdate passphrase;
};

class SecretColumns {
public:
    // Seals what changes; done before anything is written, so a locked vault writes nothing.
    static SecretUpdates seal(const Vault& vault, const protocol::Credentials& secrets);
    static void write(Database& db, SecretOwner owner, int64_t id, const SecretUpdates& updates);
    // The secrets in the clear; nothing when the row does not exist.
    static std::optional<protocol::Credentials> read(Database& db, const Vault& vault,
                                                     SecretOwner owner, int64_t id);
    // Whether the row holds any secret (readable without the vault).
    static bool any(Database& db, SecretOwner owner, int64_t id);
};

}  // namespace tarnwick::core
