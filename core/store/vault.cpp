#include "store/vault.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/secret_box.h"

#include <sodium.h>

namespace tarnwick::core {

namespace {

constexpr const char* kCheckText = "tarnwick-vault-check";
constexpr const char* kKeyPrefix = "tv1:";

std::optional<std::array<uint8_t, 32>> parseKey(const std::string& text)
{
    if (text.rfind(kKeyPrefix, 0) != 0)
        return std::nullopt;
    const auto bytes = SecretBox::fromBase64(text.substr(4));
    if (!bytes || bytes->size() != 32)
        return std::nullopt;
    std::array<uint8_t, 32> key {};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::optional<Blob> readCheck(Database& db)
{
    auto s = db.prepare("SELECT value FROM meta WHERE key = ?1");
    s.bind(1, std::string("vault.check"));
    if (!s.step())
        return std::nullopt;
    return s.blob(0);
}

} // namespace

Vault::~Vault()
{
    sodium_memzero(m_key.data(), m_key.size());
}

// Names the one way out, the vault banner's button: waiting does not unlock the vault.
CoreText Vault::lockedMessage()
{
    return CoreLanguage::pick("凭据库已锁定,保存的密码和密钥无法使用,"
                              "要用窗口顶部提示栏里的“重置凭据”重置后重新填写",
        "The credential vault is locked: saved passwords and keys can't be used until you reset "
        "them with “Reset credentials” in the banner at the top of the window and enter them "
        "again");
}

void Vault::adopt(const std::array<uint8_t, kKeyBytes>& key)
{
    m_key = key;
    m_unlocked = true;
}

void Vault::lock()
{
    sodium_memzero(m_key.data(), m_key.size());
    m_unlocked = false;
}

void Vault::writeCheck(Database& db)
{
    auto s = db.prepare("INSERT INTO meta(key, value) VALUES(?1, ?2) "
                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    s.bind(1, std::string("vault.check")).bind(2, seal(kCheckText)).run();
}

protocol::VaultOpen Vault::open(Database& db, const std::optional<std::string>& keyText)
{
    if (sodium_init() < 0)
        throw CoreError("libsodium could not start");
    lock();
    const auto parsed = keyText ? parseKey(*keyText) : std::nullopt;
    const auto check = readCheck(db);
    if (!check) {
        // A new vault. A key the keychain already holds for this profile is kept.
        std::optional<std::string> made;
        std::array<uint8_t, kKeyBytes> key {};
        if (parsed) {
            key = *parsed;
        } else {
            randombytes_buf(key.data(), key.size());
            made = kKeyPrefix + SecretBox::toBase64(Blob(key.begin(), key.end()));
        }
        adopt(key);
        sodium_memzero(key.data(), key.size());
        writeCheck(db);
        return {protocol::VaultStatus::created, made};
    }
    if (!parsed)
        return {protocol::VaultStatus::locked, std::nullopt};
    adopt(*parsed);
    try {
        if (unseal(*check) == kCheckText)
            return {protocol::VaultStatus::unlocked, std::nullopt};
    } catch (const CoreError&) {
    }
    lock();
    return {protocol::VaultStatus::locked, std::nullopt};
}

std::string Vault::reset(Database& db)
{
    if (sodium_init() < 0)
        throw CoreError("libsodium could not start");
    std::array<uint8_t, kKeyBytes> key {};
    randombytes_buf(key.data(), key.size());
    const std::string text = kKeyPrefix + SecretBox::toBase64(Blob(key.begin(), key.end()));
    Transaction t(db);
    db.exec("UPDATE servers SET password = NULL, private_key = NULL, passphrase = NULL, "
            "proxy_password = NULL");
    db.exec("UPDATE credentials SET password = NULL, private_key = NULL, passphrase = NULL");
    // The sync engine's copies of servers and credentials hold their secrets too.
    db.exec("UPDATE cloud_items SET base = NULL WHERE local_key GLOB 'server.*' OR local_key GLOB "
            "'credential.*'");
    // The assistant's key and proxy password read as never saved; the user enters them again.
    db.exec("UPDATE ai_settings SET api_key = NULL, api_key_origin = NULL, proxy_password = NULL");
    // An MCP token keeps its hash, so the AI tools that have it go on working; only its copy for
    // showing it again goes, which the token store reads as an empty value.
    db.exec("UPDATE mcp_tokens SET secret_sealed = x''");
    adopt(key);
    sodium_memzero(key.data(), key.size());
    writeCheck(db);
    t.commit();
    return text;
}

Blob Vault::seal(const std::string& secret) const
{
    if (!m_unlocked)
        throw CoreError(lockedMessage());
    return SecretBox::seal(m_key.data(), secret);
}

std::string Vault::unseal(const Blob& sealed) const
{
    if (!m_unlocked)
        throw CoreError(lockedMessage());
    auto plain = SecretBox::open(m_key.data(), sealed);
    if (!plain)
        throw CoreError(CoreLanguage::pick("保存的密钥数据已损坏", "A saved secret is damaged"));
    return std::move(*plain);
}

SecretUpdate secretUpdate(const Vault& vault, const std::optional<std::string>& secret)
{
    if (!secret)
        return std::nullopt;
    if (secret->empty())
        return std::optional<Blob>();
    return std::optional<Blob>(vault.seal(*secret));
}

} // namespace tarnwick::core
