#include "store/profile_store.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/profile_server_directory.h"

namespace tarnwick::core {

namespace {

std::mutex g_currentMutex;
std::shared_ptr<ProfileStore> g_current;

// Schema steps; step N brings a database from version N to N + 1. Never edit a shipped step.
constexpr const char* kMigrations[] = {
    R"sql(
    CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB);
    CREATE TABLE credentials (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        kind INTEGER NOT NULL,
        username TEXT NOT NULL DEFAULT '',
        place INTEGER NOT NULL DEFAULT 0,
        created_at INTEGER NOT NULL,
        password BLOB,
        private_key BLOB,
        passphrase BLOB
    );
    CREATE TABLE servers (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        position INTEGER NOT NULL,
        name TEXT NOT NULL,
        grp TEXT NOT NULL DEFAULT '',
        host TEXT NOT NULL,
        port INTEGER NOT NULL,
        username TEXT NOT NULL DEFAULT '',
        auth INTEGER NOT NULL,
        key_name TEXT,
        key_source INTEGER,
        key_added_at INTEGER,
        rdp_domain TEXT,
        rdp_width INTEGER,
        rdp_height INTEGER,
        rdp_hidpi INTEGER,
        rdp_clipboard INTEGER,
        rdp_audio INTEGER,
        password BLOB,
        private_key BLOB,
        passphrase BLOB,
        jump_id INTEGER REFERENCES servers(id) ON DELETE SET NULL,
        credential_id INTEGER REFERENCES credentials(id) ON DELETE SET NULL,
        proxy_kind INTEGER,
        proxy_host TEXT,
        proxy_port INTEGER,
        proxy_username TEXT,
        proxy_password BLOB
    );
    CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE known_hosts (
        host TEXT NOT NULL,
        port INTEGER NOT NULL,
        algorithm TEXT NOT NULL,
        key_text TEXT NOT NULL,
        fingerprint TEXT NOT NULL,
        added_at INTEGER NOT NULL,
        PRIMARY KEY (host, port)
    );
    CREATE TABLE activity (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        server_id INTEGER NOT NULL DEFAULT 0,
        started_at INTEGER NOT NULL,
        type INTEGER NOT NULL,
        text TEXT NOT NULL DEFAULT '',
        decision INTEGER,
        status INTEGER NOT NULL,
        exit_code INTEGER,
        output TEXT,
        output_truncated INTEGER NOT NULL DEFAULT 0,
        redactions INTEGER NOT NULL DEFAULT 0,
        duration_ms INTEGER,
        error TEXT,
        bytes INTEGER,
        replaced_file INTEGER NOT NULL DEFAULT 0,
        detail TEXT NOT NULL DEFAULT '',
        source TEXT,
        token_id INTEGER,
        conversation_id INTEGER
    );
    CREATE INDEX activity_server ON activity(server_id, id);
    CREATE INDEX activity_started ON activity(started_at);
    )sql",
    // The account this profile is signed in to (at most one row): its login session's token is
    // sealed with the profile's vault; `origin` is the service address that issued it, the
    // only one it is ever sent to. `cloud_items` records, per local item, what the cloud holds
    // of it: "server.<id>" and "credential.<id>" by local id, every other item by its settings
    // key; `changed` marks a local change the cloud has not taken yet. An item without a row,
    // or with `changed` set, is not in the cloud.
    R"sql(
    CREATE TABLE account_session (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        account_id TEXT NOT NULL,
        email TEXT NOT NULL,
        device_id TEXT NOT NULL,
        origin TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        token BLOB NOT NULL,
        signed_in_at INTEGER NOT NULL
    );
    CREATE TABLE cloud_items (
        local_key TEXT PRIMARY KEY,
        item_id TEXT NOT NULL UNIQUE,
        kind TEXT NOT NULL,
        version INTEGER NOT NULL,
        seq INTEGER NOT NULL DEFAULT 0,
        changed INTEGER NOT NULL DEFAULT 0
    );
    )sql",
    // What the sync engine keeps. `sync_state` (one row): the vault as the service last
    // reported it (whether one exists, its epoch), the data key sealed with the profile's vault
    // and its epoch, the change sequence pulled up to, the scope last read (a bit per category
    // that is off) and its revision, `keep_local` while a category turned on again is pulled from
    // the start (a tombstone then makes this device's copy go up again), and `stamp`, bumped by
    // every write to synced data (the triggers below). `sync_versions` keeps the highest version
    // applied of every cloud item, so an older one replayed is ignored. `sync_held` lists the items
    // the service would not take. A write to a server, a credential or a synced settings entry
    // marks its cloud record changed, with the time of the change.
    R"sql(
    CREATE TABLE sync_state (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        vault_exists INTEGER NOT NULL DEFAULT 0,
        service_epoch INTEGER NOT NULL DEFAULT 0,
        data_key BLOB,
        key_epoch INTEGER NOT NULL DEFAULT 0,
        since INTEGER NOT NULL DEFAULT 0,
        scope_off INTEGER NOT NULL DEFAULT 0,
        scope_rev INTEGER NOT NULL DEFAULT -1,
        stamp INTEGER NOT NULL DEFAULT 0,
        keep_local INTEGER NOT NULL DEFAULT 0
    );
    INSERT INTO sync_state(id) VALUES (1);
    CREATE TABLE sync_versions (item_id TEXT PRIMARY KEY, version INTEGER NOT NULL);
    CREATE TABLE sync_held (
        local_key TEXT PRIMARY KEY,
        reason INTEGER NOT NULL,
        flag INTEGER NOT NULL,
        limit_value INTEGER NOT NULL
    );
    ALTER TABLE cloud_items ADD COLUMN changed_at INTEGER NOT NULL DEFAULT 0;
    CREATE TRIGGER servers_sync_insert AFTER INSERT ON servers BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = 'server.' || NEW.id;
    END;
    CREATE TRIGGER servers_sync_update AFTER UPDATE ON servers BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = 'server.' || NEW.id;
    END;
    CREATE TRIGGER servers_sync_delete AFTER DELETE ON servers BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = 'server.' || OLD.id;
    END;
    CREATE TRIGGER credentials_sync_insert AFTER INSERT ON credentials BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = 'credential.' || NEW.id;
    END;
    CREATE TRIGGER credentials_sync_update AFTER UPDATE ON credentials BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = 'credential.' || NEW.id;
    END;
    CREATE TRIGGER credentials_sync_delete AFTER DELETE ON credentials BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = 'credential.' || OLD.id;
    END;
    CREATE TRIGGER settings_sync_insert AFTER INSERT ON settings
        WHEN (NEW.key GLOB 'forwards.*' OR NEW.key GLOB 'notes.item.*' OR NEW.key GLOB 'snippets.item.*' OR NEW.key GLOB 'files.item.*' OR NEW.key GLOB 'folders.*' OR NEW.key GLOB 'appearance.*' OR NEW.key GLOB 'theme.user.*' OR NEW.key IN ('terminal.fontFamily', 'terminal.fontSize', 'terminal.cursorShape', 'terminal.cursorBlink'))
    BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = NEW.key;
    END;
    CREATE TRIGGER settings_sync_update AFTER UPDATE ON settings
        WHEN (NEW.key GLOB 'forwards.*' OR NEW.key GLOB 'notes.item.*' OR NEW.key GLOB 'snippets.item.*' OR NEW.key GLOB 'files.item.*' OR NEW.key GLOB 'folders.*' OR NEW.key GLOB 'appearance.*' OR NEW.key GLOB 'theme.user.*' OR NEW.key IN ('terminal.fontFamily', 'terminal.fontSize', 'terminal.cursorShape', 'terminal.cursorBlink'))
    BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = NEW.key;
    END;
    CREATE TRIGGER settings_sync_delete AFTER DELETE ON settings
        WHEN (OLD.key GLOB 'forwards.*' OR OLD.key GLOB 'notes.item.*' OR OLD.key GLOB 'snippets.item.*' OR OLD.key GLOB 'files.item.*' OR OLD.key GLOB 'folders.*' OR OLD.key GLOB 'appearance.*' OR OLD.key GLOB 'theme.user.*' OR OLD.key IN ('terminal.fontFamily', 'terminal.fontSize', 'terminal.cursorShape', 'terminal.cursorBlink'))
    BEGIN
        UPDATE sync_state SET stamp = stamp + 1;
        UPDATE cloud_items SET changed = 1, changed_at = CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)
            WHERE local_key = OLD.key;
    END;
    )sql",
    // The assistant: its settings (one row; the API key and the proxy password sealed with the
    // profile's vault, the key beside the origin it was given for and is only ever sent to),
    // its conversations, each conversation's entries as the app shows them (`ai_items`) and
    // its messages as the model reads them (`ai_messages`, one chat-completions message as
    // JSON each). The settings table was made on first use before, hence IF NOT EXISTS; a key
    // stored then counts as given for the address saved with it.
    R"sql(
    CREATE TABLE IF NOT EXISTS ai_settings (
        id INTEGER PRIMARY KEY CHECK (id = 1),
        base_url TEXT NOT NULL, model TEXT NOT NULL, api_key BLOB,
        proxy_kind INTEGER, proxy_host TEXT, proxy_port INTEGER, proxy_user TEXT,
        proxy_password BLOB, exec_mode INTEGER NOT NULL, allowlist TEXT NOT NULL,
        builtin INTEGER NOT NULL, builtin_model TEXT NOT NULL,
        max_tokens INTEGER NOT NULL
    );
    ALTER TABLE ai_settings ADD COLUMN api_key_origin TEXT;
    CREATE TABLE ai_conversations (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        server_id INTEGER NOT NULL DEFAULT 0,
        title TEXT NOT NULL DEFAULT '',
        model TEXT NOT NULL DEFAULT '',
        scope TEXT NOT NULL DEFAULT '',
        created_ms INTEGER NOT NULL,
        updated_ms INTEGER NOT NULL
    );
    CREATE INDEX ai_conversations_updated ON ai_conversations(updated_ms, id);
    CREATE TABLE ai_items (
        conversation_id INTEGER NOT NULL REFERENCES ai_conversations(id) ON DELETE CASCADE,
        seq INTEGER NOT NULL,
        kind INTEGER NOT NULL,
        text TEXT NOT NULL DEFAULT '',
        command_id TEXT NOT NULL DEFAULT '',
        server_label TEXT NOT NULL DEFAULT '',
        local INTEGER NOT NULL DEFAULT 0,
        reason TEXT NOT NULL DEFAULT '',
        needs_approval INTEGER NOT NULL DEFAULT 0,
        state INTEGER NOT NULL DEFAULT 0,
        output TEXT NOT NULL DEFAULT '',
        stderr TEXT NOT NULL DEFAULT '',
        exit_code INTEGER,
        truncated INTEGER NOT NULL DEFAULT 0,
        timed_out INTEGER NOT NULL DEFAULT 0,
        error TEXT,
        millis INTEGER,
        PRIMARY KEY (conversation_id, seq)
    );
    CREATE TABLE ai_messages (
        conversation_id INTEGER NOT NULL REFERENCES ai_conversations(id) ON DELETE CASCADE,
        seq INTEGER NOT NULL,
        message TEXT NOT NULL,
        PRIMARY KEY (conversation_id, seq)
    );
    )sql",
    // Access tokens of the local MCP service: each secret only as a keyed BLAKE2b hash (the
    // key is a random value in `meta`, "mcp.hash_key") for checking requests, and sealed with
    // the profile's vault for showing it again. Groups and server ids are JSON arrays.
    R"sql(
    CREATE TABLE mcp_tokens (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        all_servers INTEGER NOT NULL,
        groups TEXT NOT NULL,
        server_ids TEXT NOT NULL,
        mode INTEGER NOT NULL,
        review_task TEXT NOT NULL,
        expires_at INTEGER,
        lan INTEGER NOT NULL,
        trust_new_hosts INTEGER NOT NULL,
        enabled INTEGER NOT NULL DEFAULT 1,
        created_at INTEGER NOT NULL,
        last_used_at INTEGER,
        secret_hash BLOB NOT NULL UNIQUE,
        secret_sealed BLOB NOT NULL
    );
    )sql",
    // `lost_secrets`: the secret columns of a server or credential ("password", "private_key",
    // "passphrase", "proxy_password", comma-separated) that a reset of the profile's vault erased
    // here while the cloud still holds them; NULL when none waits. The record stays off the
    // cloud until a pull has given them back, since it would carry blanks over the cloud's.
    R"sql(
    ALTER TABLE cloud_items ADD COLUMN lost_secrets TEXT;
    )sql",
    // `base`: the item's body as it travels (JSON), as this device and the cloud last agreed on
    // it (the version last pulled or pushed), which a change made both here and elsewhere is
    // merged against; sealed with the profile's vault for servers and credentials, whose bodies
    // hold their secrets. NULL before the first agreement, and for notes.
    R"sql(
    ALTER TABLE cloud_items ADD COLUMN base BLOB;
    )sql",
};

} // namespace

ProfileStore::ProfileStore(const std::string& path)
    : m_db(std::make_unique<Database>(path))
{
    migrate();
    // Whatever was running when the program last quit can no longer finish.
    auto s = m_db->prepare("UPDATE activity SET status = ?1 WHERE status = ?2");
    s.bind(1, static_cast<int64_t>(protocol::ActivityStatus::interrupted))
        .bind(2, static_cast<int64_t>(protocol::ActivityStatus::running))
        .run();
}

void ProfileStore::migrate()
{
    auto s = m_db->prepare("PRAGMA user_version");
    s.step();
    const int64_t version = s.integer(0);
    constexpr int64_t latest = static_cast<int64_t>(std::size(kMigrations));
    static_assert(latest == kSchemaVersion);
    if (version > latest)
        throw CoreError(CoreLanguage::pick("该资料库由较新版本的 Tarnwick 创建,无法打开",
            "This profile's database was made by a newer "
            "Tarnwick and cannot be opened"));
    for (int64_t v = version; v < latest; ++v) {
        Transaction t(*m_db);
        m_db->exec(kMigrations[v]);
        // The version is a constant of this program, not outside input.
        m_db->exec(("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
        t.commit();
    }
}

std::shared_ptr<ProfileStore> ProfileStore::current()
{
    std::lock_guard lock(g_currentMutex);
    if (!g_current)
        throw CoreError(CoreLanguage::pick("尚未打开资料库", "No profile is open"));
    return g_current;
}

void ProfileStore::setCurrent(std::shared_ptr<ProfileStore> store)
{
    {
        std::lock_guard lock(g_currentMutex);
        g_current = store;
    }
    ServerDirectory::setCurrent(store ? std::make_shared<ProfileServerDirectory>(store) : nullptr);
}

} // namespace tarnwick::core
