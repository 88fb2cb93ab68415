#include "account/account_session.h"

#include "account/account_id.h"
#include "account/service_client.h"
#include "app/core_language.h"
#include "bridge/core_error.h"
#include "cloud/file_station.h"
#include "store/epoch_clock.h"
#include "store/profile_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

namespace tarnwick::core {

namespace {

std::mutex g_pendingMutex;
std::optional<PendingLogin> g_pending; // Guarded by g_pendingMutex.

// A sign-in taken over by a profile whose vault is locked: its token waits here, unsealed, for
// the vault to be reset. It belongs to that one store: a profile opened anew (even at the same
// path) does not see it.
struct HeldLogin {
    std::weak_ptr<ProfileStore> store;
    PendingLogin login;
};
std::mutex g_heldMutex;
std::optional<HeldLogin> g_held; // Guarded by g_heldMutex; never locked inside it.

std::optional<PendingLogin> heldFor(const std::shared_ptr<ProfileStore>& store)
{
    std::shared_ptr<ProfileStore> owner; // Let go of after the lock.
    std::lock_guard lock(g_heldMutex);
    if (!g_held)
        return std::nullopt;
    owner = g_held->store.lock();
    if (!owner) {
        g_held.reset(); // Its profile was closed: the sign-in went with it.
        return std::nullopt;
    }
    if (owner != store)
        return std::nullopt;
    return g_held->login;
}

void forgetHeld(const std::shared_ptr<ProfileStore>& store, const std::string* deviceId = nullptr)
{
    std::lock_guard lock(g_heldMutex);
    if (g_held && g_held->store.lock() == store
        && (!deviceId || g_held->login.deviceId == *deviceId))
        g_held.reset();
}

std::shared_ptr<ProfileStore> openStore()
{
    try {
        return ProfileStore::current();
    } catch (const CoreError&) {
        return nullptr;
    }
}

// A sign-in makes the profile an account's again, whatever account it held before.
void clearDeletedNote(Database& db)
{
    db.prepare("DELETE FROM settings WHERE key IN (?1, ?2)")
        .bind(1, std::string(AccountSession::kDeletedSetting))
        .bind(2, std::string(AccountSession::kDeletedEmailSetting))
        .run();
}

// "tws_" and 43 base64url characters: the only token form a login session has. The token goes
// into a header, so nothing else (a line break least of all) is ever taken.
bool isSessionToken(const std::string& token)
{
    if (token.size() != 4 + 43 || token.rfind("tws_", 0) != 0)
        return false;
    for (size_t i = 4; i < token.size(); ++i) {
        const char c = token[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                || c == '_'))
            return false;
    }
    return true;
}

std::string text(const nlohmann::json& answer, const char* name)
{
    const auto it = answer.find(name);
    if (it == answer.end() || !it->is_string())
        throw CoreError(unreadableAnswer());
    return it->get<std::string>();
}

bool flag(const nlohmann::json& answer, const char* name)
{
    const auto it = answer.find(name);
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

PendingLogin PendingLogin::fromAnswer(const nlohmann::json& answer, const std::string& origin)
{
    if (!answer.is_object())
        throw CoreError(unreadableAnswer());
    PendingLogin login;
    login.accountId = text(answer, "account_id");
    if (!isAccountId(login.accountId))
        throw CoreError(CoreLanguage::pick("在线服务返回的账号编号无效,已拒绝这次登录。",
            "The online service sent an account id that is not valid; the sign-in was "
            "refused."));
    login.email = text(answer, "email");
    login.token = text(answer, "token");
    if (!isSessionToken(login.token))
        throw CoreError(unreadableAnswer());
    login.expiresAt = answer.contains("expires_at") && answer["expires_at"].is_string()
        ? answer["expires_at"].get<std::string>()
        : std::string();
    login.deviceId = text(answer, "device_id");
    login.origin = origin;
    login.newAccount = flag(answer, "new_account");
    login.vaultExists = flag(answer, "vault_exists");
    return login;
}

void AccountSession::setPending(PendingLogin login)
{
    std::lock_guard lock(g_pendingMutex);
    g_pending = std::move(login);
}

std::optional<PendingLogin> AccountSession::pending()
{
    std::lock_guard lock(g_pendingMutex);
    return g_pending;
}

bool AccountSession::clearPending(const std::string& token)
{
    std::lock_guard lock(g_pendingMutex);
    if (!g_pending || g_pending->token != token)
        return false;
    g_pending.reset();
    return true;
}

std::optional<PendingLogin> AccountSession::takePending()
{
    std::lock_guard lock(g_pendingMutex);
    auto taken = std::move(g_pending);
    g_pending.reset();
    return taken;
}

void AccountSession::store(const PendingLogin& login)
{
    const auto profile = ProfileStore::current();
    {
        auto a = profile->access();
        if (a.vault.isUnlocked()) {
            storeIn(a.db, a.vault, login);
            forgetHeld(profile);
            return;
        }
        // The sign-in stored before, and the sync data key, are sealed under the key the
        // keychain no longer has: the new sign-in replaces them.
        Transaction t(a.db);
        a.db.exec("DELETE FROM account_session WHERE id = 1");
        a.db.exec("UPDATE sync_state SET data_key = NULL, key_epoch = 0");
        clearDeletedNote(a.db);
        t.commit();
    }
    std::lock_guard lock(g_heldMutex);
    g_held = HeldLogin {profile, login};
}

void AccountSession::storeIn(Database& db, const Vault& vault, const PendingLogin& login)
{
    const Blob sealed = vault.seal(login.token);
    Transaction t(db);
    auto s = db.prepare("INSERT INTO account_session(id, account_id, email, device_id, origin, "
                        "expires_at, token, signed_in_at) VALUES(1, ?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                        "ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, "
                        "email = excluded.email, device_id = excluded.device_id, "
                        "origin = excluded.origin, expires_at = excluded.expires_at, "
                        "token = excluded.token, signed_in_at = excluded.signed_in_at");
    s.bind(1, login.accountId)
        .bind(2, login.email)
        .bind(3, login.deviceId)
        .bind(4, login.origin)
        .bind(5, login.expiresAt)
        .bind(6, sealed)
        .bind(7, epochMs())
        .run();
    clearDeletedNote(db);
    t.commit();
    std::lock_guard lock(g_heldMutex);
    if (g_held && g_held->login.token == login.token)
        g_held.reset();
}

std::optional<PendingLogin> AccountSession::held()
{
    const auto profile = openStore();
    return profile ? heldFor(profile) : std::nullopt;
}

std::optional<StoredSession> AccountSession::load(bool withToken)
{
    const auto profile = ProfileStore::current();
    if (const auto login = heldFor(profile))
        return StoredSession {login->accountId, login->email, login->deviceId, login->origin,
            login->expiresAt, withToken ? login->token : std::string()};
    auto a = profile->access();
    auto s = a.db.prepare("SELECT account_id, email, device_id, origin, expires_at, token "
                          "FROM account_session WHERE id = 1");
    if (!s.step())
        return std::nullopt;
    StoredSession session {s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), {}};
    if (withToken)
        session.token = a.vault.unseal(s.blob(5));
    return session;
}

void AccountSession::drop(const std::string& deviceId)
{
    const auto profile = ProfileStore::current();
    const auto held = heldFor(profile);
    const bool wasHeld = held && held->deviceId == deviceId;
    forgetHeld(profile, &deviceId);
    auto a = profile->access();
    auto s = a.db.prepare("DELETE FROM account_session WHERE id = 1 AND device_id = ?1");
    s.bind(1, deviceId).run();
    // The sync data key goes with the sign-in: the next one unlocks again.
    if (a.db.changes() > 0 || wasHeld)
        a.db.exec("UPDATE sync_state SET data_key = NULL, key_epoch = 0");
}

void AccountSession::dropDeleted(const std::string& deviceId)
{
    // The station files whose content is not on this device were only in the deleted account's
    // cloud: no download brings them back.
    std::set<std::string> present;
    bool stationOpen = false;
    try {
        const auto ids = FileStation::current()->present();
        present.insert(ids.begin(), ids.end());
        stationOpen = true;
    } catch (const CoreError&) {
        // No station open: nothing is known to be lost.
    }
    const auto profile = ProfileStore::current();
    const auto held = heldFor(profile);
    forgetHeld(profile, &deviceId);
    ProfileStore::use([&](Database& db) {
        Transaction t(db);
        std::string accountId;
        std::string email;
        if (held && held->deviceId == deviceId) {
            accountId = held->accountId;
            email = held->email;
        } else {
            auto s = db.prepare(
                "SELECT account_id, email FROM account_session WHERE id = 1 AND device_id = ?1");
            s.bind(1, deviceId);
            if (!s.step())
                return;
            accountId = s.text(0);
            email = s.text(1);
        }
        db.exec("DELETE FROM account_session WHERE id = 1");
        // Nothing of the profile is in any cloud now: every item counts as never synced. The
        // cloud ids stay with the items, so that two computers that bring what they kept into
        // one account again send each server under the id both know it by, and it is listed
        // once; a record of an item deleted here goes with its next pass, as one never sent.
        db.exec("UPDATE cloud_items SET version = 0, seq = 0, changed = 1, lost_secrets = NULL, "
                "base = NULL");
        db.exec("DELETE FROM sync_versions");
        db.exec("DELETE FROM sync_held");
        db.exec("UPDATE sync_state SET vault_exists = 0, service_epoch = 0, data_key = NULL, "
                "key_epoch = 0, since = 0, scope_off = 0, scope_rev = -1, keep_local = 0 "
                "WHERE id = 1");
        db.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE "
                   "SET value = excluded.value")
            .bind(1, std::string(kDeletedSetting))
            .bind(2, accountId)
            .run();
        db.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE "
                   "SET value = excluded.value")
            .bind(1, std::string(kDeletedEmailSetting))
            .bind(2, email)
            .run();
        if (stationOpen)
            noteGoneFiles(db, present);
        t.commit();
    });
}

void AccountSession::noteGoneFiles(Database& db, const std::set<std::string>& present)
{
    std::set<std::string> gone = goneFiles(db);
    auto s = db.prepare("SELECT key FROM settings WHERE key GLOB 'files.item.*'");
    while (s.step()) {
        std::string id = s.text(0).substr(std::string_view("files.item.").size());
        if (!present.count(id))
            gone.insert(std::move(id));
    }
    if (gone.empty())
        return;
    db.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE "
               "SET value = excluded.value")
        .bind(1, std::string(kGoneFilesSetting))
        .bind(2, nlohmann::json(gone).dump())
        .run();
}

std::set<std::string> AccountSession::goneFiles(Database& db)
{
    auto s = db.prepare("SELECT value FROM settings WHERE key = ?1");
    s.bind(1, std::string(kGoneFilesSetting));
    std::set<std::string> gone;
    if (!s.step())
        return gone;
    const auto list = nlohmann::json::parse(s.text(0), nullptr, false);
    if (!list.is_array())
        return gone;
    for (const auto& id : list)
        if (id.is_string())
            gone.insert(id.get<std::string>());
    return gone;
}

void AccountSession::ended(const ServiceError& error, const std::string& deviceId)
{
    if (error.accountGone())
        dropDeleted(deviceId);
    else if (error.endsSession())
        drop(deviceId);
}

} // namespace tarnwick::core
