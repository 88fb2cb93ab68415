/*
 * Settles which Ed25519 public key the agent files of one service are checked with. A key built
 * into the program decides the matter before any network or database access. Without one the
 * service is asked first and the profile's `meta` table second, so the service has to answer even
 * when a key is already stored. keyFor and state share that path and its first-use store, but on a
 * mismatch one throws and the other reports both fingerprints. Keys are base64 in the build, the
 * answer and the table, and 32 raw bytes everywhere between.
 */
#include "beacon/agent_signing_key.h"

#include "account/service_client.h"
#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/profile_store.h"
#include "testing/test_switch.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <optional>

#ifndef TARNWICK_AGENT_PUBLIC_KEY
#define TARNWICK_AGENT_PUBLIC_KEY ""
#endif

namespace tarnwick::core {

namespace {

// The size limit handed to the key request. A 32-byte key is 44 characters of base64, so the JSON
// around it has ample room.
constexpr size_t kMaxAnswer = 4096;

std::optional<std::string> decoded(const std::string& text)
{
    // The buffer has exactly the size of a key, so a longer text fails in the decoder and a
    // shorter one fails the length comparison. With no end pointer passed, characters left over
    // after the base64 are an error too.
    std::string key(crypto_sign_PUBLICKEYBYTES, '\0');
    size_t length = 0;
    if (text.empty()
        || sodium_base642bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), text.data(),
               text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != key.size())
        return std::nullopt;
    return key;
}

std::string encoded(const std::string& key)
{
    // The computed length counts a closing NUL: 45 for a 32-byte key. The cut at the first NUL
    // below leaves the 44 characters that are stored.
    std::string text(sodium_base64_encoded_len(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(key.data()),
        key.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

// The build's key (or the testing copy's knob), when there is one.
std::optional<std::string> builtInKey()
{
    std::string text = TARNWICK_AGENT_PUBLIC_KEY;
    if (TestSwitch::on())
        if (const auto knob = TestSwitch::knob("AGENT_PUBLIC_KEY"))
            text = *knob;
    if (text.empty())
        return std::nullopt;
    // A key that is present but does not decode throws. Returning nothing would make the callers
    // go on to the service's key instead.
    const auto key = decoded(text);
    if (!key)
        throw CoreError(CoreLanguage::pick("此版本自带的监控代理签名密钥无效,无法安装。",
            "The agent signing key built into this program is not valid, so it cannot install "
            "the agent."));
    return key;
}

// The key the service at `origin` publishes now.
std::string offeredKey(const std::string& origin)
{
    const ServiceClient client(ServiceClient::normalise(origin));
    nlohmann::json answer;
    try {
        // Parsing runs with exceptions off: malformed JSON gives a discarded value, which is no
        // object and so ends as "no valid key" below.
        answer
            = nlohmann::json::parse(client.fetch("/agent/signing-key", kMaxAnswer), nullptr, false);
    } catch (const ServiceError&) {
        // An error answer: a service that publishes no key (one unreachable fails as it says).
    }
    std::optional<std::string> key;
    if (answer.is_object() && answer.contains("public_key") && answer["public_key"].is_string())
        key = decoded(answer["public_key"].get<std::string>());
    if (!key)
        throw CoreError(CoreLanguage::pick("在线服务没有给出有效的监控代理签名密钥,无法安装。",
            "The online service shows no valid key for its agent files, so the agent cannot be "
            "installed."));
    return *key;
}

// Reading and writing both build the row's name here, so a lookup finds what an earlier store left
// for the same address.
std::string pinName(const std::string& origin)
{
    return "agent.signing_key " + ServiceClient::normalise(origin);
}

// No row and a row whose value does not decode give the same result: no key.
std::optional<std::string> pinned(const std::string& origin)
{
    return ProfileStore::use([&](Database& db) -> std::optional<std::string> {
        auto s = db.prepare("SELECT value FROM meta WHERE key = ?1");
        s.bind(1, pinName(origin));
        if (!s.step())
            return std::nullopt;
        return decoded(s.text(0));
    });
}

void pin(const std::string& origin, const std::string& key)
{
    ProfileStore::use([&](Database& db) {
        auto s = db.prepare("INSERT INTO meta(key, value) VALUES(?1, ?2) "
                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        s.bind(1, pinName(origin)).bind(2, encoded(key)).run();
    });
}

// The trusted key for `origin` (pinned now when there was none) and the service's own.
std::pair<std::string, std::string> trustedAndOffered(const std::string& origin)
{
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        throw CoreError("libsodium cannot start");
    // Asked before the profile is read or written: if the service shows no valid key this throws
    // and nothing is stored.
    const std::string offered = offeredKey(origin);
    if (const auto trusted = pinned(origin))
        return {*trusted, offered};
    // First use: the pair holds the same key twice, so the comparison in the callers finds no
    // change.
    pin(origin, offered);
    return {offered, offered};
}

} // namespace

std::string AgentSigningKey::fingerprint(const std::string& key)
{
    // The 32-byte digest becomes 43 characters without padding, after the "SHA256:" prefix.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    std::string text(
        sodium_base64_encoded_len(sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
    sodium_bin2base64(
        text.data(), text.size(), digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    text.resize(text.find('\0'));
    return "SHA256:" + text;
}

std::string AgentSigningKey::keyFor(const std::string& origin)
{
    if (const auto key = builtInKey())
        return *key;
    const auto [trusted, offered] = trustedAndOffered(origin);
    if (trusted != offered)
        throw CoreError(CoreLanguage::pick(
            "在线服务现在用另一把密钥签名监控代理文件,这个配置还没有信任它,没有在服务器上运行任何"
            "东西。请重试,查看新密钥的指纹后再决定是否信任。",
            "The online service now signs the agent files with another key, which this profile "
            "does not trust yet; nothing was run on the server. Retry to see the new key's "
            "fingerprint and decide whether to trust it."));
    return trusted;
}

AgentKeyState AgentSigningKey::state(const std::string& origin)
{
    AgentKeyState state;
    if (const auto key = builtInKey()) {
        state.builtIn = true;
        state.fingerprint = fingerprint(*key);
        return state;
    }
    // A changed key does not throw here, since this is where the user gets the new fingerprint
    // that trust asks for.
    const auto [trusted, offered] = trustedAndOffered(origin);
    state.fingerprint = fingerprint(trusted);
    if (offered != trusted)
        state.offered = fingerprint(offered);
    return state;
}

void AgentSigningKey::trust(const std::string& origin, const std::string& fingerprintShown)
{
    if (builtInKey())
        throw CoreError(CoreLanguage::pick("此版本只用它自带的密钥检查监控代理文件。",
            "This program checks the agent files with its own built-in key only."));
    // This path does not go through trustedAndOffered, so the library is started here as well.
    if (sodium_init() < 0)
        throw CoreError("libsodium cannot start");
    // The key is fetched again because the caller has only a fingerprint, from which no key can be
    // recovered. The comparison ties the key being stored to the one the user saw.
    const std::string offered = offeredKey(origin);
    if (fingerprint(offered) != fingerprintShown)
        throw CoreError(CoreLanguage::pick("在线服务的密钥又变了,没有信任它。请重新查看指纹。",
            "The online service's key changed again, so it was not trusted. Check its "
            "fingerprint once more."));
    pin(origin, offered);
}

} // namespace tarnwick::core
