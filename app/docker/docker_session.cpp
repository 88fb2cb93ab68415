/*
 * Keeps one connection to a server with a Docker client on it, and caches the containers, usage
 * figures and images that the client returns. start() connects and loads the first list; after
 * that a timer refreshes while a view is active, and each change is announced through changed.
 * Refreshes and loads remember the client they began with and drop their answer if the session has
 * gone or moved to another client meanwhile. Failed requests go to report(), which pings the
 * connection to choose between a passing error and the failed state.
 */
#include "docker/docker_session.h"

#include "backend/connect_trusting_host_key.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "platform/next_signal.h"

#include <QSaveFile>

#include <algorithm>

namespace tarnwick {

namespace {

WordedText connectionLost()
{
    return WordedText::words(u"Connection lost", u"连接已断开");
}

} // namespace

DockerSession::DockerSession(TerminalSession::HostKeyPrompt hostKeyPrompt, LoginUser loginUser,
    std::shared_ptr<ConnectionPool> pool, protocol::Server server, QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_confirmHostKey(std::move(hostKeyPrompt))
    , m_loginUser(std::move(loginUser))
    , m_pool(std::move(pool))
{
    // The timer fires once and is armed again when a refresh has ended, so a slow server gets a
    // pause of five seconds between refreshes, not a pile of overlapping ones.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(5000);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refresh(); });
}

DockerSession::~DockerSession()
{
    dispose();
}

std::optional<QString> DockerSession::failure() const
{
    return textOf(m_failure);
}

std::optional<QString> DockerSession::error() const
{
    return textOf(m_error);
}

void DockerSession::notify()
{
    if (!m_disposed)
        emit changed();
}

bool DockerSession::isBusy(const protocol::DockerContainer& container) const
{
    return m_busy.count(container.id) > 0;
}

std::optional<protocol::DockerStats> DockerSession::statsOf(
    const protocol::DockerContainer& container) const
{
    const auto it = m_stats.find(container.id);
    if (it == m_stats.end())
        return std::nullopt;
    return it->second;
}

// Also does nothing after a failed start, because m_started stays set; another attempt needs
// start().
void DockerSession::ensureStarted()
{
    if (!m_started)
        start();
}

void DockerSession::dropConnection()
{
    m_refreshTimer.stop();
    // The members are emptied before the disconnect begins, so requests still waiting find that
    // their client is no longer the current one and discard their answers.
    auto connection = std::exchange(m_connection, nullptr);
    m_docker.reset();
    if (m_logs) {
        m_logs->dispose();
        m_logs->deleteLater();
        m_logs = nullptr;
    }
    m_busy.clear();
    if (!connection)
        return;
    // Runs on its own, also when called from the destructor, so it must not touch the session. The
    // connection is a parameter and not a capture, because parameters live in the coroutine while
    // the lambda object is gone after this statement. Failures are dropped, as nobody uses this
    // connection any more.
    [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<void> {
        try {
            co_await c->disconnect();
        } catch (...) {
        }
    }(std::move(connection));
}

QCoro::Task<void> DockerSession::start()
{
    QPointer<DockerSession> self(this);
    m_started = true;
    m_status = DockerStatus::connecting;
    m_failure.reset();
    m_error.reset();
    // Announced before the old connection is dropped: with the status at connecting, a pane
    // replaces its log view before dropConnection() disposes of the log behind it.
    notify();
    dropConnection();

    ConnectOptions options;
    options.pool = m_pool;
    // The prompt and the server are copied, since the session can be deleted while the connection
    // is being made.
    auto confirm = m_confirmHostKey;
    const protocol::Server server = m_server;
    const std::string loginUser = m_loginUser ? m_loginUser(server).toStdString() : server.username;
    std::optional<WordedText> failure;
    try {
        auto connection = co_await connectTrustingHostKey(server, confirm, options);
        if (!connection) {
            failure = WordedText::words(
                u"The host key was not trusted, so the connection was cancelled",
                u"没有信任主机密钥,已取消连接");
        } else if (!self || m_disposed) {
            // The session went away during the connect, so this coroutine holds the new connection
            // and has to close it.
            co_await connection->disconnect();
            co_return;
        } else {
            // Stored before the first request, so that dispose() or another start() can drop it;
            // the comparison after the wait notices that. m_docker is set only once the list has
            // arrived, and until then refreshes, image loads and actions do nothing.
            m_connection = connection;
            auto docker = connection->openDocker(loginUser);
            auto containers = co_await docker->containers();
            if (!self || m_disposed || m_connection != connection)
                co_return;
            m_docker = docker;
            m_containers = std::move(containers);
            m_status = DockerStatus::ready;
            notify();
            schedule();
            // Not awaited: the containers are already on show, and the usage figures follow when
            // they come.
            refreshStats();
            co_return;
        }
    } catch (const bindings::TypedError<protocol::ConnectFailure>& e) {
        failure = e.words() ? WordedText::of(*e.words()) : WordedText::same(e.value().message);
    } catch (...) {
        failure = WordedText::of(std::current_exception());
    }
    if (self && failure)
        fail(*failure);
}

void DockerSession::fail(const WordedText& text)
{
    if (m_disposed)
        return;
    // The timer stays off in this state, because schedule() arms it only for a ready session.
    m_refreshTimer.stop();
    m_status = DockerStatus::failed;
    m_failure = text;
    notify();
}

void DockerSession::schedule()
{
    m_refreshTimer.stop();
    if (m_active && !m_disposed && m_status == DockerStatus::ready)
        m_refreshTimer.start();
}

void DockerSession::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        m_refreshTimer.stop();
        return;
    }
    // Brings the list up to date at once on return to the view. If the timer fires while that
    // refresh is still running, m_refreshing turns the second one away.
    if (m_status == DockerStatus::ready)
        refresh();
    schedule();
}

QCoro::Task<void> DockerSession::refresh()
{
    if (!m_docker || m_refreshing)
        co_return;
    QPointer<DockerSession> self(this);
    m_refreshing = true;
    auto docker = m_docker;
    // C++ does not allow co_await inside a catch block, so the exception is kept and reported
    // after it. The other requests here do the same.
    std::exception_ptr error;
    try {
        auto containers = co_await docker->containers();
        if (self && !m_disposed && m_docker == docker) {
            m_containers = std::move(containers);
            notify();
            co_await refreshStats();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error && !m_disposed && m_docker == docker)
        co_await report(error);
    if (!self)
        co_return;
    // Cleared after the usage figures and any report are done, so the next pause starts when all
    // the work of this refresh has ended.
    m_refreshing = false;
    schedule();
}

QCoro::Task<void> DockerSession::refreshStats()
{
    if (!m_docker)
        co_return;
    const bool anyRunning = std::any_of(m_containers.begin(), m_containers.end(),
        [](const protocol::DockerContainer& c) { return c.running; });
    // With nothing running there is no usage to ask for, and the old figures are removed.
    if (!anyRunning) {
        m_stats.clear();
        co_return;
    }
    QPointer<DockerSession> self(this);
    auto docker = m_docker;
    // A failure is dropped here: the list is already updated, and the previous figures stay.
    try {
        auto stats = co_await docker->stats();
        if (!self || m_disposed || m_docker != docker)
            co_return;
        // A new map replaces the old one, so containers that are missing from the answer lose
        // their figures.
        std::map<std::string, protocol::DockerStats> byId;
        for (auto& entry : stats)
            byId[entry.id] = entry;
        m_stats = std::move(byId);
        notify();
    } catch (...) {
    }
}

QCoro::Task<void> DockerSession::loadImages()
{
    if (!m_docker)
        co_return;
    QPointer<DockerSession> self(this);
    auto docker = m_docker;
    std::exception_ptr error;
    try {
        auto images = co_await docker->images();
        if (self && !m_disposed && m_docker == docker) {
            m_images = std::move(images);
            notify();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (self && error && !m_disposed && m_docker == docker)
        co_await report(error);
}

// Gives true only if the command succeeded; false means it failed, there was no client, or the
// container was already busy.
QCoro::Task<bool> DockerSession::act(
    protocol::DockerAction action, protocol::DockerContainer container)
{
    if (!m_docker || m_busy.count(container.id))
        co_return false;
    QPointer<DockerSession> self(this);
    auto docker = m_docker;
    const std::string id = container.id;
    m_busy.insert(id);
    m_error.reset();
    notify();
    bool ok = false;
    std::exception_ptr error;
    try {
        co_await docker->act(action, id);
        ok = true;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return false;
    // The container stays busy until the report is finished, so its buttons are not enabled before
    // the outcome is known.
    if (error && !m_disposed)
        co_await report(error);
    if (!self)
        co_return false;
    m_busy.erase(id);
    notify();
    if (m_status == DockerStatus::ready)
        co_await refresh();
    co_return ok;
}

QCoro::Task<void> DockerSession::report(std::exception_ptr error)
{
    QPointer<DockerSession> self(this);
    // An exception alone does not tell a refused command from a dead connection. If the ping is
    // answered, the error is shown over the working lists; if not, the whole session fails.
    const bool alive = co_await answersPing(m_connection);
    if (!self || m_disposed)
        co_return;
    if (alive) {
        m_error = WordedText::of(error);
        notify();
    } else {
        fail(connectionLost());
    }
}

void DockerSession::dismissError()
{
    m_error.reset();
    notify();
}

void DockerSession::openLogs(const protocol::DockerContainer& container)
{
    if (m_logs) {
        m_logs->dispose();
        m_logs->deleteLater();
    }
    m_logs = new ContainerLogs(container, this);
    // Announced before the stream is requested, so the log view opens at once and fills as lines
    // arrive.
    notify();
    if (!m_docker) {
        m_logs->fail(connectionLost());
        return;
    }
    followLogs(m_logs, container.id);
}

// The session is used only before the first wait; afterwards the coroutine works on its own
// copies, so it may finish after the session is gone.
QCoro::Task<void> DockerSession::followLogs(QPointer<ContainerLogs> logs, std::string containerId)
{
    auto docker = m_docker;
    try {
        RemoteLogs source = co_await docker->logs(containerId, true, 500u);
        // The log was closed while the stream was being opened. The stream has to be stopped here,
        // as no buffer will take it over.
        if (!logs || logs->disposed()) {
            if (source.stop)
                source.stop();
            co_return;
        }
        logs->listen(std::move(source));
    } catch (...) {
        if (logs)
            logs->fail(WordedText::of(std::current_exception()));
    }
}

void DockerSession::closeLogs()
{
    if (m_logs) {
        m_logs->dispose();
        m_logs->deleteLater();
        m_logs = nullptr;
    }
    notify();
}

QCoro::Task<int64_t> DockerSession::saveLogs(protocol::DockerContainer container, QString path)
{
    if (!m_docker)
        throw bindings::StateError(connectionLost().toStdString());
    auto docker = m_docker;
    RemoteLogs source = co_await docker->logs(container.id, false, std::nullopt);
    int64_t written = 0;
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failure
    // halfway leaves an existing file as it was.
    QSaveFile file(path);
    try {
        if (!file.open(QIODevice::WriteOnly))
            throw bindings::StateError(file.errorString().toStdString());
        // The loop ends at an ended event or when no event is left. Chunks of 4096 and 100 bytes
        // give a result of 4196.
        while (auto event = co_await source.events.next()) {
            if (event->kind == protocol::LogEventKind::ended)
                break;
            const auto size = qint64(event->data.size());
            if (file.write(reinterpret_cast<const char*>(event->data.data()), size) != size)
                throw bindings::StateError(file.errorString().toStdString());
            written += size;
        }
        if (!file.commit())
            throw bindings::StateError(file.errorString().toStdString());
    } catch (...) {
        file.cancelWriting();
        if (source.stop)
            source.stop();
        throw;
    }
    if (source.stop)
        source.stop();
    co_return written;
}

QCoro::Task<QString> DockerSession::analysisContext(protocol::DockerContainer container)
{
    if (!m_docker)
        throw bindings::StateError(connectionLost().toStdString());
    QPointer<DockerSession> self(this);
    auto docker = m_docker;
    const protocol::DockerContainerState state = co_await docker->state(container.id);

    QStringList out;
    const QString name = QString::fromStdString(container.name);
    const QString image = QString::fromStdString(container.image);
    out << tx(u"Container %1 (image %2)", u"容器 %1(镜像 %2)").arg(name, image);
    out << tx(u"Status: ", u"状态:") + QString::fromStdString(container.status);
    // Uses the state just read, not the record passed in, which may be older. Exit code and stop
    // time are given only for a container that is not running.
    const bool running = state.status == "running";
    if (!running)
        out << tx(u"Exit code: ", u"退出码:") + QString::number(state.exitCode);
    if (state.oomKilled)
        out << tx(u"Killed by the system for exceeding its memory limit (OOMKilled)",
            u"因为内存超限被系统杀掉了(OOMKilled)");
    if (!state.error.empty())
        out << tx(u"Error recorded by Docker: ", u"Docker 记录的错误:")
                + QString::fromStdString(state.error);
    if (!state.startedAt.empty())
        out << tx(u"Last started: ", u"上次启动:") + QString::fromStdString(state.startedAt);
    if (!running && !state.finishedAt.empty())
        out << tx(u"Stopped at: ", u"停止时间:") + QString::fromStdString(state.finishedAt);

    QStringList lines;
    // An open log of the same container is reused, which saves a second request.
    if (self && m_logs && m_logs->container().id == container.id) {
        lines = m_logs->lines();
    } else {
        QPointer<ContainerLogs> temporary = new ContainerLogs(container);
        // Shared with the timer, whose signal wakes the loop below after 20 seconds. The flag also
        // covers a timer that fires before the loop starts waiting. Lines received by then are
        // used, so a timeout is not an error.
        auto timedOut = std::make_shared<bool>(false);
        QTimer::singleShot(20000, temporary.data(), [temporary, timedOut] {
            *timedOut = true;
            emit temporary->changed();
        });
        try {
            RemoteLogs source = co_await docker->logs(container.id, false, 200u);
            if (temporary) {
                temporary->listen(std::move(source));
                while (temporary && !temporary->finished() && !*timedOut)
                    co_await NextSignal(temporary.data(), &ContainerLogs::changed);
            } else if (source.stop) {
                source.stop();
            }
        } catch (...) {
            // The buffer has no parent, so each way out must delete it.
            if (temporary)
                temporary->deleteLater();
            throw;
        }
        // This may run inside the buffer's own signal (its stream ended): delete it later.
        if (temporary) {
            lines = temporary->lines();
            temporary->deleteLater();
        }
    }
    // An open log can hold more than 200 lines: of 500, mid(300) keeps the last 200.
    if (lines.size() > 200)
        lines = lines.mid(lines.size() - 200);
    out << QString();
    if (lines.isEmpty()) {
        out << tx(u"(no logs)", u"(没有日志)");
    } else {
        out << txPlural(
            lines.size(), u"Last %1 log line:", u"Last %1 log lines:", u"日志的最后 %1 行:")
                   .arg(lines.size());
        out << lines;
    }
    co_return out.join(QLatin1Char('\n'));
}

void DockerSession::dispose()
{
    if (m_disposed)
        return;
    // Set before the connection is dropped, so notify() stays silent during the teardown and
    // coroutines that resume later stop at their checks.
    m_disposed = true;
    dropConnection();
}

} // namespace tarnwick
