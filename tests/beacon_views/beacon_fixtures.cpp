/*
 * Builds agent records with fixed figures, so the screens' tests can compare exact texts. Times
 * are counted back from one fixed instant instead of the real clock. The offline record is the
 * online one with its flag and last-seen time changed, so it still carries a full snapshot, while
 * the silent one has only an id and a name.
 */
#include "beacon_views/beacon_fixtures.h"

namespace tarnwick::test {

QDateTime beaconNow()
{
    // The instant is fixed in UTC, but its date and hour fields follow the machine's time zone.
    return QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC).toLocalTime();
}

BeaconDisk disk(const QString& mount, int64_t used, int64_t available)
{
    BeaconDisk d;
    d.mount = mount;
    d.fs = QStringLiteral("ext4");
    d.used = used;
    d.available = available;
    // Nothing is reserved, so disk("/a", 50, 50) is exactly half full and disk("/", 0, 0) has a
    // total of 0.
    d.total = used + available;
    return d;
}

BeaconProbe onlineProbe(const QString& id, const QString& name)
{
    BeaconProbe p;
    p.id = id;
    p.name = name.isEmpty() ? id : name;
    p.online = true;
    p.lastSeenAt = beaconNow().addSecs(-5);
    p.version = QStringLiteral("1.2.0");
    BeaconSystem sys;
    sys.osName = QStringLiteral("Debian GNU/Linux 12");
    sys.arch = QStringLiteral("x86_64");
    sys.kernel = QStringLiteral("6.1.0-18-amd64");
    sys.cpuModel = QStringLiteral("AMD EPYC 7B13");
    sys.cpuCores = 4;
    sys.memoryTotal = 8LL << 30;
    sys.virtualization = QStringLiteral("KVM");
    sys.virtualizationKind = QStringLiteral("vm");
    p.system = sys;
    BeaconSnapshot s;
    s.cpuUsage = 23.4;
    s.cpuIowait = 0.4;
    s.cpuSteal = 0;
    s.load1 = 0.52;
    s.load5 = 0.4;
    s.load15 = 0.31;
    s.procs = 142;
    s.memoryTotal = 8LL << 30;
    s.memoryUsed = 3LL << 30;
    s.memoryCached = 2LL << 30;
    s.swapUsed = 0;
    s.disks = {disk(QStringLiteral("/"), 30LL << 30, 70LL << 30)};
    s.netRxBps = 12000;
    s.netTxBps = 3400;
    s.diskReadBps = 1000;
    s.diskWriteBps = 52000;
    s.uptime = 3 * 86400 + 5 * 3600;
    p.snapshot = s;
    p.rxBytes = 5LL << 30;
    p.txBytes = 1LL << 30;
    return p;
}

BeaconProbe offlineProbe(const QString& id, int minutes)
{
    BeaconProbe p = onlineProbe(id);
    p.online = false;
    p.lastSeenAt = beaconNow().addSecs(-60 * minutes);
    return p;
}

BeaconProbe silentProbe(const QString& id)
{
    BeaconProbe p;
    p.id = id;
    p.name = id;
    return p;
}

} // namespace tarnwick::test
