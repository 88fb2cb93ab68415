// Bringing another profile's data (that of an account deleted meanwhile) into the open one.
#pragma once

#include <optional>
#include <string>

namespace tarnwick::core {

// Adds to the open profile what the profile at `databasePath` holds: its servers and saved
// credentials (their secrets unsealed with `keyText`, that profile's vault key, and sealed again
// with the open profile's), forwarding rules, notes, scripts, station files with their contents
// from `filesDir` and folders, known host keys and assistant conversations. Entries the open
// profile has under the same key stay as they are. Every item keeps the cloud id it had, still
// counted as not in any cloud. All of it lands in one transaction, or nothing does. Throws
// CoreError: the open vault is locked, the key does not open the other vault, or the other
// profile cannot be read. Blocking; a worker thread.
void mergeProfile(const std::string& databasePath, const std::string& filesDir,
    const std::optional<std::string>& keyText);

} // namespace tarnwick::core
