/*
 * Stores what monitoring agents report and answers an account's questions about them. A request is
 * first turned into an agent identity by its token's hash; its report is then cut down to a fixed
 * shape, and one transaction adds its traffic to an hourly row, folds its metrics into a minute
 * bucket and replaces the agent's latest state. The alert rules are evaluated after that, with the
 * boot time that was stored before. Listing joins the latest state with the month's traffic and
 * the firing alerts, and the metric history merges minute buckets into wider steps. The database
 * is the state these methods share, so the table and JSON layouts written in one place must match
 * the readers in another.
 */
#include "agents.h"

#include "agent_release.h"
#include "api_error.h"
#include "plans.h"
#include "secrets.h"
#include "net/json_reader.h"

#include <cmath>
#include <ctime>
#include <map>

namespace tarnwick::service {

namespace {

using nlohmann::json;

// probeJson() reads these columns by position, row[0] to row[7], so a change of order or a column
// put in between must be made there too.
constexpr const char* kColumns
    = "id, name, created_at, last_seen_at, version, boot_time, system, snapshot";

// What a report may hold: "s" text, "i" whole number ≥ 0, "n" finite number, an object of
// members, or an array of one shape. Anything else, or of another type, is left out.
const json& reportShape()
{
    // Parsed once, on the first call; later calls share the same object.
    static const json shape = json::parse(R"({
      "version": "s", "boot_time": "i",
      "system": {"kernel": "s", "os": {"pretty_name": "s", "name": "s"}, "arch": "s",
                 "cpu_model": "s", "cpu_cores": "i", "memory_total": "i",
                 "virtualization": {"name": "s", "kind": "s"}},
      "snapshot": {"cpu": {"usage": "n", "iowait": "n", "steal": "n"},
                   "load": {"one": "n", "five": "n", "fifteen": "n"},
                   "procs": {"total": "i"},
                   "memory": {"total": "i", "used": "i", "cached": "i", "swap_total": "i",
                              "swap_used": "i"},
                   "disks": [{"mount": "s", "fs": "s", "total": "i", "used": "i",
                              "available": "i", "inodes_total": "i", "inodes_used": "i"}],
                   "disk_io": {"read_bps": "n", "write_bps": "n"},
                   "network": {"rx_bps": "n", "tx_bps": "n"},
                   "temperature": {"celsius": "n"}, "uptime": "i"},
      "counters": {"rx_bytes": "i", "tx_bytes": "i"}
    })");
    return shape;
}

// Walks the shape, not the value, so members the shape doesn't name are never looked at. A member
// that doesn't fit is dropped alone and its siblings stay; an object in which nothing fits comes
// back as an empty object, not as nullopt.
std::optional<json> pick(const json& value, const json& shape)
{
    if (shape.is_string()) {
        const std::string kind = shape;
        // The limit is 256 bytes, not characters, and a longer text is left out rather than cut.
        if (kind == "s" && value.is_string() && value.get_ref<const std::string&>().size() <= 256)
            return value;
        // The JSON parser stores whole numbers without a minus sign as unsigned; the next test
        // takes those held as signed, as when a value was built in code.
        if (kind == "i" && value.is_number_unsigned())
            return value;
        if (kind == "i" && value.is_number_integer() && value.get<int64_t>() >= 0)
            return value;
        if (kind == "n" && value.is_number() && std::isfinite(value.get<double>()))
            return value;
        return std::nullopt;
    }
    if (shape.is_array()) {
        if (!value.is_array())
            return std::nullopt;
        json out = json::array();
        for (const auto& entry : value) {
            // Counts the entries kept, not those seen: with 3 misfits among 67 entries, the other
            // 64 all stay.
            if (out.size() >= 64)
                break;
            if (auto kept = pick(entry, shape.front()))
                out.push_back(std::move(*kept));
        }
        return out;
    }
    if (!value.is_object())
        return std::nullopt;
    json out = json::object();
    for (const auto& [name, inner] : shape.items()) {
        const auto it = value.find(name);
        if (it == value.end())
            continue;
        if (auto kept = pick(*it, inner))
            out[name] = std::move(*kept);
    }
    return out;
}

std::string cleanName(const std::string& given)
{
    // Only the ends are trimmed; blanks inside the name stay. A name of nothing but blanks becomes
    // empty and is refused below by the count of 0.
    const auto first = given.find_first_not_of(" \t");
    const auto last = given.find_last_not_of(" \t");
    const std::string name
        = first == std::string::npos ? std::string() : given.substr(first, last - first + 1);
    size_t points = 0;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            throw ApiError("invalid_request", "The name holds a control character.");
        // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "é" is C3 A9: C3
        // counts, A9 does not, so the limit of 64 is in characters and the stored name may be
        // longer in bytes.
        if ((c & 0xC0) != 0x80)
            ++points;
    }
    if (points == 0 || points > 64)
        throw ApiError("invalid_request", "The name is 1 to 64 characters.");
    return name;
}

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day falls at the very end, where it shifts no other month.
    y -= m <= 2;
    // Rounds down for negative years too; plain division would round towards zero and make the
    // year of the era negative.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. For 1 January 1970 the month index is 10, which gives
    // 306; with year 369 of era 4 the sum is 584388 + 135080 - 719468 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Gives the year and month only, since the one caller goes on with day 1. Day 0 becomes 719468,
// era 4, day 135080 of the era, year 369 and day 306, which is month index 10: January, and the
// last step moves 1969 to 1970.
void civilFromDays(int64_t z, int64_t& y, unsigned& m)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so the last day of a leap year doesn't slip
    // into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Gathers the minutes that fall into one step of metrics(). Sum and count stay apart so that the
// average weighs reports, not minutes: minutes of 60 over 2 reports and 90 over 1 give 150 / 3 =
// 50.
struct Stat {
    double sum = 0;
    // Starts below any reading, so a peak under zero, such as a frosty temperature, isn't hidden
    // by a 0.
    double max = -INFINITY;
    int64_t count = 0;
    // A minute's sum, count and peak.
    void add(double s, int64_t n, double m)
    {
        sum += s;
        count += n;
        max = std::max(max, m);
    }
};

// The metrics kept per minute: name, group, member.
struct Metric {
    const char* key;
    const char* group;
    const char* member;
};
// report() writes `key` into the stored buckets, and metrics() looks it up there and again by
// literal when it builds a point. Renaming a key hides the history already stored under the old
// one.
constexpr Metric kMetrics[] = {
    {"cpu", "cpu", "usage"},
    {"load", "load", "one"},
    {"mem", "memory", "used"},
    {"rx", "network", "rx_bps"},
    {"tx", "network", "tx_bps"},
    {"rd", "disk_io", "read_bps"},
    {"wr", "disk_io", "write_bps"},
    {"temp", "temperature", "celsius"},
};

// Returns nullopt for a missing or non-numeric reading, so report() leaves it out of the bucket
// instead of averaging in a 0.
std::optional<double> member(const json& snapshot, const char* group, const char* name)
{
    const auto g = snapshot.find(group);
    if (g == snapshot.end() || !g->is_object())
        return std::nullopt;
    const auto v = g->find(name);
    if (v == g->end() || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

} // namespace

Agents::Agents(ServiceContext& context, AgentRules& rules)
    : m_context(context)
    , m_rules(rules)
{
}

// Can run at each start, as existing tables and indexes are left alone. remove() and reset() also
// delete from agent_rules, agent_alerts and agent_events, which are not created here and must
// exist before either is called.
void Agents::createSchema()
{
    auto& db = *m_context.db;
    db.execute("CREATE TABLE IF NOT EXISTS agents (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
               "name TEXT NOT NULL, token_hash TEXT NOT NULL, created_at BIGINT NOT NULL, "
               "last_seen_at BIGINT, last_report_at BIGINT, version TEXT, boot_time BIGINT, "
               "system TEXT, snapshot TEXT, rx_last BIGINT, tx_last BIGINT)");
    // authenticate() finds an agent by this hash alone, so two agents must never share one.
    db.execute("CREATE UNIQUE INDEX IF NOT EXISTS agents_token ON agents (token_hash)");
    db.execute("CREATE INDEX IF NOT EXISTS agents_account ON agents (account_id)");
    // One row per agent and hour, the hour counted from the epoch (now / 3600).
    db.execute("CREATE TABLE IF NOT EXISTS agent_traffic (account_id TEXT NOT NULL, agent_id TEXT "
               "NOT NULL, hour BIGINT NOT NULL, rx BIGINT NOT NULL, tx BIGINT NOT NULL, PRIMARY "
               "KEY (agent_id, hour))");
    db.execute("CREATE TABLE IF NOT EXISTS agent_minutes (account_id TEXT NOT NULL, agent_id TEXT "
               "NOT NULL, minute BIGINT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (agent_id, "
               "minute))");
}

int64_t Agents::monthStart(const std::string& tz, int64_t now)
{
    int64_t offset = 0; // Seconds east of UTC.
    if (!tz.empty() && tz != "UTC" && tz != "Etc/UTC" && tz != "Etc/GMT") {
        constexpr std::string_view kPrefix = "Etc/GMT";
        // Cutting at the shorter of the two lengths keeps substr() from throwing on a name shorter
        // than the prefix; such a name then fails the test below.
        const std::string_view rest
            = std::string_view(tz).substr(std::min(tz.size(), kPrefix.size()));
        // A sign and one or two digits, nothing else, so the stoi() below can neither fail nor
        // overflow.
        const bool form = tz.rfind(kPrefix, 0) == 0 && rest.size() >= 2 && rest.size() <= 3
            && (rest[0] == '+' || rest[0] == '-')
            && rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
        if (!form)
            throw ApiError("invalid_request", "\"tz\" is Etc/UTC or Etc/GMT+N or Etc/GMT-N.");
        const int hours = std::stoi(std::string(rest.substr(1)));
        if (hours > 14)
            throw ApiError("invalid_request", "\"tz\" is at most 14 hours from UTC.");
        // The Etc zones count the other way round: Etc/GMT-8 is eight hours east.
        offset = (rest[0] == '-' ? hours : -hours) * 3600;
    }
    // The month is chosen on the local clock and its start shifted back to UTC. With Etc/GMT-8, 31
    // January 20:00 UTC is 1 February 04:00 local, so the result is 31 January 16:00 UTC.
    const int64_t local = now + offset;
    // Rounds down before 1970 as well: local second -1 is day -1, not day 0.
    const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    int64_t year = 0;
    unsigned month = 0;
    civilFromDays(days, year, month);
    return daysFromCivil(year, month, 1) * 86400 - offset;
}

json Agents::cleanReport(const json& report)
{
    return pick(report, reportShape()).value_or(json::object());
}

// `row` holds kColumns in their order; `since` is the month start from monthStart(). Runs a
// traffic query and an alert lookup for the one agent, so list() pays for both once per agent.
json Agents::probeJson(const SqlRow& row, int64_t since)
{
    const std::string id = text(row[0]);
    const int64_t now = m_context.now();
    const auto parsed = [](const SqlValue& v) {
        // A column still empty, as before the first report, becomes JSON null; the last argument
        // keeps parse() from throwing on unreadable text.
        return isNull(v) ? json() : json::parse(text(v), nullptr, false);
    };
    json probe = {{"id", id}, {"name", text(row[1])}, {"created_at", isoTime(integer(row[2]))},
        {"online", !isNull(row[3]) && now - integer(row[3]) <= kOnlineWithin},
        {"last_seen_at", isNull(row[3]) ? json() : json(isoTime(integer(row[3])))},
        {"version", isNull(row[4]) ? json() : json(text(row[4]))},
        {"boot_time", isNull(row[5]) ? json() : json(isoTime(integer(row[5])))},
        {"system", parsed(row[6])}, {"snapshot", parsed(row[7])}};
    // Zones are whole hours from UTC, so `since` falls on an hour boundary and the hourly rows
    // split exactly at the start of the month.
    const auto traffic = m_context.db->queryOne(
        "SELECT COALESCE(SUM(rx), 0), COALESCE(SUM(tx), 0) FROM agent_traffic WHERE agent_id = ? "
        "AND hour >= ?",
        {id, since / 3600});
    probe["traffic"]
        = {{"since", isoTime(since)}, {"rx_bytes", traffic ? integer((*traffic)[0]) : 0},
            {"tx_bytes", traffic ? integer((*traffic)[1]) : 0}};
    probe["alerts"] = m_rules.firing(id);
    return probe;
}

json Agents::list(const std::string& accountId, const std::string& tz)
{
    // Comes first so that a bad `tz` is refused before the sweep can fire anything.
    const int64_t since = monthStart(tz, m_context.now());
    // Fires offline alerts that have come due before the agents are read, so their "alerts" show
    // them in this same answer.
    m_rules.sweepOffline(accountId);
    json probes = json::array();
    for (const auto& row : m_context.db->query(std::string("SELECT ") + kColumns
                 + " FROM agents WHERE account_id = ? ORDER BY created_at, name, id",
             {accountId}))
        probes.push_back(probeJson(row, since));
    return {{"probes", probes},
        {"limits", {{"max_probes", m_context.plans->forAccount(accountId).maxProbes}}},
        {"latest_version", AgentRelease::kVersion}};
}

// The answer is the only place the plain token appears: the row holds its hash, and a lost token
// can only be replaced through rotateToken().
json Agents::create(const std::string& accountId, const std::string& name)
{
    const std::string clean = cleanName(name);
    const std::string id = randomUuid();
    const std::string token = randomToken("twa_");
    const int64_t max = m_context.plans->forAccount(accountId).maxProbes;
    // The count and the insert share one transaction, so the limit is checked against the rows the
    // new agent joins. With a limit of 3, a third agent passes (count 2) and a fourth is refused
    // (count 3).
    m_context.db->transaction([&] {
        const auto count = m_context.db->queryOne(
            "SELECT COUNT(*) FROM agents WHERE account_id = ?", {accountId});
        if (count && integer((*count)[0]) >= max)
            throw ApiError("plan_limit",
                "The plan allows " + std::to_string(max) + " agents; delete one first.");
        m_context.db->execute("INSERT INTO agents (id, account_id, name, token_hash, created_at) "
                              "VALUES (?, ?, ?, ?, ?)",
            {id, accountId, clean, sha256Hex(token), m_context.now()});
    });
    const auto row = m_context.db->queryOne(
        std::string("SELECT ") + kColumns + " FROM agents WHERE id = ?", {id});
    // The default UTC month will do here, as a new agent has no traffic to sum.
    return {{"probe", probeJson(*row, monthStart("", m_context.now()))}, {"token", token}};
}

void Agents::rename(const std::string& accountId, const std::string& id, const std::string& name)
{
    const std::string clean = cleanName(name);
    // The account is part of the condition, so an agent of another account gives the same
    // not_found as an id that doesn't exist.
    if (m_context.db->execute(
            "UPDATE agents SET name = ? WHERE id = ? AND account_id = ?", {clean, id, accountId})
        == 0)
        throw ApiError("not_found");
}

void Agents::remove(const std::string& accountId, const std::string& id)
{
    m_context.db->transaction([&] {
        // Must come first: this is the check that the agent belongs to the account, and the
        // deletes from the three tables that follow go by agent id alone.
        if (m_context.db->execute(
                "DELETE FROM agents WHERE id = ? AND account_id = ?", {id, accountId})
            == 0)
            throw ApiError("not_found");
        for (const char* table : {"agent_traffic", "agent_minutes", "agent_alerts"})
            m_context.db->execute(
                std::string("DELETE FROM ") + table + " WHERE agent_id = ?", {id});
        m_context.db->execute(
            "DELETE FROM agent_rules WHERE account_id = ? AND probe_id = ?", {accountId, id});
        // Its alert history goes with it: nothing it fired stays listed as firing.
        m_context.db->execute(
            "DELETE FROM agent_events WHERE account_id = ? AND probe_id = ?", {accountId, id});
    });
}

std::string Agents::rotateToken(const std::string& accountId, const std::string& id)
{
    const std::string token = randomToken("twa_");
    // Overwriting the hash is what ends the old token, since authenticate() then finds no row for
    // it.
    if (m_context.db->execute("UPDATE agents SET token_hash = ? WHERE id = ? AND account_id = ?",
            {sha256Hex(token), id, accountId})
        == 0)
        throw ApiError("not_found");
    return token;
}

json Agents::installInfo() const
{
    // The script URL is an empty string until setRelease() has been called.
    return {{"install_script", m_release ? m_release->installUrl() : std::string()},
        {"latest_version", AgentRelease::kVersion}};
}

AgentIdentity Agents::authenticate(const httplib::Request& request)
{
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // The prefix is matched exactly, case included, and at least one character must follow it. A
    // malformed header and an unknown token give the same error.
    if (header.size() <= kBearer.size() || header.compare(0, kBearer.size(), kBearer) != 0)
        throw ApiError("token_rejected");
    const auto row
        = m_context.db->queryOne("SELECT id, account_id, name FROM agents WHERE token_hash = ?",
            {sha256Hex(header.substr(kBearer.size()))});
    if (!row)
        throw ApiError("token_rejected");
    return {text((*row)[0]), text((*row)[1]), text((*row)[2])};
}

AgentIdentity Agents::byId(const std::string& id)
{
    const auto row
        = m_context.db->queryOne("SELECT id, account_id, name FROM agents WHERE id = ?", {id});
    if (!row)
        throw ApiError("not_found");
    return {text((*row)[0]), text((*row)[1]), text((*row)[2])};
}

// Empties the tables but keeps them, so the service can go on without createSchema().
void Agents::reset()
{
    m_context.db->transaction([&] {
        for (const char* table : {"agents", "agent_traffic", "agent_minutes", "agent_rules",
                 "agent_alerts", "agent_events"})
            m_context.db->execute(std::string("DELETE FROM ") + table);
    });
}

json Agents::hello(const AgentIdentity& agent)
{
    // The interval of 10 seconds is twice kReportSpacing, so an agent that keeps to it stays clear
    // of the rate limit.
    return {{"probe_id", agent.id}, {"name", agent.name}, {"interval", kInterval}};
}

// Size and form are checked before the database is touched. Everything stored is written in one
// transaction, so traffic, bucket and latest state belong to the same report, and the rules are
// evaluated after it.
void Agents::report(const AgentIdentity& agent, const std::string& body, bool spaced)
{
    if (body.size() > kMaxReport)
        throw ApiError("too_large", "A report is at most 64 KiB.");
    const json parsed = net::parseJson(body);
    if (!parsed.is_object())
        throw ApiError("invalid_request", "A report is a JSON object.");
    // From here on only the cleaned copy is used: a member may be missing but is never of another
    // type, which the typed reads below rely on.
    const json report = cleanReport(parsed);
    const json system = report.value("system", json::object());
    const json snapshot = report.value("snapshot", json::object());
    const int64_t now = m_context.now();
    int64_t previousBoot = 0;
    // An agent that doesn't tell its cores counts as having one, so its load is held against the
    // plain threshold.
    int64_t cores = system.value("cpu_cores", int64_t {1});
    m_context.db->transaction([&] {
        const auto row = m_context.db->queryOne(
            "SELECT last_report_at, boot_time, rx_last, tx_last FROM agents WHERE id = ?",
            {agent.id});
        // The identity was looked up earlier; the agent may have been deleted since.
        if (!row)
            throw ApiError("token_rejected");
        // With the last report at second 100, one at 103 is refused with a retry after 2 seconds,
        // and one at 105 passes. A first report has nothing to wait for.
        if (spaced && !isNull((*row)[0]) && now - integer((*row)[0]) < kReportSpacing) {
            ApiError error("rate_limited", "One report every 5 seconds at most.");
            error.retryAfter = static_cast<int>(kReportSpacing - (now - integer((*row)[0])));
            throw error;
        }
        // Read before the UPDATE below replaces it; both the traffic count and the reboot rule
        // need the older value.
        previousBoot = isNull((*row)[1]) ? 0 : integer((*row)[1]);
        const int64_t bootTime = report.value("boot_time", int64_t {0});

        // Traffic: the counters run from boot; a counter that went back started again.
        const json counters = report.value("counters", json::object());
        SqlValue rxLast = nullptr;
        SqlValue txLast = nullptr;
        if (counters.contains("rx_bytes") && counters.contains("tx_bytes")) {
            const int64_t rx = counters["rx_bytes"].get<int64_t>();
            const int64_t tx = counters["tx_bytes"].get<int64_t>();
            rxLast = rx;
            txLast = tx;
            // Needs earlier counters and a boot time within 60 seconds of the last one, which lets
            // a computed boot time wobble a little. Agents that send none compare 0 with 0 and
            // count as the same run.
            const bool sameRun = !isNull((*row)[2]) && !isNull((*row)[3])
                && std::llabs(bootTime - previousBoot) <= 60;
            // Last 1000 and now 1500 adds 500; last 1000 and now 200 adds 200, as the counter
            // began again at zero. A first report or another boot adds 0 and only sets the new
            // baseline.
            const int64_t drx = sameRun && rx >= integer((*row)[2]) ? rx - integer((*row)[2])
                : sameRun                                           ? rx
                                                                    : 0;
            const int64_t dtx = sameRun && tx >= integer((*row)[3]) ? tx - integer((*row)[3])
                : sameRun                                           ? tx
                                                                    : 0;
            if (drx > 0 || dtx > 0) {
                const int64_t hour = now / 3600;
                // Adds to the hour's row if there is one; no row changed means this is the hour's
                // first traffic, which inserts it.
                if (m_context.db->execute("UPDATE agent_traffic SET rx = rx + ?, tx = tx + ? "
                                          "WHERE agent_id = ? AND hour = ?",
                        {drx, dtx, agent.id, hour})
                    == 0)
                    m_context.db->execute("INSERT INTO agent_traffic (account_id, agent_id, hour, "
                                          "rx, tx) VALUES (?, ?, ?, ?, ?)",
                        {agent.accountId, agent.id, hour, drx, dtx});
            }
        }

        // The minute's bucket: sum, peak and count of each metric.
        const int64_t minute = now / 60;
        const auto old = m_context.db->queryOne(
            "SELECT data FROM agent_minutes WHERE agent_id = ? AND minute = ?", {agent.id, minute});
        // Unreadable data doesn't fail the report: the bucket starts again as an empty object.
        json bucket = old ? json::parse(text((*old)[0]), nullptr, false) : json::object();
        if (!bucket.is_object())
            bucket = json::object();
        for (const auto& metric : kMetrics) {
            const auto value = member(snapshot, metric.group, metric.member);
            if (!value)
                continue;
            json& stat = bucket[metric.key];
            // The first value seeds the peak with itself, while sum and count start at 0 and are
            // raised below. Readings of 20 and then 40 leave [60, 40, 2].
            if (!stat.is_array() || stat.size() != 3)
                stat = json::array({0.0, *value, 0});
            stat[0] = stat[0].get<double>() + *value;
            stat[1] = std::max(stat[1].get<double>(), *value);
            stat[2] = stat[2].get<int64_t>() + 1;
        }
        // Not averaged: the last report of the minute decides.
        if (const auto total = member(snapshot, "memory", "total"))
            bucket["mem_total"] = *total;
        // Goes by whether a row was found, not by its content, so a row with unreadable data is
        // updated and not inserted a second time.
        if (old)
            m_context.db->execute(
                "UPDATE agent_minutes SET data = ? WHERE agent_id = ? AND minute = ?",
                {bucket.dump(), agent.id, minute});
        else {
            m_context.db->execute("INSERT INTO agent_minutes (account_id, agent_id, minute, data) "
                                  "VALUES (?, ?, ?, ?)",
                {agent.accountId, agent.id, minute, bucket.dump()});
            // A new minute: the agent's buckets no view reaches any more go.
            m_context.db->execute("DELETE FROM agent_minutes WHERE agent_id = ? AND minute < ?",
                {agent.id, (now - kKeepMinutesFor) / 60});
        }

        // Replaces the whole latest state, so what this report left out becomes null or an empty
        // object instead of keeping its old value. Without counters the next report has no
        // baseline and adds no traffic.
        m_context.db->execute(
            "UPDATE agents SET last_seen_at = ?, last_report_at = ?, version = ?, boot_time = ?, "
            "system = ?, snapshot = ?, rx_last = ?, tx_last = ? WHERE id = ?",
            {now, now,
                report.contains("version") ? SqlValue(report["version"].get<std::string>())
                                           : SqlValue(nullptr),
                bootTime > 0 ? SqlValue(bootTime) : SqlValue(nullptr), system.dump(),
                snapshot.dump(), rxLast, txLast, agent.id});
    });
    m_rules.evaluateReport(agent.accountId, agent.id, agent.name, snapshot, cores, previousBoot,
        report.value("boot_time", int64_t {0}));
}

json Agents::metrics(const std::string& accountId, const std::string& id, int64_t from, int64_t to)
{
    // Checks the owner here because the bucket query below goes by agent id alone.
    if (!m_context.db->queryOne(
            "SELECT id FROM agents WHERE id = ? AND account_id = ?", {id, accountId}))
        throw ApiError("not_found");
    // `to` is settled first since the default `from` is an hour before it.
    if (to <= 0)
        to = m_context.now();
    if (from <= 0)
        from = to - 3600;
    if (from >= to || to - from > 92 * 86400)
        throw ApiError("invalid_request", "\"from\" comes before \"to\", at most 92 days apart.");
    const int64_t span = to - from;
    // Both limits are inclusive: exactly 2 hours still gives minutes, and exactly 48 hours gives
    // 5-minute steps. `step` on the next line repeats the same limits in seconds, so the two must
    // change together.
    const char* resolution = span <= 2 * 3600 ? "minute" : span <= 48 * 3600 ? "5min" : "hour";
    const int64_t step = span <= 2 * 3600 ? 60 : span <= 48 * 3600 ? 300 : 3600;

    struct Bucket {
        std::map<std::string, Stat> stats;
        double memTotal = 0;
    };
    std::map<int64_t, Bucket> buckets;
    for (const auto& row : m_context.db->query(
             "SELECT minute, data FROM agent_minutes WHERE agent_id = ? AND minute >= ? AND "
             "minute <= ? ORDER BY minute",
             {id, from / 60, to / 60})) {
        const json data = json::parse(text(row[1]), nullptr, false);
        if (!data.is_object())
            continue;
        // Whole-number division rounds down to the start of the step: minute 1003 at step 300 is
        // 60180 / 300 = 200, so 60000. Steps align with the epoch, so the first one may begin
        // before `from`.
        auto& bucket = buckets[integer(row[0]) * 60 / step * step];
        for (const auto& metric : kMetrics) {
            const auto it = data.find(metric.key);
            if (it == data.end() || !it->is_array() || it->size() != 3)
                continue;
            // The bucket is stored as sum, peak, count, but add() takes sum, count, peak, hence
            // the indexes 0, 2, 1.
            bucket.stats[metric.key].add(
                (*it)[0].get<double>(), (*it)[2].get<int64_t>(), (*it)[1].get<double>());
        }
        if (data.contains("mem_total") && data["mem_total"].is_number())
            bucket.memTotal = data["mem_total"].get<double>();
    }
    json points = json::array();
    // The map is ordered by time, so the points are too. A step without stored data has no entry
    // and leaves a gap, not a zero.
    for (const auto& entry : buckets) {
        // Named, not bound: clang 14 cannot capture a structured binding in the lambdas below.
        const int64_t t = entry.first;
        const Bucket& bucket = entry.second;
        const auto stat = [&](const char* key) -> json {
            const auto it = bucket.stats.find(key);
            if (it == bucket.stats.end() || it->second.count == 0)
                return nullptr;
            return {{"avg", it->second.sum / static_cast<double>(it->second.count)},
                {"max", it->second.max}};
        };
        json point = {{"t", isoTime(t)}};
        // Skips a metric without readings, so its group appears in the point only when something
        // is put into it.
        const auto put = [&](const char* group, const char* name, const char* key) {
            json s = stat(key);
            if (!s.is_null())
                point[group][name] = std::move(s);
        };
        put("cpu", "usage", "cpu");
        put("load", "one", "load");
        put("memory", "used", "mem");
        if (bucket.memTotal > 0)
            point["memory"]["total"] = static_cast<int64_t>(bucket.memTotal);
        put("network", "rx_bps", "rx");
        put("network", "tx_bps", "tx");
        put("disk_io", "read_bps", "rd");
        put("disk_io", "write_bps", "wr");
        // Put straight under "temperature", without a member name as in the other groups, so put()
        // doesn't fit here.
        if (json s = stat("temp"); !s.is_null())
            point["temperature"] = std::move(s);
        points.push_back(std::move(point));
    }
    return {{"resolution", resolution}, {"points", points}};
}

} // namespace tarnwick::service
