// Saved servers in the profile database: records, their sealed secrets, jump and credential
// links. Callers hold the store's access (ProfileStore::Access) around every call.
#pragma once

#include "store/database.h"
#include "store/vault.h"
#include "protocol_types.h"

#include <optional>
#include <vector>

namespace tarnwick::core {

class ServerTable {
public:
    static std::vector<protocol::Server> list(Database& db);
    static std::optional<protocol::Server> find(Database& db, int64_t id);
    // The server, or a "not found" CoreError.
    static protocol::Server require(Database& db, int64_t id);

    // Creates (id 0) or updates a server. Each secret replaces the stored one when present and
    // is kept when absent.
    static protocol::Server save(Database& db, const Vault& vault, const protocol::Server& server,
                                 const protocol::Credentials& secrets);
    static void remove(Database& db, int64_t id);

    static std::optional<int64_t> jump(Database& db, int64_t id);
    // Refuses an unknown jump server and a jump that leads back to the server.
    static void setJump(Database& db, int64_t id, std::optional<int64_t> jumpId);

    // The stored secrets in the clear; absent ones stay absent.
    static protocol::Credentials secrets(Database& db, const Vault& vault, int64_t id);

    static CoreText notFoundMessage(int64_t id);
};

}  // namespace tarnwick::core
