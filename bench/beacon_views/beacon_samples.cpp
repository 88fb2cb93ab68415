/*
 * Fills beacon structures with made-up values computed from an index, so equal arguments give
 * equal results and nothing is random. In sampleFleet, remainders of the agent's index choose its
 * state, hardware and load, while tick only shifts some live figures. sampleHistory turns a daily
 * sine curve into hourly points, and sampleRules and sampleEvents return fixed tables built
 * through small local lambdas. The functions share no changing state and take the time they need
 * from the caller, so they can be called in any order.
 */
#include "beacon_samples.h"

#include <cmath>

namespace tarnwick::bench {

namespace {

// sampleFleet indexes this list with i % 7 and kSystems with i % 4, so a change to either length
// needs the matching divisor changed too. The order counts as well: i % 7 == 3 marks offline
// agents, which makes them all workers.
const char* const kRoles[] = {"web", "db", "cache", "worker", "edge", "build", "mail"};
const char* const kSystems[] = {
    "Debian GNU/Linux 12 (bookworm)", "Ubuntu 24.04 LTS", "Rocky Linux 9.4", "Alpine Linux v3.20"};

// share is a percentage of the space, and available is the remainder, so used and available add up
// to total. Inodes fill more slowly: with the divisor 180, a share of 90 uses half of them.
BeaconDisk disk(const char* mount, double totalGiB, double share)
{
    BeaconDisk d;
    d.mount = QString::fromLatin1(mount);
    d.fs = QStringLiteral("ext4");
    d.total = int64_t(totalGiB * (1LL << 30));
    d.used = int64_t(double(d.total) * share / 100);
    d.available = d.total - d.used;
    d.inodesTotal = 6'553'600;
    d.inodesUsed = int64_t(6'553'600 * share / 180);
    return d;
}

} // namespace

BeaconList sampleFleet(int count, const QDateTime& now, int tick)
{
    BeaconList list;
    list.maxProbes = std::max(5, count);
    list.latestVersion = QStringLiteral("1.4.0");
    for (int i = 0; i < count; ++i) {
        BeaconProbe p;
        p.id = QStringLiteral("p%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        // Numbers count up within a role: index 8 becomes db-2, from 8 % 7 = 1 and 8 / 7 + 1 = 2.
        p.name = QStringLiteral("%1-%2").arg(QLatin1String(kRoles[i % 7])).arg(i / 7 + 1);
        const bool silent = i % 11 == 10;
        // Silent wins where both patterns meet: index 10 also has 10 % 7 == 3, yet it stays silent
        // and gets no last-seen time, version, system or snapshot.
        const bool offline = !silent && i % 7 == 3;
        p.online = !silent && !offline;
        if (!silent)
            p.lastSeenAt = offline ? now.addSecs(-60 * (17 + i)) : now.addSecs(-(i % 9));
        p.version = silent ? std::nullopt : std::optional(QStringLiteral("1.%1.0").arg(3 + i % 2));
        p.bootTime = now.addSecs(-86400 * (3 + i % 40));
        BeaconSystem sys;
        sys.osName = QString::fromLatin1(kSystems[i % 4]);
        sys.arch = i % 5 == 4 ? QStringLiteral("aarch64") : QStringLiteral("x86_64");
        sys.kernel = QStringLiteral("6.1.0-%1-amd64").arg(18 + i % 5);
        sys.cpuModel = QStringLiteral("AMD EPYC 7B13");
        sys.cpuCores = 2 << (i % 3);
        // Shifted by the same i % 3 as the cores, which keeps 2 GiB per core: 2, 4 or 8 cores go
        // with 4, 8 or 16 GiB.
        sys.memoryTotal = (4LL << 30) << (i % 3);
        sys.virtualization = QStringLiteral("KVM");
        sys.virtualizationKind = QStringLiteral("vm");
        if (!silent)
            p.system = sys;
        if (!silent) {
            BeaconSnapshot s;
            const double wave = std::sin((i + tick) * 0.7);
            // Indexes divisible by 5 swing around 95 instead of 35 and would reach 125 without the
            // clamp. The same indexes get the cpu alert below if they are online.
            s.cpuUsage = std::clamp(35 + 30 * wave + (i % 5 == 0 ? 60 : 0), 0.0, 100.0);
            s.cpuIowait = 0.4;
            s.cpuSteal = 0.1;
            s.load1 = 0.2 + (i % 4) * 0.6 + wave * 0.1;
            s.load5 = 0.4;
            s.load15 = 0.35;
            s.procs = 120 + i % 60;
            s.memoryTotal = sys.memoryTotal;
            s.memoryUsed = int64_t(double(*s.memoryTotal) * (0.3 + 0.05 * (i % 12)));
            s.memoryCached = *s.memoryTotal / 5;
            s.swapUsed = 0;
            s.disks = {disk("/", 80, 20 + (i * 13) % 75), disk("/data", 500, 10 + (i * 7) % 60)};
            s.diskReadBps = 2000 + 1000 * (i % 7);
            s.diskWriteBps = 40'000 + 3000 * ((i + tick) % 9);
            s.netRxBps = 120'000 + 9000 * ((i + tick) % 13);
            s.netTxBps = 30'000 + 1000 * (i % 17);
            // The boot time is itself counted back from now, so uptime does not grow between
            // ticks: index 0 stays at 259200 seconds, three days.
            s.uptime = int64_t(now.toSecsSinceEpoch() - p.bootTime->toSecsSinceEpoch());
            if (i % 3 == 0)
                s.temperature = 41.5 + i % 10;
            p.snapshot = s;
        }
        p.trafficSince = QDateTime(QDate(now.date().year(), now.date().month(), 1), QTime(0, 0));
        // The cast must come before the shift, since 40 << 30 does not fit a 32-bit int.
        p.rxBytes = (int64_t(40 + i * 3) << 30) / 3;
        p.txBytes = (int64_t(8 + i) << 30) / 5;
        if (p.online && i % 5 == 0)
            p.alerts = {{QStringLiteral("cpu")}};
        list.probes.push_back(std::move(p));
    }
    return list;
}

BeaconMetrics sampleHistory(const QDateTime& now, int hours)
{
    BeaconMetrics m;
    m.hourly = true;
    for (int h = hours; h > 0; --h) {
        // One sine cycle spans 24 points. The oldest point has t = 0 and day = 0.5, which gives
        // cpu figures of 33 and 62.5. The loop stops at h = 1, so the newest point lies an hour
        // before now; zero hours give no points.
        const double t = (hours - h) / 24.0 * 2 * M_PI;
        BeaconPoint p;
        p.time = now.addSecs(-3600 * h);
        const double day = std::sin(t) * 0.5 + 0.5;
        p.cpu = BeaconStat {18 + 30 * day, 40 + 45 * day};
        p.memory = BeaconStat {44 + 8 * day, 52 + 9 * day};
        p.load = BeaconStat {0.4 + 1.2 * day, 0.9 + 1.8 * day};
        p.netRx = BeaconStat {90'000 + 400'000 * day, 900'000 + 1'200'000 * day};
        p.netTx = BeaconStat {20'000 + 60'000 * day, 100'000 + 200'000 * day};
        p.diskRead = BeaconStat {3000 + 20'000 * day, 80'000};
        p.diskWrite = BeaconStat {30'000 + 90'000 * day, 400'000};
        p.temperature = BeaconStat {42 + 9 * day, 47 + 11 * day};
        // Only the cpu series is broken. Over 720 hours this hits eight points, h = 13, 110 and so
        // on up to 692; a history shorter than 13 hours has none.
        if (h % 97 == 13)
            p.cpu.reset(); // a gap
        m.points.push_back(p);
    }
    return m;
}

std::vector<BeaconRule> sampleRules()
{
    // An empty threshold or duration means the rule carries no such setting, as with reboot, which
    // has neither.
    auto rule = [](BeaconAlertKind k, bool on, std::optional<double> t, std::optional<int64_t> m) {
        BeaconRule r;
        r.kind = k;
        r.enabled = on;
        r.threshold = t;
        r.minutes = m;
        return r;
    };
    return {rule(BeaconAlertKind::offline, true, std::nullopt, 5),
        rule(BeaconAlertKind::cpu, true, 90, 5), rule(BeaconAlertKind::memory, true, 90, 10),
        rule(BeaconAlertKind::disk, true, 85, 5), rule(BeaconAlertKind::load, false, 2, 10),
        rule(BeaconAlertKind::inode, false, 90, 10),
        rule(BeaconAlertKind::reboot, true, std::nullopt, std::nullopt)};
}

std::vector<BeaconEvent> sampleEvents(const QDateTime& now)
{
    // Times are in minutes: e4 starts 300 minutes ago and resolves 22 minutes later, 278 minutes
    // ago. Without resolvedAfter, resolvedAt is left unset. Thresholds are given per event and not
    // read from sampleRules, so e5 has 1.5 where the load rule has 2.
    auto event = [&](const char* id, const char* probe, BeaconAlertKind k, int minutesAgo,
                     std::optional<int> resolvedAfter, std::optional<double> value,
                     std::optional<double> threshold, const char* mount, bool notified) {
        BeaconEvent e;
        e.id = QString::fromLatin1(id);
        e.probeName = QString::fromLatin1(probe);
        e.kind = k;
        e.startedAt = now.addSecs(-60 * minutesAgo);
        if (resolvedAfter)
            e.resolvedAt = e.startedAt.addSecs(60 * *resolvedAfter);
        e.value = value;
        e.threshold = threshold;
        if (mount)
            e.mount = QString::fromLatin1(mount);
        e.notified = notified;
        return e;
    };
    return {event("e1", "web-1", BeaconAlertKind::cpu, 12, std::nullopt, 97.2, 90, nullptr, true),
        event("e2", "db-1", BeaconAlertKind::disk, 40, std::nullopt, 91.5, 85, "/data", true),
        event("e3", "edge-1", BeaconAlertKind::reboot, 95, std::nullopt, std::nullopt, std::nullopt,
            nullptr, true),
        event("e4", "worker-1", BeaconAlertKind::offline, 300, 22, 22, std::nullopt, nullptr, true),
        event("e5", "cache-1", BeaconAlertKind::load, 1500, 35, 3.2, 1.5, nullptr, false),
        event("e6", "web-2", BeaconAlertKind::memory, 2900, 12, 93, 90, nullptr, true)};
}

} // namespace tarnwick::bench
