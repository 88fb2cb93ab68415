/*
 * Runs one remote desktop from the first connection attempt to teardown. start, reconnect and
 * retryNow lead to open, which connects, allocates the pixel buffer and subscribes to the
 * desktop's events; frames then pass through blit into m_pixels and through refresh into m_frame.
 * A loss with a reason arrives in closed, one shown by two failed probes in abandon, and both hand
 * over to scheduleReconnect, whose timer runs open again. open and measureLatency can resume after
 * the session was destroyed, disposed or connected anew, so they check for that before they touch
 * members.
 */
#include "rdp/rdp_session.h"

#include "app_api.h"
#include "backend/core_backend.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

using protocol::ConnectFailureKind;

// Failures that a person has to settle. open stops its automatic retries for these and reports
// them, since waiting and trying again would not answer the question.
bool needsUser(ConnectFailureKind kind)
{
    switch (kind) {
    case ConnectFailureKind::authFailed:
    case ConnectFailureKind::invalidKey:
    case ConnectFailureKind::hostKeyUnknown:
    case ConnectFailureKind::hostKeyChanged:
    case ConnectFailureKind::credentialsLocked:
    case ConnectFailureKind::credentialMissing:
        return true;
    default:
        return false;
    }
}

// A screen side the session can hold: 1 to kMaxDesktopSide pixels.
bool fits(int64_t width, int64_t height)
{
    // The bound on the sides also bounds the buffer: 8192 × 8192 × 4 bytes is 268,435,456, which
    // still fits an int.
    return width > 0 && height > 0 && width <= kMaxDesktopSide && height <= kMaxDesktopSide;
}

// Lets a coroutine run with nobody awaiting it: dropping a QCoro task does not stop the coroutine.
// A result or an escaping exception then has no receiver.
void detach(QCoro::Task<void> task)
{
    (void)task;
}

} // namespace

RdpSession::Services RdpSession::backendServices()
{
    Services s;
    s.connect = [](protocol::Server server, int width, int height, uint32_t scale) {
        // Only the id goes to the backend, so the other fields of the session's server copy have
        // no influence on this call.
        return CoreBackend::instance().connectDesktop(server.id, width, height, scale);
    };
    s.trust = [](std::string host, uint16_t port, protocol::HostKeyInfo key) {
        return CoreBackend::instance().trustHostKey(std::move(host), port, std::move(key));
    };
    s.probe = [](int64_t serverId) { return bindings::api::ssh::probeServer(serverId); };
    s.readClipboard = []() -> std::optional<QString> {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return std::nullopt;
        return clipboard->text();
    };
    s.writeClipboard = [](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    return s;
}

RdpSession::RdpSession(HostKeyPrompt confirmHostKey, protocol::Server server, QObject* parent)
    : RdpSession(std::move(confirmHostKey), std::move(server), backendServices(), parent)
{
}

RdpSession::RdpSession(
    HostKeyPrompt confirmHostKey, protocol::Server server, Services services, QObject* parent)
    : QObject(parent)
    , m_confirmHostKey(std::move(confirmHostKey))
    , m_server(std::move(server))
    , m_services(std::move(services))
{
    // One probe every 10 s, and an extra one 3 s after a failed probe, so that a second failure is
    // found without waiting for the next full interval.
    m_latencyTimer.setInterval(10000);
    connect(&m_latencyTimer, &QTimer::timeout, this, [this] { detach(measureLatency()); });
    m_latencyRetryTimer.setSingleShot(true);
    m_latencyRetryTimer.setInterval(3000);
    connect(&m_latencyRetryTimer, &QTimer::timeout, this, [this] { detach(measureLatency()); });
    m_reconnectTimer.setSingleShot(true);
    // m_attempt is not reset here, so the delays keep growing until a connection succeeds or start
    // is called.
    connect(&m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (!m_disposed)
            detach(open(true));
    });
}

// A virtual call made here reaches this class's dispose, not an override, because the derived part
// is already destroyed.
RdpSession::~RdpSession()
{
    if (!m_disposed)
        dispose();
}

std::optional<QString> RdpSession::failure() const
{
    return textOf(m_failure);
}

void RdpSession::notify()
{
    if (!m_disposed)
        emit changed();
}

// In the reconnecting state m_reconnectIn tells two cases apart: with a value the session is
// waiting for its timer and start may take over, without one an attempt is running and the call is
// ignored.
QCoro::Task<void> RdpSession::start(int width, int height, uint32_t scalePercent)
{
    if (m_disposed || m_status == SessionStatus::connecting || m_status == SessionStatus::connected
        || (m_status == SessionStatus::reconnecting && !m_reconnectIn))
        co_return;
    m_lastStart = StartSize {width, height, scalePercent};
    // A timer left running would fire later and start another open, which would supersede this
    // attempt.
    m_reconnectTimer.stop();
    m_reconnectIn.reset();
    m_attempt = 0;
    co_await open(false);
}

// True says only that a size was known; start may still ignore the call while an attempt runs or a
// connection stands.
bool RdpSession::reconnect()
{
    if (!m_lastStart)
        return false;
    detach(start(m_lastStart->width, m_lastStart->height, m_lastStart->scalePercent));
    return true;
}

// Skips the rest of the wait but keeps m_attempt, unlike start: if this attempt fails too, the
// next delay is the next longer one.
void RdpSession::retryNow()
{
    if (m_status != SessionStatus::reconnecting || !m_reconnectIn)
        return;
    m_reconnectTimer.stop();
    detach(open(true));
}

void RdpSession::resize(int width, int height, uint32_t scalePercent)
{
    const StartSize size {width, height, scalePercent};
    if (!m_lastStart || *m_lastStart == size)
        return;
    // Remembered even without a connection, so that the next open asks for this size. m_width and
    // m_height change only when the desktop reports its new size.
    m_lastStart = size;
    if (m_status == SessionStatus::connected && m_desktop)
        m_desktop->resize(width, height, scalePercent);
}

void RdpSession::send(std::vector<protocol::DesktopInput> inputs)
{
    // Input without a connection is dropped, not queued, so old clicks and keys do not reach a
    // later connection.
    if (inputs.empty() || m_status != SessionStatus::connected || !m_desktop)
        return;
    m_desktop->send(std::move(inputs));
}

QCoro::Task<void> RdpSession::open(bool reconnecting)
{
    // The number marks this attempt. If attempt 4 is still waiting when attempt 5 begins, attempt
    // 4 resumes, finds 5 in m_generation and leaves the members to the newer one.
    const int g = ++m_generation;
    m_status = reconnecting ? SessionStatus::reconnecting : SessionStatus::connecting;
    m_reconnectIn.reset();
    m_failure.reset();
    m_failureKind.reset();
    notify();

    QPointer<RdpSession> self(this);
    const StartSize size = m_lastStart.value_or(StartSize {});
    std::shared_ptr<RemoteDesktop> desktop;
    std::optional<protocol::ConnectFailure> failure;
    std::optional<WordedText> failureText;
    std::exception_ptr error;
    try {
        desktop = co_await connectAccepting(size);
    } catch (const bindings::TypedError<protocol::ConnectFailure>& e) {
        failure = e.value();
        failureText = e.words() ? WordedText::of(*e.words()) : WordedText::same(e.value().message);
    } catch (...) {
        error = std::current_exception();
    }
    // self is tested first because the other tests read members. A desktop that arrives too late
    // is closed here, as it was never stored in m_desktop.
    if (!self || m_disposed || m_generation != g) {
        if (desktop)
            desktop->close();
        co_return;
    }
    if (failure) {
        // Only an automatic attempt goes on quietly; the same failure in an attempt made by start
        // is shown at once.
        if (reconnecting && !needsUser(failure->kind)) {
            scheduleReconnect();
            co_return;
        }
        m_status = SessionStatus::failed;
        m_failure = failureText;
        m_failureKind = failure->kind;
        notify();
        co_return;
    }
    std::optional<WordedText> errorText;
    if (error) {
        errorText = WordedText::of(error);
    } else if (desktop && !fits(desktop->width(), desktop->height())) {
        // A size we will not allocate for: treated like any other failed attempt.
        desktop->close();
        const QString side = QString::number(kMaxDesktopSide);
        errorText = WordedText::words(
            QStringLiteral("The remote screen is larger than %1 × %1 pixels").arg(side),
            QStringLiteral("远程屏幕大于 %1 × %1 像素").arg(side));
    }
    // m_failureKind stays empty on this path, because open cleared it and no ConnectFailure is at
    // hand.
    if (errorText) {
        if (reconnecting) {
            scheduleReconnect();
            co_return;
        }
        m_status = SessionStatus::failed;
        m_failure = errorText;
        notify();
        co_return;
    }
    // No desktop and no error is how connectAccepting reports a declined host key. That is the
    // person's decision, so the session ends without a failure or a retry.
    if (!desktop) {
        m_status = SessionStatus::ended;
        notify();
        co_return;
    }

    m_desktop = desktop;
    m_width = desktop->width();
    m_height = desktop->height();
    // Four bytes per pixel, multiplied in 64 bits: 1920 × 1080 gives 8,294,400 zeroed bytes.
    m_pixels = QByteArray(qsizetype(int64_t(m_width) * m_height * 4), '\0');
    m_status = SessionStatus::connected;
    m_attempt = 0;
    m_latencyFailures = 0;
    // The two end callbacks compare their own desktop with m_desktop, so that a late end of an
    // earlier stream cannot tear down its successor. An error carries a reason and leads to a
    // reconnect; a plain end finishes the session.
    m_subscription = desktop->events().listen(
        this, [this](protocol::DesktopEvent event) { onEvent(event); },
        [this, desktop](std::exception_ptr e) {
            if (m_desktop == desktop)
                closed(QString::fromStdString(bindings::describeError(e)));
        },
        [this, desktop] {
            if (m_desktop == desktop)
                closed(std::nullopt);
        });
    m_latencyTimer.start();
    detach(measureLatency());
    notify();
}

// Connects, and on an unknown or changed host key asks, stores the accepted key and tries again.
// The services, the prompt and the server are copied first, so the calls after a wait do not read
// members of a session that may be gone.
QCoro::Task<std::shared_ptr<RemoteDesktop>> RdpSession::connectAccepting(StartSize size)
{
    QPointer<RdpSession> self(this);
    const Services services = m_services;
    const HostKeyPrompt confirm = m_confirmHostKey;
    int accepted = 0;
    for (;;) {
        const protocol::Server server = m_server;
        std::optional<protocol::ConnectFailure> failure;
        try {
            co_return co_await services.connect(server, size.width, size.height, size.scalePercent);
        } catch (const bindings::TypedError<protocol::ConnectFailure>& e) {
            failure = e.value();
            const bool hostKey = failure->kind == ConnectFailureKind::hostKeyUnknown
                || failure->kind == ConnectFailureKind::hostKeyChanged;
            // At most two keys are accepted per call; a third host key failure goes to open like
            // any other. The question itself is asked after the handler, since C++ allows no
            // co_await inside a catch block.
            if (!failure->hostKey || !hostKey || accepted >= 2 || !confirm)
                throw;
        }
        const bool changed = failure->kind == ConnectFailureKind::hostKeyChanged;
        const protocol::HostKeyInfo key = *failure->hostKey;
        const bool yes = co_await confirm(server, key, changed);
        if (!yes)
            co_return {};
        co_await services.trust(server.host, server.port, key);
        ++accepted;
        // The next round reads m_server, so the loop must not go on without the session.
        if (!self)
            co_return {};
    }
}

void RdpSession::scheduleReconnect()
{
    static constexpr int kDelays[] = {1, 2, 5, 10, 30};
    // The delays are 1, 2, 5, 10 and then 30 seconds: m_attempt 0 gives 1, while 6 is clamped to
    // index 4 and gives 30.
    const int delay = kDelays[std::clamp(m_attempt, 0, 4)];
    ++m_attempt;
    m_reconnectIn = delay;
    m_status = SessionStatus::reconnecting;
    notify();
    m_reconnectTimer.start(delay * 1000);
}

void RdpSession::onEvent(const protocol::DesktopEvent& event)
{
    if (m_disposed)
        return;
    switch (event.kind) {
    case protocol::DesktopEventKind::resized: {
        // A report of the present size is ignored, as replacing the buffer would blank the picture
        // for nothing.
        if (!m_desktop || (event.width == m_width && event.height == m_height))
            return;
        if (!fits(event.width, event.height))
            return; // Frames for it are then dropped as outside the screen.
        m_width = event.width;
        m_height = event.height;
        m_pixels = QByteArray(qsizetype(int64_t(m_width) * m_height * 4), '\0');
        notify();
        refresh();
        return;
    }
    case protocol::DesktopEventKind::frame:
        blit(event);
        return;
    case protocol::DesktopEventKind::clipboard:
        if (event.clipboardText)
            remoteCopied(*event.clipboardText);
        return;
    case protocol::DesktopEventKind::closed:
        // The message decides what follows: with one the session reconnects, without one it ends.
        closed(event.message ? std::optional<QString>(QString::fromStdString(*event.message))
                             : std::nullopt);
        return;
    }
}

void RdpSession::blit(const protocol::DesktopEvent& event)
{
    if (m_pixels.isEmpty() || !m_desktop)
        return;
    const int64_t x = event.x, y = event.y, w = event.width, h = event.height;
    // A rectangle that reaches past the right or bottom edge, or brings fewer bytes than its size
    // needs, is dropped whole rather than clipped.
    if (x + w > m_width || y + h > m_height || int64_t(event.pixels.size()) < w * 4 * h)
        return;
    const auto* from = reinterpret_cast<const char*>(event.pixels.data());
    char* to = m_pixels.data();
    // Source rows lie back to back, target rows m_width pixels apart. With m_width 100, x 10 and y
    // 2 the first row goes to byte (2 × 100 + 10) × 4 = 840 and the second to 1240.
    for (int64_t i = 0; i < h; ++i)
        std::memcpy(to + ((y + i) * m_width + x) * 4, from + i * w * 4, size_t(w * 4));
    refresh();
}

// Keeps one image under way at a time. Calls made meanwhile only set m_redecode, and the queued
// step then runs once more, so a burst of frames costs few copies and the newest pixels still get
// shown.
void RdpSession::refresh()
{
    if (m_pixels.isEmpty() || !m_desktop)
        return;
    if (m_decoding) {
        m_redecode = true;
        return;
    }
    m_decoding = true;
    m_redecode = false;
    ++m_decodes;
    const auto desktop = m_desktop;
    // The image takes its own copy of the bytes now; blits go on into m_pixels meanwhile.
    QImage image = QImage(reinterpret_cast<const uchar*>(m_pixels.constData()), m_width, m_height,
        m_width * 4, QImage::Format_RGBA8888)
                       .copy();
    // Delivered through the event loop, so frameChanged is not emitted from within blit. Qt
    // discards the queued call if the session is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, desktop, image = std::move(image)] {
            // Cleared before the early return; otherwise refresh would stay blocked after a change
            // of desktop.
            m_decoding = false;
            if (m_disposed || m_desktop != desktop)
                return;
            m_frame = image;
            emit frameChanged();
            if (m_redecode)
                refresh();
        },
        Qt::QueuedConnection);
}

// Common part of closed and abandon, which set the next status themselves. m_frame is kept, so the
// last picture remains available while reconnecting.
void RdpSession::tearDown()
{
    m_latencyTimer.stop();
    m_latencyRetryTimer.stop();
    m_latency.reset();
    m_subscription.cancel();
    m_desktop.reset();
}

void RdpSession::closed(std::optional<QString> reason)
{
    // Once the first report of a loss has changed the status, a second one does nothing.
    if (m_disposed || m_status != SessionStatus::connected)
        return;
    tearDown();
    if (!reason) {
        m_status = SessionStatus::ended;
        m_failure.reset();
        notify();
        return;
    }
    scheduleReconnect();
}

void RdpSession::abandon()
{
    if (m_disposed || m_status != SessionStatus::connected)
        return;
    const auto desktop = m_desktop;
    // Runs before close, so that the subscription is cancelled and an end caused by closing is not
    // taken for another loss.
    tearDown();
    if (desktop)
        desktop->close();
    scheduleReconnect();
}

QCoro::Task<void> RdpSession::measureLatency()
{
    QPointer<RdpSession> self(this);
    const auto desktop = m_desktop;
    const auto probe = m_services.probe;
    const int64_t serverId = m_server.id;
    std::optional<int> value;
    bool ok = false;
    try {
        const protocol::ProbeResult result = co_await probe(serverId);
        ok = result.reachable;
        if (ok && result.latencyMs)
            value = int(*result.latencyMs);
    } catch (...) {
        ok = false;
    }
    // A result that belongs to an earlier connection must not count against the present one.
    if (!self || m_disposed || !desktop || m_desktop != desktop)
        co_return;
    if (ok) {
        m_latencyFailures = 0;
    } else {
        // Counts failures in a row, as a success sets it back to 0. An unreachable server and a
        // probe that throws count alike; the first starts the short retry, the second gives the
        // connection up.
        if (++m_latencyFailures >= 2) {
            abandon();
            co_return;
        }
        m_latencyRetryTimer.start();
    }
    // value is empty after a failed probe, so the old latency disappears instead of standing as
    // current.
    if (value != m_latency) {
        m_latency = value;
        notify();
    }
}

protocol::RdpClipboard RdpSession::clipboardRule() const
{
    // A server without desktop settings shares the clipboard both ways.
    return m_server.rdp ? m_server.rdp->clipboard : protocol::RdpClipboard::both;
}

void RdpSession::remoteCopied(const std::string& text)
{
    const auto rule = clipboardRule();
    if (rule != protocol::RdpClipboard::both && rule != protocol::RdpClipboard::remoteToLocal)
        return;
    const QString value = QString::fromStdString(text);
    // Lets syncClipboard recognise this text as the remote side's own and not send it back.
    m_lastClipboard = value;
    try {
        if (m_services.writeClipboard)
            m_services.writeClipboard(value);
    } catch (...) {
    }
}

QCoro::Task<void> RdpSession::syncClipboard()
{
    const auto rule = clipboardRule();
    if (rule != protocol::RdpClipboard::both && rule != protocol::RdpClipboard::localToRemote)
        co_return;
    if (m_status != SessionStatus::connected || !m_services.readClipboard)
        co_return;
    std::optional<QString> text;
    try {
        text = m_services.readClipboard();
    } catch (...) {
        co_return;
    }
    // Text equal to m_lastClipboard was last sent or received already, so repeated calls send it
    // once.
    if (!text || text->isEmpty() || text == m_lastClipboard || m_disposed
        || m_status != SessionStatus::connected || !m_desktop)
        co_return;
    m_lastClipboard = text;
    m_desktop->setClipboard(text->toStdString());
}

void RdpSession::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is cancelled or closed, so that notify stays silent and callbacks set
    // off by the steps below return at once.
    m_disposed = true;
    m_reconnectTimer.stop();
    m_latencyTimer.stop();
    m_latencyRetryTimer.stop();
    m_subscription.cancel();
    if (auto desktop = std::exchange(m_desktop, nullptr))
        desktop->close();
    m_frame = QImage();
    // Removes the connections others made to this session's signals. The timers are senders of
    // their own and are not covered, hence the stops above.
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace tarnwick
