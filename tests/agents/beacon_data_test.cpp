// The readers of the agent service's documents: what a mistyped or missing member gives, what
// fails a whole document, the time forms, and the one JSON form written back (a rule). Run with
// a local zone that is not UTC (Asia/Kolkata, +05:30), so a reader that forgets the zone shows.
#include "backend/beacon_data.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTimeZone>

namespace tarnwick::test {

namespace {

// Wraps the JSON text of one probe in a list document that is valid in all its other members, with
// a limit of 3 and a version, so a case varies the probe alone. The text is pasted in as it is, so
// a caller passes a whole JSON object.
std::string probeList(const std::string& probe)
{
    return R"({"probes":[)" + probe + R"(],"limits":{"max_probes":3},"latest_version":"1.0.0"})";
}

} // namespace

TEST(BeaconData, AgentListMembersAndTheirDefaults)
{
    // An object with no members is still a document: it gives no probes, 0 and no version, and
    // throws nothing.
    const BeaconList empty = BeaconList::fromJson("{}");
    EXPECT_TRUE(empty.probes.empty());
    EXPECT_EQ(empty.maxProbes, 0);
    EXPECT_FALSE(empty.latestVersion);
    // Empty text counts as no version, while an empty probe name further down is kept as it is.
    EXPECT_FALSE(BeaconList::fromJson(R"({"latest_version":""})").latestVersion);
    // A mistyped container reads like a missing one: neither the number nor the text fails the
    // document.
    EXPECT_EQ(BeaconList::fromJson(R"({"limits":7,"probes":"x"})").maxProbes, 0);

    // Good and mistyped members sit side by side. The 12.9 received bytes are cut to 12, the sent
    // bytes are text and give 0, and the junk alert is dropped without failing the probe.
    const BeaconList list = BeaconList::fromJson(probeList(R"({"id":"a","name":"",
        "online":true,"version":"1.0.0","traffic":{"rx_bytes":12.9,"tx_bytes":"3"},
        "system":{"os":{"name":"Debian","pretty_name":""},"cpu_cores":4,
                  "virtualization":{"name":"lxc","kind":"container"}},
        "alerts":[{"kind":"cpu","since":"2026-01-01T00:00:00Z","value":97},"junk",
                  {"kind":"disk"}]})"));
    ASSERT_EQ(list.probes.size(), 1u);
    const BeaconProbe& p = list.probes[0];
    EXPECT_EQ(p.id, "a");
    EXPECT_EQ(p.name, ""); // A required text may be empty.
    EXPECT_TRUE(p.online);
    EXPECT_EQ(p.rxBytes, 12);
    EXPECT_EQ(p.txBytes, 0);
    EXPECT_FALSE(p.lastSeenAt);
    EXPECT_FALSE(p.snapshot);
    ASSERT_TRUE(p.system);
    EXPECT_EQ(p.system->osName, "Debian"); // An empty pretty name falls back to the name.
    EXPECT_EQ(p.system->cpuCores, 4);
    EXPECT_TRUE(p.system->inContainer());
    // Two of the three entries remain and close up, so the disk alert has index 1. It is kept
    // although it has neither a start nor a value.
    ASSERT_EQ(p.alerts.size(), 2u);
    EXPECT_EQ(p.alerts[1].kind, "disk");
    EXPECT_EQ(list.maxProbes, 3);
    EXPECT_EQ(list.latestVersion, "1.0.0");

    struct Online {
        const char* value;
        bool online;
    };
    // Only the JSON literal true means online. The inner quotes of the second case are part of the
    // document, so the reader gets a text there, and that reads as false.
    for (const Online c :
        {Online {"true", true}, {R"("true")", false}, {"1", false}, {"null", false}}) {
        SCOPED_TRACE(c.value);
        const std::string doc
            = probeList(std::string(R"({"id":"a","name":"n","online":)") + c.value + "}");
        EXPECT_EQ(BeaconList::fromJson(doc).probes.at(0).online, c.online);
    }
}

TEST(BeaconData, TimesFromEpochSecondsAndIsoTextsAreTheSameInstantInLocalTime)
{
    // This epoch second is 2023-11-14T22:13:20 in UTC, the instant that most cases below write in
    // another form.
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    struct Case {
        const char* value;
        std::optional<qint64> msecs; // None: no time.
    };
    // Epoch seconds lose their fraction, so 1700000000.9 gives 1700000000000 ms, while an ISO text
    // keeps it and .250 adds 250 ms. 06:13:20 at +08:00 is 22:13:20 UTC of the day before.
    for (const Case c : {Case {"1700000000", 1700000000000}, {"1700000000.9", 1700000000000},
             {R"("2023-11-14T22:13:20Z")", 1700000000000},
             {R"("2023-11-15T06:13:20+08:00")", 1700000000000},
             {R"("2023-11-14T22:13:20.250Z")", 1700000000250}, {R"("yesterday")", std::nullopt},
             {R"("")", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt}}) {
        SCOPED_TRACE(c.value);
        const BeaconProbe p = BeaconList::fromJson(
            probeList(std::string(R"({"id":"a","name":"n","last_seen_at":)") + c.value + "}"))
                                  .probes.at(0);
        // Compares only whether there is a time. It must be an ASSERT, since the optional is
        // dereferenced below.
        ASSERT_EQ(bool(p.lastSeenAt), bool(c.msecs));
        if (c.msecs) {
            EXPECT_EQ(p.lastSeenAt->toMSecsSinceEpoch(), *c.msecs);
            // The milliseconds are the same in whatever zone the value is held, so only this check
            // and the clock text notice a time left in UTC.
            EXPECT_EQ(p.lastSeenAt->timeSpec(), Qt::LocalTime);
            if (*c.msecs == 1700000000000) {
                // 22:13 UTC plus 5:30 is 03:43 of the next day, so this holds only when the test
                // runs in that zone.
                EXPECT_EQ(p.lastSeenAt->toString("HH:mm"), "03:43"); // Kolkata, +05:30.
            }
        }
    }
    // A text without a zone is local time.
    const BeaconProbe local = BeaconList::fromJson(
        probeList(R"({"id":"a","name":"n","boot_time":"2023-11-15T03:43:20"})"))
                                  .probes.at(0);
    // 03:43:20 on the Kolkata clock is 22:13:20 UTC, so the text without a zone meets the instant
    // above.
    EXPECT_EQ(local.bootTime, instant.toLocalTime());
}

TEST(BeaconData, DocumentsThatFailWhole)
{
    // Each of these fails the whole list instead of dropping the bad part: no object at the top, a
    // probe that is no object, an id missing or not a text, an alert without a kind, or a number
    // of seconds out of range.
    const char* const lists[] = {
        "",
        "[]",
        "not json",
        R"({"probes":[{"id":"a","name":"n"},7]})",
        R"({"probes":[{"name":"n"}]})",
        R"({"probes":[{"id":5,"name":"n"}]})",
        R"({"probes":[{"id":"a","name":"n","alerts":[{"since":1}]}]})",
        R"({"probes":[{"id":"a","name":"n","last_seen_at":8640000000001}]})",
        R"({"probes":[{"id":"a","name":"n","traffic":{"since":-9e15}}]})",
    };
    for (const char* doc : lists) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(BeaconList::fromJson(doc), BeaconReadError);
    }
    // The upper bound itself still reads: 8640000000000 seconds pass, and one second more fails in
    // the list above.
    EXPECT_NO_THROW(
        BeaconList::fromJson(R"({"probes":[{"id":"a","name":"n","last_seen_at":8640000000000}]})"));

    // Each document breaks one need: the probe must be an object, the token must be there, and the
    // probe inside must have its name.
    for (const char* doc : {R"({"probe":[],"token":"t"})", R"({"probe":{"id":"a","name":"n"}})",
             R"({"probe":{"id":"a"},"token":"t"})"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(BeaconCreated::fromJson(doc), BeaconReadError);
    }
    const BeaconCreated created
        = BeaconCreated::fromJson(R"({"probe":{"id":"a","name":"n"},"token":"twa_1"})");
    EXPECT_EQ(created.token, "twa_1");
    // The document carries no install command, so it stays empty until withInstall gives a value
    // that has it and keeps the probe.
    EXPECT_EQ(created.installCommand, "");
    EXPECT_EQ(created.withInstall("run me").installCommand, "run me");
    EXPECT_EQ(created.withInstall("run me").probe.id, "a");

    EXPECT_EQ(beaconTokenFromJson(R"({"token":"twa_2"})"), "twa_2");
    EXPECT_THROW(beaconTokenFromJson(R"({"token":null})"), BeaconReadError);

    // The failure's text is one readable sentence.
    try {
        BeaconList::fromJson("[]");
        // Reached only when nothing was thrown; without it a reader that accepts the array would
        // pass the test.
        FAIL();
    } catch (const BeaconReadError& e) {
        EXPECT_EQ(e.toString(), "Exception: " + e.message());
    }
}

TEST(BeaconData, DisksAndTheFullestOne)
{
    // Four of the seven disks are kept. An entry without a mount, with an empty one, or that is a
    // bare text is dropped, while /bare stays with its numbers at 0. The usage written as text
    // gives no usage.
    const BeaconList list = BeaconList::fromJson(probeList(R"({"id":"a","name":"n",
        "snapshot":{"cpu":{"usage":"9"},"memory":{"total":100,"used":40},"disks":[
          {"fs":"ext4","total":10},
          {"mount":"","total":10},
          "/",
          {"mount":"/bare"},
          {"mount":"/a","used":50,"available":50,"total":999},
          {"mount":"/b","used":1,"available":1,"inodes_total":9,"inodes_used":2},
          {"mount":"/c","used":0,"available":0}]}})"));
    const BeaconSnapshot& s = *list.probes.at(0).snapshot;
    EXPECT_FALSE(s.cpuUsage);
    EXPECT_EQ(s.memoryUsed, 40);
    ASSERT_EQ(s.disks.size(), 4u);
    EXPECT_EQ(s.disks[0].mount, "/bare");
    EXPECT_EQ(s.disks[0].fs, "");
    EXPECT_EQ(s.disks[0].total, 0);
    EXPECT_FALSE(s.disks[0].inodesTotal);
    EXPECT_EQ(s.disks[2].inodesUsed, 2);
    // Nothing used and nothing available gives a share of 0.0 instead of dividing by zero.
    EXPECT_EQ(s.disks[3].usedShare(), 0.0);
    // /a and /b are both at 50 %: the earlier wins; the share is not used / total.
    ASSERT_TRUE(s.fullestDisk());
    // The share is used / (used + available): 50 / 100 for /a and 1 / 2 for /b. By used / total,
    // /a would be at 50 / 999, about 5 %.
    EXPECT_EQ(s.fullestDisk()->mount, "/a");
    EXPECT_FALSE(BeaconSnapshot {}.fullestDisk());
}

TEST(BeaconData, MetricsPoints)
{
    // Two of the five points are kept: one without a time, one with an unreadable time and one
    // that is no object are dropped.
    const BeaconMetrics m = BeaconMetrics::fromJson(R"({"resolution":"hour","points":[
        {"t":1700000000,"memory":{"total":0,"used":{"avg":1,"max":2}},"cpu":{"usage":{"avg":5}}},
        {"t":"2023-11-14T23:13:20Z","memory":{"total":200,"used":{"avg":1,"max":2}},
         "temperature":{"avg":40,"max":44},"network":{"rx_bps":{"avg":1,"max":"2"}},
         "load":{"one":{"avg":0.5,"max":1.5}}},
        {"cpu":{"usage":{"avg":1,"max":2}}},
        {"t":"when"},
        []]})");
    EXPECT_TRUE(m.hourly);
    ASSERT_EQ(m.points.size(), 2u);
    // Memory is given as a share of the total, and a total of 0 allows none.
    EXPECT_FALSE(m.points[0].memory);
    EXPECT_FALSE(m.points[0].cpu); // "avg" without "max"; the point stays.
    ASSERT_TRUE(m.points[1].memory);
    // The share is in percent: 1 of 200 is 0.5 and 2 of 200 is 1.0.
    EXPECT_DOUBLE_EQ(m.points[1].memory->avg, 0.5);
    EXPECT_DOUBLE_EQ(m.points[1].memory->max, 1.0);
    EXPECT_DOUBLE_EQ(m.points[1].temperature->max, 44);
    EXPECT_DOUBLE_EQ(m.points[1].load->max, 1.5);
    // The maximum is a text, so the pair is dropped whole, though its average is a good number.
    EXPECT_FALSE(m.points[1].netRx);
    // 23:13:20 UTC is one hour after the first point, hence 3600 seconds more.
    EXPECT_EQ(m.points[1].time.toSecsSinceEpoch(), 1700003600);
    EXPECT_FALSE(BeaconMetrics::fromJson(R"({"resolution":"minute"})").hourly);
    EXPECT_FALSE(BeaconMetrics::fromJson(R"({"resolution":["hour"]})").hourly);
}

TEST(BeaconData, RulesReadAndWritten)
{
    // Three of the six entries are kept. An unknown kind, a missing kind and an entry that is no
    // object are skipped, so that cpu follows offline.
    const std::vector<BeaconRule> rules = BeaconRule::listFrom(R"({"rules":[
        {"kind":"offline","enabled":true,"minutes":5,"inherited":true},
        {"kind":"swap","enabled":true},
        {"enabled":true},
        7,
        {"kind":"cpu","enabled":"yes","threshold":85,"minutes":5.9},
        {"kind":"reboot","enabled":true}]})");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].kind, BeaconAlertKind::offline);
    EXPECT_TRUE(rules[0].enabled);
    EXPECT_EQ(rules[1].kind, BeaconAlertKind::cpu);
    // Only a JSON true enables a rule, so the text gives false and the rule stays. The 5.9 minutes
    // are cut to 5.
    EXPECT_FALSE(rules[1].enabled);
    EXPECT_EQ(rules[1].threshold, 85.0);
    EXPECT_EQ(rules[1].minutes, 5);
    EXPECT_EQ(rules[2].kind, BeaconAlertKind::reboot);

    // A missing kind skips one rule, but a kind that is there and no text, null included, fails
    // the document, as does an inherited flag that is no boolean.
    for (const char* doc : {R"({"rules":[{"kind":5}]})", R"({"rules":[{"kind":null}]})",
             R"({"rules":[{"kind":"cpu","inherited":"no"}]})", "[]"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(BeaconRule::listFrom(doc), BeaconReadError);
    }

    struct Written {
        BeaconRule rule;
        const char* json;
    };
    // The output is compared as text, so the order of the members counts. Offline leaves out its
    // threshold of 90 and reboot leaves out both numbers, though they are set; load leaves them
    // out because they are empty.
    for (const Written& c : {
             Written {{BeaconAlertKind::offline, true, 90.0, 5},
                 R"({"kind":"offline","enabled":true,"minutes":5})"},
             {{BeaconAlertKind::reboot, true, 90.0, 5}, R"({"kind":"reboot","enabled":true})"},
             {{BeaconAlertKind::cpu, false, 80.0, 10},
                 R"({"kind":"cpu","enabled":false,"threshold":80.0,"minutes":10})"},
             {{BeaconAlertKind::load, true, std::nullopt, std::nullopt},
                 R"({"kind":"load","enabled":true})"},
         }) {
        EXPECT_EQ(c.rule.toJson().dump(), c.json);
    }
    EXPECT_EQ(BeaconRule::listToJson({}), "[]");

    const BeaconRule cpu {BeaconAlertKind::cpu, true, 80.0, 5};
    // An empty argument keeps the old value and does not clear it: the minutes stay 5 while the
    // threshold goes from 80 to 95.
    const BeaconRule changed = cpu.copyWith(false, std::nullopt, 95.0);
    EXPECT_FALSE(changed.enabled);
    EXPECT_EQ(changed.threshold, 95.0);
    EXPECT_EQ(changed.minutes, 5);
    EXPECT_EQ(changed.kind, BeaconAlertKind::cpu);
}

TEST(BeaconData, AlertEvents)
{
    // Taken before reading and one second early, as a lower bound for the start that the reader
    // fills in itself.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // Two of the five events are kept: an unknown kind, a missing kind and a bare text are
    // skipped.
    const std::vector<BeaconEvent> events = BeaconEvent::listFrom(R"({"events":[
        {"id":"e1","probe_id":"p","probe_name":"box","kind":"disk","started_at":1700000000,
         "resolved_at":"2023-11-14T23:00:00Z","value":93.5,"threshold":90,
         "detail":{"mount":"/srv"},"notified":true},
        {"id":"e2","probe_id":"p","kind":"offline"},
        {"id":"e3","probe_id":"p","kind":"swap"},
        {"id":"e4","probe_id":"p"},
        "x"]})");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].probeName, "box");
    EXPECT_EQ(events[0].probeId, "p");
    EXPECT_EQ(events[0].mount, "/srv");
    EXPECT_TRUE(events[0].notified);
    EXPECT_TRUE(events[0].resolvedAt);
    EXPECT_EQ(events[0].value, 93.5);
    EXPECT_EQ(events[1].probeName, "");
    EXPECT_FALSE(events[1].resolvedAt); // Still firing.
    EXPECT_GE(events[1].startedAt, before); // No start: now.
    EXPECT_FALSE(events[1].notified);

    // Both ids are required. A missing probe name reads as empty above, but one of the wrong type
    // fails the document here, and so does a kind that is no text.
    for (const char* doc :
        {R"({"events":[{"probe_id":"p","kind":"cpu"}]})", R"({"events":[{"id":"e","kind":"cpu"}]})",
            R"({"events":[{"id":"e","probe_id":"p","kind":"cpu","probe_name":3}]})",
            R"({"events":[{"id":"e","probe_id":"p","kind":true}]})"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(BeaconEvent::listFrom(doc), BeaconReadError);
    }
}

} // namespace tarnwick::test
