// The per-item record of what the cloud holds of this profile (the cloud_items table of the
// profile schema). The sync engine writes it; until it does, every local item counts as not
// in the cloud.
#pragma once

#include "store/database.h"
#include "protocol_types.h"

#include <string_view>

namespace tarnwick::core {

class CloudRecord {
public:
    // The local items the cloud lacks (no record, or a local change it has not taken), counted
    // whatever the sync scope, the vault's lock or a hold says.
    [[nodiscard]] static protocol::SyncUnsynced unsynced(Database& db);

    // The group a settings entry is counted in, or nullptr when it never leaves this device.
    // Servers and credentials are not settings entries.
    using Group = uint32_t protocol::SyncUnsynced::*;
    [[nodiscard]] static Group settingsGroup(std::string_view key, std::string_view value);
};

} // namespace tarnwick::core
