/*
 * Copies another profile's data into the open one by attaching its database under the name merged.
 * mergeProfile makes two passes: the first copies station file contents, the second copies the
 * rows in one transaction. Servers and credentials get new ids here, so maps from old ids and
 * local keys to new ones are filled as rows go in, and links, forwarding rules, cloud items and
 * conversations are translated through them. That sets the order: whatever is pointed at must be
 * copied before what points at it. Secrets pass through OtherKey and the open vault on the way.
 */
#include "app/profile_merge.h"

#include "account/account_session.h"
#include "app/core_language.h"
#include "bridge/core_error.h"
#include "cloud/file_station.h"
#include "store/profile_store.h"
#include "store/secret_box.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

namespace tarnwick::core {

namespace {

constexpr const char* kCheckText = "tarnwick-vault-check";

// The other profile's vault key, checked against its vault's check value; wiped when dropped.
class OtherKey {
public:
    // Ends in one of three states: no vault, a vault whose key is not usable, or a vault whose key
    // is proven by opening the check value and finding kCheckText. A missing, malformed or wrong
    // key text does not throw here; the caller learns of it from usable().
    OtherKey(Database& db, const std::optional<std::string>& keyText)
    {
        auto s = db.prepare("SELECT value FROM merged.meta WHERE key = 'vault.check'");
        if (!s.step())
            return; // That profile never had a vault: it holds no secret.
        m_hasVault = true;
        const std::string prefix = "tv1:";
        const auto bytes = keyText && keyText->rfind(prefix, 0) == 0
            ? SecretBox::fromBase64(keyText->substr(prefix.size()))
            : std::nullopt;
        // The size is compared before the copy because std::copy would write past the fixed array
        // if the decoded key were longer.
        if (!bytes || bytes->size() != m_key.size())
            return;
        std::copy(bytes->begin(), bytes->end(), m_key.begin());
        m_valid
            = SecretBox::open(m_key.data(), s.blob(0)) == std::optional<std::string>(kCheckText);
    }
    ~OtherKey() { sodium_memzero(m_key.data(), m_key.size()); }
    OtherKey(const OtherKey&) = delete;
    OtherKey& operator=(const OtherKey&) = delete;

    // Usable for the secrets of that profile (or none are there).
    [[nodiscard]] bool usable() const { return !m_hasVault || m_valid; }
    [[nodiscard]] std::string unseal(const Blob& sealed) const
    {
        // m_valid is asked first, so a sealed value met without a proven key throws as well, even
        // where usable() said yes because that profile has no vault.
        auto plain = m_valid ? SecretBox::open(m_key.data(), sealed) : std::nullopt;
        if (!plain)
            throw CoreError(
                CoreLanguage::pick("保存的密钥数据已损坏", "A saved secret is damaged"));
        return std::move(*plain);
    }

private:
    std::array<uint8_t, SecretBox::kKeyBytes> m_key {};
    bool m_hasVault = false;
    bool m_valid = false;
};

// Attaches the other profile's database as "merged" for as long as it lives.
class Attached {
public:
    Attached(Database& db, const std::string& path)
        : m_db(db)
    {
        // ATTACH takes an expression as the file name, so the path can be bound as it stands and
        // needs no quoting.
        m_db.prepare("ATTACH DATABASE ?1 AS merged").bind(1, path).run();
    }
    ~Attached()
    {
        // The destructor may run while another exception is on its way, and one leaving it would
        // end the program.
        try {
            m_db.exec("DETACH DATABASE merged");
        } catch (const std::exception&) {
        }
    }
    // A copy would detach the same name a second time.
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    Database& m_db;
};

// Re-seals one secret column of a row copied from the other profile.
void reseal(Database& db, const Vault& vault, const OtherKey& key, const char* table,
    const char* column, int64_t from, int64_t to)
{
    // Table and column names are constants of this file.
    auto s
        = db.prepare(std::string("SELECT ") + column + " FROM merged." + table + " WHERE id = ?1");
    s.bind(1, from);
    // No row or a NULL column means there is no secret; the new row's column then stays as the
    // INSERT left it, since the INSERT does not name the secret columns.
    if (!s.step() || s.isNull(0))
        return;
    const Blob sealed = vault.seal(key.unseal(s.blob(0)));
    db.prepare(std::string("UPDATE ") + table + " SET " + column + " = ?1 WHERE id = ?2")
        .bind(1, sealed)
        .bind(2, to)
        .run();
}

// Reads the whole list before returning, so the SELECT is finished by the time the caller's loop
// inserts rows and runs further statements.
std::vector<int64_t> ids(Database& db, const char* sql)
{
    auto s = db.prepare(sql);
    std::vector<int64_t> out;
    while (s.step())
        out.push_back(s.integer(0));
    return out;
}

// Copies a station file's content from the other profile's station folder, unless the open
// station has it already.
void copyContent(FileStation& station, const std::string& filesDir, const std::string& id)
{
    // A content folder that cannot be opened counts as nothing to copy, not as a failure of the
    // merge.
    const int folder = ::open((filesDir + "/content").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    // Opened relative to the folder just opened. With O_NOFOLLOW a symbolic link under that name
    // does not open, and the entry is passed over like an absent file.
    UniqueFd from(::openat(folder, id.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ::close(folder);
    if (!from.valid())
        return; // Its content was not there either.
    // The bytes go into a partial file, which is committed under the id only after the whole copy
    // and the fsync succeeded. A failed read, write or fsync drops it before the error is thrown.
    auto [to, name] = station.createPartial();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        // write may take less than it was given: of 65536 bytes a first call may take 40000, and
        // the next then starts at offset 40000 with 25536 left. After a failed read n is negative,
        // so this loop is skipped and the check below reports the error.
        ssize_t written = 0;
        while (n > 0 && written < n) {
            const ssize_t w = ::write(to.get(), buffer + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            // Zero counts as a failure too, otherwise the loop could go round for ever without
            // progress.
            if (w <= 0) {
                station.dropPartial(name);
                station::fail("无法复制文件站的文件 ", "Cannot copy the station file ", id, errno);
            }
            written += w;
        }
        if (n < 0) {
            station.dropPartial(name);
            station::fail("无法读取文件站的文件 ", "Cannot read the station file ", id, errno);
        }
    }
    // Some write errors are reported only when the data is flushed, so this comes before the file
    // gets its final name.
    if (::fsync(to.get()) != 0) {
        station.dropPartial(name);
        station::fail("无法写入文件站的文件 ", "Cannot write the station file ", id, errno);
    }
    station.commitPartial(name, id);
}

// Used for both the INSERT and the SELECT list, so the two cannot get out of step. Left out are
// the columns that need translating: position, jump_id, credential_id and the secrets.
constexpr const char* kServerColumns
    = "name, grp, host, port, username, auth, key_name, key_source, key_added_at, rdp_domain, "
      "rdp_width, rdp_height, rdp_hidpi, rdp_clipboard, rdp_audio, proxy_kind, proxy_host, "
      "proxy_port, proxy_username";
// These are sealed with the other vault's key, so copying the bytes would give values the open
// vault cannot open; each goes through reseal instead.
constexpr const char* kServerSecrets[]
    = {"password", "private_key", "passphrase", "proxy_password"};
constexpr const char* kCredentialSecrets[] = {"password", "private_key", "passphrase"};

// The settings families that come along: the synced user data, not this device's own choices.
constexpr const char* kCopiedSettings
    = "(key GLOB 'notes.item.*' OR key GLOB 'snippets.item.*' OR key GLOB 'files.item.*' OR key "
      "GLOB 'folders.*')";

} // namespace

void mergeProfile(const std::string& databasePath, const std::string& filesDir,
    const std::optional<std::string>& keyText)
{
    if (databasePath.empty())
        throw CoreError(CoreLanguage::pick("资料库路径为空", "The profile database path is empty"));
    const auto store = ProfileStore::current();
    if (store->path() == databasePath)
        throw CoreError(CoreLanguage::pick(
            "不能把资料库合并进它自己", "A profile cannot be merged into itself"));
    // Brings the other database's schema up to date (it may be older than this program).
    {
        // The inner block closes this store again before the same database is attached below.
        ProfileStore migrated(databasePath);
    }
    const auto station = FileStation::current();

    // Whether the secrets can come along is settled before anything is copied: a refused merge
    // leaves no contents behind.
    const auto requireKeys = [&](Database& db, const Vault& vault) {
        if (!vault.isUnlocked())
            throw CoreError(Vault::lockedMessage());
        // This OtherKey lives for the one test only; the second pass builds its own for the
        // unsealing.
        if (!OtherKey(db, keyText).usable())
            throw CoreError(CoreLanguage::pick("无法打开那份资料的凭据库,什么都没有合并",
                "The vault of that data cannot be opened, so nothing was merged"));
    };
    // The contents first: a failure here leaves the open profile's data as it was.
    std::vector<std::string> files;
    ProfileStore::use([&](Database& db, Vault& vault) {
        // Declared ahead of the statement that reads from merged, so it is destroyed after it:
        // SQLite does not detach a database that is still in use.
        Attached attached(db, databasePath);
        requireKeys(db, vault);
        auto s = db.prepare("SELECT key FROM merged.settings WHERE key GLOB 'files.item.*'");
        // The key's tail is the file's id: "files.item.ab12" gives "ab12".
        while (s.step())
            files.push_back(s.text(0).substr(std::string_view("files.item.").size()));
    });
    const auto presentIds = station->present();
    const std::set<std::string> present(presentIds.begin(), presentIds.end());
    for (const auto& id : files) {
        // The ids come from the other database and are about to be used as file names, so one that
        // fails the check has no content copied. Its settings row still comes along in the second
        // pass.
        try {
            FileStation::checkId(id);
        } catch (const CoreError&) {
            continue;
        }
        if (!present.count(id))
            copyContent(*station, filesDir, id);
    }

    ProfileStore::use([&](Database& db, Vault& vault) {
        // Must stay ahead of the transaction and the statements: locals are destroyed in reverse
        // order, so the transaction has ended before the detach.
        Attached attached(db, databasePath);
        // Checked again because the two use calls are separate, and what the first one saw need
        // not hold in this one.
        requireKeys(db, vault);
        const OtherKey key(db, keyText);
        Transaction t(db);

        // Filled by every step that brings in something with a local key, and read by the
        // cloud_items step. If credential 3 becomes 17 here, "credential.3" maps to
        // "credential.17". A key missing from the map gets no cloud row.
        std::map<std::string, std::string> localKeys; // The other's local key → the new one.
        std::map<int64_t, int64_t> credentials;
        for (const int64_t from : ids(db, "SELECT id FROM merged.credentials ORDER BY id")) {
            db.prepare("INSERT INTO credentials (name, kind, username, place, created_at) SELECT "
                       "name, kind, username, place, created_at FROM merged.credentials WHERE id "
                       "= ?1")
                .bind(1, from)
                .run();
            // Read before any other INSERT on this connection can change it; the secrets and the
            // maps below depend on it.
            const int64_t to = db.lastInsertId();
            for (const char* column : kCredentialSecrets)
                reseal(db, vault, key, "credentials", column, from, to);
            credentials[from] = to;
            localKeys["credential." + std::to_string(from)] = "credential." + std::to_string(to);
        }

        std::map<int64_t, int64_t> servers;
        // The copied servers go after the present ones in their old order. With positions 0 to 4
        // here the base is 5, so a copied position 2 becomes 7. With no servers MAX is NULL, and
        // COALESCE makes the base -1 + 1 = 0.
        auto top = db.prepare("SELECT COALESCE(MAX(position), -1) + 1 FROM servers");
        top.step();
        const int64_t base = top.integer(0);
        for (const int64_t from : ids(db, "SELECT id FROM merged.servers ORDER BY position, id")) {
            db.prepare(std::string("INSERT INTO servers (position, ") + kServerColumns
                  + ") SELECT ?2 + position, " + kServerColumns
                  + " FROM merged.servers WHERE id = ?1")
                .bind(1, from)
                .bind(2, base)
                .run();
            const int64_t to = db.lastInsertId();
            for (const char* column : kServerSecrets)
                reseal(db, vault, key, "servers", column, from, to);
            servers[from] = to;
            localKeys["server." + std::to_string(from)] = "server." + std::to_string(to);
        }
        // The links, once every server and credential has its id here.
        auto links = db.prepare("SELECT id, jump_id, credential_id FROM merged.servers");
        while (links.step()) {
            const auto mapped = [](const std::map<int64_t, int64_t>& table,
                                    std::optional<int64_t> id) -> std::optional<int64_t> {
                if (!id)
                    return std::nullopt;
                // A link to a row that was not copied becomes NULL; the old number might belong to
                // an unrelated row here.
                const auto it = table.find(*id);
                return it == table.end() ? std::nullopt : std::optional(it->second);
            };
            db.prepare("UPDATE servers SET jump_id = ?1, credential_id = ?2 WHERE id = ?3")
                .bind(1, mapped(servers, links.optionalInteger(1)))
                .bind(2, mapped(credentials, links.optionalInteger(2)))
                .bind(3, servers.at(links.integer(0)))
                .run();
        }

        // Notes, scripts, station entries and folders; forwarding rules under their server's
        // new id. An entry the open profile has under the same key stays.
        {
            // Has to run before the INSERT below: afterwards the copied keys would be in
            // main.settings too, and NOT IN would find none. An entry that the open profile
            // already has gets no mapping, so the other profile's cloud id is not attached to it.
            auto s = db.prepare(std::string("SELECT key FROM merged.settings WHERE ")
                + kCopiedSettings + " AND key NOT IN (SELECT key FROM main.settings)");
            while (s.step())
                localKeys[s.text(0)] = s.text(0);
        }
        db.exec((std::string("INSERT OR IGNORE INTO main.settings (key, value) SELECT key, value "
                             "FROM merged.settings WHERE ")
            + kCopiedSettings)
                    .c_str());
        {
            auto s
                = db.prepare("SELECT key, value FROM merged.settings WHERE key GLOB 'forwards.*'");
            while (s.step()) {
                const std::string from = s.text(0);
                int64_t server = 0;
                // stoll throws when no number follows the prefix or it does not fit; such a key is
                // passed over and the merge goes on.
                try {
                    server = std::stoll(from.substr(std::string_view("forwards.").size()));
                } catch (const std::exception&) {
                    continue;
                }
                // Rules whose server is not among the copied ones are dropped. With server 3 now
                // 8, "forwards.3" is stored as "forwards.8".
                const auto it = servers.find(server);
                if (it == servers.end())
                    continue;
                const std::string to = "forwards." + std::to_string(it->second);
                db.prepare("INSERT OR IGNORE INTO main.settings (key, value) VALUES (?1, ?2)")
                    .bind(1, to)
                    .bind(2, s.text(1))
                    .run();
                localKeys[from] = to;
            }
        }
        // The station files whose content went with an account stay marked so.
        std::set<std::string> gone = AccountSession::goneFiles(db);
        {
            auto s = db.prepare("SELECT value FROM merged.settings WHERE key = ?1");
            s.bind(1, std::string(AccountSession::kGoneFilesSetting));
            if (s.step()) {
                // The false argument turns parse exceptions off: broken text gives a discarded
                // value, which is not an array, so it adds no ids.
                const auto list = nlohmann::json::parse(s.text(0), nullptr, false);
                if (list.is_array())
                    for (const auto& id : list)
                        if (id.is_string())
                            gone.insert(id.get<std::string>());
            }
        }
        // The upsert replaces the whole stored list. No id of the open profile is lost by that,
        // because gone started with its own ids; when both lists are empty no row is written.
        if (!gone.empty())
            db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO "
                       "UPDATE SET value = excluded.value")
                .bind(1, std::string(AccountSession::kGoneFilesSetting))
                .bind(2, nlohmann::json(gone).dump())
                .run();

        // Each item keeps its cloud id, so it is one item with the copies other computers
        // kept when all are brought into an account again; none of them is in a cloud now.
        {
            auto s
                = db.prepare("SELECT local_key, item_id, kind, changed_at FROM merged.cloud_items");
            while (s.step()) {
                const auto it = localKeys.find(s.text(0));
                if (it == localKeys.end())
                    continue;
                // Of the sync state only changed_at is carried over: version and seq start at 0
                // and changed at 1, whatever the other profile had. A row that conflicts with one
                // already here is ignored.
                db.prepare("INSERT OR IGNORE INTO cloud_items (local_key, item_id, kind, "
                           "version, seq, changed, changed_at) VALUES (?1, ?2, ?3, 0, 0, 1, ?4)")
                    .bind(1, it->second)
                    .bind(2, s.text(1))
                    .bind(3, s.text(2))
                    .bind(4, s.integer(3))
                    .run();
            }
        }

        // Where a row breaks a unique constraint of the table, the open profile's own row stays.
        db.exec("INSERT OR IGNORE INTO main.known_hosts (host, port, algorithm, key_text, "
                "fingerprint, added_at) SELECT host, port, algorithm, key_text, fingerprint, "
                "added_at FROM merged.known_hosts");

        for (const int64_t from : ids(db, "SELECT id FROM merged.ai_conversations ORDER BY id")) {
            auto s = db.prepare("SELECT server_id FROM merged.ai_conversations WHERE id = ?1");
            s.bind(1, from);
            s.step();
            // A conversation whose server was not copied gets server_id 0, not its old number,
            // which may be another server's id here.
            const auto server = servers.find(s.integer(0));
            db.prepare("INSERT INTO ai_conversations (server_id, title, model, scope, created_ms, "
                       "updated_ms) SELECT ?2, title, model, scope, created_ms, updated_ms FROM "
                       "merged.ai_conversations WHERE id = ?1")
                .bind(1, from)
                .bind(2, server == servers.end() ? int64_t {0} : server->second)
                .run();
            const int64_t to = db.lastInsertId();
            // Items and messages change only their conversation_id; seq is copied unchanged, so
            // their order within the conversation holds.
            db.prepare("INSERT INTO ai_items (conversation_id, seq, kind, text, command_id, "
                       "server_label, local, reason, needs_approval, state, output, stderr, "
                       "exit_code, truncated, timed_out, error, millis) SELECT ?2, seq, kind, "
                       "text, command_id, server_label, local, reason, needs_approval, state, "
                       "output, stderr, exit_code, truncated, timed_out, error, millis FROM "
                       "merged.ai_items WHERE conversation_id = ?1")
                .bind(1, from)
                .bind(2, to)
                .run();
            db.prepare("INSERT INTO ai_messages (conversation_id, seq, message) SELECT ?2, seq, "
                       "message FROM merged.ai_messages WHERE conversation_id = ?1")
                .bind(1, from)
                .bind(2, to)
                .run();
        }
        // An exception in any step above leaves before this line, so rows are never committed with
        // half of their links or keys translated.
        t.commit();
    });
}

} // namespace tarnwick::core
