// The agent service's documents as the backend hands them over (one JSON text per operation),
// read into plain values. The readers are lenient: a missing or mistyped member gives a default
// or none, an unreadable list entry is skipped, and only a few members are required. A document
// that breaks one of those few rules fails whole (`BeaconReadError`) and gives nothing.
#pragma once

#include "errors.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick {

// A document the readers cannot take. Its text form has the "Exception: " prefix, so the
// one-line error text is the message alone.
class BeaconReadError final : public bindings::AppError {
public:
    using AppError::AppError;
    [[nodiscard]] std::string toString() const override { return "Exception: " + message(); }
};

// The alert kinds in their fixed order; their names are the JSON texts.
enum class BeaconAlertKind { offline, cpu, memory, disk, load, inode, reboot };
inline constexpr BeaconAlertKind kBeaconAlertKinds[] = {BeaconAlertKind::offline,
    BeaconAlertKind::cpu, BeaconAlertKind::memory, BeaconAlertKind::disk, BeaconAlertKind::load,
    BeaconAlertKind::inode, BeaconAlertKind::reboot};
[[nodiscard]] QString beaconAlertKindName(BeaconAlertKind kind);
// The kind whose name equals `name` exactly, or none.
[[nodiscard]] std::optional<BeaconAlertKind> parseBeaconAlertKind(std::string_view name);

// An alert firing now on one agent; `kind` is the service's kind name ("cpu").
struct BeaconActiveAlert {
    QString kind;
};

struct BeaconSystem {
    std::optional<QString> kernel;
    std::optional<QString> osName;
    std::optional<QString> arch;
    std::optional<QString> cpuModel;
    std::optional<int64_t> cpuCores;
    std::optional<int64_t> memoryTotal; // Bytes.
    std::optional<QString> virtualization;
    std::optional<QString> virtualizationKind;

    [[nodiscard]] bool inContainer() const
    {
        return virtualizationKind == QStringLiteral("container");
    }
    // None for a value that is not an object.
    static std::optional<BeaconSystem> fromJson(const nlohmann::json& value);
};

// One mounted file system of a snapshot. Sizes in bytes.
struct BeaconDisk {
    QString mount;
    QString fs;
    int64_t total = 0;
    int64_t used = 0;
    int64_t available = 0;
    std::optional<int64_t> inodesTotal;
    std::optional<int64_t> inodesUsed;

    // Used of (used + available), in percent; 0 when both are 0.
    [[nodiscard]] double usedShare() const;
    // None for a value that is not an object or has no non-empty "mount".
    static std::optional<BeaconDisk> fromJson(const nlohmann::json& value);
    // The disks of an array, in order; anything else gives none.
    static std::vector<BeaconDisk> listFrom(const nlohmann::json& value);
};

// The latest readings of one agent. Percentages 0–100, rates in bytes a second.
struct BeaconSnapshot {
    std::optional<double> cpuUsage;
    std::optional<double> cpuIowait;
    std::optional<double> cpuSteal;
    std::optional<double> load1;
    std::optional<double> load5;
    std::optional<double> load15;
    std::optional<int64_t> procs;
    std::optional<int64_t> memoryTotal;
    std::optional<int64_t> memoryUsed;
    std::optional<int64_t> memoryCached;
    std::optional<int64_t> swapUsed;
    std::vector<BeaconDisk> disks;
    std::optional<double> diskReadBps;
    std::optional<double> diskWriteBps;
    std::optional<double> netRxBps;
    std::optional<double> netTxBps;
    std::optional<double> temperature; // Degrees Celsius.
    std::optional<int64_t> uptime; // Seconds.

    // The disk with the largest used share; the earlier one of equals.
    [[nodiscard]] std::optional<BeaconDisk> fullestDisk() const;
    static std::optional<BeaconSnapshot> fromJson(const nlohmann::json& value);
};

// One agent of the account.
struct BeaconProbe {
    QString id;
    QString name;
    bool online = false;
    std::optional<QDateTime> createdAt; // When it was added to the account.
    std::optional<QDateTime> lastSeenAt; // None: it has never reported.
    std::optional<QString> version;
    std::optional<QDateTime> bootTime;
    std::optional<BeaconSystem> system;
    std::optional<BeaconSnapshot> snapshot;
    std::optional<QDateTime> trafficSince;
    int64_t rxBytes = 0;
    int64_t txBytes = 0;
    std::vector<BeaconActiveAlert> alerts;

    // Fails (BeaconReadError) without a string "id" or "name", or with an alert without "kind".
    static BeaconProbe fromJson(const nlohmann::json& object);
};

// The account's agent list.
struct BeaconList {
    std::vector<BeaconProbe> probes;
    int64_t maxProbes = 0;
    std::optional<QString> latestVersion;

    static BeaconList fromJson(std::string_view text);
};

// A newly created agent and its one-time token.
struct BeaconCreated {
    BeaconProbe probe;
    QString token;
    QString installCommand; // "" as read.

    [[nodiscard]] BeaconCreated withInstall(QString command) const;
    static BeaconCreated fromJson(std::string_view text);
};

// The average and the peak of one measure over a point's interval.
struct BeaconStat {
    double avg = 0;
    double max = 0;

    // None unless an object whose "avg" and "max" are both numbers.
    static std::optional<BeaconStat> fromJson(const nlohmann::json& value);
};

// One point of a metrics history.
struct BeaconPoint {
    QDateTime time;
    std::optional<BeaconStat> cpu; // Percent.
    std::optional<BeaconStat> load; // One-minute load.
    std::optional<BeaconStat> memory; // Percent of the total.
    std::optional<BeaconStat> netRx; // Bytes a second.
    std::optional<BeaconStat> netTx;
    std::optional<BeaconStat> diskRead;
    std::optional<BeaconStat> diskWrite;
    std::optional<BeaconStat> temperature; // Degrees Celsius.

    // None for a value that is not an object or whose "t" gives no time.
    static std::optional<BeaconPoint> fromJson(const nlohmann::json& value);
};

// The metrics history of one agent over a time range.
struct BeaconMetrics {
    bool hourly = false; // One point an hour; otherwise finer.
    std::vector<BeaconPoint> points;

    static BeaconMetrics fromJson(std::string_view text);
};

// One alert rule of the account.
struct BeaconRule {
    BeaconAlertKind kind = BeaconAlertKind::offline;
    bool enabled = false;
    std::optional<double> threshold;
    std::optional<int64_t> minutes;

    // The rule as the service takes it: "kind" and "enabled" always, "threshold" (as a
    // floating-point number) but for offline and reboot, "minutes" but for reboot, each only
    // when set.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    // The rules as one JSON array, in order.
    [[nodiscard]] static std::string listToJson(const std::vector<BeaconRule>& rules);
    // A copy in which each given value replaces the old one.
    [[nodiscard]] BeaconRule copyWith(std::optional<bool> enabled,
        std::optional<int64_t> minutes = std::nullopt,
        std::optional<double> threshold = std::nullopt) const;
    static std::vector<BeaconRule> listFrom(std::string_view text);
};

// One entry of the account's alert history.
struct BeaconEvent {
    QString id;
    QString probeId; // The agent it belongs to: its alerts leave the screens when it is deleted.
    QString probeName;
    BeaconAlertKind kind = BeaconAlertKind::offline;
    QDateTime startedAt;
    std::optional<QDateTime> resolvedAt; // None: still firing.
    std::optional<double> value;
    std::optional<double> threshold;
    std::optional<QString> mount;
    bool notified = false;

    static std::vector<BeaconEvent> listFrom(std::string_view text);
};

// The token of a rotate-token answer.
[[nodiscard]] QString beaconTokenFromJson(std::string_view text);

} // namespace tarnwick
