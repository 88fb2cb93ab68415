/*
 * Keeps accounts, devices, login sessions and mailed codes in the database and applies the rules
 * on their lifetimes. Sign-in runs `sendCode`, `checkCode`, `ensureAccount` and `signIn`; later
 * requests pass through `authenticate`, whose `Session` the other methods take as proof of who is
 * calling. Related writes share one transaction. Inside it, refusals are noted in a local variable
 * and thrown once it has ended, so that a counted wrong try is not tied to an exception. Rate
 * limits live apart from the tables, in the context's `limits`.
 */
#include "accounts.h"

#include "http_json.h"
#include "mail_message.h"
#include "mail_queue.h"
#include "secrets.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tarnwick::service {

namespace {

// Durations are whole seconds, the unit of the `now()` values they are added to.
constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

constexpr int64_t kCodeLifetime = 10 * kMinute;
// Wrong tries one mailed code survives; the count is kept in its row, so a new code starts again
// at 0.
constexpr int kCodeTries = 5;
// Wrong codes an hour from one client address before it is shut out of code checks: a few
// mistyping users behind one address pass, guessing across many e-mail addresses does not.
constexpr int kFailuresPerClient = 20;
constexpr int64_t kSessionIdle = 90 * kDay; // Expiry slides to this after each use…
constexpr int64_t kSessionCap = 365 * kDay; // …but never past this after sign-in.
// Fewer seconds left than this and `refresh` issues a new token.
constexpr int64_t kRefreshBelow = 30 * kDay;
// How long a replaced token may still work if its successor is never used, for instance because
// the answer carrying it was lost.
constexpr int64_t kReplacedGrace = 7 * kDay;

// Tables holding an account's rows, erased with it. Later tables of the account add themselves.
const char* const kAccountTables[]
    = {"sessions", "devices", "browser_identities", "vaults", "plan_limits", "cloud_space",
        "cloud_files", "agents", "agent_traffic", "agent_minutes", "agent_rules", "agent_alerts",
        "agent_events", "items", "item_seqs", "scopes", "ai_usage", "rekey_parts"};

// Accepts a text without ASCII control bytes (0x00 to 0x1f and 0x7f); an empty one passes. Bytes
// from 0x80 up pass unexamined, so whether they form valid UTF-8 is not judged here. The parameter
// must be unsigned: as signed chars those bytes would be negative and count as below 0x20.
bool validUtf8Label(const std::string& text)
{
    return std::none_of(
        text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

} // namespace

// Only a reference is kept, so the context must outlive this object.
Accounts::Accounts(ServiceContext& context)
    : m_context(context)
{
}

// Can run at every start, since each statement skips what exists. For the same reason a column
// added to one of these texts does not reach a table that is already there.
void Accounts::createSchema()
{
    auto& db = *m_context.db;
    db.execute("CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL "
               "UNIQUE, created_at BIGINT NOT NULL, plan_id TEXT NOT NULL, scope_rev BIGINT NOT "
               "NULL)");
    db.execute("CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
               "name TEXT NOT NULL, custom_name TEXT NOT NULL, platform TEXT NOT NULL, app_version "
               "TEXT NOT NULL, created_at BIGINT NOT NULL, last_active BIGINT NOT NULL, revoked_at "
               "BIGINT)");
    // `expires_at` slides with use while `ends_at` is the limit it cannot pass. `revoked_at` is
    // null while the session is live, and `replaces` holds the token hash of the session a refresh
    // is about to retire.
    db.execute("CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, account_id TEXT "
               "NOT NULL, device_id TEXT NOT NULL, created_at BIGINT NOT NULL, expires_at BIGINT "
               "NOT NULL, ends_at BIGINT NOT NULL, revoked_at BIGINT, replaces TEXT)");
    // The primary key allows one code per address and purpose, so a new one has to displace the
    // old.
    db.execute("CREATE TABLE IF NOT EXISTS codes (email TEXT NOT NULL, purpose TEXT NOT NULL, "
               "code_hash TEXT NOT NULL, expires_at BIGINT NOT NULL, attempts BIGINT NOT NULL, "
               "PRIMARY KEY (email, purpose))");
    db.execute("CREATE TABLE IF NOT EXISTS vaults (account_id TEXT PRIMARY KEY, epoch BIGINT NOT "
               "NULL, envelope TEXT NOT NULL)");
    db.execute("CREATE TABLE IF NOT EXISTS browser_identities (subject TEXT PRIMARY KEY, "
               "account_id TEXT NOT NULL)");
    db.execute("CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions (account_id)");
    db.execute("CREATE INDEX IF NOT EXISTS devices_by_account ON devices (account_id)");
}

std::string Accounts::normalizeEmail(const std::string& email)
{
    // A control character anywhere (a line break among them) is refused, never trimmed away:
    // the address goes into mail headers and the SMTP envelope.
    for (size_t i = 0; i < email.size(); ++i) {
        const auto c = static_cast<unsigned char>(email[i]);
        // U+0080 to U+009F are control characters too, written in UTF-8 as 0xc2 followed by 0x80
        // to 0x9f. A no-break space (0xc2 0xa0) is not caught by this test.
        const bool c1
            = c == 0xc2 && i + 1 < email.size() && static_cast<unsigned char>(email[i + 1]) <= 0x9f;
        if (c < 0x20 || c == 0x7f || c1)
            throw ApiError("invalid_email");
    }
    std::string value = email;
    const auto notSpace = [](unsigned char c) { return c != ' '; };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
    // `base()` turns the reverse iterator into the position just after the last non-space. For a
    // text of spaces only, the line above has already emptied it and this erases nothing.
    value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
    std::transform(value.begin(), value.end(), value.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = value.find('@');
    const bool shaped = at != std::string::npos && at > 0
        && value.find('@', at + 1) == std::string::npos
        && value.find('.', at + 2) != std::string::npos && value.back() != '.'
        && value.size() <= 254 && at <= 64;
    // Inner spaces and the characters that delimit or quote addresses in mail headers are refused,
    // so quoted local parts and bracketed IP addresses are not accepted.
    const bool plain = std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return c > 0x20 && c != 0x7f && c != '<' && c != '>' && c != ',' && c != ';' && c != '"'
            && c != '\\' && c != '(' && c != ')' && c != '[' && c != ']';
    });
    if (!shaped || !plain || !isSafeMailAddress(value))
        throw ApiError("invalid_email");
    return value;
}

DeviceInfo Accounts::deviceOf(const nlohmann::json& body)
{
    const auto it = body.find("device");
    if (it == body.end() || !it->is_object())
        throw ApiError("invalid_request", "\"device\" must be an object.");
    DeviceInfo device {stringMember(*it, "name", 256), stringMember(*it, "platform", 128),
        stringMember(*it, "app_version", 128)};
    if (!validUtf8Label(device.name) || !validUtf8Label(device.platform)
        || !validUtf8Label(device.appVersion))
        throw ApiError("invalid_request", "The device's texts hold control characters.");
    return device;
}

// Purpose and address are hashed with the code, tying it to both. The line breaks keep the parts
// from running together: neither a normalised address nor a purpose contains one, and the code
// comes last.
std::string Accounts::codeHash(
    const std::string& email, const std::string& purpose, const std::string& code)
{
    return keyedHashHex(m_context.codeKey, purpose + '\n' + email + '\n' + code);
}

void Accounts::sendCode(const std::string& email, const std::string& purpose, const std::string& ip)
{
    const int64_t now = m_context.now();
    // Per address: one a minute for each purpose, 5 an hour and 20 a day in all; per client
    // address: 30 an hour. (A confirmation code right after signing in is fine.)
    int retryAfter = 0;
    if (!m_context.limits.takeAll(
            {{"mail-minute:" + purpose + ":" + email, 1, kMinute}, {"mail-hour:" + email, 5, kHour},
                {"mail-day:" + email, 20, kDay}, {"mail-ip:" + ip, 30, kHour}},
            now, &retryAfter)) {
        ApiError error("rate_limited");
        error.retryAfter = retryAfter;
        throw error;
    }

    const std::string code = randomCode();
    m_context.db->transaction([&] {
        // Clears the way for the insert, which would otherwise collide with the primary key, and
        // makes the earlier code worthless even if its mail arrives later.
        m_context.db->execute(
            "DELETE FROM codes WHERE email = ? AND purpose = ?", {email, purpose});
        m_context.db->execute("INSERT INTO codes (email, purpose, code_hash, expires_at, "
                              "attempts) VALUES (?, ?, ?, ?, 0)",
            {email, purpose, codeHash(email, purpose, code), now + kCodeLifetime});
        // Stored with the code; the mail worker sends it, however long the mail server takes.
        m_context.mail->sendCode(email, purpose, code, now + kCodeLifetime);
    });
}

void Accounts::checkCode(const std::string& email, const std::string& purpose,
    const std::string& code, const std::string& ip)
{
    const int64_t now = m_context.now();
    int retryAfter = 0;
    // 20 wrong codes an hour from one client address shut it out for 15 minutes. The e-mail
    // address is never locked: a stranger's tries would keep its owner out.
    if (!m_context.limits.allows("code-lock:" + ip, 1, 15 * kMinute, now, &retryAfter)) {
        ApiError error("rate_limited");
        error.retryAfter = retryAfter;
        throw error;
    }
    std::string failure;
    m_context.db->transaction([&] {
        const auto row = m_context.db->queryOne(
            "SELECT code_hash, expires_at, attempts FROM codes WHERE email = ? AND purpose = ?",
            {email, purpose});
        if (!row) {
            failure = "invalid_code";
            return;
        }
        // Tested before expiry and before the code itself, so after five wrong tries even the
        // right code is refused. The row stays, and keeps giving this answer until `sendCode`
        // replaces it.
        if (integer((*row)[2]) >= kCodeTries) {
            failure = "too_many_attempts";
            return;
        }
        // The last second is excluded: a code made at 1000 expires at 1600, is accepted at 1599
        // and refused at 1600.
        if (integer((*row)[1]) <= now) {
            m_context.db->execute(
                "DELETE FROM codes WHERE email = ? AND purpose = ?", {email, purpose});
            failure = "code_expired";
            return;
        }
        if (!sameSecret(text((*row)[0]), codeHash(email, purpose, code))) {
            // The fifth wrong try raises 4 to 5 and already answers too_many_attempts; the four
            // before it answer invalid_code.
            const int64_t attempts = integer((*row)[2]) + 1;
            m_context.db->execute("UPDATE codes SET attempts = ? WHERE email = ? AND purpose = ?",
                {attempts, email, purpose});
            failure = attempts >= kCodeTries ? "too_many_attempts" : "invalid_code";
            return;
        }
        // A code works once: a repeat finds no row and gets invalid_code.
        m_context.db->execute(
            "DELETE FROM codes WHERE email = ? AND purpose = ?", {email, purpose});
    });
    if (failure.empty())
        return;
    // An expired code is not held against the client address, but a try with no code on record is,
    // as is one against a code already out of tries.
    if (failure != "code_expired") {
        m_context.limits.add("code-failures:" + ip, now);
        if (!m_context.limits.allows(
                "code-failures:" + ip, kFailuresPerClient, kHour, now, nullptr)) {
            // Without this the old failures would still count when the 15 minutes are over, and
            // one more mistake would lock the address again.
            m_context.limits.clear("code-failures:" + ip);
            m_context.limits.add("code-lock:" + ip, now);
        }
    }
    throw ApiError(failure);
}

// Expects a normalised address, since the comparison is exact.
std::string Accounts::accountOfEmail(const std::string& email)
{
    const auto row = m_context.db->queryOne("SELECT id FROM accounts WHERE email = ?", {email});
    return row ? text((*row)[0]) : std::string();
}

// Throws when the account's row is gone, as it can be if the account was deleted after the session
// was read.
std::string Accounts::emailOf(const std::string& accountId)
{
    const auto row = m_context.db->queryOne("SELECT email FROM accounts WHERE id = ?", {accountId});
    if (!row)
        throw ApiError("unauthorized");
    return text((*row)[0]);
}

std::pair<std::string, bool> Accounts::ensureAccount(const std::string& email)
{
    std::pair<std::string, bool> result;
    // Lookup and insert share a transaction, so the answer about whether the account is new
    // matches what was written. `result.second` starts out false and is set only on the insert
    // path.
    m_context.db->transaction([&] {
        result.first = accountOfEmail(email);
        if (!result.first.empty())
            return;
        result.first = randomUuid();
        result.second = true;
        m_context.db->execute("INSERT INTO accounts (id, email, created_at, plan_id, scope_rev) "
                              "VALUES (?, ?, ?, 'free', 0)",
            {result.first, email, m_context.now()});
    });
    return result;
}

// Every sign-in adds a device row, even from a machine seen before. The token leaves only in this
// answer; the table gets its hash, so it cannot be read back later.
nlohmann::json Accounts::signIn(
    const std::string& accountId, const DeviceInfo& device, bool newAccount)
{
    const int64_t now = m_context.now();
    const std::string deviceId = randomUuid();
    const std::string token = randomToken("tws_");
    const int64_t expiresAt = now + kSessionIdle;
    m_context.db->transaction([&] {
        m_context.db->execute(
            "INSERT INTO devices (id, account_id, name, custom_name, platform, app_version, "
            "created_at, last_active) VALUES (?, ?, ?, '', ?, ?, ?, ?)",
            {deviceId, accountId, device.name, device.platform, device.appVersion, now, now});
        m_context.db->execute("INSERT INTO sessions (token_hash, account_id, device_id, "
                              "created_at, expires_at, ends_at) VALUES (?, ?, ?, ?, ?, ?)",
            {sha256Hex(token), accountId, deviceId, now, expiresAt, now + kSessionCap});
    });
    const bool vaultExists
        = m_context.db->queryOne("SELECT 1 FROM vaults WHERE account_id = ?", {accountId})
              .has_value();
    return {{"account_id", accountId}, {"email", emailOf(accountId)}, {"token", token},
        {"expires_at", isoTime(expiresAt)}, {"device_id", deviceId}, {"new_account", newAccount},
        {"vault_exists", vaultExists}};
}

Session Accounts::authenticate(const httplib::Request& request)
{
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // The `<=` also refuses a header with the prefix but no token. The prefix must match exactly,
    // case included.
    if (header.size() <= kBearer.size() || header.compare(0, kBearer.size(), kBearer) != 0)
        throw ApiError("unauthorized");
    const std::string token = header.substr(kBearer.size());
    const int64_t now = m_context.now();
    Session session {sha256Hex(token), {}, {}};
    std::string failure;
    m_context.db->transaction([&] {
        const auto row = m_context.db->queryOne(
            "SELECT account_id, device_id, ends_at, expires_at, revoked_at, replaces FROM "
            "sessions WHERE token_hash = ?",
            {session.tokenHash});
        if (!row) {
            failure = "unauthorized";
            return;
        }
        // Revocation is tested before expiry, so a session that is both reports session_revoked.
        if (!isNull((*row)[4])) {
            failure = "session_revoked";
            return;
        }
        if (integer((*row)[3]) <= now) {
            failure = "session_expired";
            return;
        }
        // With a sign-in on day 0, a use on day 10 moves the expiry from day 90 to day 100. In a
        // session kept in use, day 300 would give day 390, cut to the end on day 365. The inner
        // maximum keeps a use from ever shortening the expiry.
        session.accountId = text((*row)[0]);
        session.deviceId = text((*row)[1]);
        // Use slides the expiry forward, never past the session's end.
        const int64_t expiresAt
            = std::min(integer((*row)[2]), std::max(integer((*row)[3]), now + kSessionIdle));
        // Clearing `replaces` makes retiring the old token a one-time step; the value read into
        // `row` above still serves the update below.
        m_context.db->execute(
            "UPDATE sessions SET expires_at = ?, replaces = NULL WHERE token_hash = ?",
            {expiresAt, session.tokenHash});
        // The first use of a refreshed token ends the token it replaced.
        if (!isNull((*row)[5]))
            m_context.db->execute(
                "UPDATE sessions SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL",
                {now, text((*row)[5])});
        m_context.db->execute(
            "UPDATE devices SET last_active = ? WHERE id = ?", {now, session.deviceId});
    });
    if (!failure.empty())
        throw ApiError(failure);
    int retryAfter = 0;
    // Counted per token and only for sessions that passed, after the transaction: a request
    // refused here has still slid the expiry.
    if (!m_context.limits.take("api:" + session.tokenHash, 600, kMinute, now, &retryAfter)) {
        ApiError error("rate_limited");
        error.retryAfter = retryAfter;
        throw error;
    }
    return session;
}

void Accounts::logout(const Session& session)
{
    const int64_t now = m_context.now();
    m_context.db->transaction([&] {
        // Goes by device, not by token, so a refreshed token that was issued but not yet used ends
        // as well.
        m_context.db->execute(
            "UPDATE sessions SET revoked_at = ? WHERE device_id = ? AND revoked_at IS NULL",
            {now, session.deviceId});
        m_context.db->execute(
            "UPDATE devices SET revoked_at = ? WHERE id = ?", {now, session.deviceId});
    });
}

nlohmann::json Accounts::refresh(const Session& session)
{
    const int64_t now = m_context.now();
    nlohmann::json answer;
    m_context.db->transaction([&] {
        const auto row = m_context.db->queryOne(
            "SELECT expires_at FROM sessions WHERE token_hash = ?", {session.tokenHash});
        const int64_t expiresAt = row ? integer((*row)[0]) : now;
        // Because `authenticate` has just slid the expiry towards 90 days, fewer than 30 remain
        // only near the session's end. Signed in on day 0 and used on day 300, it has 65 days left
        // and keeps its token; on day 340 it has 25 and gets a new one.
        if (expiresAt - now >= kRefreshBelow) {
            answer = {{"token", nullptr}, {"expires_at", isoTime(expiresAt)}};
            return;
        }
        const std::string token = randomToken("tws_");
        const int64_t newExpiry = now + kSessionIdle;
        // The new session keeps the device id, so the device list does not grow, and starts its
        // own 365-day limit.
        m_context.db->execute("INSERT INTO sessions (token_hash, account_id, device_id, "
                              "created_at, expires_at, ends_at, replaces) VALUES (?, ?, ?, ?, ?, "
                              "?, ?)",
            {sha256Hex(token), session.accountId, session.deviceId, now, newExpiry,
                now + kSessionCap, session.tokenHash});
        // The replaced token ends within a week however much it is still used.
        const int64_t end = std::min(expiresAt, now + kReplacedGrace);
        // Both columns have to move. With `ends_at` left at day 365, the next use of the old token
        // would slide its expiry from day 347 back to day 365.
        m_context.db->execute(
            "UPDATE sessions SET expires_at = ?, ends_at = ? WHERE token_hash = ?",
            {end, end, session.tokenHash});
        answer = {{"token", token}, {"expires_at", isoTime(newExpiry)}};
    });
    return answer;
}

nlohmann::json Accounts::account(const Session& session)
{
    const auto row = m_context.db->queryOne(
        "SELECT email, plan_id, scope_rev FROM accounts WHERE id = ?", {session.accountId});
    if (!row)
        throw ApiError("unauthorized");
    const auto vault = m_context.db->queryOne(
        "SELECT epoch FROM vaults WHERE account_id = ?", {session.accountId});
    // An epoch of 0 stands in when there is no vault, so "exists" is what tells the two cases
    // apart.
    return {{"account_id", session.accountId}, {"email", text((*row)[0])},
        {"vault", {{"exists", vault.has_value()}, {"epoch", vault ? integer((*vault)[0]) : 0}}},
        {"scope_rev", integer((*row)[2])}, {"plan_id", text((*row)[1])}};
}

void Accounts::deleteAccount(const std::string& accountId)
{
    // Read first because codes and queued mail are found by address, which is gone once the
    // account row is deleted. It also throws for an unknown id, before any folder path is built
    // from it.
    const std::string email = emailOf(accountId);
    m_context.db->transaction([&] {
        // Table names cannot be bound as parameters; they are joined into the text from the fixed
        // list above, and each listed table must exist with an `account_id` column.
        for (const char* table : kAccountTables)
            m_context.db->execute(
                std::string("DELETE FROM ") + table + " WHERE account_id = ?", {accountId});
        m_context.db->execute("DELETE FROM codes WHERE email = ?", {email});
        m_context.mail->forget(email);
        m_context.db->execute("DELETE FROM accounts WHERE id = ?", {accountId});
    });
    // What the account held leaves the disk too, not only the tables.
    m_context.db->checkpoint();
    // File contents live under the data folder, one folder per account.
    std::error_code ignored;
    // Runs after the rows are gone. The error code overload keeps a folder that is missing or
    // cannot be removed from turning a finished deletion into a failure.
    std::filesystem::remove_all(
        std::filesystem::path(m_context.options.dataDir) / "files" / accountId, ignored);
}

nlohmann::json Accounts::devices(const Session& session)
{
    auto list = nlohmann::json::array();
    for (const auto& row : m_context.db->query(
             "SELECT id, name, custom_name, platform, app_version, created_at, last_active FROM "
             "devices WHERE account_id = ? AND revoked_at IS NULL ORDER BY last_active DESC, id",
             {session.accountId})) {
        // "name" is what the client reported and "custom_name" what `renameDevice` set, empty
        // until then. "other" carries the creation time, and "current" marks the device of the
        // calling session.
        list.push_back({{"id", text(row[0])}, {"name", text(row[1])}, {"custom_name", text(row[2])},
            {"platform", text(row[3])}, {"detail", "Tarnwick " + text(row[4])},
            {"other", isoTime(integer(row[5]))}, {"last_active", isoTime(integer(row[6]))},
            {"current", text(row[0]) == session.deviceId}});
    }
    return {{"devices", list}};
}

void Accounts::renameDevice(
    const Session& session, const std::string& deviceId, const std::string& name)
{
    if (!validUtf8Label(name))
        throw ApiError("invalid_request", "The name holds control characters.");
    size_t codePoints = 0;
    // Counts characters by skipping UTF-8 continuation bytes, whose top bits are 10: "é" is 0xc3
    // 0xa9, and only the first byte counts.
    for (const unsigned char c : name)
        codePoints += (c & 0xc0) != 0x80;
    if (codePoints > 64)
        throw ApiError("invalid_request", "The name is longer than 64 characters.");
    // The account is part of the condition, so another account's device, a revoked one and an
    // unknown id all change no row and answer not_found alike.
    if (m_context.db->execute("UPDATE devices SET custom_name = ? WHERE id = ? AND account_id = ? "
                              "AND revoked_at IS NULL",
            {name, deviceId, session.accountId})
        == 0)
        throw ApiError("not_found");
}

void Accounts::revokeDevice(const Session& session, const std::string& deviceId)
{
    const int64_t now = m_context.now();
    bool found = false;
    m_context.db->transaction([&] {
        found = m_context.db->execute("UPDATE devices SET revoked_at = ? WHERE id = ? AND "
                                      "account_id = ? AND revoked_at IS NULL",
                    {now, deviceId, session.accountId})
            > 0;
        // The session update filters by device alone, so it may run only after the update above
        // has matched the device to the caller's account.
        if (found)
            m_context.db->execute(
                "UPDATE sessions SET revoked_at = ? WHERE device_id = ? AND revoked_at IS NULL",
                {now, deviceId});
    });
    if (!found)
        throw ApiError("not_found");
}

// Empties the tables but keeps them, so `createSchema` need not run again. File contents on disk
// are not touched.
void Accounts::reset()
{
    m_context.db->transaction([&] {
        for (const char* table : kAccountTables)
            m_context.db->execute(std::string("DELETE FROM ") + table);
        m_context.db->execute("DELETE FROM codes");
        m_context.db->execute("DELETE FROM accounts");
    });
}

} // namespace tarnwick::service
