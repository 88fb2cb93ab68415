/*
 * Turns the agent service's JSON answers into the app's value types, and alert rules back into
 * JSON. The readers that take a whole answer parse it with parseObject, then walk its members
 * through small typed helpers and the per-type fromJson functions. An optional member that is
 * missing or of the wrong type mostly becomes none, zero or an empty list. A missing required
 * text, a kind that is not a text or a numeric time out of range goes through fail instead, which
 * throws and so abandons the whole answer.
 */
#include "backend/beacon_data.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

using nlohmann::json;

// The range of a date-time: ±8.64e15 ms.
constexpr double kMaxEpochSeconds = 8'640'000'000'000.0;

// Callers pass a clause without a full stop, which is added here. As this does not return, the
// code after a failed check may rely on the value checked.
[[noreturn]] void fail(const std::string& what)
{
    throw BeaconReadError("The agent service's answer could not be read: " + what + ".");
}

// A static object, because objectOf hands out references and a temporary would be gone by the time
// the caller reads it.
const json& emptyObject()
{
    static const json empty = json::object();
    return empty;
}

const json& emptyArray()
{
    static const json empty = json::array();
    return empty;
}

// The member, or a null value when `object` is no object or lacks it.
const json& member(const json& object, const char* name)
{
    static const json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// Lets nested reads go on without checks: if "cpu" is missing or a number, its "usage" is looked
// up in an empty object and comes out as none.
const json& objectOf(const json& object, const char* name)
{
    const json& value = member(object, name);
    return value.is_object() ? value : emptyObject();
}

const json& listOf(const json& object, const char* name)
{
    const json& value = member(object, name);
    return value.is_array() ? value : emptyArray();
}

// An empty string counts as absent, so callers can fall back to another member or to none with a
// single test.
std::optional<QString> text(const json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    if (s.empty())
        return std::nullopt;
    return QString::fromStdString(s);
}

std::optional<double> number(const json& value)
{
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

// Reads any JSON number as a signed 64-bit value, clamping what does not fit instead of letting it
// wrap.
std::optional<int64_t> integer(const json& value)
{
    if (value.is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so ordinary counts take this
        // branch, and one above the signed maximum is held at that maximum.
        if (value.is_number_unsigned()) {
            const auto u = value.get<uint64_t>();
            return u > uint64_t(std::numeric_limits<int64_t>::max())
                ? std::numeric_limits<int64_t>::max()
                : int64_t(u);
        }
        return value.get<int64_t>();
    }
    if (!value.is_number_float())
        return std::nullopt;
    // Fractions are cut towards zero: 3.9 gives 3 and -3.9 gives -3.
    const double d = std::trunc(value.get<double>());
    if (std::isnan(d))
        return std::nullopt;
    // Converting a double outside the target's range is undefined, so both bounds sit slightly
    // inside the limits of about 9.22e18 and anything at or past them is clamped.
    if (d >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

// Accepts an ISO 8601 text or a number of seconds since the epoch, and gives local time for both.
// A text that does not parse gives none, while a number out of range fails the whole answer.
std::optional<QDateTime> timeOf(const json& value)
{
    if (value.is_string()) {
        const QString s = QString::fromStdString(value.get<std::string>());
        QDateTime at = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (!at.isValid())
            return std::nullopt;
        return at.toLocalTime();
    }
    if (value.is_number()) {
        const double seconds = std::trunc(value.get<double>());
        // Written as a negated "within range" so that NaN, for which every comparison is false, is
        // refused as well.
        if (!(std::abs(seconds) <= kMaxEpochSeconds))
            fail("a time lies outside the range of dates");
        const auto whole = value.is_number_integer() && !value.is_number_unsigned()
            ? value.get<int64_t>()
            : int64_t(seconds);
        // The range check above keeps this product within 8.64e15, far from overflowing 64 bits. A
        // fractional 1.9 seconds was cut to 1 and gives 1000 ms.
        return QDateTime::fromMSecsSinceEpoch(whole * 1000, Qt::LocalTime);
    }
    return std::nullopt;
}

// A time that is not kept still fails the document when it is a number out of range; a text
// needs no reading, since one that does not parse only gives no time.
void checkTimeRange(const json& value)
{
    if (value.is_number() && !(std::abs(std::trunc(value.get<double>())) <= kMaxEpochSeconds))
        fail("a time lies outside the range of dates");
}

// Nothing but a JSON true counts; the number 1, the text "true" and a missing member all read as
// false.
bool flag(const json& value)
{
    return value.is_boolean() && value.get<bool>();
}

// Unlike text(), this accepts an empty string: the member has to be there and be a string, but its
// content is not judged.
QString requiredText(const json& object, const char* name, const char* what)
{
    const json& value = member(object, name);
    if (!value.is_string())
        fail(std::string(what) + " has no \"" + name + "\" text");
    return QString::fromStdString(value.get<std::string>());
}

// A kind member that is a string or absent; a string naming no kind gives none.
std::optional<BeaconAlertKind> kindMember(const json& object, const char* what)
{
    const json& value = member(object, "kind");
    // member() gives null both for a missing "kind" and for an explicit null. The second test
    // tells them apart, so that a missing one gives none and an explicit null fails below.
    if (value.is_null() && !(object.is_object() && object.contains("kind")))
        return std::nullopt;
    if (!value.is_string())
        fail(std::string(what) + " has a \"kind\" that is not a text");
    return parseBeaconAlertKind(value.get_ref<const std::string&>());
}

json parseObject(std::string_view text)
{
    // The last argument turns the parser's exceptions off, so bad input comes back as a discarded
    // value and is reported as a BeaconReadError like the other failures.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded())
        fail("it is not JSON");
    if (!doc.is_object())
        fail("it is not a JSON object");
    return doc;
}

} // namespace

// These names are the ones written to and read from JSON: toJson sends them and
// parseBeaconAlertKind compares against them, so changing one changes both directions.
QString beaconAlertKindName(BeaconAlertKind kind)
{
    switch (kind) {
    case BeaconAlertKind::offline:
        return QStringLiteral("offline");
    case BeaconAlertKind::cpu:
        return QStringLiteral("cpu");
    case BeaconAlertKind::memory:
        return QStringLiteral("memory");
    case BeaconAlertKind::disk:
        return QStringLiteral("disk");
    case BeaconAlertKind::load:
        return QStringLiteral("load");
    case BeaconAlertKind::inode:
        return QStringLiteral("inode");
    case BeaconAlertKind::reboot:
        return QStringLiteral("reboot");
    }
    return {};
}

// Reverses beaconAlertKindName by trying each listed kind, so the two cannot drift apart. The
// match is exact and case-sensitive, and a new kind is recognised once it is in kBeaconAlertKinds.
std::optional<BeaconAlertKind> parseBeaconAlertKind(std::string_view name)
{
    for (const BeaconAlertKind kind : kBeaconAlertKinds)
        if (beaconAlertKindName(kind).toStdString() == name)
            return kind;
    return std::nullopt;
}

// An object gives a system even if none of its members can be read; none means that there was no
// object at all.
std::optional<BeaconSystem> BeaconSystem::fromJson(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    BeaconSystem s;
    s.kernel = text(member(value, "kernel"));
    const json& os = objectOf(value, "os");
    s.osName = text(member(os, "pretty_name"));
    // Also reached when "pretty_name" is present but empty, since text() treats that as absent.
    if (!s.osName)
        s.osName = text(member(os, "name"));
    s.arch = text(member(value, "arch"));
    s.cpuModel = text(member(value, "cpu_model"));
    s.cpuCores = integer(member(value, "cpu_cores"));
    s.memoryTotal = integer(member(value, "memory_total"));
    const json& virt = objectOf(value, "virtualization");
    s.virtualization = text(member(virt, "name"));
    s.virtualizationKind = text(member(virt, "kind"));
    return s;
}

// The share is of used plus available space, not of the total, which may include space in neither
// figure. With 90 used and 10 available of a total of 105 it is 90%, not 85.7%. Adding as doubles
// avoids integer overflow, and a disk with both at zero gives 0 instead of a division by zero.
double BeaconDisk::usedShare() const
{
    const double whole = double(used) + double(available);
    return whole == 0 ? 0.0 : double(used) / whole * 100.0;
}

std::optional<BeaconDisk> BeaconDisk::fromJson(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    // The mount is what identifies a disk, so an entry without one is dropped.
    const std::optional<QString> mount = text(member(value, "mount"));
    if (!mount)
        return std::nullopt;
    BeaconDisk d;
    d.mount = *mount;
    d.fs = text(member(value, "fs")).value_or(QString());
    d.total = integer(member(value, "total")).value_or(0);
    d.used = integer(member(value, "used")).value_or(0);
    d.available = integer(member(value, "available")).value_or(0);
    // The inode counts stay none when missing, so that unknown can be told from zero; the sizes
    // above fall back to 0.
    d.inodesTotal = integer(member(value, "inodes_total"));
    d.inodesUsed = integer(member(value, "inodes_used"));
    return d;
}

std::vector<BeaconDisk> BeaconDisk::listFrom(const json& value)
{
    std::vector<BeaconDisk> disks;
    if (!value.is_array())
        return disks;
    // Unreadable entries are skipped and the others keep their order, so the result may be shorter
    // than the array.
    for (const json& entry : value)
        if (auto disk = fromJson(entry))
            disks.push_back(std::move(*disk));
    return disks;
}

std::optional<BeaconDisk> BeaconSnapshot::fullestDisk() const
{
    const BeaconDisk* best = nullptr;
    // The comparison is strict, so the first of several equally full disks wins. The pointer
    // refers into the list and is copied on return.
    for (const BeaconDisk& disk : disks)
        if (!best || disk.usedShare() > best->usedShare())
            best = &disk;
    if (!best)
        return std::nullopt;
    return *best;
}

// The measurements stay optional one by one, so a value that was not reported is not mistaken for
// a measured zero.
std::optional<BeaconSnapshot> BeaconSnapshot::fromJson(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    BeaconSnapshot s;
    const json& cpu = objectOf(value, "cpu");
    s.cpuUsage = number(member(cpu, "usage"));
    s.cpuIowait = number(member(cpu, "iowait"));
    s.cpuSteal = number(member(cpu, "steal"));
    const json& load = objectOf(value, "load");
    s.load1 = number(member(load, "one"));
    s.load5 = number(member(load, "five"));
    s.load15 = number(member(load, "fifteen"));
    s.procs = integer(member(objectOf(value, "procs"), "total"));
    const json& memory = objectOf(value, "memory");
    s.memoryTotal = integer(member(memory, "total"));
    s.memoryUsed = integer(member(memory, "used"));
    s.memoryCached = integer(member(memory, "cached"));
    s.swapUsed = integer(member(memory, "swap_used"));
    s.disks = BeaconDisk::listFrom(member(value, "disks"));
    const json& io = objectOf(value, "disk_io");
    s.diskReadBps = number(member(io, "read_bps"));
    s.diskWriteBps = number(member(io, "write_bps"));
    const json& net = objectOf(value, "network");
    s.netRxBps = number(member(net, "rx_bps"));
    s.netTxBps = number(member(net, "tx_bps"));
    s.temperature = number(member(objectOf(value, "temperature"), "celsius"));
    s.uptime = integer(member(value, "uptime"));
    return s;
}

BeaconProbe BeaconProbe::fromJson(const json& object)
{
    // The id and name are required and fail the answer when missing; the system and snapshot are
    // none unless they are objects.
    BeaconProbe p;
    p.id = requiredText(object, "id", "an agent");
    p.name = requiredText(object, "name", "an agent");
    checkTimeRange(member(object, "created_at"));
    p.createdAt = timeOf(member(object, "created_at"));
    p.online = flag(member(object, "online"));
    p.lastSeenAt = timeOf(member(object, "last_seen_at"));
    p.version = text(member(object, "version"));
    p.bootTime = timeOf(member(object, "boot_time"));
    p.system = BeaconSystem::fromJson(member(object, "system"));
    p.snapshot = BeaconSnapshot::fromJson(member(object, "snapshot"));
    const json& traffic = objectOf(object, "traffic");
    p.trafficSince = timeOf(member(traffic, "since"));
    p.rxBytes = integer(member(traffic, "rx_bytes")).value_or(0);
    p.txBytes = integer(member(traffic, "tx_bytes")).value_or(0);
    for (const json& alert : listOf(object, "alerts")) {
        if (!alert.is_object())
            continue;
        // The alert's start is not stored, but an impossible number there still fails the answer.
        checkTimeRange(member(alert, "since"));
        // The kind is kept as text without being matched to the known kinds, so an alert of an
        // unknown kind stays in the list.
        p.alerts.push_back({requiredText(alert, "kind", "an active alert")});
    }
    return p;
}

BeaconList BeaconList::fromJson(std::string_view text_)
{
    const json doc = parseObject(text_);
    BeaconList list;
    for (const json& entry : listOf(doc, "probes")) {
        // Stricter than the disk list: one entry that is not an object fails the whole list
        // instead of being left out.
        if (!entry.is_object())
            fail("an agent is not a JSON object");
        list.probes.push_back(BeaconProbe::fromJson(entry));
    }
    list.maxProbes = integer(member(objectOf(doc, "limits"), "max_probes")).value_or(0);
    list.latestVersion = text(member(doc, "latest_version"));
    return list;
}

// Leaves this object as it is and returns a copy that differs in the install command alone.
BeaconCreated BeaconCreated::withInstall(QString command) const
{
    BeaconCreated copy = *this;
    copy.installCommand = std::move(command);
    return copy;
}

BeaconCreated BeaconCreated::fromJson(std::string_view text_)
{
    const json doc = parseObject(text_);
    // Read with member() and not objectOf(), so that a missing agent is reported as such and not
    // as an agent without an id.
    const json& probe = member(doc, "probe");
    if (!probe.is_object())
        fail("the new agent is not a JSON object");
    BeaconCreated created;
    created.probe = BeaconProbe::fromJson(probe);
    created.token = requiredText(doc, "token", "the new agent");
    return created;
}

std::optional<BeaconStat> BeaconStat::fromJson(const json& value)
{
    const json& avg = member(value, "avg");
    const json& max = member(value, "max");
    // Both figures are needed; one alone gives none, as does a value that is not an object.
    if (!avg.is_number() || !max.is_number())
        return std::nullopt;
    return BeaconStat {avg.get<double>(), max.get<double>()};
}

std::optional<BeaconPoint> BeaconPoint::fromJson(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    // A point without a readable time has no place on a time axis and is dropped, but a numeric
    // time out of range still throws and loses the whole answer.
    std::optional<QDateTime> at = timeOf(member(value, "t"));
    if (!at)
        return std::nullopt;
    BeaconPoint p;
    p.time = *at;
    p.cpu = BeaconStat::fromJson(member(objectOf(value, "cpu"), "usage"));
    p.load = BeaconStat::fromJson(member(objectOf(value, "load"), "one"));
    const json& memory = objectOf(value, "memory");
    const std::optional<double> total = number(member(memory, "total"));
    const std::optional<BeaconStat> used = BeaconStat::fromJson(member(memory, "used"));
    // Turns bytes into percentages of the total: an average of 2000 and a maximum of 6000 out of
    // 8000 become 25 and 75. Without a total, or with a total of zero, memory stays none.
    if (total && *total != 0 && used)
        p.memory = BeaconStat {used->avg / *total * 100.0, used->max / *total * 100.0};
    const json& net = objectOf(value, "network");
    p.netRx = BeaconStat::fromJson(member(net, "rx_bps"));
    p.netTx = BeaconStat::fromJson(member(net, "tx_bps"));
    const json& io = objectOf(value, "disk_io");
    p.diskRead = BeaconStat::fromJson(member(io, "read_bps"));
    p.diskWrite = BeaconStat::fromJson(member(io, "write_bps"));
    // Here the average and maximum lie directly in "temperature", whereas a snapshot has its
    // reading one level down, in "celsius".
    p.temperature = BeaconStat::fromJson(member(value, "temperature"));
    return p;
}

BeaconMetrics BeaconMetrics::fromJson(std::string_view text_)
{
    const json doc = parseObject(text_);
    BeaconMetrics m;
    const json& resolution = member(doc, "resolution");
    // Any other resolution, or none, counts as not hourly.
    m.hourly = resolution.is_string() && resolution.get<std::string>() == "hour";
    for (const json& entry : listOf(doc, "points"))
        if (auto point = BeaconPoint::fromJson(entry))
            m.points.push_back(std::move(*point));
    return m;
}

// The ordered type keeps the members in the order they are added here, where the plain json type
// would sort them by name.
nlohmann::ordered_json BeaconRule::toJson() const
{
    nlohmann::ordered_json out;
    out["kind"] = beaconAlertKindName(kind).toStdString();
    out["enabled"] = enabled;
    // Offline and reboot rules are sent without a threshold and reboot rules without minutes, even
    // if the fields are set. For the other kinds an unset value is left out, not sent as null.
    if (kind != BeaconAlertKind::offline && kind != BeaconAlertKind::reboot && threshold)
        out["threshold"] = double(*threshold);
    if (kind != BeaconAlertKind::reboot && minutes)
        out["minutes"] = *minutes;
    return out;
}

// Gives the bare array, "[]" for no rules, while listFrom expects an object holding the array
// under "rules".
std::string BeaconRule::listToJson(const std::vector<BeaconRule>& rules)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const BeaconRule& rule : rules)
        array.push_back(rule.toJson());
    return array.dump();
}

// None means "keep the present value", so this can replace a threshold or minutes but cannot clear
// them.
BeaconRule BeaconRule::copyWith(std::optional<bool> enabled_, std::optional<int64_t> minutes_,
    std::optional<double> threshold_) const
{
    BeaconRule copy = *this;
    if (enabled_)
        copy.enabled = *enabled_;
    if (minutes_)
        copy.minutes = minutes_;
    if (threshold_)
        copy.threshold = threshold_;
    return copy;
}

std::vector<BeaconRule> BeaconRule::listFrom(std::string_view text_)
{
    const json doc = parseObject(text_);
    std::vector<BeaconRule> rules;
    for (const json& entry : listOf(doc, "rules")) {
        if (!entry.is_object())
            continue;
        const std::optional<BeaconAlertKind> kind = kindMember(entry, "an alert rule");
        // Checked before rules of unknown kind are skipped, so a malformed "inherited" fails the
        // answer for those too. Its value is not kept.
        if (entry.contains("inherited") && !entry["inherited"].is_boolean())
            fail("an alert rule's \"inherited\" is not true or false");
        // A rule with a missing or unknown kind is left out, so a kind this code does not know
        // does not make the other rules unreadable.
        if (!kind)
            continue;
        BeaconRule rule;
        rule.kind = *kind;
        rule.enabled = flag(member(entry, "enabled"));
        rule.threshold = number(member(entry, "threshold"));
        rule.minutes = integer(member(entry, "minutes"));
        rules.push_back(rule);
    }
    return rules;
}

std::vector<BeaconEvent> BeaconEvent::listFrom(std::string_view text_)
{
    const json doc = parseObject(text_);
    std::vector<BeaconEvent> events;
    for (const json& entry : listOf(doc, "events")) {
        if (!entry.is_object())
            continue;
        const std::optional<BeaconAlertKind> kind = kindMember(entry, "an alert event");
        // Skipping comes before the required texts are read, so an event of an unknown kind cannot
        // fail the history for lacking an id.
        if (!kind)
            continue;
        BeaconEvent e;
        e.id = requiredText(entry, "id", "an alert event");
        e.probeId = requiredText(entry, "probe_id", "an alert event");
        const json& probeName = member(entry, "probe_name");
        // A missing name is accepted and shown as empty, but one that is present and not a text
        // fails, an explicit null included.
        if (entry.contains("probe_name") && !probeName.is_string())
            fail("an alert event's \"probe_name\" is not a text");
        e.probeName = probeName.is_string() ? QString::fromStdString(probeName.get<std::string>())
                                            : QString();
        e.kind = *kind;
        // An event needs a start, so one that is missing or an unparsable text becomes the moment
        // of reading, and can differ from one load to the next.
        e.startedAt = timeOf(member(entry, "started_at")).value_or(QDateTime::currentDateTime());
        e.resolvedAt = timeOf(member(entry, "resolved_at"));
        e.value = number(member(entry, "value"));
        e.threshold = number(member(entry, "threshold"));
        e.mount = text(member(objectOf(entry, "detail"), "mount"));
        e.notified = flag(member(entry, "notified"));
        events.push_back(std::move(e));
    }
    return events;
}

QString beaconTokenFromJson(std::string_view text_)
{
    // The parsed document is a temporary that lives until the end of this statement, long enough
    // for the token to be copied out of it.
    return requiredText(parseObject(text_), "token", "the new token");
}

} // namespace tarnwick
