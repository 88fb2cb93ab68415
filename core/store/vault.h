// The profile's vault: the key under which saved secrets are encrypted in the database. The
// key itself lives in the system keychain on the app side; the database keeps only a sealed
// check value that tells a right key from a wrong one. Not thread-safe: ProfileStore guards it.
#pragma once

#include "app/core_language.h"
#include "store/database.h"
#include "protocol_types.h"

#include <array>
#include <optional>
#include <string>

namespace tarnwick::core {

class Vault {
public:
    Vault() = default;
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // Opens the vault of `db` with a key text from the keychain. A wrong or unreadable key
    // leaves the vault locked; a database without a vault gets one (with the given key when it
    // is well formed, else a new one that the caller must keep).
    protocol::VaultOpen open(Database& db, const std::optional<std::string>& keyText);
    // Erases every saved secret (servers', credentials', the assistant's, the copies of the MCP
    // tokens) and starts a new vault; returns the new key text.
    std::string reset(Database& db);

    [[nodiscard]] bool isUnlocked() const { return m_unlocked; }

    // Encrypts a secret for storage; throws CoreError when the vault is locked.
    [[nodiscard]] Blob seal(const std::string& secret) const;
    // Decrypts a stored secret; throws CoreError when locked or the value is damaged.
    [[nodiscard]] std::string unseal(const Blob& sealed) const;

    // The user-facing text of a locked vault.
    static CoreText lockedMessage();

private:
    static constexpr size_t kKeyBytes = 32;
    void adopt(const std::array<uint8_t, kKeyBytes>& key);
    void lock();
    void writeCheck(Database& db);

    std::array<uint8_t, kKeyBytes> m_key {};
    bool m_unlocked = false;
};

// How a secret column changes: nothing when the secret is absent (keep), else the new column
// value: sealed text, or NULL for an empty text (no secret).
using SecretUpdate = std::optional<std::optional<Blob>>;
SecretUpdate secretUpdate(const Vault& vault, const std::optional<std::string>& secret);

} // namespace tarnwick::core
