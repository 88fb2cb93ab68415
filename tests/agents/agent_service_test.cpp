// The agent service on its own, over the wire: agents and their tokens, reports and their
// limits, traffic by month in the caller's zone, metric resolutions, the alert rules with the
// test clock and the mail they send, and the signed agent files.
#include "service/service_api.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <ctime>

namespace tarnwick::test {
namespace {

using nlohmann::json;

// Each test gets a fresh fixture: the shared server is reset, one account signs in and one agent
// is made, whose id and token the helpers then use. The agent side goes through report() with the
// agent's token, the owner's side through list(), events() and setRules() with the session, and
// mails() reads what was sent. Time passes for the service through advanceClock(), on top of real
// time. Tests that reckon from std::time rely on the reset having put that shift back to zero.
class AgentService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset must come before the sign-in. The server is shared by the tests, so agents
        // left by an earlier one would count against this account's limit and show up in its
        // lists.
        server().reset();
        m_session = api.signIn(kEmail)["token"];
        const auto created = api.post("/v1/agents", {{"name", "web-1"}}, m_session);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with an empty
        // id or token.
        ASSERT_EQ(created.status, 201) << created.text;
        m_agentId = created.body["probe"]["id"];
        m_agentToken = created.body["token"];
    }

    static ServiceServer& server() { return ServiceServer::shared(); }

    // A report whose snapshot holds `snapshot`.
    Answer report(const json& snapshot, int64_t bootTime = 1700000000, const json& counters = {})
    {
        // A snapshot passed as a bare {} arrives as JSON null, while json::object() arrives as an
        // empty object.
        json body = {{"version", "1.0.0"}, {"boot_time", bootTime},
            {"system", {{"cpu_cores", 2}, {"memory_total", 1000}}}, {"snapshot", snapshot}};
        // The default argument {} is a null json, so a plain report leaves the counters member out
        // instead of sending it as null.
        if (!counters.is_null())
            body["counters"] = counters;
        return api.postText("/v1/agent/report", body.dump(), m_agentToken);
    }
    static json cpu(double usage) { return {{"cpu", {{"usage", usage}}}}; }

    // The zone is put into the query as it stands, so a caller must percent-encode it: a plus sign
    // is written %2B. Asking for the list is also one of the ways in which an overdue offline
    // alert comes to be noticed.
    json list(const std::string& tz = "Etc/UTC")
    {
        const auto answer = api.get("/v1/agents?tz=" + tz, m_session);
        // The ASSERT macros return from the function without a value and so need a void one; in a
        // helper that returns something, EXPECT has to do.
        EXPECT_EQ(answer.status, 200) << answer.text;
        return answer.body;
    }
    // The page holds up to 50 entries, more than any test here makes, so its size is the full
    // count of alerts. Entries come newest first.
    json events()
    {
        const auto answer = api.get("/v1/agents/events?before=0&limit=50", m_session);
        EXPECT_EQ(answer.status, 200) << answer.text;
        return answer.body["events"];
    }
    // Counts the mails of one purpose in the test outbox, which is read without a session. A mail
    // with no purpose falls back to the empty string and matches none of the names asked for.
    size_t mails(const std::string& purpose)
    {
        const auto all = api.get("/test/outbox?to=" + std::string(kEmail));
        size_t n = 0;
        for (const auto& mail : all.body)
            n += mail.value("purpose", "") == purpose;
        return n;
    }
    // A failed ASSERT leaves this helper but not the test that called it, which then runs on with
    // the rules it had.
    void setRules(const json& rules)
    {
        const auto answer = api.put("/v1/agents/rules", rules, m_session);
        ASSERT_EQ(answer.status, 200) << answer.text;
    }

    // The one address behind sign-in, outbox, plan change and deletion code; they must agree for
    // the tests to find their own mail.
    static constexpr const char* kEmail = "ops@example.test";
    ServiceApi api {server()};
    std::string m_session;
    std::string m_agentId;
    std::string m_agentToken;
};

TEST_F(AgentService, CpuAtEightyForFiveMinutesFiresOnceMailsOnceResolvesOnce)
{
    setRules(
        json::array({{{"kind", "cpu"}, {"enabled", true}, {"threshold", 80}, {"minutes", 5}}}));
    // Just under the threshold starts nothing; at it, the five minutes start.
    ASSERT_EQ(report(cpu(79.9)).status, 204);
    // The run at or above 80 starts with the report at minute 1. By minute 5 it has lasted 4 × 60
    // = 240 seconds, so the list must still be empty. That 80.0 itself starts the run shows that
    // the threshold is inclusive.
    for (int minute = 1; minute <= 5; ++minute) {
        server().advanceClock(60);
        ASSERT_EQ(report(cpu(minute == 1 ? 80.0 : 95.0)).status, 204);
        EXPECT_TRUE(events().empty()) << "fired after " << minute << " minutes";
    }
    // Now 300 seconds have passed since the 80.0 report, and the next report fires the alert.
    server().advanceClock(60); // five minutes at or above 80 %
    ASSERT_EQ(report(cpu(90)).status, 204);
    auto fired = events();
    ASSERT_EQ(fired.size(), 1u) << fired;
    EXPECT_EQ(fired[0]["kind"], "cpu");
    EXPECT_EQ(fired[0]["probe_id"], m_agentId);
    EXPECT_EQ(fired[0]["probe_name"], "web-1");
    // The value is the reading of the report that fired the alert, 90, and not the peak of 95 seen
    // during the run.
    EXPECT_EQ(fired[0]["value"], 90.0);
    EXPECT_EQ(fired[0]["threshold"], 80.0);
    EXPECT_TRUE(fired[0]["resolved_at"].is_null());
    EXPECT_EQ(fired[0]["notified"], true);
    const auto alerts = list()["probes"][0]["alerts"];
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["kind"], "cpu");

    // Further high readings belong to the alert already open: no second event and no second mail.
    for (int i = 0; i < 3; ++i) {
        server().advanceClock(60);
        ASSERT_EQ(report(cpu(99)).status, 204);
    }
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(mails("agentAlert"), 1u);

    server().advanceClock(60);
    ASSERT_EQ(report(cpu(10)).status, 204);
    // Four low reports over three minutes leave room for the moment of resolving, which this test
    // does not pin down.
    for (int i = 0; i < 3; ++i) {
        server().advanceClock(60);
        ASSERT_EQ(report(cpu(10)).status, 204);
    }
    const auto resolved = events();
    // Resolving fills in resolved_at on the same event, so the count stays at one.
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_FALSE(resolved[0]["resolved_at"].is_null());
    EXPECT_TRUE(list()["probes"][0]["alerts"].empty());
    EXPECT_EQ(mails("agentAlert"), 1u);
    EXPECT_EQ(mails("agentResolved"), 1u);
}

TEST_F(AgentService, OfflineDiskAndRebootByTheDefaultRules)
{
    // Read before any rule is set, so all seven must be marked as inherited.
    const auto rules = api.get("/v1/agents/rules", m_session).body["rules"];
    ASSERT_EQ(rules.size(), 7u);
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.dump());
        EXPECT_EQ(rule["inherited"], true);
        const std::string kind = rule["kind"];
        EXPECT_EQ(rule["enabled"], kind == "offline" || kind == "disk" || kind == "reboot");
        EXPECT_EQ(rule.contains("threshold"), kind != "offline" && kind != "reboot");
        EXPECT_EQ(rule.contains("minutes"), kind != "reboot");
    }

    // Disk at 90 % for five minutes, counted per mount as used / (used + available).
    const json disks = {{"disks",
        json::array({{{"mount", "/"}, {"total", 100}, {"used", 90}, {"available", 10}},
            {{"mount", "/srv"}, {"total", 100}, {"used", 89}, {"available", 11}}})}};
    // By that formula / stands at 90 / (90 + 10) = 90 % and /srv at 89 / (89 + 11) = 89 %, so the
    // pair brackets the threshold and one mount fires.
    ASSERT_EQ(report(disks).status, 204);
    // Two reports are enough: the duration is measured by the clock between them, not by their
    // number. The gap is as long as the offline limit, but the report that ends it keeps an
    // offline alert from appearing.
    server().advanceClock(300);
    ASSERT_EQ(report(disks).status, 204);
    auto all = events();
    ASSERT_EQ(all.size(), 1u) << all;
    EXPECT_EQ(all[0]["kind"], "disk");
    EXPECT_EQ(all[0]["detail"]["mount"], "/");

    // Five minutes without a report: offline, seen by whoever asks next. The service's clock
    // also moves with real time, so "not yet" is asked with ten seconds to spare.
    server().advanceClock(290);
    // The single alert is the disk one, still open.
    EXPECT_TRUE(list()["probes"][0]["alerts"].size() == 1u);
    server().advanceClock(10);
    // This request is what brings the offline alert about: 290 + 10 = 300 seconds have passed
    // since the last report, and no report follows to trigger it.
    const auto probe = list()["probes"][0];
    EXPECT_EQ(probe["online"], false);
    ASSERT_EQ(probe["alerts"].size(), 2u) << probe["alerts"];
    EXPECT_EQ(mails("agentAlert"), 2u);

    // The next report ends it; a new boot time is a reboot, over as soon as it is seen.
    ASSERT_EQ(report(json::object(), 1700000000 + 3600).status, 204);
    all = events();
    ASSERT_EQ(all.size(), 3u) << all;
    size_t reboots = 0;
    for (const auto& event : all) {
        EXPECT_FALSE(event["resolved_at"].is_null()) << event;
        reboots += event["kind"] == "reboot";
    }
    EXPECT_EQ(reboots, 1u);
    EXPECT_EQ(mails("agentAlert"), 3u);
    EXPECT_EQ(mails("agentResolved"), 2u); // offline and disk; a reboot has no end to mail
}

TEST_F(AgentService, AtMostTwentyMailsAnHour)
{
    setRules(
        json::array({{{"kind", "cpu"}, {"enabled", true}, {"threshold", 50}, {"minutes", 1}}}));
    // Eleven alerts that fire and resolve within the hour: 22 mails due, 20 sent.
    for (int i = 0; i < 11; ++i) {
        ASSERT_EQ(report(cpu(60)).status, 204);
        server().advanceClock(60);
        ASSERT_EQ(report(cpu(60)).status, 204);
        server().advanceClock(60);
        ASSERT_EQ(report(cpu(0)).status, 204);
        server().advanceClock(60);
    }
    // Both purposes are added up because they share one allowance. Ten rounds of two mails use up
    // the 20, so the eleventh alert is recorded but not mailed.
    EXPECT_EQ(mails("agentAlert") + mails("agentResolved"), 20u);
    const auto all = events();
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all[0]["notified"], false); // the newest
    EXPECT_EQ(all[10]["notified"], true);
}

TEST_F(AgentService, TrafficCountsFromTheMonthStartOfTheZone)
{
    // Four hours before a UTC month starts it is already the next month eight hours east.
    const auto monthStart = [](int64_t t, int months) {
        std::tm parts {};
        const time_t tt = t;
        gmtime_r(&tt, &parts);
        parts.tm_mon += months;
        // The day must be 1 before timegm normalises the fields; otherwise 31 January plus one
        // month would spill over into March.
        parts.tm_mday = 1;
        parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
        return static_cast<int64_t>(timegm(&parts));
    };
    int64_t clock = std::time(nullptr);
    if (monthStart(clock, 1) - clock < 11 * 3600) { // too close to the turn to place the reports
        // With 5 hours left, for example, the skip is 6 hours and lands one hour into the new
        // month, with weeks to go before the next turn. The clock is moved forwards only, and the
        // first report is due 10 hours before a turn.
        const int64_t skip = monthStart(clock, 1) - clock + 3600;
        server().advanceClock(static_cast<int>(skip));
        clock += skip;
    }
    // Both are taken after the possible skip, since it changes which month is the current one.
    const int64_t utcTurn = monthStart(clock, 1);
    const int64_t utcStart = monthStart(clock, 0);
    std::tm parts {};
    // Moves the service to an absolute time by advancing the difference from the last one, so the
    // calls must come in rising order.
    const auto at = [&](int64_t when) {
        server().advanceClock(static_cast<int>(when - clock));
        clock = when;
    };
    // The first report only sets the baseline: its 1000 and 10 are not counted as traffic. What
    // counts is the growth from one report to the next.
    at(utcTurn - 10 * 3600);
    ASSERT_EQ(report({}, 1700000000, {{"rx_bytes", 1000}, {"tx_bytes", 10}}).status, 204);
    at(utcTurn - 9 * 3600);
    ASSERT_EQ(report({}, 1700000000, {{"rx_bytes", 1600}, {"tx_bytes", 20}}).status, 204);
    at(utcTurn - 4 * 3600);
    // This growth, 1900 − 1600 = 300 received and 25 − 20 = 5 sent, spans the start of the month
    // in the eastern zone, 8 hours before the UTC turn. It is counted whole at the time of the
    // report that brings it.
    ASSERT_EQ(report({}, 1700000000, {{"rx_bytes", 1900}, {"tx_bytes", 25}}).status, 204);

    struct Case {
        std::string tz;
        int64_t since;
        int64_t rx, tx;
    };
    // Etc names carry the sign reversed: Etc/GMT-8 is eight hours ahead of UTC, so its month
    // starts earlier. There 300 and 5 count; in the other two zones all the growth does, 1900 −
    // 1000 = 900 and 25 − 10 = 15.
    const Case cases[] = {
        {"Etc/GMT-8", utcTurn - 8 * 3600, 300, 5}, {"Etc/UTC", utcStart, 900, 15},
        {"Etc/GMT%2B3", utcStart + 3 * 3600, 900, 15}, // three hours west
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        const auto traffic = list(c.tz)["probes"][0]["traffic"];
        char iso[32];
        const time_t since = c.since;
        std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&since, &parts));
        EXPECT_EQ(traffic["since"], iso);
        EXPECT_EQ(traffic["rx_bytes"], c.rx);
        EXPECT_EQ(traffic["tx_bytes"], c.tx);
    }
    // A real zone name, yet refused with an error instead of being quietly counted in UTC.
    EXPECT_EQ(api.get("/v1/agents?tz=Europe/Paris", m_session).error(), "invalid_request");
}

TEST_F(AgentService, ReportsAreBoundedSpacedAndCleaned)
{
    EXPECT_EQ(api.postText("/v1/agent/report", "{}", "twa_" + std::string(43, 'x')).error(),
        "token_rejected");
    // Valid JSON of 8 + 65536 + 2 = 65546 bytes under a valid token, so its size is the reason for
    // the refusal. The refused report does not use up the agent's turn: the next one is accepted
    // at once.
    const std::string huge = R"({"pad":")" + std::string(64 * 1024, 'x') + R"("})";
    EXPECT_EQ(api.postText("/v1/agent/report", huge, m_agentToken).error(), "too_large");

    // Members the app does not read, and members of the wrong type, are not kept.
    const json odd = {{"cpu", {{"usage", "high"}, {"iowait", 1.5}, {"extra", 1}}},
        {"disks", json::array({{{"mount", "/"}, {"used", -1}, {"total", 7}}, "not a disk"})},
        {"secret", "x"}};
    ASSERT_EQ(report(odd).status, 204);
    const auto snapshot = list()["probes"][0]["snapshot"];
    EXPECT_EQ(snapshot, json::parse(R"({"cpu":{"iowait":1.5},"disks":[{"mount":"/","total":7}]})"))
        << snapshot;

    // One report in five seconds.
    const auto soon = report(cpu(1));
    EXPECT_EQ(soon.status, 429);
    // The default of 0 makes a missing retry_after fail the check too.
    EXPECT_GT(soon.body["error"].value("retry_after", 0), 0);
    server().advanceClock(5);
    EXPECT_EQ(report(cpu(1)).status, 204);

    // A new token works at once and the old one no longer does.
    const auto rotated = api.post("/v1/agents/" + m_agentId + "/token", json::object(), m_session);
    ASSERT_EQ(rotated.status, 200);
    EXPECT_EQ(api.post("/v1/agent/hello", json::object(), m_agentToken).error(), "token_rejected");
    const auto hello = api.post("/v1/agent/hello", json::object(), rotated.body["token"]);
    // Rotation replaces the token alone; the agent keeps its id and name.
    EXPECT_EQ(hello.body, (json {{"probe_id", m_agentId}, {"name", "web-1"}, {"interval", 10}}));
}

TEST_F(AgentService, ThePlanLimitsHowManyAgents)
{
    // The agent made in SetUp is the first of the three, so web-2 and web-3 fill the plan and
    // web-4 is one too many.
    EXPECT_EQ(list()["limits"]["max_probes"], 3);
    EXPECT_EQ(api.post("/v1/agents", {{"name", "web-2"}}, m_session).status, 201);
    EXPECT_EQ(api.post("/v1/agents", {{"name", "web-3"}}, m_session).status, 201);
    EXPECT_EQ(api.post("/v1/agents", {{"name", "web-4"}}, m_session).error(), "plan_limit");
    EXPECT_EQ(api.post("/test/plan",
                     {{"email", kEmail}, {"plan_id", "free"}, {"limits", {{"max_probes", 4}}}})
                  .status,
        204);
    EXPECT_EQ(list()["limits"]["max_probes"], 4);
    EXPECT_EQ(api.post("/v1/agents", {{"name", "web-4"}}, m_session).status, 201);
    // The account now holds four of four agents, yet the answer is invalid_request and not
    // plan_limit: the name is checked ahead of the limit.
    EXPECT_EQ(api.post("/v1/agents", {{"name", " "}}, m_session).error(), "invalid_request");

    // Renamed, then deleted: its token goes with it.
    EXPECT_EQ(api.patch("/v1/agents/" + m_agentId, {{"name", "db"}}, m_session).status, 204);
    bool renamed = false;
    // The list is kept in a variable because the loop runs over a reference into it; looping over
    // list()["probes"] directly would outlive the temporary it points into.
    const json listed = list();
    for (const auto& probe : listed["probes"])
        renamed = renamed || (probe["id"] == m_agentId && probe["name"] == "db");
    EXPECT_TRUE(renamed);
    EXPECT_EQ(api.del("/v1/agents/" + m_agentId, json::object(), m_session).status, 204);
    EXPECT_EQ(api.post("/v1/agent/hello", json::object(), m_agentToken).error(), "token_rejected");
    // Four agents less the deleted one.
    EXPECT_EQ(list()["probes"].size(), 3u);
}

TEST_F(AgentService, MetricsResolutionFollowsTheRange)
{
    // The second report leaves the temperature out, to show that an average is taken over the
    // reports that carried the value: 40 and not 20.
    ASSERT_EQ(report({{"cpu", {{"usage", 10}}}, {"memory", {{"total", 200}, {"used", 50}}},
                         {"temperature", {{"celsius", 40}}}})
                  .status,
        204);
    server().advanceClock(30);
    ASSERT_EQ(
        report({{"cpu", {{"usage", 30}}}, {"memory", {{"total", 200}, {"used", 150}}}}).status,
        204);
    // The service's present time: real time plus the 30 seconds moved above.
    const int64_t now = std::time(nullptr) + 30;
    struct Case {
        int64_t span;
        const char* resolution;
    };
    // The spans sit on both sides of each step: two hours is still given by the minute and one
    // second more by five minutes; 48 hours is still five minutes and one second more by the hour.
    for (const Case c : {Case {3600, "minute"}, {7200, "minute"}, {7201, "5min"},
             {48 * 3600, "5min"}, {48 * 3600 + 1, "hour"}, {30 * 86400, "hour"}}) {
        SCOPED_TRACE(c.span);
        const auto answer = api.get("/v1/agents/" + m_agentId + "/metrics?from="
                + std::to_string(now + 60 - c.span) + "&to=" + std::to_string(now + 60),
            m_session);
        ASSERT_EQ(answer.status, 200) << answer.text;
        EXPECT_EQ(answer.body["resolution"], c.resolution);
        const auto& points = answer.body["points"];
        ASSERT_GE(points.size(), 1u);
        ASSERT_LE(points.size(), 2u);
        // Buckets follow the real clock, so two reports 30 seconds apart may fall on either side
        // of a boundary and give two points. The averages are checked when they share one: (10 +
        // 30) / 2 = 20 and (50 + 150) / 2 = 100.
        if (points.size() == 1) { // both reports in one bucket
            EXPECT_EQ(points[0]["cpu"]["usage"], (json {{"avg", 20.0}, {"max", 30.0}}));
            EXPECT_EQ(points[0]["memory"]["used"], (json {{"avg", 100.0}, {"max", 150.0}}));
            // The total is a plain number, without an average and a maximum.
            EXPECT_EQ(points[0]["memory"]["total"], 200);
            EXPECT_EQ(points[0]["temperature"], (json {{"avg", 40.0}, {"max", 40.0}}));
        }
    }
    EXPECT_EQ(api.get("/v1/agents/" + m_agentId + "/metrics?from=10&to=5", m_session).error(),
        "invalid_request");
}

TEST_F(AgentService, MinuteBucketsGoOnceNoViewReachesThem)
{
    // The service's clock is real time and what the test moved it by.
    const int64_t start = std::time(nullptr);
    int64_t moved = 0;
    // Adds up what it moves, so that the range asked for below can reach the service's present.
    const auto reportAfter = [&](int64_t seconds) {
        server().advanceClock(seconds);
        moved += seconds;
        return report(cpu(10)).status;
    };
    ASSERT_EQ(report(cpu(10)).status, 204);
    ASSERT_EQ(reportAfter(2 * 86400), 204);
    // 31½ days after the first report: it lies beyond the 30 days the views show and a day.
    ASSERT_EQ(reportAfter(29 * 86400 + 43200), 204);
    // The range opens an hour before the first report, so that report would be in the answer if
    // its bucket still existed.
    const auto answer = api.get("/v1/agents/" + m_agentId + "/metrics?from="
            + std::to_string(start - 3600) + "&to=" + std::to_string(start + moved + 3600),
        m_session);
    ASSERT_EQ(answer.status, 200) << answer.text;
    const auto& points = answer.body["points"];
    ASSERT_EQ(points.size(), 2u) << points;
    char firstDay[16] {};
    const time_t first = start;
    std::strftime(firstDay, sizeof firstDay, "%Y-%m-%d", std::gmtime(&first));
    // Two points alone would not tell which report went; the date of the oldest one shows that it
    // was the first.
    EXPECT_NE(points[0]["t"].get<std::string>().substr(0, 10), firstDay) << points;
}

TEST_F(AgentService, AgentFilesAreSignedAndNamedByTheirDigest)
{
    const auto info = api.get("/v1/agents/install", m_session).body;
    const std::string url = info["install_script"];
    EXPECT_EQ(info["latest_version"], "1.0.0");
    const std::string prefix = server().url() + "/agent/";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    // The folder name is the SHA-256 of install.sh as 64 hex digits, which is checked against the
    // served bytes below.
    const std::string hash = url.substr(prefix.size(), 64);
    const std::string folder = "/agent/" + hash + "/";

    const auto sha = [](const std::string& bytes) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(
            digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        // Two digits for each byte and the terminating zero that sodium_bin2hex writes.
        char hex[2 * sizeof digest + 1];
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        return std::string(hex);
    };
    const auto install = api.get(folder + "install.sh");
    const auto agent = api.get(folder + "tarnwick-agent.sh");
    const auto manifest = api.get(folder + "manifest.json");
    ASSERT_EQ(install.status, 200);
    EXPECT_EQ(sha(install.text), hash);
    EXPECT_NE(install.text.find("SERVICE_URL=\"" + server().url() + "\""), std::string::npos);
    // The install script carries the digest of the agent script, so the digest in the address
    // covers both files: a change to either one gives another folder.
    EXPECT_NE(install.text.find("AGENT_SHA256=\"" + sha(agent.text) + "\""), std::string::npos);
    EXPECT_NE(agent.text.find("VERSION=\"1.0.0\""), std::string::npos);
    EXPECT_EQ(manifest.body["files"][0], (json {{"name", "install.sh"}, {"sha256", hash}}));
    EXPECT_EQ(manifest.body["files"][1],
        (json {{"name", "tarnwick-agent.sh"}, {"sha256", sha(agent.text)}}));

    // The manifest's signature holds under the key given as base64.
    const std::string signedText = "tarnwick-agent-manifest\nversion=1.0.0\ninstall.sh=" + hash
        + "\ntarnwick-agent.sh=" + sha(agent.text) + "\n";
    // Decodes both arguments from base64 and checks the detached signature over signedText. The
    // conditions run in order, so bad base64 or a key of the wrong length gives false before the
    // key is used.
    const auto verifies = [&](const std::string& signature64, const std::string& key64) {
        unsigned char key[crypto_sign_PUBLICKEYBYTES];
        unsigned char signature[crypto_sign_BYTES];
        size_t length = 0;
        return sodium_base642bin(key, sizeof key, key64.data(), key64.size(), nullptr, &length,
                   nullptr, sodium_base64_VARIANT_ORIGINAL)
            == 0
            && length == sizeof key
            && sodium_base642bin(signature, sizeof signature, signature64.data(),
                   signature64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
            == 0
            && crypto_sign_verify_detached(signature,
                   reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(),
                   key)
            == 0;
    };
    const std::string key64 = api.get("/test/agents/signing-key").body["public_key"];
    EXPECT_TRUE(verifies(manifest.body["signature"], key64));
    // The key is published on an ordinary route, without a session.
    EXPECT_EQ(api.get("/agent/signing-key").body["public_key"], key64);

    // A replaced key (test mode) signs the same files and is the one published; a reset brings
    // the service's own back.
    const std::string replaced
        = api.post("/test/agents/signing-key", json::object()).body["public_key"];
    EXPECT_NE(replaced, key64);
    EXPECT_EQ(api.get("/agent/signing-key").body["public_key"], replaced);
    // The folder stays the same under the new key, since its name depends on the install script
    // and not on the signature.
    const std::string resigned = api.get(folder + "manifest.json").body["signature"];
    EXPECT_TRUE(verifies(resigned, replaced));
    // Shows that the manifest was really signed anew and does not still carry the old signature.
    EXPECT_FALSE(verifies(resigned, key64));
    EXPECT_EQ(api.get(folder + "install.sh").text, install.text);
    ASSERT_EQ(api.post("/test/reset", json::object()).status, 204);
    EXPECT_EQ(api.get("/agent/signing-key").body["public_key"], key64);
    EXPECT_TRUE(verifies(api.get(folder + "manifest.json").body["signature"], key64));

    // Only this release is there; the files are public.
    EXPECT_EQ(api.get("/agent/" + std::string(64, '0') + "/install.sh").status, 404);
    // Asked without a session: the files are open to everyone, but the route that names the
    // current folder is not.
    EXPECT_EQ(api.get("/v1/agents/install").error(), "unauthorized");
}

} // namespace
} // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// A deleted agent's alerts leave the history with it, firing or not; another agent's stay.
TEST_F(AgentService, DeletingAnAgentDeletesItsAlertHistory)
{
    const auto other = api.post("/v1/agents", {{"name", "web-2"}}, m_session);
    ASSERT_EQ(other.status, 201) << other.text;
    const std::string otherId = other.body["probe"]["id"];
    const std::string otherToken = other.body["token"];
    setRules(
        json::array({{{"kind", "cpu"}, {"enabled", true}, {"threshold", 80}, {"minutes", 1}}}));
    // Built by hand because report() sends under the fixture's own agent token.
    const std::string busy = json {{"version", "1.0.0"}, {"boot_time", 1700000000},
        {"system", {{"cpu_cores", 2}}},
        {"snapshot", cpu(95)}}.dump();
    // With a one-minute rule each agent fires on its second report, and the third adds nothing:
    // two events in all. The spacing of reports is counted per agent, so two in a row from
    // different agents are both accepted.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(report(cpu(95)).status, 204);
        ASSERT_EQ(api.postText("/v1/agent/report", busy, otherToken).status, 204);
        server().advanceClock(60);
    }
    ASSERT_EQ(events().size(), 2u) << events();

    ASSERT_EQ(api.del("/v1/agents/" + m_agentId, json::object(), m_session).status, 204);
    const auto left = events();
    ASSERT_EQ(left.size(), 1u) << left;
    EXPECT_EQ(left[0]["probe_id"], otherId);
    // The other agent's alert is not only kept but still open, so it also shows among its current
    // alerts below.
    EXPECT_TRUE(left[0]["resolved_at"].is_null());
    const auto probes = list()["probes"];
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0]["alerts"].size(), 1u);
}

TEST_F(AgentService, DeletingTheAccountDeletesItsAgents)
{
    ASSERT_EQ(report(cpu(1)).status, 204);
    // Deleting an account takes two steps: this request issues a code for the action, and the
    // deletion must bring it back.
    ASSERT_EQ(
        api.post("/v1/account/confirm-code", {{"action", "deleteAccount"}}, m_session).status, 204);
    ASSERT_EQ(
        api.del("/v1/account", {{"code", server().lastCode(kEmail, "deleteAccount")}}, m_session)
            .status,
        204);
    // The agent's token ends with the account, though the agent itself was not deleted by a call
    // of its own.
    EXPECT_EQ(api.post("/v1/agent/hello", json::object(), m_agentToken).error(), "token_rejected");
    // A new account of the same address starts with none.
    server().advanceClock(61); // one code a minute per address
    // The old session belonged to the deleted account, so the new one is used from here on.
    const std::string session = api.signIn(kEmail)["token"];
    EXPECT_TRUE(api.get("/v1/agents", session).body["probes"].empty());
}

} // namespace
} // namespace tarnwick::test
