// The monitoring agents of one profile: the account's agent list, which part of the agents
// screen is shown, the selected agent's metrics, and the account's alert rules and history. It
// follows the sync controller (agents exist only for a signed-in account) and polls the agent
// service through the backend while a view is attached: the list at once and every 5 s, the
// selected agent's metrics every 60 s while its detail is shown. GUI thread only.
#pragma once

#include "beacon_clock.h"
#include "beacon_commands.h"
#include "backend/beacon_data.h"
#include "l10n/worded_text.h"
#include "protocol_types.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class CoreBackend;
class SyncController;

enum class BeaconSection { overview, probe, alerts };

enum class BeaconRange { hour, day, week, month };
[[nodiscard]] std::chrono::seconds beaconRangeDuration(BeaconRange range);

// A new token for an agent, with the command that installs it.
struct BeaconRotated {
    QString installCommand;
    QString token;
};

class BeaconSession final : public QObject {
    Q_OBJECT

public:
    // The single calls of the agent service the session makes besides the backend's readers;
    // replaceable in tests.
    struct Calls {
        std::function<QCoro::Task<QString>()> installScriptUrl;
        std::function<QCoro::Task<void>(QString id)> deleteAgent;
        std::function<QCoro::Task<void>(QString id, QString name)> rename;
        // The key the agent files are checked with, and the one the service offers instead;
        // trusting the offered key by the fingerprint the user saw.
        std::function<QCoro::Task<protocol::BeaconSigningKey>()> signingKey {};
        std::function<QCoro::Task<void>(QString fingerprint)> trustSigningKey {};

        // The backend's own calls.
        static Calls service();
    };

    static constexpr std::chrono::seconds kListInterval {5};
    static constexpr std::chrono::seconds kMetricsInterval {60};

    // Follows `sync` (not owned) until disposed.
    explicit BeaconSession(SyncController& sync, QObject* parent = nullptr);
    // With a backend (not owned; outlives the session), calls and a clock of the caller's.
    BeaconSession(SyncController& sync, const CoreBackend& backend, Calls calls,
        std::shared_ptr<BeaconClock> clock, QObject* parent = nullptr);
    ~BeaconSession() override;

    [[nodiscard]] bool signedIn() const { return m_signedIn; }
    [[nodiscard]] const std::optional<BeaconList>& list() const { return m_list; }
    // The last failed load's text, in the language in force, as is metricsError().
    [[nodiscard]] std::optional<QString> error() const;
    [[nodiscard]] BeaconSection section() const { return m_section; }
    [[nodiscard]] const std::optional<QString>& selectedId() const { return m_selectedId; }
    // The selected agent in the list, or null.
    [[nodiscard]] const BeaconProbe* selected() const;
    [[nodiscard]] BeaconRange range() const { return m_range; }
    [[nodiscard]] const std::optional<BeaconMetrics>& metrics() const { return m_metrics; }
    // Which answer metrics() holds: another number, other metrics.
    [[nodiscard]] quint64 metricsGeneration() const { return m_metricsShown; }
    [[nodiscard]] std::optional<QString> metricsError() const;
    // The request time of the metrics shown; the charts span metricsStart() to metricsAt().
    [[nodiscard]] const QDateTime& metricsAt() const { return m_metricsAt; }
    [[nodiscard]] QDateTime metricsStart() const;
    [[nodiscard]] const std::optional<std::vector<BeaconRule>>& rules() const { return m_rules; }
    [[nodiscard]] const std::optional<std::vector<BeaconEvent>>& events() const { return m_events; }
    [[nodiscard]] int attachCount() const { return m_attached; }
    [[nodiscard]] bool refreshTimerRunning() const { return bool(m_refreshTimer); }
    [[nodiscard]] bool metricsTimerRunning() const { return bool(m_metricsTimer); }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] const std::shared_ptr<BeaconClock>& clock() const { return m_clock; }
    // What the install flow reaches the service with: the same backend and calls.
    [[nodiscard]] const CoreBackend& backend() const { return *m_backend; }
    [[nodiscard]] const Calls& calls() const { return m_calls; }

    // Opens the update flow for an agent; set by the shell while its window lives.
    std::function<void(const BeaconProbe&)> onUpdateAgent;

    // A view that wants polling came (attach) or went (detach).
    void attach();
    void detach();
    void dispose();

    // Loads; none fails to the caller. Each does nothing while signed out.
    QCoro::Task<void> refresh();
    QCoro::Task<void> loadMetrics();
    QCoro::Task<void> loadAlerts();
    // The alert history alone (the rules being edited stay): while the alerts are shown, when an
    // alert of the list fires or resolves, and every 60 s.
    QCoro::Task<void> loadEvents();

    void showOverview();
    void showProbe(QString id);
    void showAlerts();
    void setRange(BeaconRange range);

    // Actions; their failures reach the caller, which shows errorText() of them.
    QCoro::Task<BeaconCreated> create(QString name);
    QCoro::Task<void> deleteAgent(QString id);
    QCoro::Task<void> rename(QString id, QString name);
    QCoro::Task<BeaconRotated> rotateToken(QString id);
    QCoro::Task<void> saveRules(std::vector<BeaconRule> rules);
    QCoro::Task<QString> updateCommand();
    // None when the address cannot be had or has no uninstall form; never fails.
    QCoro::Task<std::optional<QString>> uninstallCommand();
    // The address of the service's install script, which the agents report back to.
    QCoro::Task<QString> installScriptAddress();
    [[nodiscard]] bool hasUpdate(const BeaconProbe& probe) const;

    // The one-line text of a failure.
    [[nodiscard]] static QString errorText(const std::exception& error);
    [[nodiscard]] static QString errorText(const std::exception_ptr& error);
    // The same in both languages where the failure carries them, for a failure that is kept.
    [[nodiscard]] static WordedText errorWords(const std::exception_ptr& error);
    // The zone named with the list request for an offset from UTC: "Etc/UTC", "Etc/GMT-8" for
    // eight hours east, "" when the offset is not whole hours.
    [[nodiscard]] static QString timeZoneName(std::chrono::seconds offset);

signals:
    void changed();

private:
    void notify();
    void followSync();
    void applyTimers();
    // The install command of the service's script address; fails when it carries no digest.
    QCoro::Task<QString> installCommand();
    // List answers from requests made up to now can no longer replace the list.
    void retireListRequests() { m_listFloor = m_listIssued; }

    QPointer<SyncController> m_sync;
    const CoreBackend* m_backend; // Not owned.
    Calls m_calls;
    std::shared_ptr<BeaconClock> m_clock;

    bool m_signedIn = false;
    std::optional<BeaconList> m_list;
    std::optional<WordedText> m_error;
    BeaconSection m_section = BeaconSection::overview;
    std::optional<QString> m_selectedId;
    BeaconRange m_range = BeaconRange::day;
    std::optional<BeaconMetrics> m_metrics;
    std::optional<WordedText> m_metricsError;
    QDateTime m_metricsAt;
    std::optional<std::vector<BeaconRule>> m_rules;
    std::optional<std::vector<BeaconEvent>> m_events;
    int m_attached = 0;
    std::unique_ptr<BeaconTicker> m_refreshTimer;
    std::unique_ptr<BeaconTicker> m_metricsTimer;
    bool m_disposed = false;

    // Refreshes are not serialised: each request takes the next generation, and an answer
    // replaces the list only when no later request's answer has done so and no change since
    // (a delete, a sign-in change) has retired its request.
    quint64 m_listIssued = 0;
    quint64 m_listShown = 0;
    quint64 m_listFloor = 0;
    quint64 m_metricsIssued = 0;
    quint64 m_metricsShown = 0;
    quint64 m_account = 0; // Counts sign-in changes; loads of an earlier account are dropped.
};

} // namespace tarnwick
