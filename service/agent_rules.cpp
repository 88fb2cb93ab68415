/*
 * Turns agent reports, and their absence, into alerts: it keeps rules per account or agent, waits
 * until a condition has held long enough, records an event and mails the account. evaluateReport()
 * works on a report and sweepOffline() looks for agents that went silent; both choose rules
 * through effective() and raise alerts through fire(). The agent_alerts rows carry the state
 * between calls: a row appears when a condition starts to hold, gains an event id when it fires
 * and is deleted by resolve(). Both methods and setRules() take m_mutex themselves, while the
 * helpers they call do not.
 */
#include "agent_rules.h"

#include "api_error.h"
#include "mail_queue.h"
#include "secrets.h"

#include <cmath>
#include <map>
#include <set>

namespace tarnwick::service {

namespace {

using nlohmann::json;

// Alerts and resolutions of an account draw on the same allowance. The text in mail() spells this
// number out, so the two must change together.
constexpr int kMailsPerHour = 20;

// The order here is the order in which rules are stored and listed. The threshold of "load" is per
// core, those of cpu, memory, disk and inode are percentages. The zeros of "offline" and "reboot"
// take no part in any decision.
const std::vector<AgentRule>& defaults()
{
    static const std::vector<AgentRule> rules = {
        {"offline", true, 0, 5},
        {"cpu", false, 90, 5},
        {"memory", false, 90, 5},
        {"disk", true, 90, 5},
        {"load", false, 2, 5},
        {"inode", false, 90, 5},
        {"reboot", true, 0, 0},
    };
    return rules;
}

bool knownKind(const std::string& kind)
{
    for (const char* k : AgentRules::kKinds)
        if (kind == k)
            return true;
    return false;
}

// Leaves out the members that mean nothing for a kind. This also lets a client send the list back
// unchanged: the 0 minutes of "reboot" would fail the 1 to 1440 check in setRules().
json ruleJson(const AgentRule& rule, bool inherited)
{
    json out = {{"kind", rule.kind}, {"enabled", rule.enabled}};
    if (rule.kind != "offline" && rule.kind != "reboot")
        out["threshold"] = rule.threshold;
    if (rule.kind != "reboot")
        out["minutes"] = rule.minutes;
    out["inherited"] = inherited;
    return out;
}

// Starts from the defaults and lays the entries over them in order, so the result holds each known
// kind once, unknown kinds drop out and a later entry for the same kind wins. setRules() builds
// its merge on that. Anything but an array gives the plain defaults.
std::vector<AgentRule> fromJson(const json& list)
{
    std::vector<AgentRule> rules = defaults();
    if (!list.is_array())
        return rules;
    for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string())
            continue;
        for (auto& rule : rules) {
            if (rule.kind != entry["kind"].get<std::string>())
                continue;
            // value() throws if the member exists with another type; setRules() lets only booleans
            // through to storage.
            rule.enabled = entry.value("enabled", rule.enabled);
            if (entry.contains("threshold") && entry["threshold"].is_number())
                rule.threshold = entry["threshold"].get<double>();
            if (entry.contains("minutes") && entry["minutes"].is_number_integer())
                rule.minutes = entry["minutes"].get<int64_t>();
        }
    }
    return rules;
}

json toStored(const std::vector<AgentRule>& rules)
{
    json list = json::array();
    for (const auto& rule : rules)
        list.push_back({{"kind", rule.kind}, {"enabled", rule.enabled},
            {"threshold", rule.threshold}, {"minutes", rule.minutes}});
    return list;
}

// JSON text keeps the full precision and lets events() and firing() parse the stored column
// straight back into a number.
std::string number(double value)
{
    return json(value).dump();
}

std::string percentText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

AgentRules::AgentRules(ServiceContext& context)
    : m_context(context)
{
}

// An empty probe_id marks the account's own rules, and an empty mount a condition that belongs to
// no disk. Both are empty strings and not NULL, so they work in the primary keys and match with
// "=".
void AgentRules::createSchema()
{
    auto& db = *m_context.db;
    db.execute("CREATE TABLE IF NOT EXISTS agent_rules (account_id TEXT NOT NULL, probe_id TEXT "
               "NOT NULL, rules TEXT NOT NULL, PRIMARY KEY (account_id, probe_id))");
    // One row per condition under watch: since when it holds, and its event once it fired.
    db.execute("CREATE TABLE IF NOT EXISTS agent_alerts (account_id TEXT NOT NULL, agent_id TEXT "
               "NOT NULL, kind TEXT NOT NULL, mount TEXT NOT NULL, pending_since BIGINT NOT NULL, "
               "event_id TEXT, PRIMARY KEY (agent_id, kind, mount))");
    db.execute("CREATE TABLE IF NOT EXISTS agent_events (id TEXT PRIMARY KEY, account_id TEXT NOT "
               "NULL, probe_id TEXT NOT NULL, probe_name TEXT NOT NULL, kind TEXT NOT NULL, mount "
               "TEXT NOT NULL, started_at BIGINT NOT NULL, resolved_at BIGINT, value TEXT, "
               "threshold TEXT, notified BIGINT NOT NULL)");
    db.execute("CREATE INDEX IF NOT EXISTS agent_events_account ON agent_events (account_id, "
               "started_at)");
}

// An empty result means that there is no row, and callers rely on this to tell inherited rules
// from own ones. A row whose text cannot be parsed still yields the defaults, not an empty list.
std::vector<AgentRule> AgentRules::stored(const std::string& accountId, const std::string& probeId)
{
    const auto row = m_context.db->queryOne(
        "SELECT rules FROM agent_rules WHERE account_id = ? AND probe_id = ?",
        {accountId, probeId});
    if (!row)
        return {};
    return fromJson(json::parse(text((*row)[0]), nullptr, false));
}

// The first set found applies as a whole: the agent's, then the account's, then the defaults.
// Kinds are not mixed between levels, since a stored set contains all of them.
std::vector<AgentRule> AgentRules::effective(
    const std::string& accountId, const std::string& agentId)
{
    if (auto own = stored(accountId, agentId); !own.empty())
        return own;
    if (auto account = stored(accountId, ""); !account.empty())
        return account;
    return defaults();
}

// "inherited" is true for the whole list when this level has no row of its own; for the account
// that means the defaults. Takes no lock, so setRules() can call it while holding m_mutex.
json AgentRules::rules(const std::string& accountId, const std::string& probeId)
{
    if (!probeId.empty()
        && !m_context.db->queryOne(
            "SELECT id FROM agents WHERE id = ? AND account_id = ?", {probeId, accountId}))
        throw ApiError("not_found");
    auto own = stored(accountId, probeId);
    const bool inherited = own.empty();
    if (inherited)
        own = probeId.empty() ? defaults() : effective(accountId, "");
    json list = json::array();
    for (const auto& rule : own)
        list.push_back(ruleJson(rule, inherited));
    return {{"rules", list}};
}

// Checks the entire input before anything is written, so one bad entry rejects the request. Even
// an empty array stores a full set, after which an agent no longer follows later changes to the
// account's rules.
json AgentRules::setRules(
    const std::string& accountId, const std::string& probeId, const json& given)
{
    if (!given.is_array() || given.size() > 64)
        throw ApiError("invalid_request", "The rules are a JSON array of rule objects.");
    for (const auto& entry : given) {
        if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string()
            || !knownKind(entry["kind"].get<std::string>()))
            throw ApiError("invalid_request", "Each rule names a known kind.");
        if (entry.contains("enabled") && !entry["enabled"].is_boolean())
            throw ApiError("invalid_request", "\"enabled\" is true or false.");
        if (entry.contains("threshold")) {
            const auto& t = entry["threshold"];
            // Load may go up to 10000 per core, the other kinds up to 100. The finite test comes
            // before the comparisons because NaN would pass all of them.
            if (!t.is_number() || !std::isfinite(t.get<double>()) || t.get<double>() < 0
                || (entry["kind"] != "load" && t.get<double>() > 100) || t.get<double>() > 10000)
                throw ApiError("invalid_request", "\"threshold\" is out of range.");
        }
        if (entry.contains("minutes")) {
            const auto& m = entry["minutes"];
            // An unsigned value beyond the int64_t range turns negative in the conversion and is
            // caught by the lower bound.
            if (!m.is_number_integer() || m.get<int64_t>() < 1 || m.get<int64_t>() > 1440)
                throw ApiError("invalid_request", "\"minutes\" is 1 to 1440.");
        }
    }
    std::lock_guard lock(m_mutex);
    m_context.db->transaction([&] {
        // Checked inside the transaction and before the first write, so an agent that is unknown
        // or belongs to another account leaves the rules untouched.
        if (!probeId.empty()
            && !m_context.db->queryOne(
                "SELECT id FROM agents WHERE id = ? AND account_id = ?", {probeId, accountId}))
            throw ApiError("not_found");
        // Kinds left out keep what held so far.
        auto current = stored(accountId, probeId);
        // The first change at this level starts from the rules inherited until now, not from the
        // bare defaults.
        if (current.empty())
            current = probeId.empty() ? defaults() : effective(accountId, "");
        // The given entries go behind the current ones, so fromJson() applies them last. With cpu
        // stored as off, 90 and 5, the entry {"kind": "cpu", "enabled": true} gives on, 90 and 5.
        json merged = toStored(current);
        for (const auto& entry : given)
            merged.push_back(entry);
        m_context.db->execute(
            "DELETE FROM agent_rules WHERE account_id = ? AND probe_id = ?", {accountId, probeId});
        m_context.db->execute(
            "INSERT INTO agent_rules (account_id, probe_id, rules) VALUES (?, ?, ?)",
            {accountId, probeId, toStored(fromJson(merged)).dump()});
    });
    return rules(accountId, probeId);
}

json AgentRules::events(const std::string& accountId, int64_t before, int64_t limit)
{
    if (limit < 1 || limit > 200)
        throw ApiError("invalid_request", "\"limit\" is 1 to 200.");
    if (before < 0)
        throw ApiError("invalid_request", "\"before\" is 0 or a time.");
    // Brings offline alerts up to date before reading, so a silent agent shows up in this very
    // answer. It locks m_mutex, so events() must not be called with that held.
    sweepOffline(accountId);
    std::string sql = "SELECT id, probe_id, probe_name, kind, mount, started_at, resolved_at, "
                      "value, threshold, notified FROM agent_events WHERE account_id = ?";
    std::vector<SqlValue> params {accountId};
    // 0 means no upper bound. The comparison is strict: events that started exactly at "before"
    // are left out.
    if (before > 0) {
        sql += " AND started_at < ?";
        params.emplace_back(before);
    }
    sql += " ORDER BY started_at DESC, id DESC LIMIT ?";
    params.emplace_back(limit);
    json list = json::array();
    for (const auto& row : m_context.db->query(sql, params)) {
        // value and threshold are stored as JSON text and parsed back into numbers; NULL becomes a
        // JSON null, as for a reboot, which has neither. resolved_at is null while the alert is
        // still firing.
        json event
            = {{"id", text(row[0])}, {"probe_id", text(row[1])}, {"probe_name", text(row[2])},
                {"kind", text(row[3])}, {"started_at", isoTime(integer(row[5]))},
                {"resolved_at", isNull(row[6]) ? json() : json(isoTime(integer(row[6])))},
                {"value", isNull(row[7]) ? json() : json::parse(text(row[7]), nullptr, false)},
                {"threshold", isNull(row[8]) ? json() : json::parse(text(row[8]), nullptr, false)},
                {"detail", json::object()}, {"notified", integer(row[9]) != 0}};
        if (!text(row[4]).empty())
            event["detail"]["mount"] = text(row[4]);
        list.push_back(std::move(event));
    }
    return {{"events", list}};
}

// The join drops conditions that are still waiting: their event_id is NULL, which equals no
// event's id.
json AgentRules::firing(const std::string& agentId)
{
    json list = json::array();
    for (const auto& row : m_context.db->query(
             "SELECT e.kind, e.started_at, e.value FROM agent_alerts a JOIN agent_events e ON "
             "e.id = a.event_id WHERE a.agent_id = ? AND e.resolved_at IS NULL ORDER BY "
             "e.started_at, e.id",
             {agentId}))
        list.push_back({{"kind", text(row[0])}, {"since", isoTime(integer(row[1]))},
            {"value", isNull(row[2]) ? json() : json::parse(text(row[2]), nullptr, false)}});
    return list;
}

// Over the allowance the mail is dropped and not kept for later; the caller's event is recorded
// all the same. *sent tells whether the allowance permitted the mail, not whether it was
// delivered.
void AgentRules::mail(const std::string& accountId, const std::string& purpose,
    const std::string& subject, bool* sent)
{
    const int64_t now = m_context.now();
    int wait = 0;
    const bool allowed
        = m_context.limits.take("agent-mail:" + accountId, kMailsPerHour, 3600, now, &wait);
    if (sent)
        *sent = allowed;
    if (!allowed)
        return;
    const auto row = m_context.db->queryOne("SELECT email FROM accounts WHERE id = ?", {accountId});
    if (row)
        m_context.mail->sendNotice(text((*row)[0]), purpose, subject,
            subject + "\n\nSeen at " + isoTime(now)
                + ".\n\nTarnwick mails you once when an alert fires and once when it resolves, at "
                  "most 20 mails an hour. The alert rules are on the Agents page.\n");
}

// Records an event and mails it. Unless resolvedAtOnce is set, the matching agent_alerts row must
// already exist, because the update at the end attaches the event to it and does nothing without
// one. An example subject is "web1: disk /var at 91.3 %", rounded to one decimal, while the event
// keeps the exact value.
void AgentRules::fire(const std::string& accountId, const std::string& agentId,
    const std::string& agentName, const AgentRule& rule, const std::string& mount, double value,
    bool resolvedAtOnce)
{
    const int64_t now = m_context.now();
    const std::string id = randomUuid();
    const bool hasThreshold = rule.kind != "offline" && rule.kind != "reboot";
    std::string subject = agentName + ": " + rule.kind;
    if (!mount.empty())
        subject += " " + mount;
    if (rule.kind == "offline")
        subject += " (no report for " + std::to_string(rule.minutes) + " minutes)";
    else if (rule.kind == "reboot")
        subject += " (the server restarted)";
    else
        subject += " at " + percentText(value) + (rule.kind == "load" ? "" : " %");
    bool notified = false;
    // The mail goes first because the event row stores whether it was let through.
    mail(accountId, "agentAlert", subject, &notified);
    m_context.db->execute(
        "INSERT INTO agent_events (id, account_id, probe_id, probe_name, kind, mount, started_at, "
        "resolved_at, value, threshold, notified) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, accountId, agentId, agentName, rule.kind, mount, now,
            resolvedAtOnce ? SqlValue(now) : SqlValue(nullptr),
            rule.kind == "reboot" ? SqlValue(nullptr) : SqlValue(number(value)),
            hasThreshold ? SqlValue(number(rule.threshold)) : SqlValue(nullptr),
            int64_t {notified ? 1 : 0}});
    // Without the event id the row would still count as waiting, and the next report would fire
    // the same alert again. A reboot has no duration and therefore no row.
    if (!resolvedAtOnce)
        m_context.db->execute(
            "UPDATE agent_alerts SET event_id = ? WHERE agent_id = ? AND kind = ? AND mount = ?",
            {id, agentId, rule.kind, mount});
}

// Ends a condition whether or not it fired. Deleting the row means that the next occurrence starts
// its waiting time from the beginning.
void AgentRules::resolve(const std::string& accountId, const std::string& agentId,
    const std::string& agentName, const std::string& kind, const std::string& mount,
    const std::string& eventId)
{
    // No event id means that the condition passed before its minutes were up: nobody was told, so
    // there is nothing to mail.
    if (!eventId.empty()) {
        m_context.db->execute(
            "UPDATE agent_events SET resolved_at = ? WHERE id = ?", {m_context.now(), eventId});
        mail(accountId, "agentResolved",
            agentName + ": " + kind + (mount.empty() ? "" : " " + mount) + " is back to normal");
    }
    m_context.db->execute("DELETE FROM agent_alerts WHERE agent_id = ? AND kind = ? AND mount = ?",
        {agentId, kind, mount});
}

// Compares one report with the rules and with the conditions remembered from earlier ones.
// Everything happens in one transaction: new conditions get a row, those that have lasted long
// enough fire, and rows without a reading over the limit resolve. That includes rows whose rule
// has been disabled or whose reading is absent from this report.
void AgentRules::evaluateReport(const std::string& accountId, const std::string& agentId,
    const std::string& agentName, const json& snapshot, int64_t cores, int64_t previousBoot,
    int64_t bootTime)
{
    std::lock_guard lock(m_mutex);
    const int64_t now = m_context.now();
    const auto rules = effective(accountId, agentId);
    // An absent or non-numeric member gives no reading at all, which keeps it from being judged as
    // a zero.
    const auto number
        = [](const json& object, const char* group, const char* member) -> std::optional<double> {
        if (!object.is_object() || !object.contains(group) || !object[group].is_object())
            return std::nullopt;
        const auto& g = object[group];
        if (!g.contains(member) || !g[member].is_number())
            return std::nullopt;
        return g[member].get<double>();
    };

    m_context.db->transaction([&] {
        // Conditions under watch, by kind and mount.
        std::map<std::pair<std::string, std::string>, std::pair<int64_t, std::string>> watched;
        for (const auto& row : m_context.db->query(
                 "SELECT kind, mount, pending_since, event_id FROM agent_alerts WHERE agent_id = ?",
                 {agentId}))
            watched[{text(row[0]), text(row[1])}]
                = {integer(row[2]), isNull(row[3]) ? std::string() : text(row[3])};

        // Collects what is over its limit in this report; the loop at the end resolves each
        // watched row that is not in here.
        std::set<std::pair<std::string, std::string>> holding;
        for (const auto& rule : rules) {
            // "offline" never enters the holding set, so any report resolves an open offline
            // alert, even if its rule was switched off meanwhile.
            if (!rule.enabled || rule.kind == "offline")
                continue;
            if (rule.kind == "reboot") {
                // btime moves by a second now and then; a restart moves it by much more.
                if (previousBoot > 0 && bootTime > 0 && std::llabs(bootTime - previousBoot) > 60)
                    fire(accountId, agentId, agentName, rule, "", 0, true);
                continue;
            }
            std::vector<Reading> readings;
            if (rule.kind == "cpu") {
                if (auto v = number(snapshot, "cpu", "usage"))
                    readings.push_back({"", *v});
            } else if (rule.kind == "memory") {
                const auto used = number(snapshot, "memory", "used");
                const auto total = number(snapshot, "memory", "total");
                if (used && total && *total > 0)
                    readings.push_back({"", *used / *total * 100});
            } else if (rule.kind == "load") {
                if (auto v = number(snapshot, "load", "one"))
                    readings.push_back({"", *v});
            } else if (snapshot.contains("disks") && snapshot["disks"].is_array()) {
                for (const auto& disk : snapshot["disks"]) {
                    if (!disk.is_object() || !disk.contains("mount") || !disk["mount"].is_string())
                        continue;
                    const std::string mount = disk["mount"];
                    const auto get = [&](const char* name) {
                        return disk.contains(name) && disk[name].is_number()
                            ? disk[name].get<double>()
                            : 0.0;
                    };
                    // The share is taken of used plus available space, since a file system may
                    // reserve blocks that are in neither. With 85 used and 10 available of 100 the
                    // reading is 89.5 %, not 85 %. Disks without these numbers are skipped, which
                    // also avoids a division by zero.
                    if (rule.kind == "disk" && get("used") + get("available") > 0)
                        readings.push_back(
                            {mount, get("used") / (get("used") + get("available")) * 100});
                    if (rule.kind == "inode" && get("inodes_total") > 0)
                        readings.push_back({mount, get("inodes_used") / get("inodes_total") * 100});
                }
            }
            // The load limit grows with the machine: a threshold of 2 on 4 cores gives 8. An
            // unknown core count of 0 is treated as one core, as a limit of 0 would always be
            // reached.
            const double limit = rule.kind == "load"
                ? rule.threshold * static_cast<double>(std::max<int64_t>(cores, 1))
                : rule.threshold;
            for (const auto& reading : readings) {
                // A reading equal to the limit counts as over it.
                if (reading.value < limit)
                    continue;
                const std::pair key {rule.kind, reading.mount};
                holding.insert(key);
                auto it = watched.find(key);
                if (it == watched.end()) {
                    m_context.db->execute(
                        "INSERT INTO agent_alerts (account_id, agent_id, kind, mount, "
                        "pending_since) VALUES (?, ?, ?, ?, ?)",
                        {accountId, agentId, rule.kind, reading.mount, now});
                    it = watched.emplace(key, std::pair {now, std::string()}).first;
                }
                // With 5 minutes, a condition first seen at second 0 does not fire at 299 but does
                // at 300, or with the first report after that. One report below the limit in
                // between deletes the row and restarts the wait. A row that already has an event
                // does not fire again.
                if (it->second.second.empty() && now - it->second.first >= rule.minutes * 60)
                    fire(accountId, agentId, agentName, rule, reading.mount, reading.value, false);
            }
        }
        // A report is the end of being offline; whatever no longer holds resolves.
        for (const auto& [key, state] : watched)
            if (!holding.contains(key))
                resolve(accountId, agentId, agentName, key.first, key.second, state.second);
    });
}

// Fires for agents whose last report is too long ago; an empty accountId sweeps all accounts. The
// alert stays open until evaluateReport() sees the agent's next report.
void AgentRules::sweepOffline(const std::string& accountId)
{
    std::lock_guard lock(m_mutex);
    const int64_t now = m_context.now();
    // Agents that have never reported are left out, as there is no time to measure from. The NOT
    // EXISTS part limits an outage to one alert, however often the sweep runs.
    std::string sql = "SELECT a.id, a.account_id, a.name, a.last_seen_at FROM agents a WHERE "
                      "a.last_seen_at IS NOT NULL AND NOT EXISTS (SELECT 1 FROM agent_alerts l "
                      "WHERE l.agent_id = a.id AND l.kind = 'offline')";
    std::vector<SqlValue> params;
    if (!accountId.empty()) {
        sql += " AND a.account_id = ?";
        params.emplace_back(accountId);
    }
    for (const auto& row : m_context.db->query(sql, params)) {
        const std::string agentId = text(row[0]);
        const std::string account = text(row[1]);
        for (const auto& rule : effective(account, agentId)) {
            // The silence itself is the waiting time, so no pending row is needed beforehand: with
            // 5 minutes, an agent last seen 300 seconds ago fires at once.
            if (rule.kind != "offline" || !rule.enabled
                || now - integer(row[3]) < rule.minutes * 60)
                continue;
            // The row has to be inserted before fire(), which writes the event id into it. One
            // transaction keeps a row without an event from staying behind, which would silence
            // the alert for this outage.
            m_context.db->transaction([&] {
                m_context.db->execute(
                    "INSERT INTO agent_alerts (account_id, agent_id, kind, mount, pending_since) "
                    "VALUES (?, ?, 'offline', '', ?)",
                    {account, agentId, integer(row[3])});
                // The value is the actual silence in minutes, so 420 seconds are stored as 7,
                // while the subject names the rule's minutes.
                fire(account, agentId, text(row[2]), rule, "",
                    static_cast<double>(now - integer(row[3])) / 60.0, false);
            });
        }
    }
}

} // namespace tarnwick::service
