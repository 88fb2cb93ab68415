// The host monitor of one server: samples its metrics every 3 seconds over a pooled connection,
// keeps an hour of them, derives the alert texts of the newest and reconnects with a growing
// delay when the connection drops. Sampling starts when the monitor pane is first shown and
// runs, visible or not, until the session fails or is disposed. GUI thread only.
#pragma once

#include "backend/remote_connection.h"
#include "backend/remote_metrics.h"
#include "l10n/worded_text.h"
#include "terminal/terminal_session.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class ConnectionPool;

enum class MonitorStatus { connecting, reconnecting, running, failed };

// The chart and summary windows.
enum class MonitorRange { fiveMinutes, fifteenMinutes, oneHour };
inline constexpr MonitorRange kMonitorRanges[]
    = {MonitorRange::fiveMinutes, MonitorRange::fifteenMinutes, MonitorRange::oneHour};
[[nodiscard]] std::chrono::seconds monitorRangeDuration(MonitorRange range);
// "5 min", "15 min", "1 hour" in the current language.
[[nodiscard]] QString monitorRangeLabel(MonitorRange range);
// The same label in English, for control keys that must not follow the language.
[[nodiscard]] QString monitorRangeKey(MonitorRange range);

using MonitorTime = std::chrono::system_clock::time_point;

// One sample with the moment its answer arrived.
struct MetricsPoint {
    MonitorTime time;
    protocol::MetricsSample sample;

    // Memory in use in percent; 0 when the total is unknown.
    [[nodiscard]] double memoryPercent() const;
};

// The time and the one pending timer of a session; replaced in tests.
class MonitorClock {
public:
    virtual ~MonitorClock() = default;
    [[nodiscard]] virtual MonitorTime now() = 0;
    // Arms the timer, replacing the pending one.
    virtual void arm(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
};

class MonitorSession : public QObject {
    Q_OBJECT

public:
    using HostKeyPrompt = TerminalSession::HostKeyPrompt;
    // Opens the connection: nullptr when the user declined the host key; fails with
    // TypedError<ConnectFailure> or any other error.
    using Connector
        = std::function<QCoro::Task<std::shared_ptr<RemoteConnection>>(protocol::Server)>;

    MonitorSession(HostKeyPrompt confirmHostKey, std::function<void()> onAlertsChanged,
        std::shared_ptr<ConnectionPool> pool, protocol::Server server, QObject* parent = nullptr);
    // With a connector and a clock of the caller's (tests).
    MonitorSession(Connector connector, std::unique_ptr<MonitorClock> clock,
        std::function<void()> onAlertsChanged, protocol::Server server, QObject* parent = nullptr);
    ~MonitorSession() override;

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    void setServer(protocol::Server server) { m_server = std::move(server); }
    [[nodiscard]] MonitorStatus status() const { return m_status; }
    // Why it is not running (a failure, a reconnect under way), in the language in force.
    [[nodiscard]] std::optional<QString> message() const;
    // Oldest first, at most an hour deep. Survives reconnects and retries.
    [[nodiscard]] const std::vector<MetricsPoint>& history() const { return m_history; }
    [[nodiscard]] const MetricsPoint* latest() const
    {
        return m_history.empty() ? nullptr : &m_history.back();
    }
    // The alert texts of the newest sample, in the language in force.
    [[nodiscard]] std::vector<QString> alerts() const;
    [[nodiscard]] int attempts() const { return m_attempts; }
    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] bool disposed() const { return m_disposed; }

    void ensureStarted();
    // A first connect; also the pane's Retry.
    void start();
    virtual void dispose();

    // The mean CPU use over the last minute of history; none with less than a minute of it or
    // no CPU values in it.
    [[nodiscard]] std::optional<double> averageCpu() const;

signals:
    void changed();

private:
    QCoro::Task<void> connectAttempt(bool reconnect);
    QCoro::Task<void> sample(int generation, bool first);
    void add(MetricsPoint point);
    void updateAlerts();
    void scheduleReconnect();
    void fail(const WordedText& text);
    QCoro::Task<void> dropConnection();
    void notify();

    protocol::Server m_server;
    Connector m_connector;
    std::unique_ptr<MonitorClock> m_clock; // Owned.
    std::function<void()> m_onAlertsChanged;
    MonitorStatus m_status = MonitorStatus::connecting;
    std::optional<WordedText> m_message;
    std::shared_ptr<RemoteConnection> m_connection;
    std::shared_ptr<RemoteMetrics> m_metrics;
    std::vector<MetricsPoint> m_history;
    std::vector<WordedText> m_alerts;
    int m_attempts = 0;
    int m_generation = 0;
    bool m_started = false;
    bool m_disposed = false;
};

// The alert texts of a sample, in rule order, given the last minute's mean CPU use: in both
// languages, and in the language in force.
[[nodiscard]] std::vector<WordedText> monitorAlertWords(
    const protocol::MetricsSample& sample, std::optional<double> averageCpu);
[[nodiscard]] std::vector<QString> monitorAlerts(
    const protocol::MetricsSample& sample, std::optional<double> averageCpu);

} // namespace tarnwick
