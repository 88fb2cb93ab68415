/*
 * Keeps one server's metrics flowing: it connects, takes a sample, arms a one-shot clock for the
 * next and holds an hour of history. When the link is dead, scheduleReconnect leads back to
 * connectAttempt; fail ends the loop until start is called again. Each connection attempt raises
 * m_generation, and a superseded run gives up once it finds that its own number no longer matches.
 * The session may be destroyed during an await, so a QPointer is tested before members are read
 * again.
 */
#include "monitor/monitor_session.h"

#include "backend/connect_trusting_host_key.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "monitor/metric_format.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tarnwick {

using namespace std::chrono_literals;

std::chrono::seconds monitorRangeDuration(MonitorRange range)
{
    switch (range) {
    case MonitorRange::fiveMinutes:
        return 5min;
    case MonitorRange::fifteenMinutes:
        return 15min;
    case MonitorRange::oneHour:
        return 1h;
    }
    return 5min;
}

QString monitorRangeLabel(MonitorRange range)
{
    switch (range) {
    case MonitorRange::fiveMinutes:
        return tx(u"5 min", u"5 分钟");
    case MonitorRange::fifteenMinutes:
        return tx(u"15 min", u"15 分钟");
    case MonitorRange::oneHour:
        return tx(u"1 hour", u"1 小时");
    }
    return {};
}

// Holds the English words without tx, so that the key does not vary with the language as the label
// does.
QString monitorRangeKey(MonitorRange range)
{
    switch (range) {
    case MonitorRange::fiveMinutes:
        return QStringLiteral("5 min");
    case MonitorRange::fifteenMinutes:
        return QStringLiteral("15 min");
    case MonitorRange::oneHour:
        return QStringLiteral("1 hour");
    }
    return {};
}

double MetricsPoint::memoryPercent() const
{
    if (sample.memTotal <= 0)
        return 0;
    return double(sample.memUsed) * 100 / double(sample.memTotal);
}

namespace {

// The session's timer on the event loop.
class QtMonitorClock final : public MonitorClock {
public:
    QtMonitorClock() { m_timer.setSingleShot(true); }
    MonitorTime now() override { return std::chrono::system_clock::now(); }
    void arm(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        // Stopping and disconnecting first leaves one pending call at most; without the
        // disconnect, functions from earlier calls would run again at this timeout.
        m_timer.stop();
        m_timer.disconnect();
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fire));
        m_timer.start(delay);
    }
    void cancel() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

// Takes the pointer by value so that the connection lives until the disconnect is done. Errors are
// swallowed: the connection is given up in either case, and callers may have nobody to report to.
QCoro::Task<void> quietDisconnect(std::shared_ptr<RemoteConnection> connection)
{
    if (!connection)
        co_return;
    try {
        co_await connection->disconnect();
    } catch (...) {
    }
}

// Runs a task to its end without anyone awaiting it.
void detach(QCoro::Task<void> task)
{
    (void)task;
}

} // namespace

MonitorSession::MonitorSession(HostKeyPrompt confirmHostKey, std::function<void()> onAlertsChanged,
    std::shared_ptr<ConnectionPool> pool, protocol::Server server, QObject* parent)
    : MonitorSession(
        [confirmHostKey = std::move(confirmHostKey), pool = std::move(pool)](
            protocol::Server s) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
            ConnectOptions options;
            options.pool = pool;
            HostKeyQuestion confirm = confirmHostKey;
            co_return co_await connectTrustingHostKey(std::move(s), confirm, options);
        },
        std::make_unique<QtMonitorClock>(), std::move(onAlertsChanged), std::move(server), parent)
{
}

MonitorSession::MonitorSession(Connector connector, std::unique_ptr<MonitorClock> clock,
    std::function<void()> onAlertsChanged, protocol::Server server, QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_connector(std::move(connector))
    , m_clock(std::move(clock))
    , m_onAlertsChanged(std::move(onAlertsChanged))
{
}

MonitorSession::~MonitorSession()
{
    if (!m_disposed)
        dispose();
}

std::optional<QString> MonitorSession::message() const
{
    return textOf(m_message);
}

std::vector<QString> MonitorSession::alerts() const
{
    std::vector<QString> out;
    out.reserve(m_alerts.size());
    for (const WordedText& alert : m_alerts)
        out.push_back(alert.text());
    return out;
}

// m_started is never cleared, so a session that failed stays failed when another pane opens on it;
// start, which Retry calls, is what begins again.
void MonitorSession::ensureStarted()
{
    if (!m_started)
        start();
}

void MonitorSession::start()
{
    if (m_disposed)
        return;
    m_started = true;
    m_attempts = 0;
    detach(connectAttempt(false));
}

// The flag goes up first so that resumed coroutines and the clock's callbacks stop. dropConnection
// touches no member after its await and may finish after the object is gone.
void MonitorSession::dispose()
{
    m_disposed = true;
    m_clock->cancel();
    detach(dropConnection());
}

void MonitorSession::notify()
{
    if (!m_disposed)
        emit changed();
}

QCoro::Task<void> MonitorSession::dropConnection()
{
    auto connection = std::exchange(m_connection, nullptr);
    m_metrics.reset();
    co_await quietDisconnect(std::move(connection));
}

// Drops the old connection, opens a new one and goes on to the first sample. Errors from the
// connector are stored and acted upon later, once it is certain that this run still counts. A
// first attempt fails for good on an error; only a reconnect that meets unreachable or timeout is
// tried again.
QCoro::Task<void> MonitorSession::connectAttempt(bool reconnect)
{
    const int g = ++m_generation;
    m_clock->cancel();
    if (reconnect) {
        m_status = MonitorStatus::reconnecting;
    } else {
        m_status = MonitorStatus::connecting;
        m_message.reset();
    }
    notify();

    QPointer<MonitorSession> self(this);
    co_await dropConnection();
    if (!self)
        co_return;
    const Connector connector = m_connector;
    const protocol::Server server = m_server;
    std::shared_ptr<RemoteConnection> connection;
    std::optional<protocol::ConnectFailure> failure;
    std::optional<WordedText> failureText;
    std::exception_ptr error;
    try {
        connection = co_await connector(server);
    } catch (const bindings::TypedError<protocol::ConnectFailure>& e) {
        failure = e.value();
        failureText = e.words() ? WordedText::of(*e.words()) : WordedText::same(e.value().message);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || m_disposed || m_generation != g) {
        // A connection that arrives for a superseded run has no owner, so it is closed here
        // instead of being left open.
        detach(quietDisconnect(std::move(connection)));
        co_return;
    }
    if (failure) {
        const bool retried = failure->kind == protocol::ConnectFailureKind::unreachable
            || failure->kind == protocol::ConnectFailureKind::timeout;
        if (reconnect && retried)
            scheduleReconnect();
        else
            fail(*failureText);
        co_return;
    }
    if (error) {
        fail(WordedText::of(error));
        co_return;
    }
    if (!connection) {
        fail(WordedText::words(u"The host key was not trusted, so the connection was cancelled",
            u"没有信任主机密钥,已取消连接"));
        co_return;
    }
    m_connection = connection;
    try {
        m_metrics = connection->openMetrics();
    } catch (...) {
        fail(WordedText::of(std::current_exception()));
        co_return;
    }
    co_await sample(g, true);
}

// The clock is armed only after an answer, so two requests of one run never overlap. On an error a
// ping decides: if the connection still answers, the session fails with that error; if not, a
// reconnect is scheduled.
QCoro::Task<void> MonitorSession::sample(int g, bool first)
{
    if (!m_metrics || !m_connection)
        co_return;
    QPointer<MonitorSession> self(this);
    const auto metrics = m_metrics;
    const auto connection = m_connection;
    const MonitorTime t0 = m_clock->now();
    std::optional<protocol::MetricsSample> answer;
    std::exception_ptr error;
    try {
        answer = co_await metrics->sample();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || m_disposed || m_generation != g)
        co_return;
    if (answer) {
        m_attempts = 0;
        m_status = MonitorStatus::running;
        m_message.reset();
        const MonitorTime arrived = m_clock->now();
        add(MetricsPoint {arrived, std::move(*answer)});
        const auto interval = first ? std::chrono::milliseconds(1s) : std::chrono::milliseconds(3s);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(arrived - t0);
        // The time the request took is taken off the interval: a reply after 400 ms leaves 600 ms
        // of the first 1 s gap and 2600 ms of the later 3 s ones, and a reply slower than the
        // interval is followed at once.
        const auto delay = std::max(std::chrono::milliseconds(0), interval - elapsed);
        m_clock->arm(delay, [this, g] {
            if (!m_disposed && m_generation == g)
                detach(sample(g, false));
        });
        co_return;
    }

    const bool alive = co_await answersPing(connection);
    if (!self || m_disposed || m_generation != g)
        co_return;
    if (alive)
        fail(WordedText::of(error));
    else
        scheduleReconnect();
}

void MonitorSession::add(MetricsPoint point)
{
    // An hour matches the longest range, so the history can fill each chart window. A point
    // exactly 3600 s old is kept. Alerts are updated before notify, so listeners read alerts that
    // fit the new sample.
    const MonitorTime cutOff = point.time - 3600s;
    m_history.push_back(std::move(point));
    const auto firstKept = std::find_if(m_history.begin(), m_history.end(),
        [&](const MetricsPoint& p) { return p.time >= cutOff; });
    m_history.erase(m_history.begin(), firstKept);
    updateAlerts();
    notify();
}

std::optional<double> MonitorSession::averageCpu() const
{
    if (m_history.empty())
        return std::nullopt;
    const MonitorTime cutOff = m_history.back().time - 60s;
    // No average until the history spans a full minute: a first sample at 0 s allows one from 60 s
    // on. This keeps a brief spike after the start from raising the CPU alert.
    if (m_history.front().time > cutOff)
        return std::nullopt;
    double sum = 0;
    int count = 0;
    for (auto it = m_history.rbegin(); it != m_history.rend() && it->time >= cutOff; ++it) {
        if (it->sample.cpuPercent && std::isfinite(*it->sample.cpuPercent)) {
            sum += *it->sample.cpuPercent;
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    return sum / count;
}

std::vector<WordedText> monitorAlertWords(
    const protocol::MetricsSample& sample, std::optional<double> averageCpu)
{
    using W = WordedText;
    std::vector<WordedText> out;
    for (const auto& disk : sample.disks) {
        if (disk.total <= 0)
            continue;
        const double share = double(disk.used) * 100 / double(disk.total);
        if (share >= 90) {
            // The limit is tested on the exact share, but the figure shown is rounded down, so
            // 99.6 reads 99% and 100% appears only when the disk is truly full; 89.9 raises
            // nothing.
            const QString figure = QString::number(int64_t(std::floor(share)));
            const QString mount = QString::fromStdString(disk.mount);
            out.push_back(W::words(u"Disk ", u"磁盘 ") + W::same(mount)
                + W::words(u" is ", u" 已用 ") + W::same(figure) + W::words(u"% full", u"%"));
        }
    }
    if (sample.memTotal > 0) {
        const double share = double(sample.memUsed) * 100 / double(sample.memTotal);
        if (share >= 90)
            out.push_back(W::words(u"Memory is ", u"内存已用 ")
                + W::same(QString::number(int64_t(std::floor(share)))) + W::words(u"% used", u"%"));
    }
    if (averageCpu && *averageCpu >= 90)
        out.push_back(W::words(u"CPU averaged ", u"CPU 最近一分钟平均 ")
            + W::same(QString::number(int64_t(std::round(*averageCpu))))
            + W::words(u"% over the last minute", u"%"));
    // The five-minute load is measured against the cores: with 4 cores the alert begins at 6.0.
    if (sample.load5 >= double(sample.cores) * 1.5) {
        const QString cores = QString::number(sample.cores);
        out.push_back(W::words(u"Load ", u"负载 ") + W::same(formatLoad(sample.load5))
            + W::words(u" is over 1.5× the ", u",超过了 ") + W::same(cores)
            + W::plural(sample.cores, u" core", u" cores", u" 核的 1.5 倍"));
    }
    return out;
}

std::vector<QString> monitorAlerts(
    const protocol::MetricsSample& sample, std::optional<double> averageCpu)
{
    std::vector<QString> out;
    for (const WordedText& alert : monitorAlertWords(sample, averageCpu))
        out.push_back(alert.text());
    return out;
}

void MonitorSession::updateAlerts()
{
    std::vector<WordedText> next;
    if (const MetricsPoint* newest = latest())
        next = monitorAlertWords(newest->sample, averageCpu());
    // The callback runs only when the list of alerts differs from the last one, not for each
    // sample.
    if (next == m_alerts)
        return;
    m_alerts = std::move(next);
    if (m_onAlertsChanged)
        m_onAlertsChanged();
}

void MonitorSession::scheduleReconnect()
{
    static constexpr int kDelays[] = {1, 2, 5, 10, 30};
    // Waits 1, 2, 5, 10 and then 30 s for each further try. A successful sample, not a mere
    // connection, sets m_attempts back to 0, so a link that connects but dies before answering
    // keeps lengthening its waits.
    const int delay = kDelays[std::clamp(m_attempts, 0, 4)];
    ++m_attempts;
    m_status = MonitorStatus::reconnecting;
    m_message = WordedText::words(u"Connection lost; reconnecting in ", u"连接已断开,")
        + WordedText::same(QString::number(delay)) + WordedText::words(u" s (attempt ", u" 秒后第 ")
        + WordedText::same(QString::number(m_attempts)) + WordedText::words(u")", u" 次重连");
    notify();
    m_clock->cancel();
    m_clock->arm(std::chrono::seconds(delay), [this] {
        if (!m_disposed)
            detach(connectAttempt(true));
    });
}

// Ends the loop: no timer is left, and the connection, if there is one, stays held until the next
// start or dispose drops it.
void MonitorSession::fail(const WordedText& text)
{
    if (m_disposed)
        return;
    m_clock->cancel();
    m_status = MonitorStatus::failed;
    m_message = text;
    notify();
}

} // namespace tarnwick
