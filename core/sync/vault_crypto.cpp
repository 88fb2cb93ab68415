/*
 * Makes, wraps and uses the vault's keys with libsodium. A random data key is sealed twice into an
 * envelope, once under a key stretched from the master password and once under one stretched from
 * the recovery code, so either of them opens it. Two subkeys come from the data key: one seals
 * items, the other yields the proof and the verifier that the envelope carries. JSON from outside
 * goes through readEnvelope, which bounds the derivation cost, before openWithPassword or
 * openWithRecovery stretches anything; the key they return then serves sealItem and openItem. No
 * state is kept between calls.
 */
#include "sync/vault_crypto.h"

#include "testing/test_switch.h"
#include "net/json_reader.h"

#include <sodium.h>

#include <stdexcept>

namespace tarnwick::core {

namespace {

// A symbol's position is its 5-bit value. I, L, O and U are absent; recoveryBytes reads the first
// three as 1, 1 and 0 and refuses U.
constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// 20 bytes are 160 bits, exactly 32 symbols of 5 bits, so a code has no spare bits. The 32 in
// recoveryBytes must change along with this.
constexpr size_t kRecoveryBytes = 20;
constexpr size_t kPadBlock = 256;
// First byte of a sealed item. openItem refuses any other value, so a changed layout needs a new
// number and a reader for both.
constexpr unsigned char kItemFormat = 0x01;
// The most an envelope may ask of this device.
constexpr uint64_t kMaxOps = 10;
constexpr size_t kMaxMem = size_t {1} << 30;

// Lowers the cost only when a new derivation is chosen. Opening uses the cost written in the
// envelope, so envelopes made either way open regardless of this switch.
bool lightArgon()
{
    return TestSwitch::knob("ARGON2").value_or("") == "light";
}

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The associated data of an envelope's box. It ties the box to its account, epoch and role, so a
// password box put in the recovery box's place does not open. Changing this text makes existing
// envelopes unopenable.
std::string boxAd(const std::string& accountId, int64_t epoch, const char* which)
{
    return "tarnwick/vault/v1|" + accountId + "|" + std::to_string(epoch) + "|" + which;
}

// Throws when the derivation fails, so a lack of memory is not mistaken for a wrong password,
// which ends in nullopt.
Key32 stretch(std::string_view input, const VaultKdf& kdf)
{
    Key32 out {};
    if (crypto_pwhash(out.data(), out.size(), input.data(), input.size(), kdf.salt.data(), kdf.ops,
            kdf.mem, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::runtime_error("out of memory for the key derivation");
    return out;
}

// Draws a fresh salt each time, so the same password gives a different wrapping key in every new
// envelope.
VaultKdf newKdf(const KdfCost& cost)
{
    VaultKdf kdf;
    kdf.ops = cost.ops;
    kdf.mem = cost.mem;
    randombytes_buf(kdf.salt.data(), kdf.salt.size());
    return kdf;
}

nlohmann::json kdfJson(const VaultKdf& kdf)
{
    return {{"alg", "argon2id13"}, {"ops", kdf.ops}, {"mem", kdf.mem},
        {"salt",
            VaultCrypto::base64(
                {reinterpret_cast<const char*>(kdf.salt.data()), kdf.salt.size()})}};
}

// The random nonce is stored beside the ciphertext, as opening needs it. A 32-byte secret becomes
// 48 bytes: the ciphertext and a 16-byte tag.
nlohmann::json seal(const Key32& wrapping, const Key32& secret, const std::string& ad)
{
    std::array<unsigned char, 24> nonce {};
    randombytes_buf(nonce.data(), nonce.size());
    std::string ct(secret.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(ct.data()), &length,
        secret.data(), secret.size(), bytes(ad), ad.size(), nullptr, nonce.data(), wrapping.data());
    ct.resize(length);
    return {{"nonce", VaultCrypto::base64({reinterpret_cast<const char*>(nonce.data()), 24})},
        {"ct", VaultCrypto::base64(ct)}};
}

std::optional<Key32> open(const Key32& wrapping, const VaultBox& box, const std::string& ad)
{
    Key32 out {};
    // Must come before decryption, which writes into the fixed 32-byte buffer: a longer ciphertext
    // would run past its end. Only 48 bytes pass.
    if (box.ciphertext.size() != out.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return std::nullopt;
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &length, nullptr,
            bytes(box.ciphertext), box.ciphertext.size(), bytes(ad), ad.size(), box.nonce.data(),
            wrapping.data())
            != 0
        || length != out.size())
        return std::nullopt;
    return out;
}

// Takes only base64 that decodes to exactly N bytes; `out` is left untouched on failure.
template <size_t N>
bool readFixed(const nlohmann::json& object, const char* name, std::array<unsigned char, N>& out)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return false;
    const auto raw = VaultCrypto::unbase64(it->get<std::string>());
    if (!raw || raw->size() != N)
        return false;
    std::copy(raw->begin(), raw->end(), out.begin());
    return true;
}

// The cost comes from outside and is checked before anything is allocated for it. Negative or
// fractional numbers are refused by the unsigned test, and both limits are inclusive: 10 passes
// and 11 does not.
std::optional<VaultKdf> readKdf(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto alg = json.find("alg");
    const auto ops = json.find("ops");
    const auto mem = json.find("mem");
    if (alg == json.end() || *alg != "argon2id13" || ops == json.end() || !ops->is_number_unsigned()
        || mem == json.end() || !mem->is_number_unsigned())
        return std::nullopt;
    VaultKdf kdf;
    kdf.ops = ops->get<uint64_t>();
    const uint64_t memory = mem->get<uint64_t>();
    if (kdf.ops < crypto_pwhash_OPSLIMIT_MIN || kdf.ops > kMaxOps
        || memory < crypto_pwhash_MEMLIMIT_MIN || memory > kMaxMem)
        return std::nullopt;
    // Narrowed only after the range check, so the value fits even where size_t has 32 bits.
    kdf.mem = static_cast<size_t>(memory);
    if (!readFixed(json, "salt", kdf.salt))
        return std::nullopt;
    return kdf;
}

std::optional<VaultBox> readBox(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    VaultBox box;
    if (!readFixed(json, "nonce", box.nonce))
        return std::nullopt;
    const auto ct = json.find("ct");
    if (ct == json.end() || !ct->is_string())
        return std::nullopt;
    // The 256-byte cap only bounds what is kept; open later demands the exact length.
    const auto raw = VaultCrypto::unbase64(ct->get<std::string>());
    if (!raw || raw->size() > 256)
        return std::nullopt;
    box.ciphertext = *raw;
    return box;
}

// Accepts an unwrapped key only if it yields the envelope's own verifier. A wrong password has
// already failed in open and arrives here as nullopt, so callers cannot tell the two cases apart.
std::optional<DataKey> checked(const Envelope& envelope, const std::optional<Key32>& key)
{
    if (!key)
        return std::nullopt;
    DataKey data {envelope.epoch, *key};
    // The verifiers are compared as base64 text. The comparison covers the shorter length to stay
    // within both strings, and the size test after it refuses a mere prefix.
    if (sodium_memcmp(data.verifier().data(), envelope.verifier.data(),
            std::min(data.verifier().size(), envelope.verifier.size()))
            != 0
        || data.verifier().size() != envelope.verifier.size())
        return std::nullopt;
    return data;
}

} // namespace

// Subkey 1 under an 8-character context, the length libsodium requires. Changing the number or the
// context makes every item already sealed unreadable.
Key32 DataKey::itemKey() const
{
    Key32 out {};
    crypto_kdf_derive_from_key(out.data(), out.size(), 1, "twitems1", key.data());
    return out;
}

// Separate from the item key by number and context, so handing out the proof reveals neither the
// data key nor the item key.
Key32 DataKey::proofKey() const
{
    Key32 out {};
    crypto_kdf_derive_from_key(out.data(), out.size(), 2, "twvault1", key.data());
    return out;
}

std::string DataKey::proof() const
{
    const Key32 k = proofKey();
    return VaultCrypto::base64({reinterpret_cast<const char*>(k.data()), k.size()});
}

// The hash of the proof key. Whoever holds it can check a proof by hashing the decoded bytes, but
// cannot make the proof from it.
std::string DataKey::verifier() const
{
    const Key32 k = proofKey();
    Key32 hash {};
    crypto_generichash(hash.data(), hash.size(), k.data(), k.size(), nullptr, 0);
    return VaultCrypto::base64({reinterpret_cast<const char*>(hash.data()), hash.size()});
}

DataKey DataKey::random(int64_t epoch)
{
    DataKey key;
    key.epoch = epoch;
    randombytes_buf(key.key.data(), key.key.size());
    return key;
}

KdfCost KdfCost::password()
{
    if (lightArgon())
        return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
    return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
}

// Cheaper than the password's cost: the code carries 160 random bits, so its strength does not
// rest on slow stretching as a chosen password's does.
KdfCost KdfCost::recovery()
{
    if (lightArgon())
        return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

std::string VaultCrypto::newRecoveryCode()
{
    std::array<unsigned char, kRecoveryBytes> raw {};
    randombytes_buf(raw.data(), raw.size());
    std::string code;
    uint32_t buffer = 0;
    int bits = 0;
    for (const unsigned char byte : raw) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        // At most 4 bits are left over from the byte before, so no more than 12 are pending. Older
        // bits shifted out of the top of the buffer have already been used.
        while (bits >= 5) {
            // Puts a dash after every four symbols: at length 4 the dash makes it 5, and the next
            // falls at length 9. 32 symbols and 7 dashes give 39 characters.
            if (!code.empty() && code.size() % 5 == 4)
                code += '-';
            code += kCrockford[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    sodium_memzero(raw.data(), raw.size());
    return code;
}

// Reverses newRecoveryCode, forgiving about case, dashes, blanks and look-alike letters. Any other
// character, or a count other than 32 symbols, gives nullopt.
std::optional<std::string> VaultCrypto::recoveryBytes(std::string_view typed)
{
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    size_t symbols = 0;
    for (char c : typed) {
        if (c == '-' || c == ' ' || c == '\t')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c == 'O')
            c = '0';
        if (c == 'I' || c == 'L')
            c = '1';
        const char* at = std::char_traits<char>::find(kCrockford, 32, c);
        if (!at || c == '\0')
            return std::nullopt;
        buffer = (buffer << 5) | static_cast<uint32_t>(at - kCrockford);
        bits += 5;
        ++symbols;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    if (symbols != 32 || out.size() != kRecoveryBytes)
        return std::nullopt;
    return out;
}

nlohmann::json VaultCrypto::recoveryPart(
    const std::string& accountId, const DataKey& key, const std::string& recoveryCode)
{
    // The decoded bytes are stretched, not the text, so a code typed in lower case or without
    // dashes gives the same wrapping key.
    const auto raw = recoveryBytes(recoveryCode);
    if (!raw)
        throw std::logic_error("not a recovery code");
    const VaultKdf kdf = newKdf(KdfCost::recovery());
    const Key32 wrapping = stretch(*raw, kdf);
    return {{"recovery_kdf", kdfJson(kdf)},
        {"recovery_box", seal(wrapping, key.key, boxAd(accountId, key.epoch, "recovery"))}};
}

// Both boxes hold the same data key under the same epoch. A recovery code that does not decode
// throws from recoveryPart, so no envelope with a single box results.
nlohmann::json VaultCrypto::envelope(const std::string& accountId, const DataKey& key,
    const std::string& password, const std::string& recoveryCode)
{
    const VaultKdf kdf = newKdf(KdfCost::password());
    const Key32 wrapping = stretch(password, kdf);
    nlohmann::json out = recoveryPart(accountId, key, recoveryCode);
    out["epoch"] = key.epoch;
    out["kdf"] = kdfJson(kdf);
    out["password_box"] = seal(wrapping, key.key, boxAd(accountId, key.epoch, "password"));
    out["auth_verifier"] = key.verifier();
    return out;
}

std::optional<Envelope> VaultCrypto::readEnvelope(const nlohmann::json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto epoch = json.find("epoch");
    const auto verifier = json.find("auth_verifier");
    // Up to 2^53 the epoch fits int64_t and is also exact in JSON readers that keep numbers as
    // doubles.
    if (epoch == json.end() || !epoch->is_number_unsigned() || epoch->get<uint64_t>() < 1
        || epoch->get<uint64_t>() > (uint64_t {1} << 53) || verifier == json.end()
        || !verifier->is_string())
        return std::nullopt;
    // A missing member becomes a null value, which readKdf and readBox refuse as not an object.
    const auto member = [&](const char* name) {
        const auto it = json.find(name);
        return it == json.end() ? nlohmann::json() : *it;
    };
    auto kdf = readKdf(member("kdf"));
    auto recoveryKdf = readKdf(member("recovery_kdf"));
    auto passwordBox = readBox(member("password_box"));
    auto recoveryBox = readBox(member("recovery_box"));
    // Decoded only to check its length. The envelope keeps the text, which is what checked
    // compares.
    const auto verifierBytes = unbase64(verifier->get<std::string>());
    if (!kdf || !recoveryKdf || !passwordBox || !recoveryBox || !verifierBytes
        || verifierBytes->size() != 32)
        return std::nullopt;
    return Envelope {epoch->get<int64_t>(), *kdf, std::move(*passwordBox), *recoveryKdf,
        std::move(*recoveryBox), verifier->get<std::string>()};
}

std::optional<DataKey> VaultCrypto::openWithPassword(
    const std::string& accountId, const Envelope& envelope, const std::string& password)
{
    const Key32 wrapping = stretch(password, envelope.kdf);
    return checked(envelope,
        open(wrapping, envelope.passwordBox, boxAd(accountId, envelope.epoch, "password")));
}

std::optional<DataKey> VaultCrypto::openWithRecovery(
    const std::string& accountId, const Envelope& envelope, std::string_view recoveryCode)
{
    const auto raw = recoveryBytes(recoveryCode);
    if (!raw)
        return std::nullopt;
    const Key32 wrapping = stretch(*raw, envelope.recoveryKdf);
    return checked(envelope,
        open(wrapping, envelope.recoveryBox, boxAd(accountId, envelope.epoch, "recovery")));
}

namespace {

// Binds an item's data to its place: data sealed as version 4 does not open as version 5. sealItem
// and openItem must build the same text, so callers need the version the item is stored under
// before sealing.
std::string itemAd(const std::string& accountId, const std::string& id, const std::string& kind,
    int64_t version, int64_t epoch)
{
    return "tarnwick/item/v1|" + accountId + "|" + id + "|" + kind + "|" + std::to_string(version)
        + "|" + std::to_string(epoch);
}

} // namespace

std::string VaultCrypto::sealItem(const DataKey& key, const std::string& accountId,
    const std::string& id, const std::string& kind, int64_t version, const std::string& plain)
{
    // Padding hides the exact length and always adds 1 to 256 bytes: 10 bytes become 256, and 256
    // become 512. The extra block reserved here is therefore always enough.
    std::string padded = plain;
    padded.resize(plain.size() + kPadBlock);
    size_t paddedLength = 0;
    sodium_pad(&paddedLength, reinterpret_cast<unsigned char*>(padded.data()), plain.size(),
        kPadBlock, padded.size());
    padded.resize(paddedLength);
    // Layout: format byte, 24-byte nonce, then ciphertext with its 16-byte tag from offset 25. Any
    // plain text under 256 bytes gives 297 bytes in all.
    std::string out(1 + 24 + padded.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    out[0] = static_cast<char>(kItemFormat);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + 1);
    randombytes_buf(nonce, 24);
    const std::string ad = itemAd(accountId, id, kind, version, key.epoch);
    const Key32 itemKey = key.itemKey();
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data() + 25),
        &length, bytes(padded), padded.size(), bytes(ad), ad.size(), nullptr, nonce,
        itemKey.data());
    sodium_memzero(padded.data(), padded.size());
    out.resize(25 + length);
    return out;
}

std::optional<std::string> VaultCrypto::openItem(const DataKey& key, const std::string& accountId,
    const std::string& id, const std::string& kind, int64_t version, int64_t epoch,
    std::string_view data)
{
    // The size test stands before data[0], so empty data is refused without being read. 41 bytes
    // is the least that can hold the header and tag.
    if (epoch != key.epoch || data.size() < 25 + crypto_aead_xchacha20poly1305_ietf_ABYTES
        || static_cast<unsigned char>(data[0]) != kItemFormat)
        return std::nullopt;
    const std::string ad = itemAd(accountId, id, kind, version, epoch);
    const Key32 itemKey = key.itemKey();
    std::string plain(data.size() - 25, '\0');
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
            &length, nullptr, bytes(data.substr(25)), data.size() - 25, bytes(ad), ad.size(),
            bytes(data.substr(1, 24)), itemKey.data())
        != 0)
        return std::nullopt;
    size_t unpadded = 0;
    // Uses the decrypted length, not plain.size(), which is still 16 bytes too long for the tag.
    // An empty decrypted text has no padding and is refused, while an item sealed from an empty
    // string comes back as an empty string.
    if (sodium_unpad(&unpadded, reinterpret_cast<unsigned char*>(plain.data()), length, kPadBlock)
        != 0)
        return std::nullopt;
    plain.resize(unpadded);
    return plain;
}

// A deletion is an ordinary sealed item, so it is bound to the item's id and version, and at 297
// bytes it is as long as any small item.
std::string VaultCrypto::sealDeletion(const DataKey& key, const std::string& accountId,
    const std::string& id, const std::string& kind, int64_t version)
{
    return sealItem(key, accountId, id, kind, version, R"({"deleted":true})");
}

// False covers both data that does not open and data that opens but says something else.
bool VaultCrypto::deletionHolds(const DataKey& key, const std::string& accountId,
    const std::string& id, const std::string& kind, int64_t version, int64_t epoch,
    std::string_view data)
{
    const auto plain = openItem(key, accountId, id, kind, version, epoch, data);
    if (!plain)
        return false;
    const auto body = tarnwick::net::parseJson(*plain);
    // Exactly the deletion: a live item's data under the same names is not one.
    return body.is_object() && body.size() == 1 && body.contains("deleted")
        && body["deleted"].is_boolean() && body["deleted"].get<bool>();
}

std::string VaultCrypto::base64(std::string_view raw)
{
    // The library's length counts a terminating zero: 32 bytes need 45 characters here, of which
    // 44 are returned.
    std::string out(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(
        out.data(), out.size(), bytes(raw), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // The terminating zero.
    return out;
}

std::optional<std::string> VaultCrypto::unbase64(std::string_view text)
{
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder reports success even when it stops early at a foreign
    // character. Comparing `end` with the end of the text is what refuses a trailing line break.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
            text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace tarnwick::core
