// The vault's and the items' encryption against fixed vectors made by this code once (with
// the lightest Argon2id cost, which the envelope records): both still open, and any change of
// what their associated data binds makes them fail.
#include "sync/vault_crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

namespace tarnwick::core {

namespace {

// Runs during static initialisation, so libsodium is set up before the test runner starts the
// first test.
[[maybe_unused]] const int kSodium = sodium_init();

const std::string kAccount = "0f0e0d0c-0b0a-4908-8706-050403020100";
const std::string kPassword = "fixed-vector-pw";
// Eight groups of four symbols at 5 bits each, which makes 160 bits or 20 bytes.
const std::string kRecovery = "7K3M-QX9P-2R4T-VW8Y-ZA1B-C5D6-E0FG-H2J3";
// The data key sealed twice, once under the password and once under the recovery code, each box
// with its own derivation settings. The epoch here has to stay equal to the one in fixedKey().
const std::string kEnvelope
    = R"({"auth_verifier":"oqSuK4/FJ2UT177Vtbc1Oru2rcXLDYXztSuDM8XR+Lw=","epoch":3,"kdf":{"alg":"argon2id13","mem":8192,"ops":1,"salt":"StH41QSfyAWVkDXguqhX6g=="},"password_box":{"ct":"UWPr3es2L3H2GR8w0gd8S2cnz6lBLUV9lDM7deU0vTso8sqTQy+boqD2z+8so85r","nonce":"BMpSTQ+jkyY+qvjhOxn8tRI5cS1ROum0"},"recovery_box":{"ct":"1asRPUWxOBypO61SjeJR51+W52XMVVuLU0uYznBBKk6864oKfTzK2AlYfu7ORRpw","nonce":"wcA8EghDea9fYBBq1oSeDlrARs1M8YJ4"},"recovery_kdf":{"alg":"argon2id13","mem":8192,"ops":1,"salt":"fuUzEqamYCYeiiSNyToh9w=="}})";
const std::string kItemId = "server.00112233445566778899aabbccddeeff";
// Sealed for kAccount, kItemId, kind "server", version 4 and epoch 3. Changing one of those
// constants means sealing this again.
const std::string kItem
    = "AT/"
      "H+QfAO0TsaKp9lZkLBbJ+1V1dZr6GChgF5oBU2W+3wZ8pz8tCpzR4QlL1wgks6dqvSKZs6nnJ+Ratxo09EJcf+"
      "9m6YKd+kGLiDMga183yz5mQ7XsfNaRgtNdPpWXGauRAfRWoDAWbVNK5+"
      "xhhhY9rzSJsW7T7n9lEqjLQjF7gbnurPagKA9R4ql0sVnmA5BjaSsB9BTkeibxJ8i82yjl5hUHJWDkWVpgWkS6+"
      "EKJHQq3MJiIVud5k2BAzgMBuITHAWWWFHMNQumY1OVFER0awxW2FYL2LH0TEpIpArjXI/"
      "4PJk29akSQEeF+ig+U0eHQ+xeUW7IkCY2d10fEiDL+u3FbcR2oW3pFsQ6zlv2IfgeHDRyyU+EeeLlets7/"
      "vifB5yxIod+JX";
// Compared byte for byte with what openItem returns, so spacing and member order matter.
const std::string kPlain = R"({"host":"vector.example","modified":1})";

// The key that both vectors hold. Its bytes run 1, 8, 15 and so on up to 31 * 7 + 1 = 218, so none
// wraps around.
DataKey fixedKey()
{
    DataKey key;
    key.epoch = 3;
    for (int i = 0; i < 32; ++i)
        key.key[i] = static_cast<unsigned char>(i * 7 + 1);
    return key;
}

Envelope envelope()
{
    // EXPECT is used because gtest's ASSERT macros only work in functions returning void. On
    // failure a blank Envelope is returned, so the test is marked failed without reading an empty
    // optional.
    const auto read = VaultCrypto::readEnvelope(nlohmann::json::parse(kEnvelope));
    EXPECT_TRUE(read);
    return read.value_or(Envelope {});
}

} // namespace

TEST(VaultCrypto, TheEnvelopeOpensWithThePasswordAndTheRecoveryCode)
{
    const Envelope e = envelope();
    const auto byPassword = VaultCrypto::openWithPassword(kAccount, e, kPassword);
    ASSERT_TRUE(byPassword);
    EXPECT_EQ(byPassword->key, fixedKey().key);
    EXPECT_EQ(byPassword->epoch, 3);
    // The code as typed: lower case, blanks, O for 0, I and L for 1.
    const auto byCode
        = VaultCrypto::openWithRecovery(kAccount, e, "7k3m qx9p 2r4t vw8y zaib c5d6 eofg h2j3");
    // Here "zaib" has to read as ZA1B and "eofg" as E0FG. ASSERT stops the test before the result
    // is dereferenced.
    ASSERT_TRUE(byCode);
    EXPECT_EQ(byCode->key, fixedKey().key);

    EXPECT_FALSE(VaultCrypto::openWithPassword(kAccount, e, "fixed-vector-pX"));
    // The last symbol is 4 instead of 3. The code is still well formed, so it is the box that
    // refuses it, not the reading of the code.
    EXPECT_FALSE(
        VaultCrypto::openWithRecovery(kAccount, e, "7K3M-QX9P-2R4T-VW8Y-ZA1B-C5D6-E0FG-H2J4"));
    // The boxes are bound to the account, the epoch and which box they are.
    EXPECT_FALSE(
        VaultCrypto::openWithPassword("0f0e0d0c-0b0a-4908-8706-050403020101", e, kPassword));
    // Password, salt and box stay as they were; only the epoch number moves, from 3 to 4.
    Envelope otherEpoch = e;
    otherEpoch.epoch = 4;
    EXPECT_FALSE(VaultCrypto::openWithPassword(kAccount, otherEpoch, kPassword));
    Envelope swapped = e;
    std::swap(swapped.passwordBox, swapped.recoveryBox);
    std::swap(swapped.kdf, swapped.recoveryKdf);
    EXPECT_FALSE(VaultCrypto::openWithPassword(kAccount, swapped, kPassword));
    // A verifier of another key is refused even when the box opens.
    Envelope otherVerifier = e;
    // The random key also gets epoch 3, and the password box is untouched, so the verifier is the
    // only thing that disagrees.
    otherVerifier.verifier = DataKey::random(3).verifier();
    EXPECT_FALSE(VaultCrypto::openWithPassword(kAccount, otherVerifier, kPassword));
}

TEST(VaultCrypto, EnvelopesThatAreNotOneAreRefused)
{
    const auto good = nlohmann::json::parse(kEnvelope);
    // The unchanged envelope must be read first, otherwise the refusals below would prove nothing.
    EXPECT_TRUE(VaultCrypto::readEnvelope(good));
    // Each pair is a JSON pointer and the value put in its place. The numbers lie outside the
    // accepted ranges, 1 << 31 being 2 GiB and written as uint64_t so that the shift does not
    // overflow an int. The salt and the nonce are valid base64 but hold only 5 and 3 bytes.
    const std::vector<std::pair<const char*, nlohmann::json>> changes = {
        {"/epoch", 0},
        {"/epoch", "3"},
        {"/kdf/alg", "argon2i13"},
        {"/kdf/ops", 0},
        {"/kdf/ops", 11},
        {"/kdf/mem", 1024},
        {"/kdf/mem", uint64_t {1} << 31},
        {"/kdf/salt", "c2hvcnQ="},
        {"/password_box/nonce", "AAAA"},
        {"/password_box/ct", 7},
        {"/auth_verifier", "not base64!"},
        {"/recovery_kdf", nullptr},
    };
    for (const auto& [pointer, value] : changes) {
        // A fresh copy each round, so that one change at a time is tested.
        nlohmann::json bad = good;
        bad[nlohmann::json::json_pointer(pointer)] = value;
        EXPECT_FALSE(VaultCrypto::readEnvelope(bad)) << pointer << " = " << value;
    }
    // JSON of the wrong type must give an empty result, not an exception, which would also fail
    // this check.
    EXPECT_FALSE(VaultCrypto::readEnvelope(nlohmann::json::array()));
}

TEST(VaultCrypto, AnItemOpensOnlyUnderWhatItWasSealedFor)
{
    const DataKey key = fixedKey();
    const auto data = VaultCrypto::unbase64(kItem);
    ASSERT_TRUE(data);
    // The decoded item is 297 bytes: 1 for the format, 24 for the nonce, 256 of padded text and 16
    // for the tag.
    EXPECT_EQ(VaultCrypto::openItem(key, kAccount, kItemId, "server", 4, 3, *data), kPlain);
    // Padded to a multiple of 256 bytes, behind the format byte and the nonce.
    EXPECT_EQ((data->size() - 1 - 24 - 16) % 256, 0u);
    struct Case {
        const char* what;
        std::string account, id, kind;
        int64_t version, epoch;
    };
    // Each case departs from the sealed values in one place, so a refusal points at that value.
    for (const Case& c :
        {Case {"account", "0f0e0d0c-0b0a-4908-8706-050403020101", kItemId, "server", 4, 3},
            Case {"id", kAccount, "server.00112233445566778899aabbccddeefe", "server", 4, 3},
            Case {"kind", kAccount, kItemId, "credential", 4, 3},
            Case {"older version", kAccount, kItemId, "server", 3, 3},
            Case {"newer version", kAccount, kItemId, "server", 5, 3},
            Case {"epoch", kAccount, kItemId, "server", 4, 2}})
        EXPECT_FALSE(VaultCrypto::openItem(key, c.account, c.id, c.kind, c.version, c.epoch, *data))
            << c.what;
    // Key and argument now agree on epoch 2 and the key bytes are unchanged, so the refusal cannot
    // come from the two disagreeing with each other.
    DataKey otherEpoch = key;
    otherEpoch.epoch = 2;
    EXPECT_FALSE(VaultCrypto::openItem(otherEpoch, kAccount, kItemId, "server", 4, 2, *data));
    std::string flipped = *data;
    // Bytes 0 to 24 are the format and the nonce, so byte 30 lies in the encrypted part.
    flipped[30] ^= 1;
    EXPECT_FALSE(VaultCrypto::openItem(key, kAccount, kItemId, "server", 4, 3, flipped));
    // Starts again from the good data, leaving the format byte as the only difference.
    flipped = *data;
    flipped[0] = 2; // An unknown format.
    EXPECT_FALSE(VaultCrypto::openItem(key, kAccount, kItemId, "server", 4, 3, flipped));
    // 40 bytes is one less than format, nonce and tag need together (1 + 24 + 16 = 41).
    EXPECT_FALSE(
        VaultCrypto::openItem(key, kAccount, kItemId, "server", 4, 3, data->substr(0, 40)));

    // A new seal opens back, and never repeats itself.
    const std::string again = VaultCrypto::sealItem(key, kAccount, kItemId, "server", 4, kPlain);
    // The inputs are the same as the vector's, so the output can differ only through a fresh
    // nonce.
    EXPECT_NE(again, *data);
    EXPECT_EQ(VaultCrypto::openItem(key, kAccount, kItemId, "server", 4, 3, again), kPlain);
}

// A deletion's authenticator holds only for the deletion it was made for, and a live item's data
// under the same names is not one.
TEST(VaultCrypto, ADeletionHoldsOnlyWhereItWasMade)
{
    const DataKey key = fixedKey();
    // No epoch is passed; it comes from the key, which is why the check below asks for 3.
    const std::string made = VaultCrypto::sealDeletion(key, kAccount, kItemId, "server", 5);
    EXPECT_TRUE(VaultCrypto::deletionHolds(key, kAccount, kItemId, "server", 5, 3, made));
    DataKey otherKey = key;
    // One bit of the key changes while its epoch stays 3.
    otherKey.key[0] ^= 1;
    const auto live = VaultCrypto::unbase64(kItem);
    ASSERT_TRUE(live);
    struct Case {
        const char* what;
        DataKey key;
        std::string id;
        int64_t version, epoch;
        std::string data;
    };
    // The live item is offered at its own version 4, and the two fresh seals at version 5, so all
    // three would open as items. They must still not count as deletions, even with a "deleted"
    // member that is false.
    for (const Case& c :
        {Case {"other id", key, "server.00112233445566778899aabbccddeefe", 5, 3, made},
            Case {"other version", key, kItemId, 6, 3, made},
            Case {"other epoch", key, kItemId, 5, 2, made},
            Case {"other key", otherKey, kItemId, 5, 3, made},
            Case {"a live item's data", key, kItemId, 4, 3, *live},
            Case {"a live item sealed as a deletion would be", key, kItemId, 5, 3,
                VaultCrypto::sealItem(key, kAccount, kItemId, "server", 5, kPlain)},
            Case {"deleted false", key, kItemId, 5, 3,
                VaultCrypto::sealItem(key, kAccount, kItemId, "server", 5, R"({"deleted":false})")},
            Case {"empty", key, kItemId, 5, 3, ""}})
        EXPECT_FALSE(
            VaultCrypto::deletionHolds(c.key, kAccount, c.id, "server", c.version, c.epoch, c.data))
            << c.what;
    // The kind is not part of Case, so it is checked here on its own.
    EXPECT_FALSE(VaultCrypto::deletionHolds(key, kAccount, kItemId, "credential", 5, 3, made));
}

TEST(VaultCrypto, RecoveryCodes)
{
    // Ten digits and 22 letters, leaving out I, L, O and U, give 32 symbols.
    const std::regex form("^([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}$");
    const std::string code = VaultCrypto::newRecoveryCode();
    EXPECT_TRUE(std::regex_match(code, form)) << code;
    EXPECT_NE(VaultCrypto::newRecoveryCode(), code);
    const auto bytes = VaultCrypto::recoveryBytes(code);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 20u);
    // Letter O in either case counts as 0, and hyphens, blanks and tabs are skipped wherever they
    // stand, so all three spellings give twenty zero bytes.
    for (const std::string& typed : {std::string("0000-0000-0000-0000-0000-0000-0000-0000"),
             std::string("oooo oooo OOOO-0000 0000 0000 0000 0000"),
             std::string("  00000000000000000000000000000000\t")})
        EXPECT_EQ(VaultCrypto::recoveryBytes(typed), std::string(20, '\0')) << typed;
    EXPECT_EQ(VaultCrypto::recoveryBytes("1111-1111-1111-1111-1111-1111-1111-1111"),
        VaultCrypto::recoveryBytes("iiii-llll-IiLl-1111-1111-1111-1111-1111"));
    // One symbol too few, one too many, a U, which stands for no digit, and nothing at all.
    for (const std::string& typed : {std::string("0000-0000-0000-0000-0000-0000-0000-000"),
             std::string("0000-0000-0000-0000-0000-0000-0000-00000"),
             std::string("0000-0000-0000-0000-0000-0000-0000-000U"), std::string("")})
        EXPECT_FALSE(VaultCrypto::recoveryBytes(typed)) << typed;
}

} // namespace tarnwick::core
