/*
 * Keeps access tokens as rows of mcp_tokens in the open profile's database and turns a presented
 * secret back into its row. create makes a random secret, stores a keyed hash for lookup and a
 * vault-sealed copy for display, and returns the plain secret with the row; find repeats the hash
 * and compares it with the stored ones. The hash key lives in the meta table of the same database,
 * so a secret matches only in the profile that made it. Apart from the last-use times in
 * g_touched, no state is held between calls.
 */
#include "mcp/mcp_token_store.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/epoch_clock.h"
#include "store/profile_store.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace tarnwick::core {

namespace {

using namespace protocol;
using nlohmann::json;

constexpr const char* kPrefix = "twm_";
constexpr size_t kSecretBytes = 32;
constexpr size_t kEncodedLength = 43; // 32 bytes in unpadded base64url.
constexpr size_t kHashBytes = 32;
// readRow reads these columns by position, and find appends secret_hash after them as column 13,
// so adding or moving a name here means changing both.
constexpr const char* kColumns
    = "id, name, all_servers, groups, server_ids, mode, review_task, expires_at, lan, "
      "trust_new_hosts, enabled, created_at, last_used_at";

std::mutex g_touchMutex;
// Profile database and token id → last use written, in seconds.
std::map<std::pair<std::string, int64_t>, int64_t> g_touched;

// Returns the profile's hash key, making and storing one on first use. A stored key of the wrong
// length counts as missing and is replaced. Under a new key the hashes of existing tokens no
// longer match, so this row must live as long as they do.
Blob hashKey(Database& db)
{
    auto read = db.prepare("SELECT value FROM meta WHERE key = 'mcp.hash_key'");
    if (read.step() && !read.isNull(0)) {
        Blob key = read.blob(0);
        if (key.size() == crypto_generichash_KEYBYTES)
            return key;
    }
    Blob key(crypto_generichash_KEYBYTES);
    randombytes_buf(key.data(), key.size());
    db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('mcp.hash_key', ?1)")
        .bind(1, key)
        .run();
    return key;
}

// Covers the whole secret, prefix included; create and find must pass the same bytes or no token
// matches.
Blob hashOf(const Blob& key, const std::string& secret)
{
    Blob out(kHashBytes);
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const uint8_t*>(secret.data()),
        secret.size(), key.data(), key.size());
    return out;
}

std::string newSecret()
{
    uint8_t bytes[kSecretBytes];
    randombytes_buf(bytes, sizeof bytes);
    // ENCODED_LEN counts the terminating zero: 32 bytes give 10 groups of 4 characters and 3 more
    // for the last 2 bytes, 43 in all, in a buffer of 44.
    char encoded[sodium_base64_ENCODED_LEN(kSecretBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(
        encoded, sizeof encoded, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // Wiped with sodium_memzero because the compiler may drop a plain memset of a buffer that is
    // not read again.
    sodium_memzero(bytes, sizeof bytes);
    return std::string(kPrefix) + encoded;
}

McpTokenInfo readRow(const Statement& s)
{
    McpTokenInfo t;
    t.id = s.integer(0);
    t.name = s.text(1);
    t.allServers = s.integer(2) != 0;
    // Parsing without exceptions gives a discarded value for broken JSON, which fails the type
    // test, so a damaged list reads as empty and narrows the token's scope rather than widening
    // it.
    for (const auto& g : json::parse(s.text(3), nullptr, false))
        if (g.is_string())
            t.groups.push_back(g.get<std::string>());
    for (const auto& id : json::parse(s.text(4), nullptr, false))
        if (id.is_number_integer())
            t.serverIds.push_back(id.get<int32_t>());
    t.mode = static_cast<AiExecMode>(std::clamp<int64_t>(s.integer(5), 0, 3));
    t.reviewTask = s.text(6);
    t.expiresAt = s.optionalInteger(7);
    t.lan = s.integer(8) != 0;
    t.trustNewHosts = s.integer(9) != 0;
    t.enabled = s.integer(10) != 0;
    t.extra = s.integer(11);
    t.lastUsedAt = s.optionalInteger(12);
    return t;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The input as stored: names trimmed, lists emptied for all servers, sorted otherwise.
McpTokenInput normalised(const McpTokenInput& in)
{
    McpTokenInput out = in;
    out.name = trimmed(in.name);
    out.reviewTask = trimmed(in.reviewTask);
    if (out.name.empty())
        throw CoreError(CoreLanguage::pick("令牌名称不能为空", "A token needs a name"));
    if (static_cast<int>(out.mode) < 0 || static_cast<int>(out.mode) > 3)
        throw CoreError(CoreLanguage::pick("未知的执行模式", "Unknown execution mode"));
    if (out.allServers) {
        out.groups.clear();
        out.serverIds.clear();
    } else {
        // std::unique removes only neighbours, so the sort must come first: 5, 2, 5 becomes 2, 5,
        // 5 and then 2, 5.
        std::sort(out.groups.begin(), out.groups.end());
        out.groups.erase(std::unique(out.groups.begin(), out.groups.end()), out.groups.end());
        std::sort(out.serverIds.begin(), out.serverIds.end());
        out.serverIds.erase(
            std::unique(out.serverIds.begin(), out.serverIds.end()), out.serverIds.end());
    }
    return out;
}

std::string notFound(int64_t id)
{
    return CoreLanguage::pick("找不到令牌 ", "No such token: ") + std::to_string(id);
}

} // namespace

// Tests length (4 + 43 = 47), prefix and alphabet, so that find turns away other text without
// opening the database.
bool McpTokenStore::wellFormed(const std::string& text)
{
    if (text.size() != 4 + kEncodedLength || text.compare(0, 4, kPrefix) != 0)
        return false;
    return std::all_of(text.begin() + 4, text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_';
    });
}

std::vector<McpTokenInfo> McpTokenStore::list()
{
    return ProfileStore::use([](Database& db) {
        std::vector<McpTokenInfo> out;
        auto s = db.prepare(std::string("SELECT ") + kColumns + " FROM mcp_tokens ORDER BY id");
        while (s.step())
            out.push_back(readRow(s));
        return out;
    });
}

McpTokenCreated McpTokenStore::create(const McpTokenInput& input)
{
    const McpTokenInput in = normalised(input);
    const std::string secret = newSecret();
    return ProfileStore::use([&](Database& db, Vault& vault) {
        if (!vault.isUnlocked())
            throw CoreError(Vault::lockedMessage());
        // One transaction covers a hash key made on first use and the token hashed with it, so
        // that the two are committed together.
        Transaction t(db);
        const Blob hash = hashOf(hashKey(db), secret);
        const Blob sealed = vault.seal(secret);
        db.prepare("INSERT INTO mcp_tokens (name, all_servers, groups, server_ids, mode, "
                   "review_task, expires_at, lan, trust_new_hosts, enabled, created_at, "
                   "secret_hash, secret_sealed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, "
                   "?10, ?11, ?12)")
            .bind(1, in.name)
            .bind(2, int64_t {in.allServers})
            .bind(3, json(in.groups).dump())
            .bind(4, json(in.serverIds).dump())
            .bind(5, static_cast<int64_t>(in.mode))
            .bind(6, in.reviewTask)
            .bind(7, in.expiresAt)
            .bind(8, int64_t {in.lan})
            .bind(9, int64_t {in.trustNewHosts})
            .bind(10, epochMs() / 1000)
            .bind(11, hash)
            .bind(12, sealed)
            .run();
        const int64_t id = db.lastInsertId();
        t.commit();
        auto s = db.prepare(std::string("SELECT ") + kColumns + " FROM mcp_tokens WHERE id = ?1");
        s.bind(1, id);
        s.step();
        return McpTokenCreated {readRow(s), secret};
    });
}

// Rewrites the settings only. The secret, its hash, the enabled flag and the creation time stay,
// so the tools that hold the token need no new secret.
void McpTokenStore::update(int64_t id, const McpTokenInput& input)
{
    const McpTokenInput in = normalised(input);
    ProfileStore::use([&](Database& db) {
        db.prepare("UPDATE mcp_tokens SET name = ?2, all_servers = ?3, groups = ?4, "
                   "server_ids = ?5, mode = ?6, review_task = ?7, expires_at = ?8, lan = ?9, "
                   "trust_new_hosts = ?10 WHERE id = ?1")
            .bind(1, id)
            .bind(2, in.name)
            .bind(3, int64_t {in.allServers})
            .bind(4, json(in.groups).dump())
            .bind(5, json(in.serverIds).dump())
            .bind(6, static_cast<int64_t>(in.mode))
            .bind(7, in.reviewTask)
            .bind(8, in.expiresAt)
            .bind(9, int64_t {in.lan})
            .bind(10, int64_t {in.trustNewHosts})
            .run();
        // SQLite counts a matched row even when its values do not change, so zero means that the
        // id does not exist, not that nothing differed.
        if (db.changes() == 0)
            throw CoreError(notFound(id));
    });
}

void McpTokenStore::remove(int64_t id)
{
    ProfileStore::use([&](Database& db) {
        db.prepare("DELETE FROM mcp_tokens WHERE id = ?1").bind(1, id).run();
        if (db.changes() == 0)
            throw CoreError(notFound(id));
    });
}

// The lock state is tested first, so a locked vault is reported even for an id that does not
// exist.
std::string McpTokenStore::secret(int64_t id)
{
    return ProfileStore::use([&](Database& db, Vault& vault) {
        if (!vault.isUnlocked())
            throw CoreError(Vault::lockedMessage());
        auto s = db.prepare("SELECT secret_sealed FROM mcp_tokens WHERE id = ?1");
        s.bind(1, id);
        if (!s.step())
            throw CoreError(notFound(id));
        const Blob sealed = s.blob(0);
        if (sealed.empty())
            throw CoreError(CoreLanguage::pick(
                "重置保存的凭据时已清除这个令牌的值,无法再显示它的配置。已经填了这个令牌的 AI "
                "工具可以继续使用;要接入其他 AI 工具,请新建一个令牌。",
                "This token's value was erased when the saved credentials were reset, so its "
                "configuration cannot be shown again. AI tools that already have it can keep "
                "using it; to connect another AI tool, create a new token."));
        return vault.unseal(sealed);
    });
}

void McpTokenStore::setEnabled(int64_t id, bool enabled)
{
    ProfileStore::use([&](Database& db) {
        db.prepare("UPDATE mcp_tokens SET enabled = ?2 WHERE id = ?1")
            .bind(1, id)
            .bind(2, int64_t {enabled})
            .run();
        if (db.changes() == 0)
            throw CoreError(notFound(id));
    });
}

void McpTokenStore::pauseAll()
{
    ProfileStore::use([](Database& db) { db.exec("UPDATE mcp_tokens SET enabled = 0"); });
}

// Returns the row of a paused or expired token too: enabled and expiresAt come back for the caller
// to judge.
std::optional<McpTokenInfo> McpTokenStore::find(const std::string& secret)
{
    if (!wellFormed(secret))
        return std::nullopt;
    try {
        return ProfileStore::use([&](Database& db) -> std::optional<McpTokenInfo> {
            const Blob hash = hashOf(hashKey(db), secret);
            std::optional<McpTokenInfo> found;
            // Every row is compared, in constant time each, whether or not one matched.
            auto s = db.prepare(
                std::string("SELECT ") + kColumns + ", secret_hash FROM mcp_tokens ORDER BY id");
            while (s.step()) {
                // Column 13 is secret_hash, the first after the 13 columns of kColumns, which
                // count from 0.
                const Blob stored = s.blob(13);
                // The size test comes first because sodium_memcmp reads hash.size() bytes from
                // both buffers.
                if (stored.size() == hash.size()
                    && sodium_memcmp(stored.data(), hash.data(), hash.size()) == 0)
                    found = readRow(s);
            }
            return found;
        });
    } catch (const CoreError&) {
        return std::nullopt; // No profile open.
    }
}

void McpTokenStore::touch(int64_t id, int64_t nowSeconds)
{
    // Token ids repeat from one profile database to the next, so the path is part of the key.
    std::string profile;
    try {
        profile = ProfileStore::current()->path();
    } catch (const CoreError&) {
        return;
    }
    {
        std::lock_guard lock(g_touchMutex);
        // operator[] gives 0 for a token not yet seen in this process, which goes on to the write.
        // After a write at 1000, a use at 1059 is skipped and one at 1060 is written.
        auto& last = g_touched[{profile, id}];
        if (last != 0 && nowSeconds - last < 60)
            return;
        // Set before the write and under the lock, so that of two requests arriving together only
        // one goes on to the database.
        last = nowSeconds;
    }
    try {
        ProfileStore::use([&](Database& db) {
            db.prepare("UPDATE mcp_tokens SET last_used_at = ?2 WHERE id = ?1")
                .bind(1, id)
                .bind(2, nowSeconds)
                .run();
        });
    } catch (const CoreError&) {
    }
}

} // namespace tarnwick::core
