// The sync engine of the open profile: the end-to-end encrypted vault (setting up, unlocking,
// changing the master password, renewing the recovery code, resetting), the sync pass that
// pulls the account's items by change sequence and pushes local changes in batches, and the
// reads of scope, plan, usage, held items and devices.
//
// What syncs: servers and credentials (encrypted, under random cloud ids), forwarding rules
// ("forwards.<server id>", encrypted), and from an allowlist of settings families, not
// encrypted: scripts, notes, station catalogue entries, folders and appearance. Every other
// settings entry stays on this device.
//
// An item changed both here and in the cloud since the two last agreed is merged field by field
// against the copy they agreed on (ItemMerge), kept per item in the profile; a note edited on
// both sides keeps the other version as a conflicted copy instead. Either counts in the report's
// `conflicts` when both sides changed the same thing.
//
// Blocking; worker threads only. One pass or vault action runs at a time: a call made during
// one waits for it.
#pragma once

#include "protocol_types.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

class SyncEngine {
public:
    // From local state only: no sign-in, signedOut; no vault at the last contact, needsSetup;
    // no data key here, or one older than the service last reported, locked; else ready.
    [[nodiscard]] static protocol::SyncStatus status();
    // Why `password` may not be a master password, or nullopt.
    [[nodiscard]] static std::optional<std::string> checkPassword(const std::string& password);

    static std::string setup(const std::string& password);
    static void unlock(const std::string& password);
    static void unlockWithRecovery(const std::string& recoveryCode);
    static protocol::SyncRekeyed changePassword(
        const std::string& current, bool withRecoveryCode, const std::string& newPassword);
    static std::string renewRecoveryCode(const std::string& password);
    static std::string reset(const std::string& code, const std::string& newPassword);
    // Erases the saved secrets of the open profile and starts its vault anew (app.resetVault);
    // the new key text. What sync keeps under the vault carries over where it can: the sign-in
    // stays, its token sealed again under the new key (read with the old key while that still
    // opens, or the one held in memory since it was taken over with the vault locked); the data
    // key stays while the old key opens it, else the master password unlocks sync again; and
    // the next pull with the data key takes the servers' and credentials' secrets from the
    // cloud again, as a new device does; a server or credential changed here meanwhile keeps
    // its change and takes the cloud's secrets in place of the erased ones, and none goes up
    // before that. A sign-in whose token nothing opens any more ends here (the profile reads
    // signed out; its data stays).
    static std::string resetProfileVault();

    static protocol::SyncScope scope();
    static void setCategory(protocol::SyncCategory category, bool on, bool purge);
    static protocol::SyncReport syncNow();
    [[nodiscard]] static int64_t localStamp();
    [[nodiscard]] static std::vector<protocol::SyncHeld> held();
    static protocol::SyncPlan plan();
    static protocol::CloudUsage usage();
    static std::vector<protocol::SyncDevice> devices();
    static void renameDevice(const std::string& deviceId, const std::string& name);
    static void revokeDevice(const std::string& deviceId);
};

} // namespace tarnwick::core
