/*
 * Runs one remote shell over a pooled connection, shows it in a terminal model and reconnects when
 * the link drops. connectAttempt() tears down what was held, opens a connection and then a shell,
 * and only then installs both and starts listening and pinging. Shell output passes through
 * onOutput() into the model; input and the model's own bytes leave through sendInput() and the
 * ordered writer. A lost stream, two missed pings in a row or an unreachable server during a retry
 * lead to scheduleReconnect(), whose timer starts the next attempt. Coroutines can resume after
 * the session was destroyed or moved on, so connectAttempt() and probe() check that before they
 * touch members.
 */
#include "terminal/terminal_session.h"

#include "backend/connect_trusting_host_key.h"
#include "backend/connection_pool.h"
#include "backend/remote_connection.h"
#include "backend/remote_shell.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "terminal/terminal_controller.h"
#include "terminal/ordered_writer.h"
#include "terminal/terminal_model.h"
#include "terminal/time_limit.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tarnwick {

namespace {

// Runs a call whose failure nobody needs to hear of.
QCoro::Task<void> ignoring(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

wire::Bytes bytesOf(const QByteArray& data)
{
    return wire::Bytes(data.begin(), data.end());
}

// Closes the shell (at most 2 s) and then always disconnects, whatever the close did.
QCoro::Task<void> release(
    std::shared_ptr<RemoteShell> shell, std::shared_ptr<RemoteConnection> connection)
{
    // Either pointer may be null: a teardown before the first connection passes two nulls, and a
    // failed shell opening passes only the connection.
    if (shell) {
        try {
            QCoro::Task<void> closing = shell->close();
            co_await finishedWithinMs(std::move(closing), TerminalSession::kCloseLimitMs);
        } catch (...) {
        }
    }
    if (connection) {
        try {
            co_await connection->disconnect();
        } catch (...) {
        }
    }
}

// A superseded attempt gives its connection back one event-loop turn later: the pool counts a
// connection's users only as each waiter of a shared open resumes, so a release right away
// could close the physical connection another attempt is about to take up.
void releaseLater(std::shared_ptr<RemoteShell> shell, std::shared_ptr<RemoteConnection> connection)
{
    // The timer has no context object, so this runs even if the session is destroyed first; the
    // lambda keeps both objects alive until then.
    QTimer::singleShot(0, [shell = std::move(shell), connection = std::move(connection)] {
        release(shell, connection);
    });
}

} // namespace

// Only wires the parts together; no connection is opened until start(). The model begins at 80 by
// 24 and keeps that size until it is resized.
TerminalSession::TerminalSession(Options options, QObject* parent)
    : QObject(parent)
    , m_server(std::move(options.server))
    , m_command(std::move(options.command))
    , m_label(std::move(options.label))
    , m_startInput(std::move(options.startInput))
    , m_hostKeyPrompt(std::move(options.hostKeyPrompt))
    , m_targetOf(std::move(options.targetOf))
    , m_pool(std::move(options.pool))
    , m_terminal(new TerminalModel(80, 24, TerminalModel::kDefaultScrollback, this))
    , m_controller(new TerminalController(this))
    , m_writer(new OrderedWriter(this))
    , m_clock(options.clock ? std::move(options.clock) : ModelClock::system())
{
    // Bytes the model emits obey the same rules as other input: they are dropped unless connected,
    // and a lone carriage return can restart the session.
    m_terminal->onOutput = [this](const QByteArray& bytes) { sendInput(QString::fromUtf8(bytes)); };
    m_terminal->onResize = [this](int columns, int rows) {
        resizeNow(columns, rows);
        // Deferred by one event-loop turn so that listeners do not run inside the model's own
        // resize; the context object cancels it if the session goes first.
        QTimer::singleShot(0, this, [this] { notify(); });
    };
    // Output counts as handled for the backend's flow control only once it is parsed.
    m_terminal->onConsumed = [this](qsizetype bytes) { m_tickets.parsed(bytes); };
}

TerminalSession::~TerminalSession()
{
    // teardown() moves the shell and connection out of the members before it waits, so their
    // release can finish after this object is gone.
    if (!m_disposed)
        dispose();
}

// A live connection is left alone; the new server takes effect at the next connectAttempt(), which
// copies it.
void TerminalSession::setServer(protocol::Server server)
{
    m_server = std::move(server);
    notify();
}

std::optional<QString> TerminalSession::proxyLabel() const
{
    return m_proxyLabel;
}

int TerminalSession::columns() const
{
    return m_terminal->columns();
}

int TerminalSession::rows() const
{
    return m_terminal->rows();
}

int TerminalSession::probeTimeout() const
{
    return probeTimeoutFor(m_lastPingMs);
}

// Allows eight times the last ping, held between 2 and 5 seconds: 100 ms gives 2000, 400 ms gives
// 3200 and 1000 ms gives 5000. Before any ping has been answered the limit is the full 5000.
int TerminalSession::probeTimeoutFor(std::optional<int64_t> lastPingMs)
{
    if (!lastPingMs)
        return 5000;
    return int(std::clamp<int64_t>(*lastPingMs * 8, 2000, 5000));
}

// A name given by rename() wins over the label from the options, which wins over the server's
// name.
QString TerminalSession::title() const
{
    if (m_name)
        return *m_name;
    if (m_label)
        return *m_label;
    return QString::fromStdString(m_server.name);
}

void TerminalSession::rename(const QString& name)
{
    // A blank name removes the given one, so title() falls back to the label or server name. "  db
    // " is stored as "db", and an unchanged name notifies nobody.
    const QString trimmed = name.trimmed();
    const std::optional<QString> next
        = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    if (next == m_name)
        return;
    m_name = next;
    notify();
}

std::optional<QString> TerminalSession::selectedText() const
{
    return selectedTextOf(*m_terminal, *m_controller);
}

void TerminalSession::clearScreen()
{
    clearTerminalScreen(*m_terminal, *m_controller);
}

// Replaces the C0 controls, DEL and the C1 controls one for one with U+FFFD, so text from an error
// message or a server name cannot start an escape sequence or break the line. ESC followed by
// "[2J" then shows as a replacement character and a literal "[2J".
QString TerminalSession::inert(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            c = QChar(0xFFFD);
    }
    return out;
}

// `colour` is an SGR number, which note() takes from the value of its NoteKind. With 33, "Hi" and
// midLine set, the result is a line break, ESC[33m, "* Hi", ESC[0m and another line break; the
// leading break keeps the note off a half-written line.
QByteArray TerminalSession::noteBytes(const QString& text, int colour, bool midLine)
{
    QByteArray out;
    if (midLine)
        out += "\r\n";
    out += "\x1b[" + QByteArray::number(colour) + "m* ";
    out += inert(text).toUtf8();
    out += "\x1b[0m\r\n";
    return out;
}

// --- Starting and connecting ---

void TerminalSession::start()
{
    if (m_disposed)
        return;
    ++m_startCount;
    // Enter after a failure or an ended session also lands here, so a waiting retry is dropped and
    // the delays start again from the shortest index.
    m_reconnectTimer.reset();
    m_attempt = 0;
    note(tx(u"Connecting to %1…", u"正在连接 %1…").arg(target()), NoteKind::progress);
    connectAttempt(false);
}

// Makes one attempt, from teardown to a live shell. dispose() and each newer attempt raise the
// token, so after every wait current() tells whether this coroutine still owns the session; if
// not, it hands back what it obtained and leaves the members to its successor.
QCoro::Task<void> TerminalSession::connectAttempt(bool reconnect)
{
    const uint64_t token = ++m_attemptToken;
    QPointer<TerminalSession> self(this);
    // `self` is tested first because the session may have been destroyed during the wait, and the
    // other two tests read its members.
    const auto current
        = [self, token] { return self && !self->m_disposed && self->m_attemptToken == token; };
    m_lastFailureKind.reset();
    m_hostKeyDeclined = false;
    // The status leaves `connected` before the old shell is closed, so onShellClosed() ignores
    // that closing and does not schedule a retry.
    setStatusDetail(reconnect ? SessionStatus::reconnecting : SessionStatus::connecting);

    QCoro::Task<void> releasing = teardown();
    co_await std::move(releasing);
    if (!current())
        co_return;

    // Copies, because setServer() can replace the member, or the session can be destroyed, while
    // the connection is being opened.
    const protocol::Server server = m_server;
    const HostKeyPrompt prompt = m_hostKeyPrompt;
    ConnectOptions options;
    options.pool = m_pool;
    std::shared_ptr<RemoteConnection> connection;
    std::exception_ptr error;
    try {
        QCoro::Task<std::shared_ptr<RemoteConnection>> connecting
            = connectTrustingHostKey(server, prompt, options);
        connection = co_await std::move(connecting);
    } catch (...) {
        // Kept until after the current() check, so the failure of an outdated attempt is dropped
        // without a note or a retry.
        error = std::current_exception();
    }
    if (!current()) {
        // Disposed, or a newer attempt took over: give back what this one got.
        if (connection)
            releaseLater(nullptr, connection);
        co_return;
    }
    if (error) {
        handleConnectError(error, reconnect);
        co_return;
    }
    // No error and no connection means the host key was refused. That decision stands until the
    // user presses Enter: there is no retry, even during a reconnect, and onFailure is not called.
    if (!connection) {
        const WordedText text
            = WordedText::words(u"The host key was not trusted, so the connection was cancelled",
                u"没有信任主机密钥,已取消连接");
        note(text.text(), NoteKind::failure);
        hintReconnect();
        m_hostKeyDeclined = true;
        setStatusDetail(SessionStatus::failed, text);
        co_return;
    }

    // The size sent with the opening request. The model may be resized while the shell opens,
    // which the resizeNow() call further down makes up for.
    const int columns = m_terminal->columns();
    const int rows = m_terminal->rows();
    std::optional<std::string> command;
    if (m_command)
        command = m_command->toStdString();
    std::shared_ptr<RemoteShell> shell;
    try {
        QCoro::Task<std::shared_ptr<RemoteShell>> opening
            = connection->openShell(uint32_t(columns), command, uint32_t(rows));
        shell = co_await std::move(opening);
    } catch (...) {
        error = std::current_exception();
    }
    if (!current()) {
        releaseLater(shell, connection);
        co_return;
    }
    if (error) {
        // This attempt is still the current one, so the connection can go back at once instead of
        // a turn later.
        release(nullptr, connection);
        handleConnectError(error, reconnect);
        co_return;
    }

    m_connection = connection;
    m_shell = shell;
    // The writer's target shares ownership of the shell, so teardown() has to clear it as well as
    // m_shell.
    m_writer->setTarget([shell](QByteArray bytes) { return shell->write(bytesOf(bytes)); });
    m_lastSize = {columns, rows};
    m_terminal->resizeThrottle().setLastSent(columns, rows);
    clearRetryLine();
    clearNotesOnFirstConnect();
    // Sent once in the life of the session, not again after a reconnect; "top" goes out as "top"
    // plus a carriage return. It goes straight to the writer because sendInput() drops text until
    // the status is `connected`.
    if (m_startInput && !m_startInputSent) {
        m_startInputSent = true;
        m_writer->send((*m_startInput + u'\r').toUtf8());
    }
    forgetCursorRequest();
    // Needs m_shell to be set, since listen() takes the shell from there.
    listen();
    m_attempt = 0;
    m_connectedAt = m_clock->now();
    if (const auto proxy = connection->proxyLabel())
        m_proxyLabel = QString::fromStdString(*proxy);
    else
        m_proxyLabel.reset();
    // Must come before the next two calls: resizeNow() and probe() both return at once unless the
    // status is `connected`.
    setStatusDetail(SessionStatus::connected);
    resizeNow(m_terminal->columns(), m_terminal->rows());
    startPinging();
}

// Rethrows the error to sort it by type. Only a reconnect that found the server unreachable or
// timed out is retried; the same failure on a first attempt ends in `failed`. A cancelled attempt
// also ends in `failed`, but without the onFailure call.
void TerminalSession::handleConnectError(std::exception_ptr error, bool reconnect)
{
    if (m_disposed)
        return;
    WordedText text;
    try {
        std::rethrow_exception(error);
    } catch (const bindings::TypedError<protocol::ConnectFailure>& failure) {
        const protocol::ConnectFailureKind kind = failure.value().kind;
        const WordedText message = failure.words() ? WordedText::of(*failure.words())
                                                   : WordedText::same(failure.value().message);
        if (reconnect
            && (kind == protocol::ConnectFailureKind::unreachable
                || kind == protocol::ConnectFailureKind::timeout)) {
            scheduleReconnect();
            return;
        }
        m_lastFailureKind = kind;
        if (kind == protocol::ConnectFailureKind::cancelled) {
            note(message.text(), NoteKind::warning);
            hintReconnect();
            setStatusDetail(SessionStatus::failed, message);
            return;
        }
        text = message;
    } catch (...) {
        text = WordedText::of(std::current_exception());
    }
    note(tx(u"Connection failed: %1", u"连接失败:%1").arg(text.text()), NoteKind::failure);
    hintReconnect();
    setStatusDetail(SessionStatus::failed, text);
    if (onFailure)
        onFailure(this);
}

void TerminalSession::scheduleReconnect()
{
    if (m_disposed)
        return;
    // Five delays are available and the last one repeats. With m_attempt at 0 the first delay is
    // used and "attempt 1" is shown; with m_attempt at 7 the index stays at 4 and "attempt 8" is
    // shown. A successful connection sets the count back to 0.
    const int index = std::min(std::max(m_attempt, 0), 4);
    const int delay = kReconnectDelays[index];
    ++m_attempt;
    const WordedText text = WordedText::words(
        QStringLiteral("Reconnecting in %1 s (attempt %2)").arg(delay).arg(m_attempt),
        QStringLiteral("%1 秒后第 %2 次重连").arg(delay).arg(m_attempt));
    showRetryLine(text.text());
    setStatusDetail(SessionStatus::reconnecting, text);
    m_reconnectTimer = m_clock->start(std::chrono::seconds(delay), false, [this] {
        m_reconnectTimer.reset();
        if (m_disposed)
            return;
        // The countdown has run out. An attempt can take up to the connect time limit (a server
        // that takes the connection and never answers): meanwhile the line says it is under way.
        showRetryLine(tx(u"Connecting to %1…", u"正在连接 %1…").arg(target()));
        connectAttempt(true);
    });
}

// --- Lines written into the terminal ---

void TerminalSession::writeRaw(const QByteArray& bytes)
{
    m_terminal->drain(); // Output queued earlier goes first.
    m_terminal->write(QByteArrayView(bytes));
}

void TerminalSession::showRetryLine(const QString& text)
{
    if (m_disposed)
        return;
    // Drained first so that the cursor column below reflects output still queued. The line is
    // redrawn in place on later calls and ends without a line break, so the cursor stays on it and
    // clearRetryLine() can erase it.
    m_terminal->drain();
    QByteArray out;
    if (m_retryLineShown)
        out += "\r\x1b[2K";
    else if (m_terminal->cursorColumn() != 0)
        out += "\r\n";
    out += "\x1b[33m* " + inert(text).toUtf8() + "\x1b[0m";
    writeRaw(out);
    m_retryLineShown = true;
}

void TerminalSession::clearRetryLine()
{
    if (!m_retryLineShown)
        return;
    writeRaw("\r\x1b[2K");
    m_retryLineShown = false;
}

void TerminalSession::note(const QString& text, NoteKind kind)
{
    if (m_disposed)
        return;
    // Both steps come before the cursor column is read: a retry line still on screen or output
    // still queued would give the wrong column, and so a needless or a missing line break.
    clearRetryLine();
    m_terminal->drain();
    writeRaw(noteBytes(text, int(kind), m_terminal->cursorColumn() != 0));
}

void TerminalSession::hintReconnect()
{
    note(tx(u"Press Enter to reconnect", u"按回车键重新连接"), NoteKind::progress);
}

std::optional<QString> TerminalSession::statusDetail() const
{
    return textOf(m_statusDetail);
}

void TerminalSession::setStatusDetail(SessionStatus status, std::optional<WordedText> detail)
{
    if (m_disposed)
        return;
    m_status = status;
    m_statusDetail = std::move(detail);
    notify();
}

void TerminalSession::clearNotesOnFirstConnect()
{
    // Until the shell has produced output, the screen holds only this session's notes and can be
    // wiped. Afterwards it holds the user's work, which a reconnect must keep.
    if (m_hadOutput || m_disposed)
        return;
    m_controller->clearSelection();
    m_terminal->clearMain();
}

void TerminalSession::forgetCursorRequest()
{
    m_terminal->clearRequestedCursor();
}

// --- The shell's output and input ---

void TerminalSession::listen()
{
    // The raw pointer serves only as an identity to compare, so the callbacks do not keep the
    // shell alive and events from a replaced shell are ignored. A stream that fails or simply ends
    // reports no exit code, which onShellClosed() tells apart from a real exit.
    RemoteShell* const shell = m_shell.get();
    m_subscription = m_shell->events().listenPaced(
        this,
        [this, shell](protocol::ShellEvent event, bindings::StreamTicket ticket) {
            if (m_shell.get() != shell)
                return;
            if (event.kind == protocol::ShellEventKind::output)
                onOutput(QByteArray(reinterpret_cast<const char*>(event.data.data()),
                             qsizetype(event.data.size())),
                    std::move(ticket));
            else
                onShellClosed(event.exitCode);
        },
        [this, shell](std::exception_ptr) {
            if (m_shell.get() == shell)
                onShellClosed(std::nullopt);
        },
        [this, shell] {
            if (m_shell.get() == shell)
                onShellClosed(std::nullopt);
        });
}

void TerminalSession::onOutput(const QByteArray& bytes, bindings::StreamTicket ticket)
{
    if (m_disposed)
        return;
    if (!bytes.isEmpty())
        m_hadOutput = true;
    // Booked before the bytes are fed, so they are already counted should the model report them as
    // consumed during feed().
    m_tickets.fed(bytes.size(), std::move(ticket));
    m_terminal->feed(QByteArrayView(bytes));
    // watchForReply() compares this count to see whether anything arrived. Any output also proves
    // the server alive, so the warning state ends without waiting for a ping.
    ++m_outputCount;
    if (m_unresponsiveSince)
        markResponsive();
}

void TerminalSession::onShellClosed(std::optional<uint32_t> exitCode)
{
    // Every outcome below leaves `connected`, so a stream end that follows an exit event does
    // nothing more.
    if (m_disposed || m_status != SessionStatus::connected)
        return;
    m_terminal->drain();
    m_terminal->finishInput();
    stopPinging();
    forgetCursorRequest();
    // Without an exit code a plain shell counts as a lost link and is retried, while a session
    // with its own command counts as ended. The old shell and connection stay held until the next
    // attempt tears them down.
    if (!exitCode && !m_command) {
        note(tx(u"Connection lost, reconnecting…", u"连接已断开,正在重连…"), NoteKind::warning);
        scheduleReconnect();
        return;
    }
    WordedText detail;
    if (!exitCode) {
        detail
            = WordedText::words(u"The terminal in the container has ended", u"容器里的终端结束了");
        note(detail.text(), NoteKind::progress);
    } else {
        note(tx(u"Session ended, exit code %1", u"会话已结束,退出码 %1").arg(*exitCode),
            NoteKind::progress);
        detail = WordedText::words(
            QStringLiteral("The remote shell exited (exit code %1)").arg(*exitCode),
            QStringLiteral("远端 shell 已退出(退出码 %1)").arg(*exitCode));
    }
    hintReconnect();
    setStatusDetail(SessionStatus::ended, detail);
    teardown();
}

// A lone Enter restarts a failed or ended session, and gives up an unresponsive connection at once
// instead of waiting for the probe. Other input is sent only while connected and is otherwise
// dropped, not queued; "ls" plus a carriage return in one piece does not restart anything.
void TerminalSession::sendInput(const QString& text)
{
    if (m_disposed)
        return;
    if (text == u"\r" && (m_status == SessionStatus::failed || m_status == SessionStatus::ended)) {
        start();
        return;
    }
    if (text == u"\r" && m_status == SessionStatus::connected && m_unresponsiveSince) {
        abandon();
        return;
    }
    if (m_shell && m_status == SessionStatus::connected) {
        m_writer->send(text.toUtf8());
        watchForReply();
    }
}

void TerminalSession::watchForReply()
{
    // One wait at a time: further keys do not push the deadline back. If the output count was 12
    // when the wait began and is still 12 when it ends, the server is probed; at 13 nothing
    // happens.
    if (m_replyTimer)
        return;
    m_replyCount = m_outputCount;
    m_replyTimer = m_clock->start(std::chrono::milliseconds(kReplyWaitMs), false, [this] {
        m_replyTimer.reset();
        if (!m_disposed && m_outputCount == m_replyCount)
            probe();
    });
}

// --- Latency and liveness ---

void TerminalSession::startPinging()
{
    // Also clears m_probing, which a ping on the previous connection may have left set and which
    // would make the probe below return at once.
    stopPinging();
    probe();
    m_probeTimer
        = m_clock->start(std::chrono::milliseconds(kProbeIntervalMs), true, [this] { probe(); });
}

void TerminalSession::stopPinging()
{
    m_probeTimer.reset();
    m_replyTimer.reset();
    m_latency.reset();
    m_unresponsiveSince.reset();
    m_probing = false;
}

// Sends one ping at a time. The first miss marks the server unresponsive and probes again
// immediately; a second miss abandons the connection. With a last ping of 100 ms a silent server
// is given up after about 2 + 2 seconds, and with no earlier ping after about 5 + 5.
QCoro::Task<void> TerminalSession::probe()
{
    if (!m_connection || m_probing || m_status != SessionStatus::connected)
        co_return;
    m_probing = true;
    // Keeps the connection alive during the wait and shows afterwards whether the session still
    // uses the same one.
    const std::shared_ptr<RemoteConnection> connection = m_connection;
    const int limit = probeTimeout();
    QPointer<TerminalSession> self(this);
    std::optional<int64_t> result;
    try {
        QCoro::Task<int64_t> ping = connection->pingMs();
        result
            = co_await within<int64_t>(std::move(ping), m_clock, std::chrono::milliseconds(limit));
    } catch (...) {
        result.reset();
    }
    if (!self)
        co_return;
    const bool same = m_connection == connection;
    // If the connection was replaced, m_probing may belong to a probe of the new one and is left
    // as it is.
    if (m_disposed || !same) {
        if (same)
            m_probing = false;
        co_return;
    }
    // Has to be cleared before the follow-up probe below, which would otherwise return without
    // pinging.
    m_probing = false;
    if (result) {
        m_latency = int(*result);
        m_lastPingMs = *result;
        if (!m_unresponsiveSince) {
            notify();
        } else {
            note(tx(u"The server is responding again.", u"服务器又有回应了。"), NoteKind::progress);
            markResponsive();
        }
        co_return;
    }
    if (!m_unresponsiveSince) {
        markUnresponsive();
        probe();
    } else {
        abandon();
    }
}

void TerminalSession::markUnresponsive()
{
    if (m_unresponsiveSince || m_status != SessionStatus::connected)
        return;
    m_unresponsiveSince = m_clock->now();
    m_latency.reset();
    // The limit of the probe that follows, in whole seconds: 3200 ms is announced as 3. It rests
    // on m_lastPingMs, which is kept when the displayed latency is cleared.
    const int seconds = probeTimeout() / 1000;
    note(tx(u"The server is not responding. Press Enter to reconnect now; Tarnwick reconnects by "
            u"itself if there is still no response in %1 seconds.",
             u"服务器没有回应。按回车立刻重新连接;%1 秒后还没有回应会自动重连。")
             .arg(seconds),
        NoteKind::warning);
    notify();
}

void TerminalSession::markResponsive()
{
    m_unresponsiveSince.reset();
    notify();
}

void TerminalSession::abandon()
{
    // scheduleReconnect() moves the status on, so a second call, from Enter or from a late probe,
    // does nothing.
    if (m_disposed || m_status != SessionStatus::connected)
        return;
    stopPinging();
    forgetCursorRequest();
    if (m_connection)
        ignoring(m_connection->abandon());
    note(tx(u"Connection lost, reconnecting…", u"连接已断开,正在重连…"), NoteKind::warning);
    scheduleReconnect();
}

void TerminalSession::resizeNow(int columns, int rows)
{
    if (!m_shell || m_status != SessionStatus::connected)
        return;
    // Skips a size the shell already has. If it was opened at 80 by 24 and the model became 100 by
    // 30 meanwhile, the call after connecting sends 100 by 30; otherwise it sends nothing.
    if (m_lastSize == std::pair(columns, rows))
        return;
    m_lastSize = {columns, rows};
    ignoring(m_shell->resize(uint32_t(columns), uint32_t(rows)));
}

// Empties the members before its only wait, so the caller may drop the task, start a new attempt
// or destroy the session while the release goes on. A repeated call finds null pointers and
// releases nothing twice.
QCoro::Task<void> TerminalSession::teardown()
{
    stopPinging();
    bindings::StreamSubscription subscription = std::move(m_subscription);
    subscription.cancel();
    std::shared_ptr<RemoteShell> shell = std::exchange(m_shell, nullptr);
    m_writer->setTarget({});
    std::shared_ptr<RemoteConnection> connection = std::exchange(m_connection, nullptr);
    m_connectedAt.reset();
    // The route stays: the next attempt takes it again, and the status bar goes on naming it
    // (a server behind a jump host is not reached directly while it reconnects). The next
    // connection sets its own.
    m_lastSize.reset();
    // Nothing of this session is touched from here on: it may be gone when this resumes.
    QCoro::Task<void> releasing = release(std::move(shell), std::move(connection));
    co_await std::move(releasing);
}

void TerminalSession::dispose()
{
    if (m_disposed)
        return;
    // Set first, so the steps below cause no notes or change signals. Raising the token makes an
    // attempt in progress hand back its connection when it resumes.
    m_disposed = true;
    ++m_attemptToken;
    m_reconnectTimer.reset();
    m_replyTimer.reset();
    m_probeTimer.reset();
    m_controller->clearSelection();
    teardown();
    onFailure = nullptr;
}

// --- State set from outside ---

void TerminalSession::setStatus(SessionStatus status)
{
    setStatusDetail(status, m_statusDetail);
}

// Changes only the displayed value; the next answered ping overwrites it, and the probe limit does
// not depend on it.
void TerminalSession::setLatency(std::optional<int> milliseconds)
{
    m_latency = milliseconds;
    notify();
}

void TerminalSession::setConnectedAt(std::optional<QDateTime> at)
{
    m_connectedAt = std::move(at);
    notify();
}

void TerminalSession::setUnresponsiveSince(std::optional<QDateTime> since)
{
    m_unresponsiveSince = std::move(since);
    notify();
}

void TerminalSession::setProxyLabel(std::optional<QString> label)
{
    m_proxyLabel = std::move(label);
    notify();
}

void TerminalSession::setSize(int columns, int rows)
{
    m_terminal->resize(columns, rows);
    notify();
}

// Changes the status, keeping its detail text, but leaves a held shell or connection as it is. The
// disposed test comes afterwards because a listener of changed() may have disposed the session.
void TerminalSession::fail()
{
    setStatus(SessionStatus::failed);
    if (!m_disposed && onFailure)
        onFailure(this);
}

// Silent once disposed, so listeners are not called while the session is being destroyed.
void TerminalSession::notify()
{
    if (!m_disposed)
        emit changed();
}

} // namespace tarnwick
