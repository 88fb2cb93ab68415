// The end-to-end encryption of synced data, without storage or network.
//
// Each key epoch has one random data key. Two keys are derived from it: the item key, which
// encrypts servers, credentials and forwarding rules, and the proof key, whose BLAKE2b hash
// (the verifier) the service keeps so that encrypted writes, rekeys and purges can prove they
// come from someone holding the data key. The data key itself leaves this device only wrapped
// twice in the envelope: under Argon2id of the master password and under Argon2id of the
// recovery code, each an XChaCha20-Poly1305 box whose associated data names the account, the
// epoch and the box.
//
// An item's data is 0x01, a 24-byte nonce and XChaCha20-Poly1305 of its JSON padded to 256
// bytes, with associated data naming the account, the item id, its kind, version and epoch: the
// service can neither swap items nor replay one under another version.
//
// A deletion of an encrypted item carries the same kind of box over {"deleted":true}, under the
// tombstone's own version and epoch: only a holder of the data key can make one, so the service
// cannot invent a deletion, nor pass a live item's data off as one.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

using Key32 = std::array<unsigned char, 32>;

struct DataKey {
    int64_t epoch = 0;
    Key32 key {};

    [[nodiscard]] Key32 itemKey() const;
    [[nodiscard]] Key32 proofKey() const;
    // The proof sent with encrypted writes: the proof key in base64.
    [[nodiscard]] std::string proof() const;
    // What the service keeps of the proof key: BLAKE2b-256 of it, in base64.
    [[nodiscard]] std::string verifier() const;
    static DataKey random(int64_t epoch);
};

// Argon2id's cost: MODERATE for the password, INTERACTIVE for the recovery code; the testing
// copy of the backend takes the lightest ones when TARNWICK_TEST_ARGON2=light.
struct KdfCost {
    uint64_t ops = 0;
    size_t mem = 0;
    static KdfCost password();
    static KdfCost recovery();
};

// A box read from an envelope.
struct VaultBox {
    std::array<unsigned char, 24> nonce {};
    std::string ciphertext;
};

struct VaultKdf {
    uint64_t ops = 0;
    size_t mem = 0;
    std::array<unsigned char, 16> salt {};
};

// An envelope as read from the service, checked for shape and sane costs.
struct Envelope {
    int64_t epoch = 0;
    VaultKdf kdf;
    VaultBox passwordBox;
    VaultKdf recoveryKdf;
    VaultBox recoveryBox;
    std::string verifier; // base64, as stored
};

class VaultCrypto {
public:
    // A new recovery code: 20 random bytes as eight dash-joined groups of four Crockford
    // base32 characters.
    [[nodiscard]] static std::string newRecoveryCode();
    // The 20 bytes of a recovery code as typed: case, dashes and blanks ignored, O read as 0,
    // I and L as 1. nullopt when it is not a code.
    [[nodiscard]] static std::optional<std::string> recoveryBytes(std::string_view typed);

    // A new envelope wrapping `key` under `password` and `recoveryCode`.
    [[nodiscard]] static nlohmann::json envelope(const std::string& accountId, const DataKey& key,
        const std::string& password, const std::string& recoveryCode);
    // Only the recovery half (recovery_kdf, recovery_box) of an envelope for `key`.
    [[nodiscard]] static nlohmann::json recoveryPart(
        const std::string& accountId, const DataKey& key, const std::string& recoveryCode);

    // Reads an envelope; nullopt when it is not one.
    [[nodiscard]] static std::optional<Envelope> readEnvelope(const nlohmann::json& json);
    // The data key, when `password` (or the recovery code) opens the envelope's box, and the key
    // matches the envelope's verifier.
    [[nodiscard]] static std::optional<DataKey> openWithPassword(
        const std::string& accountId, const Envelope& envelope, const std::string& password);
    [[nodiscard]] static std::optional<DataKey> openWithRecovery(
        const std::string& accountId, const Envelope& envelope, std::string_view recoveryCode);

    // An item's data for the service.
    [[nodiscard]] static std::string sealItem(const DataKey& key, const std::string& accountId,
        const std::string& id, const std::string& kind, int64_t version, const std::string& plain);
    // An item's JSON text; nullopt when the data does not open under these names.
    [[nodiscard]] static std::optional<std::string> openItem(const DataKey& key,
        const std::string& accountId, const std::string& id, const std::string& kind,
        int64_t version, int64_t epoch, std::string_view data);

    // The authenticator of a deletion of an encrypted item at `version` (item data whose text
    // is {"deleted":true}).
    [[nodiscard]] static std::string sealDeletion(const DataKey& key, const std::string& accountId,
        const std::string& id, const std::string& kind, int64_t version);
    // Whether `data` is the authenticator of this deletion under `key`.
    [[nodiscard]] static bool deletionHolds(const DataKey& key, const std::string& accountId,
        const std::string& id, const std::string& kind, int64_t version, int64_t epoch,
        std::string_view data);

    [[nodiscard]] static std::string base64(std::string_view bytes);
    [[nodiscard]] static std::optional<std::string> unbase64(std::string_view text);
};

} // namespace tarnwick::core
