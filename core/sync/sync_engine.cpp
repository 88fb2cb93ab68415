#include "sync/sync_engine.h"

#include "account/account_id.h"
#include "account/account_session.h"
#include "account/service_client.h"
#include "account/service_errors.h"
#include "app/core_language.h"
#include "cloud/file_station.h"
#include "net/json_reader.h"
#include "services/service_address.h"
#include "store/profile_store.h"
#include "sync/cloud_file_client.h"
#include "sync/cloud_record.h"
#include "sync/item_merge.h"
#include "sync/vault_crypto.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace tarnwick::core {

using nlohmann::json;
using namespace protocol;

namespace {

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kBatchItems = 500;
constexpr size_t kBatchBytes = 8 * 1024 * 1024 - 64 * 1024; // Room for the JSON around the data.
constexpr int kRekeyTries = 3;

const char kCommonPasswords[] =
#include "sync/common_passwords.inc"
    ;

// One pass or vault action at a time.
std::mutex g_passMutex;

int64_t nowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view kFileItemPrefix = "files.item.";

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The code points of UTF-8 text, each as its own bytes.
std::vector<std::string> codePoints(const std::string& text)
{
    std::vector<std::string> out;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 || out.empty())
            out.emplace_back();
        out.back() += c;
    }
    return out;
}

const std::set<std::string, std::less<>>& commonPasswords()
{
    static const std::set<std::string, std::less<>> list = [] {
        std::set<std::string, std::less<>> words;
        std::string_view all(kCommonPasswords);
        while (!all.empty()) {
            const auto end = all.find('\n');
            const auto word = all.substr(0, end);
            if (!word.empty())
                words.emplace(word);
            all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        }
        return words;
    }();
    return list;
}

std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

// ---- The categories ----

int categoryIndex(SyncCategory category)
{
    return static_cast<int>(category);
}

const char* categoryName(SyncCategory category)
{
    static const char* const names[]
        = {"servers", "forwards", "snippets", "notes", "files", "appearance", "cloudSpace"};
    return names[categoryIndex(category)];
}

bool isAppearanceKey(std::string_view key)
{
    return startsWith(key, "appearance.") || startsWith(key, "theme.user.")
        || key == "terminal.fontFamily" || key == "terminal.fontSize"
        || key == "terminal.cursorShape" || key == "terminal.cursorBlink";
}

// The category of a local item key ("server.<id>", "credential.<id>" or a settings key), or
// nullopt for one that never leaves this device.
std::optional<SyncCategory> categoryOfLocal(std::string_view key)
{
    if (startsWith(key, "server.") || startsWith(key, "credential."))
        return SyncCategory::servers;
    if (startsWith(key, "forwards."))
        return SyncCategory::forwards;
    if (startsWith(key, "snippets.item.") || startsWith(key, "folders.snippets."))
        return SyncCategory::snippets;
    if (startsWith(key, "notes.item.") || startsWith(key, "folders.notes."))
        return SyncCategory::notes;
    if (startsWith(key, "files.item.") || startsWith(key, "folders.files."))
        return SyncCategory::files;
    if (startsWith(key, "folders."))
        return SyncCategory::cloudSpace;
    if (isAppearanceKey(key))
        return SyncCategory::appearance;
    return std::nullopt;
}

bool encryptedCategory(SyncCategory category)
{
    return category == SyncCategory::servers || category == SyncCategory::forwards;
}

// The category of an item that travels encrypted, by its cloud id; nullopt for the others.
std::optional<SyncCategory> encryptedItemCategory(std::string_view id)
{
    if (startsWith(id, "server.") || startsWith(id, "credential."))
        return SyncCategory::servers;
    if (startsWith(id, "forwards."))
        return SyncCategory::forwards;
    return std::nullopt;
}

// The kind an item travels as.
std::string kindOfLocal(std::string_view key)
{
    if (startsWith(key, "server."))
        return "server";
    if (startsWith(key, "credential."))
        return "credential";
    if (startsWith(key, "forwards."))
        return "forwards";
    if (startsWith(key, "notes.item."))
        return "note";
    if (startsWith(key, "snippets.item."))
        return "snippet";
    if (startsWith(key, "files.item."))
        return "file";
    if (startsWith(key, "folders."))
        return "folder";
    return "appearance";
}

// ---- Local state ----

struct LocalState {
    bool vaultExists = false;
    int64_t serviceEpoch = 0;
    std::optional<Blob> sealedKey;
    int64_t keyEpoch = 0;
    int64_t since = 0;
    int64_t scopeOff = 0;
    int64_t scopeRev = -1;
    int64_t stamp = 0;
    bool keepLocal = false;
};

LocalState readState(Database& db)
{
    auto s = db.prepare("SELECT vault_exists, service_epoch, data_key, key_epoch, since, "
                        "scope_off, scope_rev, stamp, keep_local FROM sync_state WHERE id = 1");
    LocalState state;
    if (!s.step())
        return state;
    state.vaultExists = s.integer(0) != 0;
    state.serviceEpoch = s.integer(1);
    if (!s.isNull(2))
        state.sealedKey = s.blob(2);
    state.keyEpoch = s.integer(3);
    state.since = s.integer(4);
    state.scopeOff = s.integer(5);
    state.scopeRev = s.integer(6);
    state.stamp = s.integer(7);
    state.keepLocal = s.integer(8) != 0;
    return state;
}

bool syncs(int64_t off, SyncCategory category)
{
    const auto isOff
        = [&](SyncCategory c) { return (off & (int64_t {1} << categoryIndex(c))) != 0; };
    if (isOff(category))
        return false;
    switch (category) {
    case SyncCategory::forwards:
        return !isOff(SyncCategory::servers);
    case SyncCategory::snippets:
    case SyncCategory::notes:
    case SyncCategory::files:
        return !isOff(SyncCategory::cloudSpace);
    default:
        return true;
    }
}

// The cached data key, when it is there, opens and is not older than the service's epoch.
std::optional<DataKey> cachedKey(Database& db, const Vault& vault)
{
    const LocalState state = readState(db);
    if (!state.sealedKey || state.keyEpoch < state.serviceEpoch || !state.vaultExists)
        return std::nullopt;
    try {
        const std::string raw = vault.unseal(*state.sealedKey);
        if (raw.size() != 32)
            return std::nullopt;
        DataKey key;
        key.epoch = state.keyEpoch;
        std::copy(raw.begin(), raw.end(), key.key.begin());
        return key;
    } catch (const CoreError&) {
        return std::nullopt; // The profile's vault is locked.
    }
}

// Keeps `key` sealed with the profile's vault; the next pass pulls everything again.
void storeKey(Database& db, const Vault& vault, const DataKey& key)
{
    const Blob sealed
        = vault.seal(std::string(reinterpret_cast<const char*>(key.key.data()), key.key.size()));
    db.prepare("UPDATE sync_state SET data_key = ?1, key_epoch = ?2, service_epoch = ?2, "
               "vault_exists = 1, since = 0 WHERE id = 1")
        .bind(1, sealed)
        .bind(2, key.epoch)
        .run();
}

void noteVault(Database& db, bool exists, int64_t epoch)
{
    db.prepare("UPDATE sync_state SET vault_exists = ?1, service_epoch = ?2 WHERE id = 1")
        .bind(1, int64_t {exists})
        .bind(2, epoch)
        .run();
}

// Saving the master password's key, or anything else under the profile's vault, needs that
// vault open: checked before the service is asked to change anything.
void requireProfileVault()
{
    ProfileStore::use([](Database&, Vault& vault) {
        if (!vault.isUnlocked())
            throw CoreError(Vault::lockedMessage());
    });
}

// ---- The session ----

struct Contact {
    ServiceClient client;
    StoredSession session;

    json call(std::string_view method, const std::string& path, const json& body = nullptr,
        const DataKey* proof = nullptr) const
    {
        std::vector<std::pair<std::string, std::string>> headers;
        if (proof)
            headers.emplace_back("X-Vault-Proof", proof->proof());
        try {
            return client.call(method, path, body, session.token, headers);
        } catch (const ServiceError& e) {
            if (e.endsSession())
                AccountSession::ended(e, session.deviceId);
            else if (e.code() == "key_epoch_changed")
                // The password was changed elsewhere: this device's key is old.
                ProfileStore::use([](Database& db) {
                    db.exec("UPDATE sync_state SET service_epoch = key_epoch + 1 WHERE id = 1 AND "
                            "service_epoch <= key_epoch");
                });
            throw;
        }
    }
};

Contact contact()
{
    try {
        (void)ProfileStore::current();
    } catch (const CoreError&) {
        throw CoreError(ServiceAddress::notSignedInMessage());
    }
    auto session = AccountSession::load(true);
    if (!session)
        throw CoreError(ServiceAddress::notSignedInMessage());
    return Contact {ServiceClient(session->origin), std::move(*session)};
}

std::string wrongPassword()
{
    return CoreLanguage::pick("主密码不正确。", "The master password is not correct.");
}

std::string wrongRecoveryCode()
{
    return CoreLanguage::pick("恢复码不正确。", "The recovery code is not correct.");
}

std::string lockedText()
{
    return CoreLanguage::pick(
        "请先输入主密码解锁同步。", "Unlock sync with the master password first.");
}

// The envelope on the service, or nullopt when the account has none.
std::optional<Envelope> fetchEnvelope(const Contact& c)
{
    json answer;
    try {
        answer = c.call("GET", "/v1/vault");
    } catch (const ServiceError& e) {
        if (e.code() == "no_vault") {
            ProfileStore::use([](Database& db) { noteVault(db, false, 0); });
            return std::nullopt;
        }
        throw;
    }
    auto envelope = VaultCrypto::readEnvelope(answer);
    if (!envelope)
        throw CoreError(unreadableAnswer());
    ProfileStore::use([&](Database& db) {
        db.prepare("UPDATE sync_state SET vault_exists = 1, service_epoch = max(service_epoch, ?1) "
                   "WHERE id = 1")
            .bind(1, envelope->epoch)
            .run();
    });
    return envelope;
}

Envelope requireEnvelope(const Contact& c)
{
    auto envelope = fetchEnvelope(c);
    if (!envelope)
        throw CoreError(serviceErrorText("no_vault"));
    return *envelope;
}

void requirePasswordAllowed(const std::string& password)
{
    if (const auto why = SyncEngine::checkPassword(password))
        throw CoreError(*why);
}

// ---- Item bodies ----

// The columns of a server row as they travel, secrets and links aside.
constexpr const char* kServerColumns[]
    = {"position", "name", "grp", "host", "port", "username", "auth", "key_name", "key_source",
        "key_added_at", "rdp_domain", "rdp_width", "rdp_height", "rdp_hidpi", "rdp_clipboard",
        "rdp_audio", "proxy_kind", "proxy_host", "proxy_port", "proxy_username"};
constexpr const char* kServerSecrets[]
    = {"password", "private_key", "passphrase", "proxy_password"};
constexpr const char* kCredentialColumns[] = {"name", "kind", "username", "place", "created_at"};
constexpr const char* kCredentialSecrets[] = {"password", "private_key", "passphrase"};

// ---- Secrets a reset of the profile's vault erased ----

// The column names of a record's `lost_secrets`.
std::vector<std::string> lostColumns(const std::string& list)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = std::min(list.find(',', at), list.size());
        if (end > at)
            out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Whether `column` is a secret column of the record's table: only these names are put into SQL.
bool isSecretColumn(bool server, const std::string& column)
{
    const auto has = [&](const auto& names) {
        return std::any_of(
            std::begin(names), std::end(names), [&](const char* name) { return column == name; });
    };
    return server ? has(kServerSecrets) : has(kCredentialSecrets);
}

void forgetLost(Database& db, const std::string& localKey)
{
    db.prepare("UPDATE cloud_items SET lost_secrets = NULL WHERE local_key = ?1")
        .bind(1, localKey)
        .run();
}

// After a whole pull: a record whose item the cloud no longer has cannot get its erased
// secrets back, and nothing of the cloud's is left to overwrite; it goes up as it is.
void forgetLostUnlessPulled(Database& db, const std::set<std::string>& pulled)
{
    std::vector<std::string> gone;
    auto s
        = db.prepare("SELECT local_key, item_id FROM cloud_items WHERE lost_secrets IS NOT NULL");
    while (s.step())
        if (!pulled.count(s.text(1)))
            gone.push_back(s.text(0));
    for (const std::string& localKey : gone)
        forgetLost(db, localKey);
}

// A row of `table` as JSON: plain columns as they are, secrets unsealed, links as cloud ids.
template <size_t NC, size_t NS>
std::optional<json> rowJson(Database& db, const Vault& vault, const char* table, int64_t id,
    const char* const (&columns)[NC], const char* const (&secrets)[NS], bool server)
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < NC; ++i)
        sql += std::string(i ? ", " : "") + "typeof(" + columns[i] + "), " + columns[i];
    for (size_t i = 0; i < NS; ++i)
        sql += std::string(", ") + secrets[i];
    if (server)
        sql += ", (SELECT item_id FROM cloud_items WHERE local_key = 'server.' || jump_id), "
               "(SELECT item_id FROM cloud_items WHERE local_key = 'credential.' || "
               "credential_id)";
    sql += std::string(" FROM ") + table + " WHERE id = ?1";
    auto s = db.prepare(sql);
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    json out = json::object();
    int column = 0;
    for (size_t i = 0; i < NC; ++i, column += 2) {
        const std::string type = s.text(column);
        if (type == "integer")
            out[columns[i]] = s.integer(column + 1);
        else if (type == "null")
            out[columns[i]] = nullptr;
        else
            out[columns[i]] = s.text(column + 1);
    }
    for (size_t i = 0; i < NS; ++i, ++column)
        out[secrets[i]] = s.isNull(column) ? json(nullptr) : json(vault.unseal(s.blob(column)));
    if (server) {
        out["jump"] = s.isNull(column) ? json(nullptr) : json(s.text(column));
        out["credential"] = s.isNull(column + 1) ? json(nullptr) : json(s.text(column + 1));
    }
    return out;
}

// Binds a JSON value to a statement parameter: a number, a text or NULL.
void bindJson(Statement& s, int index, const json& value)
{
    if (value.is_number_integer())
        s.bind(index, value.get<int64_t>());
    else if (value.is_string())
        s.bind(index, value.get<std::string>());
    else if (value.is_boolean())
        s.bind(index, int64_t {value.get<bool>()});
    else
        s.bindNull(index);
}

// Writes a row of `table` from its JSON; returns its local id (new when `id` is 0).
template <size_t NC, size_t NS>
int64_t writeRow(Database& db, const Vault& vault, const char* table, int64_t id, const json& body,
    const char* const (&columns)[NC], const char* const (&secrets)[NS])
{
    std::vector<std::string> names;
    for (const char* c : columns)
        names.emplace_back(c);
    for (const char* c : secrets)
        names.emplace_back(c);
    std::string sql;
    if (id == 0) {
        std::string values;
        for (size_t i = 0; i < names.size(); ++i) {
            sql += (i ? ", " : "") + names[i];
            values += (i ? ", ?" : "?") + std::to_string(i + 1);
        }
        sql = std::string("INSERT INTO ") + table + " (" + sql + ") VALUES (" + values + ")";
    } else {
        for (size_t i = 0; i < names.size(); ++i)
            sql += (i ? ", " : "") + names[i] + " = ?" + std::to_string(i + 1);
        sql = std::string("UPDATE ") + table + " SET " + sql + " WHERE id = ?"
            + std::to_string(names.size() + 1);
    }
    auto s = db.prepare(sql);
    int index = 1;
    for (const char* c : columns)
        bindJson(s, index++, body.value(c, json()));
    for (const char* c : secrets) {
        const json value = body.value(c, json());
        if (value.is_string())
            s.bind(index++, vault.seal(value.get<std::string>()));
        else
            s.bindNull(index++);
    }
    if (id != 0)
        s.bind(index, id);
    s.run();
    return id == 0 ? db.lastInsertId() : id;
}

// ---- The cloud record ----

struct CloudRow {
    std::string localKey;
    std::string itemId;
    std::string kind;
    int64_t version = 0;
    bool changed = false;
    int64_t changedAt = 0;
    std::string lost; // `lost_secrets`; empty when none waits.
    std::optional<Blob> base; // The copy both sides last agreed on, as stored.
};

std::optional<CloudRow> rowBy(Database& db, const char* column, const std::string& value)
{
    auto s = db.prepare(std::string("SELECT local_key, item_id, kind, version, changed, "
                                    "changed_at, lost_secrets, base FROM cloud_items WHERE ")
        + column + " = ?1");
    s.bind(1, value);
    if (!s.step())
        return std::nullopt;
    return CloudRow {s.text(0), s.text(1), s.text(2), s.integer(3), s.integer(4) != 0, s.integer(5),
        s.optionalText(6).value_or(std::string()),
        s.isNull(7) ? std::nullopt : std::optional<Blob>(s.blob(7))};
}

std::optional<CloudRow> rowByItem(Database& db, const std::string& itemId)
{
    return rowBy(db, "item_id", itemId);
}

std::optional<CloudRow> rowByLocal(Database& db, const std::string& localKey)
{
    return rowBy(db, "local_key", localKey);
}

// Records what the cloud holds of an item once this device and the cloud agree on it (the
// cloud's copy applied here, or this device's taken there): nothing of it waits to come back.
void recordRow(Database& db, const std::string& localKey, const std::string& itemId,
    const std::string& kind, int64_t version, int64_t seq, bool changed)
{
    db.prepare("INSERT INTO cloud_items (local_key, item_id, kind, version, seq, changed) VALUES "
               "(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(local_key) DO UPDATE SET item_id = "
               "excluded.item_id, kind = excluded.kind, version = excluded.version, seq = "
               "excluded.seq, changed = excluded.changed, lost_secrets = NULL")
        .bind(1, localKey)
        .bind(2, itemId)
        .bind(3, kind)
        .bind(4, version)
        .bind(5, seq)
        .bind(6, int64_t {changed})
        .run();
}

// ---- The base copy ----

// A note edited on two devices keeps a conflicted copy rather than being merged: it needs none.
bool keepsBase(std::string_view kind)
{
    return kind != "note";
}

// A server's or credential's copy holds its secrets: sealed with the profile's vault, as the
// record's own secret columns are.
bool sealedBase(std::string_view kind)
{
    return kind == "server" || kind == "credential";
}

// Keeps `plain`, an item's body as it travels, as the copy this device and the cloud agree on.
void storeBase(Database& db, const Vault& vault, const std::string& localKey,
    const std::string& kind, const std::string& plain)
{
    if (!keepsBase(kind))
        return;
    db.prepare("UPDATE cloud_items SET base = ?2 WHERE local_key = ?1")
        .bind(1, localKey)
        .bind(2, sealedBase(kind) ? vault.seal(plain) : Blob(plain.begin(), plain.end()))
        .run();
}

// The base copy of `row`, or nullopt when it has none or it no longer opens.
std::optional<json> readBase(const Vault& vault, const CloudRow& row)
{
    if (!row.base)
        return std::nullopt;
    std::string plain;
    if (sealedBase(kindOfLocal(row.localKey))) {
        try {
            plain = vault.unseal(*row.base);
        } catch (const CoreError&) {
            return std::nullopt;
        }
    } else {
        plain.assign(row.base->begin(), row.base->end());
    }
    json body = tarnwick::net::parseJson(plain);
    if (!body.is_object())
        return std::nullopt;
    return body;
}

int64_t seenVersion(Database& db, const std::string& itemId)
{
    auto s = db.prepare("SELECT version FROM sync_versions WHERE item_id = ?1");
    s.bind(1, itemId);
    return s.step() ? s.integer(0) : 0;
}

void noteVersion(Database& db, const std::string& itemId, int64_t version)
{
    db.prepare("INSERT INTO sync_versions (item_id, version) VALUES (?1, ?2) ON CONFLICT(item_id) "
               "DO UPDATE SET version = max(version, excluded.version)")
        .bind(1, itemId)
        .bind(2, version)
        .run();
}

std::optional<std::string> settingValue(Database& db, const std::string& key)
{
    auto s = db.prepare("SELECT value FROM settings WHERE key = ?1");
    s.bind(1, key);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

void writeSetting(Database& db, const std::string& key, const std::optional<std::string>& value)
{
    if (!value) {
        db.prepare("DELETE FROM settings WHERE key = ?1").bind(1, key).run();
        return;
    }
    db.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET "
               "value = excluded.value")
        .bind(1, key)
        .bind(2, *value)
        .run();
}

int64_t localIdOf(const std::string& localKey)
{
    const auto dot = localKey.find('.');
    try {
        return std::stoll(localKey.substr(dot + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

bool localExists(Database& db, const std::string& localKey)
{
    if (startsWith(localKey, "server.") || startsWith(localKey, "credential.")) {
        auto s = db.prepare(startsWith(localKey, "server.")
                ? "SELECT 1 FROM servers WHERE id = ?1"
                : "SELECT 1 FROM credentials WHERE id = ?1");
        s.bind(1, localIdOf(localKey));
        return s.step();
    }
    return settingValue(db, localKey).has_value();
}

// This device's copy of an item in the shape it travels in: a server's or credential's
// members (secrets unsealed, links by cloud id), or {"value": text} for a settings entry;
// nullopt when it is not here.
std::optional<json> localBody(Database& db, const Vault& vault, const std::string& localKey)
{
    const int64_t localId = localIdOf(localKey);
    if (startsWith(localKey, "server."))
        return rowJson(db, vault, "servers", localId, kServerColumns, kServerSecrets, true);
    if (startsWith(localKey, "credential."))
        return rowJson(
            db, vault, "credentials", localId, kCredentialColumns, kCredentialSecrets, false);
    if (const auto value = settingValue(db, localKey))
        return json {{"value", *value}};
    return std::nullopt;
}

// Servers or credentials (`prefix` "server." or "credential.") the cloud has no record of get
// their random cloud ids, so links and forwarding rules can name them.
void giveCloudIds(Database& db, const std::string& prefix)
{
    const std::string table = prefix == "server." ? "servers" : "credentials";
    auto s = db.prepare("SELECT id FROM " + table
        + " t WHERE NOT EXISTS (SELECT 1 FROM cloud_items c WHERE c.local_key = '" + prefix
        + "' || t.id)");
    std::vector<int64_t> ids;
    while (s.step())
        ids.push_back(s.integer(0));
    for (const int64_t id : ids)
        recordRow(db, prefix + std::to_string(id), prefix + randomHex(16),
            prefix == "server." ? "server" : "credential", 0, 0, true);
}

// ---- A pass ----

struct PulledItem {
    std::string id, kind, data;
    int64_t version = 0, seq = 0, epoch = 0;
    bool deleted = false, encrypted = false;
};

std::optional<PulledItem> readPulled(const json& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    try {
        PulledItem item;
        item.id = entry.at("id").get<std::string>();
        item.kind = entry.at("kind").get<std::string>();
        item.version = entry.at("version").get<int64_t>();
        item.seq = entry.at("seq").get<int64_t>();
        item.deleted = entry.at("deleted").get<bool>();
        item.encrypted = entry.at("encrypted").get<bool>();
        item.epoch = entry.at("epoch").get<int64_t>();
        item.data = entry.value("data", std::string());
        return item;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The local key a pulled unencrypted item writes, checked against the allowlist: the service
// cannot make an item reach any other settings entry.
std::optional<std::string> localKeyOfPlain(const std::string& itemId)
{
    std::string key = itemId;
    if (startsWith(itemId, "appearance."))
        key = itemId.substr(std::string_view("appearance.").size());
    const auto category = categoryOfLocal(key);
    if (!category || encryptedCategory(*category))
        return std::nullopt;
    if (category == SyncCategory::appearance && !isAppearanceKey(key))
        return std::nullopt;
    if (startsWith(key, "files.item.")) {
        try {
            FileStation::checkId(key.substr(std::string_view("files.item.").size()));
        } catch (const CoreError&) {
            return std::nullopt;
        }
    }
    return key;
}

std::string itemIdOfPlain(const std::string& localKey)
{
    return isAppearanceKey(localKey) ? "appearance." + localKey : localKey;
}

class Pass {
public:
    Pass(const Contact& contact, SyncReport& report)
        : m_c(contact)
        , m_report(report)
    {
    }

    void run()
    {
        pull();
        if (push())
            return;
        // The cloud moved meanwhile: take its changes, then send what is left.
        pull();
        push();
    }

    std::optional<DataKey> key;

private:
    const std::string& account() const { return m_c.session.accountId; }

    void pull()
    {
        LocalState state = ProfileStore::use(&readState);
        key = ProfileStore::use(&cachedKey);
        int64_t since = state.since;
        bool fromStart = since == 0;
        m_keepLocal = state.keepLocal;
        bool resync = false;
        bool first = true;
        std::set<std::string> present;
        std::set<std::string> pulled; // Every item id the pull brought.
        for (;;) {
            json answer;
            try {
                answer = m_c.call("GET", "/v1/items?since=" + std::to_string(since) + "&limit=500");
            } catch (const ServiceError& e) {
                if (e.code() != "resync_required" || resync)
                    throw;
                resync = true;
                since = 0;
                fromStart = true;
                continue;
            }
            if (!answer.is_object() || !answer.contains("items") || !answer["items"].is_array())
                throw CoreError(unreadableAnswer());
            if (first) {
                first = false;
                const int64_t epoch = answer.value("vault_epoch", int64_t {0});
                const int64_t rev = answer.value("scope_rev", int64_t {0});
                ProfileStore::use([&](Database& db) { noteVault(db, epoch > 0, epoch); });
                key = ProfileStore::use(&cachedKey);
                if (rev != state.scopeRev) {
                    const int64_t before = state.scopeOff;
                    readScope();
                    state = ProfileStore::use(&readState);
                    // A category turned on again is pulled from the start; what this device
                    // kept meanwhile stays.
                    if ((before & ~state.scopeOff) != 0) {
                        ProfileStore::use([](Database& db) {
                            db.exec("UPDATE sync_state SET keep_local = 1 WHERE id = 1");
                        });
                        m_keepLocal = true;
                        if (since != 0) {
                            since = 0;
                            fromStart = true;
                            continue;
                        }
                    }
                }
            }
            std::vector<PulledItem> items;
            for (const auto& entry : answer["items"])
                if (auto item = readPulled(entry))
                    items.push_back(std::move(*item));
            // Servers and credentials first, so the forwarding rules and links find them.
            std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
                const auto rank = [](const PulledItem& i) {
                    return startsWith(i.id, "credential.") ? 0
                        : startsWith(i.id, "server.")      ? 1
                                                           : 2;
                };
                return rank(a) < rank(b);
            });
            for (const auto& item : items) {
                pulled.insert(item.id);
                if (resync)
                    present.insert(item.id);
            }
            ProfileStore::use([&](Database& db, Vault& vault) {
                Transaction t(db);
                for (const auto& item : items) {
                    // One item that cannot be applied does not hold the others back.
                    try {
                        Transaction one(db);
                        apply(db, vault, item, state.scopeOff);
                        one.commit();
                    } catch (const std::exception& e) {
                        serviceLog("sync: item not applied: " + std::string(e.what()));
                    }
                }
                resolveLinks(db);
                since = answer.value("next", since);
                db.prepare("UPDATE sync_state SET since = ?1 WHERE id = 1").bind(1, since).run();
                t.commit();
            });
            if (!answer.value("more", false))
                break;
        }
        m_since = since;
        if (m_refused > 0) {
            serviceLog("sync: " + std::to_string(m_refused)
                + " deletion(s) of encrypted items without a valid authenticator were not "
                  "applied; this device's copies go up again");
            m_refused = 0;
        }
        if (m_keepLocal)
            ProfileStore::use(
                [](Database& db) { db.exec("UPDATE sync_state SET keep_local = 0 WHERE id = 1"); });
        if (fromStart)
            ProfileStore::use([&](Database& db) { forgetLostUnlessPulled(db, pulled); });
        if (resync)
            restoreLost(present);
    }

    // After a resync: what the cloud lost goes up again from this device.
    void restoreLost(const std::set<std::string>& present)
    {
        ProfileStore::use([&](Database& db) {
            std::vector<std::string> lost;
            auto s = db.prepare("SELECT local_key, item_id FROM cloud_items WHERE version > 0");
            while (s.step())
                if (!present.count(s.text(1)))
                    lost.push_back(s.text(0));
            for (const auto& localKey : lost) {
                db.prepare("UPDATE cloud_items SET version = 0, changed = 1, lost_secrets = NULL, "
                           "base = NULL WHERE local_key = ?1")
                    .bind(1, localKey)
                    .run();
                if (localExists(db, localKey))
                    ++m_report.restored;
            }
        });
    }

    void readScope()
    {
        const json answer = m_c.call("GET", "/v1/scope");
        storeScope(answer);
    }

public:
    static SyncScope storeScope(const json& answer)
    {
        if (!answer.is_object())
            throw CoreError(unreadableAnswer());
        int64_t off = 0;
        bool flags[7] {};
        for (int i = 0; i < 7; ++i) {
            const auto it = answer.find(categoryName(static_cast<SyncCategory>(i)));
            flags[i] = it == answer.end() || !it->is_boolean() || it->get<bool>();
            if (!flags[i])
                off |= int64_t {1} << i;
        }
        const int64_t rev = answer.value("rev", int64_t {0});
        ProfileStore::use([&](Database& db) {
            db.prepare("UPDATE sync_state SET scope_off = ?1, scope_rev = ?2 WHERE id = 1")
                .bind(1, off)
                .bind(2, rev)
                .run();
        });
        return {flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6]};
    }

private:
    // Applies one pulled item inside the pull's transaction.
    void apply(Database& db, Vault& vault, const PulledItem& item, int64_t scopeOff)
    {
        std::optional<SyncCategory> category = encryptedItemCategory(item.id);
        if (!category) {
            if (const auto key = localKeyOfPlain(item.id))
                category = categoryOfLocal(*key);
        }
        if (!category || !syncs(scopeOff, *category))
            return;
        // An older (or the same) version than one applied is ignored: the service cannot roll
        // an item back. The same one is applied again to a record whose secrets a reset of the
        // profile's vault erased, to take them back.
        const bool secret = encryptedCategory(*category);
        const int64_t seen = seenVersion(db, item.id);
        auto row = rowByItem(db, item.id);
        const bool refill
            = item.version == seen && secret && !item.deleted && row && !row->lost.empty();
        if (item.version < seen || (item.version == seen && !refill))
            return;
        if (secret && !item.deleted && (!item.encrypted || !key))
            return; // Locked, or not what this item must be: left for later.
        if (refill && !localExists(db, row->localKey)) {
            // Deleted here since: the deletion goes up, nothing comes back.
            forgetLost(db, row->localKey);
            return;
        }

        if (item.deleted && secret) {
            // A deletion of an encrypted item counts only with its authenticator, checked under
            // the data key: without it, it could be the service's own invention.
            if (!key)
                return; // Locked: left for the full pull after unlocking.
            if (item.epoch > key->epoch) {
                noteVault(db, true, item.epoch); // Rekeyed elsewhere: locked here.
                return;
            }
            const auto data = VaultCrypto::unbase64(item.data);
            if (!item.encrypted || !data
                || !VaultCrypto::deletionHolds(
                    *key, account(), item.id, item.kind, item.version, item.epoch, *data)) {
                refuseDeletion(db, item, row);
                return;
            }
        }
        if (item.deleted) {
            noteVersion(db, item.id, item.version);
            if (!row)
                return;
            if ((row->changed || m_keepLocal) && localExists(db, row->localKey)) {
                // Changed here meanwhile: this device's version goes up again (with what it has
                // of its secrets: the cloud keeps none).
                db.prepare("UPDATE cloud_items SET version = ?1, changed = 1, lost_secrets = NULL "
                           "WHERE local_key = ?2")
                    .bind(1, item.version)
                    .bind(2, row->localKey)
                    .run();
                return;
            }
            removeLocal(db, row->localKey);
            db.prepare("DELETE FROM cloud_items WHERE local_key = ?1").bind(1, row->localKey).run();
            ++m_report.pulled;
            return;
        }

        json body;
        if (secret) {
            const auto data = VaultCrypto::unbase64(item.data);
            const auto plain = data ? VaultCrypto::openItem(*key, account(), item.id, item.kind,
                                   item.version, item.epoch, *data)
                                    : std::nullopt;
            if (!plain) {
                if (item.epoch > key->epoch)
                    noteVault(db, true, item.epoch); // Rekeyed elsewhere: locked here.
                return;
            }
            body = tarnwick::net::parseJson(*plain);
        } else {
            const auto data = VaultCrypto::unbase64(item.data);
            body = data ? tarnwick::net::parseJson(*data) : json();
        }
        if (!body.is_object())
            return;
        const int64_t modified = body.value("modified", int64_t {0});

        std::string localKey;
        if (row) {
            localKey = row->localKey;
        } else if (startsWith(item.id, "server.")) {
            localKey = "server.0";
        } else if (startsWith(item.id, "credential.")) {
            localKey = "credential.0";
        } else if (startsWith(item.id, "forwards.")) {
            const auto server = rowByItem(db, "server." + item.id.substr(9));
            if (!server)
                return; // Its server is not here: left for a later full pull.
            localKey = "forwards." + std::to_string(localIdOf(server->localKey));
        } else {
            localKey = *localKeyOfPlain(item.id);
        }

        const bool exists
            = localKey != "server.0" && localKey != "credential.0" && localExists(db, localKey);
        const bool localChanged = exists && (!row || row->changed);
        // What is written here: the cloud's copy, or that merged with this device's change.
        json written = body;
        // Set when the merged copy holds changes of this device's that the cloud lacks: it
        // stays changed, to go up, with the time of the later of the two changes.
        std::optional<int64_t> mergedAt;
        if (localChanged) {
            const bool isNote = startsWith(localKey, "notes.item.");
            const auto current = isNote ? settingValue(db, localKey) : std::nullopt;
            const bool oursNewer = row && row->changedAt > modified;
            // A record synced before base copies were kept has none: its first change on both
            // sides goes by the newer copy as a whole, as it always did, and the copy both sides
            // then agree on is kept from there on. So does a server or credential whose base
            // went with a reset of the profile's vault, and one still waiting for its secrets.
            const std::optional<json> base
                = row && row->lost.empty() ? readBase(vault, *row) : std::nullopt;
            if (isNote) {
                if (current && *current != body.value("value", std::string())) {
                    keepConflictedCopy(db, *current);
                    ++m_report.conflicts;
                }
            } else if (base) {
                // Links to servers and credentials made here name them by their cloud ids.
                if (startsWith(localKey, "server.")) {
                    giveCloudIds(db, "server.");
                    giveCloudIds(db, "credential.");
                }
                const std::optional<json> ours = localBody(db, vault, localKey);
                if (!ours)
                    return;
                ItemMerge::Result merged
                    = ItemMerge::merge(kindOfLocal(localKey), *base, *ours, body, oursNewer);
                if (merged.conflicted)
                    ++m_report.conflicts;
                if (merged.keepsOurs) {
                    keepLocalCopy(db, vault, *row, item, body, !merged.keepsTheirs);
                    return;
                }
                if (!merged.keepsTheirs) {
                    written = std::move(merged.body);
                    mergedAt = std::max(row->changedAt, modified);
                }
            } else if (oursNewer) {
                // This device's change is newer: it stays and goes up over the cloud's, with the
                // cloud's secrets where a reset of the vault erased this device's.
                if (!row->lost.empty())
                    refillSecrets(db, vault, *row, body);
                keepLocalCopy(db, vault, *row, item, body, true);
                return;
            }
        }

        if (startsWith(item.id, "server.")) {
            const int64_t id = writeRow(db, vault, "servers", exists ? localIdOf(localKey) : 0,
                written, kServerColumns, kServerSecrets);
            localKey = "server." + std::to_string(id);
            m_links.push_back(
                {id, written.value("jump", json()), written.value("credential", json()), mergedAt});
        } else if (startsWith(item.id, "credential.")) {
            const int64_t id = writeRow(db, vault, "credentials", exists ? localIdOf(localKey) : 0,
                written, kCredentialColumns, kCredentialSecrets);
            localKey = "credential." + std::to_string(id);
        } else {
            const auto value = written.find("value");
            if (value == written.end() || !value->is_string())
                return;
            writeSetting(db, localKey, value->get<std::string>());
        }
        // A record of the item under another local key (one deleted here) makes way.
        db.prepare("DELETE FROM cloud_items WHERE item_id = ?1 AND local_key <> ?2")
            .bind(1, item.id)
            .bind(2, localKey)
            .run();
        recordRow(db, localKey, item.id, item.kind, item.version, item.seq, mergedAt.has_value());
        if (mergedAt)
            markChanged(db, localKey, *mergedAt);
        storeBase(db, vault, localKey, kindOfLocal(localKey), body.dump());
        noteVersion(db, item.id, item.version);
        ++m_report.pulled;
    }

    // This device's copy of `row` stays as it is over the cloud's newer version `item` (whose
    // body `theirs` becomes the base): it goes up over it while it differs (`differs`), and
    // else counts as what the cloud holds.
    void keepLocalCopy(Database& db, const Vault& vault, const CloudRow& row,
        const PulledItem& item, const json& theirs, bool differs)
    {
        db.prepare("UPDATE cloud_items SET version = ?1, changed = ?2 WHERE local_key = ?3")
            .bind(1, item.version)
            .bind(2, int64_t {differs})
            .bind(3, row.localKey)
            .run();
        storeBase(db, vault, row.localKey, kindOfLocal(row.localKey), theirs.dump());
        noteVersion(db, item.id, item.version);
    }

    // Marks the record of `localKey` as changed here at `at` (milliseconds), to go up.
    static void markChanged(Database& db, const std::string& localKey, int64_t at)
    {
        db.prepare("UPDATE cloud_items SET changed = 1, changed_at = ?2 WHERE local_key = ?1")
            .bind(1, localKey)
            .bind(2, at)
            .run();
    }

    // A deletion of an encrypted item that does not verify is not applied. What this device
    // has of the item goes up again over it (a deletion made here goes up with its
    // authenticator), so the cloud holds the item again and later writes do not conflict.
    void refuseDeletion(Database& db, const PulledItem& item, const std::optional<CloudRow>& row)
    {
        ++m_refused;
        noteVersion(db, item.id, item.version);
        if (!row)
            return;
        db.prepare("UPDATE cloud_items SET version = ?1, changed = 1, lost_secrets = NULL WHERE "
                   "local_key = ?2")
            .bind(1, item.version)
            .bind(2, row->localKey)
            .run();
    }

    // Puts the secrets of the cloud's copy `body` into the local record of `row` where a reset
    // of the profile's vault erased them and none was entered since. The record's other fields
    // stay this device's, and so does the time of its change, which decides against other
    // devices' changes.
    void refillSecrets(Database& db, const Vault& vault, const CloudRow& row, const json& body)
    {
        const bool server = startsWith(row.localKey, "server.");
        const std::string table = server ? "servers" : "credentials";
        for (const std::string& column : lostColumns(row.lost)) {
            const json value = body.value(column, json());
            if (!isSecretColumn(server, column) || !value.is_string())
                continue;
            db.prepare("UPDATE " + table + " SET " + column + " = ?1 WHERE id = ?2 AND " + column
                  + " IS NULL")
                .bind(1, vault.seal(value.get<std::string>()))
                .bind(2, localIdOf(row.localKey))
                .run();
        }
        db.prepare(
              "UPDATE cloud_items SET changed_at = ?2, lost_secrets = NULL WHERE local_key = ?1")
            .bind(1, row.localKey)
            .bind(2, row.changedAt)
            .run();
    }

    void removeLocal(Database& db, const std::string& localKey)
    {
        if (startsWith(localKey, "server."))
            db.prepare("DELETE FROM servers WHERE id = ?1").bind(1, localIdOf(localKey)).run();
        else if (startsWith(localKey, "credential."))
            db.prepare("DELETE FROM credentials WHERE id = ?1").bind(1, localIdOf(localKey)).run();
        else
            writeSetting(db, localKey, std::nullopt);
    }

    // The local text of a note edited on two devices becomes a note of its own.
    void keepConflictedCopy(Database& db, const std::string& localValue)
    {
        json note = json::parse(localValue, nullptr, false);
        if (!note.is_object())
            return;
        const std::string suffix = CoreLanguage::pick("(冲突的副本)", " (conflicted copy)");
        std::string title = note.value("title", std::string());
        const auto points = codePoints(title);
        const size_t keep = 120 - codePoints(suffix).size();
        if (points.size() > keep) {
            title.clear();
            for (size_t i = 0; i < keep; ++i)
                title += points[i];
        }
        const int64_t micros = nowMillis() * 1000;
        const std::string id = std::to_string(micros) + "-c-" + randomHex(3);
        note["id"] = id;
        note["title"] = title + suffix;
        note["updated_at"] = nowMillis();
        writeSetting(db, "notes.item." + id, note.dump());
    }

    struct Link {
        int64_t server;
        json jump, credential;
        // Set for a record merged with a change of this device's: it stays changed since then.
        std::optional<int64_t> changedAt;
    };

    void resolveLinks(Database& db)
    {
        for (const auto& link : m_links) {
            const auto local = [&](const json& itemId) -> std::optional<int64_t> {
                if (!itemId.is_string())
                    return std::nullopt;
                const auto row = rowByItem(db, itemId.get<std::string>());
                if (!row)
                    return std::nullopt;
                return localIdOf(row->localKey);
            };
            auto jump = local(link.jump);
            if (jump == link.server)
                jump.reset();
            db.prepare("UPDATE servers SET jump_id = ?1, credential_id = ?2 WHERE id = ?3")
                .bind(1, jump)
                .bind(2, local(link.credential))
                .bind(3, link.server)
                .run();
            const std::string localKey = "server." + std::to_string(link.server);
            if (link.changedAt)
                markChanged(db, localKey, *link.changedAt);
            else
                db.prepare("UPDATE cloud_items SET changed = 0 WHERE local_key = ?1")
                    .bind(1, localKey)
                    .run();
        }
        m_links.clear();
    }

    struct Outgoing {
        std::string localKey, itemId, kind;
        int64_t baseVersion = 0;
        bool deleted = false, encrypted = false;
        std::string data; // base64
        std::string plain; // The body as sent, before any encryption; empty for a deletion.
    };

    // Builds the changes to send; answers their stamp. A station file's catalogue entry that
    // never reached the cloud waits while its content is here and not in the cloud yet
    // (`awaiting`, sorted): another device would list a file it cannot open. It goes up with
    // the pass after the upload; an upload the service refused holds it (see held()).
    int64_t collect(Database& db, const Vault& vault, const std::vector<std::string>& awaiting,
        std::vector<Outgoing>& out)
    {
        const LocalState state = readState(db);
        const bool unlocked = key.has_value();
        const auto allowed = [&](const std::string& localKey) {
            const auto category = categoryOfLocal(localKey);
            return category && syncs(state.scopeOff, *category)
                && (!encryptedCategory(*category) || unlocked);
        };
        // A station file whose content went with a deleted account has nothing to open behind
        // its entry: while this account's cloud has not got the entry, it stays on this device.
        const std::set<std::string> gone = AccountSession::goneFiles(db);
        const auto goneEntry = [&](const std::string& localKey) {
            return startsWith(localKey, kFileItemPrefix)
                && gone.count(localKey.substr(kFileItemPrefix.size())) != 0;
        };
        db.exec("DELETE FROM sync_held");
        // New servers and credentials get their random cloud ids first, so links and
        // forwarding rules can name them.
        for (const std::string prefix : {"server.", "credential."})
            if (allowed(prefix + "0"))
                giveCloudIds(db, prefix);
        // Settings entries of the synced families that the cloud lacks.
        {
            auto s = db.prepare("SELECT t.key, t.value FROM settings t WHERE NOT EXISTS (SELECT 1 "
                                "FROM cloud_items c WHERE c.local_key = t.key)");
            std::vector<std::pair<std::string, std::string>> fresh;
            while (s.step())
                fresh.emplace_back(s.text(0), s.text(1));
            for (const auto& [localKey, value] : fresh) {
                if (!CloudRecord::settingsGroup(localKey, value) || !allowed(localKey)
                    || goneEntry(localKey))
                    continue;
                std::string itemId = itemIdOfPlain(localKey);
                if (startsWith(localKey, "forwards.")) {
                    const auto server = rowByLocal(db, "server." + localKey.substr(9));
                    if (!server)
                        continue;
                    itemId = "forwards." + server->itemId.substr(7);
                } else if (startsWith(localKey, "files.item.")) {
                    try {
                        FileStation::checkId(localKey.substr(11));
                    } catch (const CoreError&) {
                        continue;
                    }
                }
                recordRow(db, localKey, itemId, kindOfLocal(localKey), 0, 0, true);
            }
        }
        // Every changed record: its current state, or a tombstone.
        auto s = db.prepare("SELECT local_key, item_id, kind, version, changed_at, lost_secrets "
                            "FROM cloud_items WHERE changed = 1 ORDER BY local_key");
        std::vector<CloudRow> rows;
        while (s.step())
            rows.push_back({s.text(0), s.text(1), s.text(2), s.integer(3), true, s.integer(4),
                s.optionalText(5).value_or(std::string()), std::nullopt});
        const int64_t now = nowMillis();
        for (const auto& row : rows) {
            if (!allowed(row.localKey) || (row.version == 0 && goneEntry(row.localKey)))
                continue;
            Outgoing change;
            change.localKey = row.localKey;
            change.itemId = row.itemId;
            change.kind = row.kind;
            change.baseVersion = row.version;
            const auto category = *categoryOfLocal(row.localKey);
            change.encrypted = encryptedCategory(category);
            std::optional<json> body = localBody(db, vault, row.localKey);
            // Its secrets were erased here by a reset of the vault and the cloud has not given
            // them back yet: sent now, it would erase them on every device. It waits for the
            // pull that brings them.
            if (body && !row.lost.empty())
                continue;
            if (body && row.version == 0 && startsWith(row.localKey, kFileItemPrefix)
                && std::binary_search(
                    awaiting.begin(), awaiting.end(), row.localKey.substr(kFileItemPrefix.size())))
                continue;
            if (!body) {
                if (row.version == 0) {
                    // Never reached the cloud: nothing to delete there.
                    db.prepare("DELETE FROM cloud_items WHERE local_key = ?1")
                        .bind(1, row.localKey)
                        .run();
                    continue;
                }
                change.deleted = true;
                // A deletion of an encrypted item carries its authenticator.
                if (change.encrypted)
                    change.data = VaultCrypto::base64(VaultCrypto::sealDeletion(
                        *key, account(), row.itemId, row.kind, row.version + 1));
                out.push_back(std::move(change));
                continue;
            }
            (*body)["modified"] = row.changedAt > 0 ? row.changedAt : now;
            change.plain = body->dump(-1, ' ', false, json::error_handler_t::replace);
            change.data = change.encrypted ? VaultCrypto::base64(VaultCrypto::sealItem(
                              *key, account(), row.itemId, row.kind, row.version + 1, change.plain))
                                           : VaultCrypto::base64(change.plain);
            out.push_back(std::move(change));
        }
        return state.stamp;
    }

    // Sends the local changes; false when the service reported conflicts.
    bool push()
    {
        std::vector<Outgoing> changes;
        std::vector<std::string> awaiting = CloudFileClient::awaitingUpload();
        std::sort(awaiting.begin(), awaiting.end());
        const int64_t stamp = ProfileStore::use([&](Database& db, Vault& vault) {
            Transaction t(db);
            const int64_t s = collect(db, vault, awaiting, changes);
            t.commit();
            return s;
        });
        bool clean = true;
        size_t at = 0;
        while (at < changes.size()) {
            json list = json::array();
            size_t bytes = 0;
            bool encrypted = false;
            std::map<std::string, const Outgoing*> byId;
            while (at < changes.size() && list.size() < kBatchItems
                && (list.empty() || bytes + changes[at].data.size() < kBatchBytes)) {
                const Outgoing& c = changes[at++];
                json entry = {{"id", c.itemId}, {"kind", c.kind}, {"base_version", c.baseVersion},
                    {"deleted", c.deleted}, {"encrypted", c.encrypted}};
                if (!c.deleted || c.encrypted)
                    entry["data"] = c.data;
                if (c.encrypted)
                    entry["epoch"] = key->epoch;
                encrypted = encrypted || categoryOfLocal(c.localKey) == SyncCategory::servers
                    || categoryOfLocal(c.localKey) == SyncCategory::forwards;
                bytes += c.data.size() + c.itemId.size() + 128;
                byId[c.itemId] = &c;
                list.push_back(std::move(entry));
            }
            if (encrypted && !key)
                throw CoreError(lockedText());
            const json answer = m_c.call(
                "POST", "/v1/items/batch", {{"changes", list}}, encrypted ? &*key : nullptr);
            if (!answer.is_object())
                throw CoreError(unreadableAnswer());
            ProfileStore::use([&](Database& db, Vault& vault) {
                Transaction t(db);
                const bool movedMeanwhile = readState(db).stamp != stamp;
                std::vector<int64_t> seqs;
                for (const auto& applied : answer.value("applied", json::array())) {
                    const auto it = byId.find(applied.value("id", std::string()));
                    if (it == byId.end())
                        continue;
                    const Outgoing& c = *it->second;
                    const int64_t version = applied.value("version", int64_t {0});
                    const int64_t seq = applied.value("seq", int64_t {0});
                    seqs.push_back(seq);
                    noteVersion(db, c.itemId, version);
                    if (c.deleted) {
                        db.prepare("DELETE FROM cloud_items WHERE local_key = ?1")
                            .bind(1, c.localKey)
                            .run();
                        ++m_report.count4;
                    } else {
                        recordRow(db, c.localKey, c.itemId, c.kind, version, seq, movedMeanwhile);
                        storeBase(db, vault, c.localKey, kindOfLocal(c.localKey), c.plain);
                        ++m_report.count1;
                    }
                }
                for (const auto& hold : answer.value("held", json::array())) {
                    const auto it = byId.find(hold.value("id", std::string()));
                    if (it == byId.end())
                        continue;
                    const std::string reason = hold.value("reason", std::string());
                    const SyncHeldReason why = reason == "storageFull" ? SyncHeldReason::storageFull
                        : reason == "tooLarge"                         ? SyncHeldReason::tooLarge
                                                                       : SyncHeldReason::planLimit;
                    db.prepare("INSERT OR REPLACE INTO sync_held (local_key, reason, flag, "
                               "limit_value) VALUES (?1, ?2, ?3, ?4)")
                        .bind(1, it->second->localKey)
                        .bind(2, static_cast<int64_t>(why))
                        .bind(3, int64_t {why == SyncHeldReason::storageFull})
                        .bind(4, hold.value("limit", int64_t {0}))
                        .run();
                    ++m_report.count2;
                }
                if (!answer.value("conflicts", json::array()).empty())
                    clean = false;
                // When this batch took the sequence numbers right after what was pulled, nobody
                // else wrote in between: the next pull starts after them.
                std::sort(seqs.begin(), seqs.end());
                bool contiguous = !seqs.empty();
                for (size_t i = 0; i < seqs.size(); ++i)
                    contiguous = contiguous && seqs[i] == m_since + 1 + static_cast<int64_t>(i);
                if (contiguous && answer.value("seq", int64_t {0}) == seqs.back()) {
                    m_since = seqs.back();
                    db.prepare("UPDATE sync_state SET since = ?1 WHERE id = 1")
                        .bind(1, m_since)
                        .run();
                }
                t.commit();
            });
        }
        return clean;
    }

    const Contact& m_c;
    SyncReport& m_report;
    std::vector<Link> m_links;
    int64_t m_since = 0;
    bool m_keepLocal = false;
    int m_refused = 0; // Deletions refused by this pull.
};

SyncReport runPass(const Contact& c)
{
    SyncReport report {};
    Pass pass(c, report);
    pass.run();
    return report;
}

// The account's encrypted items as the cloud has them: the live ones, and the deletions that
// carry an authenticator.
struct EncryptedItems {
    std::vector<PulledItem> live;
    std::vector<PulledItem> deletions;
};

// Pulls every encrypted item (for a rekey or a reset).
EncryptedItems pullEncrypted(const Contact& c)
{
    EncryptedItems out;
    int64_t since = 0;
    for (;;) {
        const json answer
            = c.call("GET", "/v1/items?since=" + std::to_string(since) + "&limit=500");
        if (!answer.is_object() || !answer.contains("items") || !answer["items"].is_array())
            throw CoreError(unreadableAnswer());
        for (const auto& entry : answer["items"]) {
            auto item = readPulled(entry);
            if (!item || !item->encrypted)
                continue;
            if (!item->deleted)
                out.live.push_back(std::move(*item));
            else if (encryptedItemCategory(item->id))
                out.deletions.push_back(std::move(*item));
        }
        since = answer.value("next", since);
        if (!answer.value("more", false))
            return out;
    }
}

// The deletions a rekey carries over to the new key: each one that holds under the old key gets
// an authenticator under the new one, so devices that pull it later (all of them hold only the
// new key) still apply it. One that does not hold stays as it is, refused everywhere.
json carriedDeletions(const std::string& account, const DataKey& old, const DataKey& next,
    const std::vector<PulledItem>& deletions)
{
    json out = json::array();
    for (const auto& item : deletions) {
        const auto data = VaultCrypto::unbase64(item.data);
        if (!data
            || !VaultCrypto::deletionHolds(
                old, account, item.id, item.kind, item.version, item.epoch, *data))
            continue;
        out.push_back({{"id", item.id}, {"version", item.version},
            {"data",
                VaultCrypto::base64(
                    VaultCrypto::sealDeletion(next, account, item.id, item.kind, item.version))}});
    }
    return out;
}

} // namespace

// ---- The operations ----

SyncStatus SyncEngine::status()
{
    std::shared_ptr<ProfileStore> store;
    try {
        store = ProfileStore::current();
    } catch (const CoreError&) {
        return {SyncState::signedOut, {}};
    }
    const auto session = AccountSession::load(false);
    if (!session)
        return {SyncState::signedOut, {}};
    const LocalState state = ProfileStore::use(&readState);
    if (!state.vaultExists)
        return {SyncState::needsSetup, session->email};
    if (!state.sealedKey || state.keyEpoch < state.serviceEpoch)
        return {SyncState::locked, session->email};
    return {SyncState::ready, session->email};
}

std::optional<std::string> SyncEngine::checkPassword(const std::string& password)
{
    const auto points = codePoints(password);
    if (points.size() < kMinPasswordLength)
        return CoreLanguage::pick(
            "主密码至少需要 8 个字符", "The master password needs at least 8 characters");
    if (std::all_of(points.begin(), points.end(), [&](const auto& p) { return p == points[0]; }))
        return CoreLanguage::pick("主密码不能只是同一个字符的重复",
            "The master password cannot be one character repeated");
    std::optional<StoredSession> session;
    try {
        (void)ProfileStore::current();
        session = AccountSession::load(false);
    } catch (const CoreError&) {
    }
    const std::string lower = lowerAscii(password);
    if (session && !session->email.empty()) {
        const std::string email = lowerAscii(session->email);
        const std::string local = email.substr(0, email.find('@'));
        if (lower == email || lower == local)
            return CoreLanguage::pick("主密码不能是账号的电子邮件地址",
                "The master password cannot be your e-mail address");
    }
    if (commonPasswords().count(lower))
        return CoreLanguage::pick(
            "这个主密码太常见,请换一个", "This master password is too common; choose another");
    return std::nullopt;
}

std::string SyncEngine::setup(const std::string& password)
{
    requirePasswordAllowed(password);
    requireProfileVault();
    std::lock_guard lock(g_passMutex);
    const Contact c = contact();
    if (fetchEnvelope(c))
        throw CoreError(serviceErrorText("vault_exists"));
    const DataKey key = DataKey::random(1);
    const std::string code = VaultCrypto::newRecoveryCode();
    c.call("PUT", "/v1/vault", VaultCrypto::envelope(c.session.accountId, key, password, code));
    ProfileStore::use([&](Database& db, Vault& vault) { storeKey(db, vault, key); });
    return code;
}

void SyncEngine::unlock(const std::string& password)
{
    requireProfileVault();
    std::lock_guard lock(g_passMutex);
    const Contact c = contact();
    const Envelope envelope = requireEnvelope(c);
    const auto key = VaultCrypto::openWithPassword(c.session.accountId, envelope, password);
    if (!key)
        throw CoreError(wrongPassword());
    ProfileStore::use([&](Database& db, Vault& vault) { storeKey(db, vault, *key); });
}

void SyncEngine::unlockWithRecovery(const std::string& recoveryCode)
{
    requireProfileVault();
    std::lock_guard lock(g_passMutex);
    const Contact c = contact();
    const Envelope envelope = requireEnvelope(c);
    const auto key = VaultCrypto::openWithRecovery(c.session.accountId, envelope, recoveryCode);
    if (!key)
        throw CoreError(wrongRecoveryCode());
    ProfileStore::use([&](Database& db, Vault& vault) { storeKey(db, vault, *key); });
}

SyncRekeyed SyncEngine::changePassword(
    const std::string& current, bool withRecoveryCode, const std::string& newPassword)
{
    requirePasswordAllowed(newPassword);
    requireProfileVault();
    std::lock_guard lock(g_passMutex);
    const Contact c = contact();
    const std::string& account = c.session.accountId;
    for (int attempt = 1;; ++attempt) {
        const Envelope envelope = requireEnvelope(c);
        const auto old = withRecoveryCode
            ? VaultCrypto::openWithRecovery(account, envelope, current)
            : VaultCrypto::openWithPassword(account, envelope, current);
        if (!old)
            throw CoreError(withRecoveryCode ? wrongRecoveryCode() : wrongPassword());
        const DataKey next = DataKey::random(old->epoch + 1);
        const std::string code = VaultCrypto::newRecoveryCode();
        const json newEnvelope = VaultCrypto::envelope(account, next, newPassword, code);
        json items = json::array();
        json drop = json::array();
        std::vector<std::pair<std::string, int64_t>> rekeyed;
        uint32_t skipped = 0;
        const EncryptedItems pulled = pullEncrypted(c);
        for (const auto& item : pulled.live) {
            const auto data = VaultCrypto::unbase64(item.data);
            const auto plain = data ? VaultCrypto::openItem(*old, account, item.id, item.kind,
                                   item.version, item.epoch, *data)
                                    : std::nullopt;
            if (!plain) {
                drop.push_back(item.id);
                ++skipped;
                continue;
            }
            items.push_back({{"id", item.id}, {"kind", item.kind}, {"base_version", item.version},
                {"data",
                    VaultCrypto::base64(VaultCrypto::sealItem(
                        next, account, item.id, item.kind, item.version + 1, *plain))}});
            rekeyed.emplace_back(item.id, item.version + 1);
        }
        try {
            json body = {{"from_epoch", old->epoch}, {"envelope", newEnvelope}, {"items", items},
                {"drop", drop},
                {"tombstones", carriedDeletions(account, *old, next, pulled.deletions)}};
            // Past one body's limit, the items go ahead in parts, taken in with the rekey.
            if (body.dump().size() > kBatchBytes) {
                const std::string rekeyId = randomHex(16);
                json part = json::array();
                size_t bytes = 0;
                auto send = [&] {
                    c.call("POST", "/v1/vault/rekey/part",
                        {{"from_epoch", old->epoch}, {"rekey", rekeyId}, {"items", part}}, &*old);
                    part = json::array();
                    bytes = 0;
                };
                for (auto& item : items) {
                    const size_t size = item.dump().size();
                    if (!part.empty() && bytes + size > kBatchBytes)
                        send();
                    bytes += size;
                    part.push_back(std::move(item));
                }
                if (!part.empty())
                    send();
                body["items"] = json::array();
                body["rekey"] = rekeyId;
            }
            c.call("POST", "/v1/vault/rekey", body, &*old);
        } catch (const ServiceError& e) {
            if (e.code() == "rekey_conflict" && attempt < kRekeyTries)
                continue;
            throw;
        }
        ProfileStore::use([&](Database& db, Vault& vault) {
            Transaction t(db);
            storeKey(db, vault, next);
            for (const auto& [id, version] : rekeyed) {
                noteVersion(db, id, version);
                db.prepare("UPDATE cloud_items SET version = ?1 WHERE item_id = ?2")
                    .bind(1, version)
                    .bind(2, id)
                    .run();
            }
            // What could not be read goes up again from the devices that have it.
            for (const auto& id : drop)
                db.prepare("DELETE FROM cloud_items WHERE item_id = ?1")
                    .bind(1, id.get<std::string>())
                    .run();
            t.commit();
        });
        return {code, skipped};
    }
}

std::string SyncEngine::renewRecoveryCode(const std::string& password)
{
    std::lock_guard lock(g_passMutex);
    const Contact c = contact();
    const Envelope envelope = requireEnvelope(c);
    const auto key = VaultCrypto::openWithPassword(c.session.accountId, envelope, password);
    if (!key)
        throw CoreError(wrongPassword());
    const std::string code = VaultCrypto::newRecoveryCode();
    json body = VaultCrypto::recoveryPart(c.session.accountId, *key, code);
    body["epoch"] = key->epoch;
    c.call("PUT", "/v1/vault/recovery", body, &*key);
    return code;
}

std::string SyncEngine::reset(const std::string& code, const std::string& newPassword)
{
    requirePasswordAllowed(newPassword);
    requireProfileVault();
    std::lock_guard lock(g_passMutex);
    const Contact c = contact();
    const auto envelope = fetchEnvelope(c);
    const DataKey key = DataKey::random(envelope ? envelope->epoch + 1 : 1);
    const std::string recovery = VaultCrypto::newRecoveryCode();
    const auto first = code.find_first_not_of(" \t\r\n");
    const std::string trimmed = first == std::string::npos
        ? std::string()
        : code.substr(first, code.find_last_not_of(" \t\r\n") - first + 1);
    // The reset deletes every encrypted item in the cloud; those deletions carry authenticators
    // under the new key, so the other devices apply them once they unlock with it.
    const std::string& account = c.session.accountId;
    json tombstones = json::array();
    for (const auto& item : pullEncrypted(c).live)
        tombstones.push_back({{"id", item.id}, {"version", item.version + 1},
            {"data",
                VaultCrypto::base64(VaultCrypto::sealDeletion(
                    key, account, item.id, item.kind, item.version + 1))}});
    c.call("POST", "/v1/vault/reset",
        {{"code", trimmed},
            {"envelope", VaultCrypto::envelope(account, key, newPassword, recovery)},
            {"tombstones", tombstones}});
    ProfileStore::use([&](Database& db, Vault& vault) {
        Transaction t(db);
        storeKey(db, vault, key);
        // The cloud's encrypted items are gone: this device's go up again under new ids.
        db.exec("DELETE FROM cloud_items WHERE kind IN ('server', 'credential', 'forwards')");
        t.commit();
    });
    runPass(c);
    return recovery;
}

std::string SyncEngine::resetProfileVault()
{
    std::lock_guard lock(g_passMutex);
    const std::optional<PendingLogin> held = AccountSession::held();
    return ProfileStore::use([&](Database& db, Vault& vault) {
        // What the old key still opens, read before it goes.
        std::optional<std::string> token;
        bool stored = false;
        {
            auto s = db.prepare("SELECT token FROM account_session WHERE id = 1");
            if (s.step()) {
                stored = true;
                if (vault.isUnlocked()) {
                    try {
                        token = vault.unseal(s.blob(0));
                    } catch (const CoreError&) {
                    }
                }
            }
        }
        const std::optional<DataKey> key
            = vault.isUnlocked() ? cachedKey(db, vault) : std::optional<DataKey>();
        // Blanking the secrets is no change of the servers and credentials to send: their
        // cloud records stay as they were, so the cloud's copies (with their secrets) are not
        // overwritten and come back at the next pull.
        struct Record {
            std::string localKey;
            int64_t changed = 0;
            int64_t changedAt = 0;
        };
        std::vector<Record> records;
        {
            auto s = db.prepare("SELECT local_key, changed, changed_at FROM cloud_items WHERE "
                                "kind IN ('server', 'credential')");
            while (s.step())
                records.push_back({s.text(0), s.integer(1), s.integer(2)});
        }
        // Which secrets the reset erases of a record the cloud has a copy of: the next pull with
        // the data key takes them from that copy, and until then the record stays here (a change
        // made here, before or after the reset, would otherwise send blanks over them).
        std::vector<std::pair<std::string, std::string>> lost;
        const auto noteLost = [&](const char* table, const char* prefix, const auto& columns) {
            std::string sql = "SELECT c.local_key, c.lost_secrets";
            for (const char* column : columns)
                sql += std::string(", t.") + column + " IS NOT NULL";
            sql += std::string(" FROM cloud_items c JOIN ") + table + " t ON c.local_key = '"
                + prefix + "' || t.id WHERE c.version > 0";
            auto s = db.prepare(sql);
            while (s.step()) {
                // Erased by an earlier reset and not back yet: still waited for.
                std::vector<std::string> names = lostColumns(s.optionalText(1).value_or(""));
                for (size_t i = 0; i < std::size(columns); ++i)
                    if (s.integer(2 + static_cast<int>(i)) != 0
                        && std::find(names.begin(), names.end(), columns[i]) == names.end())
                        names.emplace_back(columns[i]);
                std::string list;
                for (const std::string& name : names)
                    list += (list.empty() ? "" : ",") + name;
                if (!list.empty())
                    lost.emplace_back(s.text(0), list);
            }
        };
        noteLost("servers", "server.", kServerSecrets);
        noteLost("credentials", "credential.", kCredentialSecrets);
        Transaction t(db);
        const std::string text = vault.reset(db);
        for (const Record& r : records)
            db.prepare("UPDATE cloud_items SET changed = ?2, changed_at = ?3 WHERE local_key = ?1")
                .bind(1, r.localKey)
                .bind(2, r.changed)
                .bind(3, r.changedAt)
                .run();
        for (const auto& [localKey, list] : lost)
            db.prepare("UPDATE cloud_items SET lost_secrets = ?2 WHERE local_key = ?1")
                .bind(1, localKey)
                .bind(2, list)
                .run();
        if (key) {
            storeKey(db, vault, *key);
        } else {
            db.exec("UPDATE sync_state SET data_key = NULL, key_epoch = 0, since = 0 WHERE id = 1");
        }
        if (token) {
            db.prepare("UPDATE account_session SET token = ?1 WHERE id = 1")
                .bind(1, vault.seal(*token))
                .run();
        } else if (stored && !held) {
            // Its token was sealed under the lost key: nothing can use this sign-in any more.
            db.exec("DELETE FROM account_session WHERE id = 1");
        }
        if (held)
            AccountSession::storeIn(db, vault, *held);
        t.commit();
        return text;
    });
}

SyncScope SyncEngine::scope()
{
    const Contact c = contact();
    return Pass::storeScope(c.call("GET", "/v1/scope"));
}

void SyncEngine::setCategory(SyncCategory category, bool on, bool purge)
{
    std::lock_guard lock(g_passMutex);
    const Contact c = contact();
    std::optional<DataKey> key;
    if (purge && !on && (category == SyncCategory::servers || category == SyncCategory::forwards)) {
        key = ProfileStore::use(&cachedKey);
        if (!key)
            throw CoreError(lockedText());
    }
    c.call("PUT", std::string("/v1/scope/") + categoryName(category),
        {{"on", on}, {"purge", purge && !on}}, key ? &*key : nullptr);
    const int64_t before = ProfileStore::use(&readState).scopeOff;
    Pass::storeScope(c.call("GET", "/v1/scope"));
    const int64_t after = ProfileStore::use(&readState).scopeOff;
    // A category turned on is pulled from the start at the next pass.
    if ((before & ~after) != 0)
        ProfileStore::use([](Database& db) {
            db.exec("UPDATE sync_state SET since = 0, keep_local = 1 WHERE id = 1");
        });
}

SyncReport SyncEngine::syncNow()
{
    std::lock_guard lock(g_passMutex);
    return runPass(contact());
}

int64_t SyncEngine::localStamp()
{
    return ProfileStore::use([](Database& db) { return readState(db).stamp; });
}

std::vector<SyncHeld> SyncEngine::held()
{
    if (!AccountSession::load(false))
        throw CoreError(ServiceAddress::notSignedInMessage());
    std::vector<SyncHeld> out = ProfileStore::use([](Database& db) {
        std::vector<SyncHeld> out;
        auto s = db.prepare(
            "SELECT local_key, flag, reason, limit_value FROM sync_held ORDER BY local_key");
        while (s.step())
            out.push_back({s.text(0), s.integer(1) != 0,
                static_cast<SyncHeldReason>(std::clamp<int64_t>(s.integer(2), 0, 2)),
                s.integer(3)});
        return out;
    });
    // Station files whose content the service refused stay here with their catalogue entries,
    // for the same reasons the service gives for items.
    for (SyncHeld& refused : CloudFileClient::refusedUploads())
        if (std::none_of(
                out.begin(), out.end(), [&](const SyncHeld& h) { return h.key == refused.key; }))
            out.push_back(std::move(refused));
    std::sort(
        out.begin(), out.end(), [](const SyncHeld& a, const SyncHeld& b) { return a.key < b.key; });
    return out;
}

SyncPlan SyncEngine::plan()
{
    const Contact c = contact();
    const json a = c.call("GET", "/v1/plan");
    try {
        SyncPlan plan;
        plan.id = a.at("id").get<std::string>();
        plan.name = a.at("name").get<std::string>();
        if (a.contains("expires") && a["expires"].is_string())
            plan.expires = a["expires"].get<std::string>();
        plan.serversMax = a.at("servers_max").get<int64_t>();
        plan.credentialsMax = a.at("credentials_max").get<int64_t>();
        plan.serversUsed = a.at("servers_used").get<int64_t>();
        plan.credentialsUsed = a.at("credentials_used").get<int64_t>();
        return plan;
    } catch (const json::exception&) {
        throw CoreError(unreadableAnswer());
    }
}

CloudUsage SyncEngine::usage()
{
    const Contact c = contact();
    const json a = c.call("GET", "/v1/usage");
    try {
        const auto kind = [&](const char* name) {
            const json& k = a.at(name);
            return CloudKindUsage {k.at("count").get<int64_t>(), k.at("bytes").get<int64_t>()};
        };
        return {a.at("total").get<int64_t>(), a.at("used").get<int64_t>(),
            a.at("uploading").get<int64_t>(), a.at("file_limit").get<int64_t>(), kind("files"),
            kind("notes"), kind("scripts"), kind("folders")};
    } catch (const json::exception&) {
        throw CoreError(unreadableAnswer());
    }
}

std::vector<SyncDevice> SyncEngine::devices()
{
    const Contact c = contact();
    const json a = c.call("GET", "/v1/devices");
    try {
        std::vector<SyncDevice> out;
        for (const auto& d : a.at("devices")) {
            const auto text = [&](const char* name) {
                const auto it = d.find(name);
                return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            out.push_back(
                {d.at("id").get<std::string>(), text("name"), text("custom_name"), text("platform"),
                    text("detail"), text("other"), text("last_active"), d.value("current", false)});
        }
        return out;
    } catch (const json::exception&) {
        throw CoreError(unreadableAnswer());
    }
}

namespace {

void requireDeviceId(const std::string& deviceId)
{
    // The id becomes part of a path: only the service's own form is taken.
    if (!isAccountId(deviceId))
        throw CoreError(CoreLanguage::pick("没有这台设备。", "There is no such device."));
}

} // namespace

void SyncEngine::renameDevice(const std::string& deviceId, const std::string& name)
{
    requireDeviceId(deviceId);
    const Contact c = contact();
    c.call("PATCH", "/v1/devices/" + deviceId, {{"custom_name", name}});
}

void SyncEngine::revokeDevice(const std::string& deviceId)
{
    requireDeviceId(deviceId);
    const Contact c = contact();
    c.call("DELETE", "/v1/devices/" + deviceId);
    if (deviceId == c.session.deviceId)
        AccountSession::drop(deviceId);
}

} // namespace tarnwick::core
