/*
 * Switches the MCP service on and off and turns its event stream into the state that callers read
 * after changed(). load() reads the settings and, when the service is enabled, awaits start(),
 * which listens to the stream; onEvent() then applies what arrives. start() and stop() raise
 * m_run, and listeners and coroutines compare it with the number they took, so leftovers of an
 * earlier run change nothing. Coroutines that touch members after a co_await first test a QPointer
 * to the controller, which may be gone by then. Connections held for the service go when idle,
 * when their server is forgotten, or in stop(), which also precedes every start.
 */
#include "mcp/mcp_controller.h"

#include "app_api.h"
#include "backend/connection_pool.h"
#include "backend/core_backend.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "platform/next_signal.h"

#include <algorithm>
#include <limits>

namespace tarnwick {

namespace api = bindings::api;

using protocol::McpEvent;
using protocol::McpEventKind;

namespace {

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// Takes the pointer by value, so the coroutine's frame keeps the connection alive until the
// disconnect ends, even when the caller drops the task and its own reference. Failures are
// swallowed because callers do not wait for a result.
QCoro::Task<void> disconnectQuietly(std::shared_ptr<RemoteConnection> connection)
{
    if (!connection)
        co_return;
    try {
        co_await connection->disconnect();
    } catch (...) {
    }
}

// Closes the connections a stopped run held once the run has ended: the service ends the
// commands of its calls on the server over them first. After `limit` they close anyway.
QCoro::Task<void> closeAfterRun(std::shared_ptr<McpRunEnd> end,
    bindings::StreamSubscription subscription,
    std::vector<std::shared_ptr<RemoteConnection>> connections, std::shared_ptr<McpClock> clock,
    std::chrono::milliseconds limit)
{
    // A run that has already ended will not emit done() again, so waiting for it then would last
    // forever.
    if (!end->ended()) {
        McpRunEnd* waiting = end.get();
        // At the limit the timer calls finish() itself, so the wait below ends through the same
        // signal either way. finish() works only once, and the raw pointer stays valid because
        // this frame owns `end`.
        const auto timer = clock->start(limit, false, [waiting] { waiting->finish(); });
        co_await NextSignal(waiting, &McpRunEnd::done);
    }
    // Cancelled only after the wait: the stream's own end is what calls finish(), and without it
    // the timer alone would end the wait.
    subscription.cancel();
    for (auto& connection : connections)
        co_await disconnectQuietly(connection);
}

} // namespace

int64_t mcpSignedBytes(uint64_t value)
{
    // The largest uint64_t comes out as the largest int64_t, where a bare cast would give -1.
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(std::min(value, kMax));
}

McpApproval McpApproval::fromEvent(const McpEvent& e)
{
    McpApproval a;
    a.id = fromUtf8(e.id);
    a.tokenName = fromUtf8(e.tokenName);
    a.client = fromUtf8(e.client);
    a.server = fromUtf8(e.serverLabel);
    a.command = fromUtf8(e.command);
    a.reason = fromUtf8(e.reason);
    a.risky = e.risky;
    a.deadline = QDateTime::fromMSecsSinceEpoch(e.deadline);
    a.kind = e.approvalKind;
    a.path = fromUtf8(e.path);
    // An event without a size leaves the field unset, which stays distinct from a size of 0.
    if (e.size)
        a.size = mcpSignedBytes(*e.size);
    a.overwrite = e.overwrite;
    a.clientAddress = fromUtf8(e.clientAddress);
    return a;
}

McpController::McpController(Deps deps, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(deps.settings))
    , m_pool(std::move(deps.pool))
    , m_servers(std::move(deps.servers))
    , m_clock(deps.clock ? std::move(deps.clock) : std::make_shared<McpClock>())
    , m_findLan(deps.findLan ? std::move(deps.findLan) : LanFinder(&systemLanNetwork))
    , m_backend(deps.backend ? deps.backend : &CoreBackend::instance())
{
}

// Covers an owner that did not call dispose(). A stopped run's connections may still close later,
// since closeAfterRun() holds them without this controller.
McpController::~McpController()
{
    if (!m_disposed)
        dispose();
}

std::optional<QString> McpController::error() const
{
    return textOf(m_error);
}

std::optional<QString> McpController::lanError() const
{
    return textOf(m_lanError);
}

void McpController::notify()
{
    // Awaited work can finish after dispose(); from then on it announces nothing.
    if (!m_disposed)
        emit changed();
}

void McpController::notifySoon()
{
    if (m_notifyQueued)
        return;
    m_notifyQueued = true;
    // With this object as context, the queued call is dropped if the controller is destroyed
    // first. Ten refusals in one turn give one changed().
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before notifying, so a refusal that arrives while changed() is handled can
            // queue another notification.
            m_notifyQueued = false;
            notify();
        },
        Qt::QueuedConnection);
}

int McpController::port() const
{
    // 0 means that no port is saved; setPort() also turns the default port into 0.
    return m_savedPort != 0 ? m_savedPort : api::mcp::mcpDefaultPort();
}

// Loading and switching

QCoro::Task<void> McpController::load()
{
    QPointer<McpController> self(this);
    // The load runs once: the first caller does it, callers during it wait for loadFinished, and
    // later ones return at once. A failed load also ends as loaded, with its reason in m_error,
    // and is not repeated.
    if (m_loadState == LoadState::idle) {
        m_loadState = LoadState::loading;
        co_await runLoad();
        if (!self)
            co_return;
        m_loadState = LoadState::loaded;
        emit loadFinished();
        co_return;
    }
    if (m_loadState == LoadState::loading)
        co_await NextSignal(this, &McpController::loadFinished);
}

QCoro::Task<void> McpController::runLoad()
{
    QPointer<McpController> self(this);
    try {
        const auto enabled = co_await m_settings->get(kEnabledKey);
        if (!self)
            co_return;
        // Only the exact text "1" means on; a missing key or another value means off.
        m_enabled = enabled && *enabled == u"1";
        const auto port = co_await m_settings->get(kPortKey);
        if (!self)
            co_return;
        bool ok = false;
        // A missing value or one that is no number, such as "abc", gives 0 and so the default
        // port.
        const int parsed = port ? port->toInt(&ok) : 0;
        m_savedPort = ok ? parsed : 0;
        const auto open = co_await m_settings->get(kOpenActivityKey);
        if (!self)
            co_return;
        m_openActivity = open && *open == u"1";
        // Read before the start: if the tokens cannot be read, the catch below takes the failure
        // and the service is not started.
        co_await refreshTokens();
        if (!self)
            co_return;
        if (m_enabled)
            co_await start();
    } catch (...) {
        if (!self)
            co_return;
        m_error = WordedText::of(std::current_exception());
    }
    if (self)
        notify();
}

QCoro::Task<void> McpController::storeSetting(QString key, std::optional<QString> value)
{
    co_await m_settings->set(std::move(key), std::move(value));
}

QCoro::Task<void> McpController::setEnabled(bool on)
{
    QPointer<McpController> self(this);
    // A load still under way would overwrite m_enabled with the stored value, so the change waits
    // for it.
    co_await load();
    if (!self || m_disposed)
        co_return;
    // The second test lets a failed service be tried again: enabled but not running, a call with
    // true does not return here and reaches start().
    if (on == m_enabled && on == running())
        co_return;
    const bool before = m_enabled;
    m_enabled = on;
    // Values are named first: GCC 12 mishandles temporaries of a conditional in co_await.
    std::optional<QString> value;
    // Off is passed as no value, which runLoad() reads as false.
    if (on)
        value = QStringLiteral("1");
    try {
        co_await storeSetting(kEnabledKey, value);
    } catch (...) {
        // Not stored: nothing starts or stops, and the switch shows what is stored.
        if (self && !m_disposed) {
            m_enabled = before;
            notify();
        }
        throw;
    }
    // The controller may have been disposed during the write; starting now would bring the service
    // back after its final stop.
    if (!self || m_disposed)
        co_return;
    if (on) {
        co_await start();
        if (!self)
            co_return;
    } else {
        stop();
    }
    notify();
}

QCoro::Task<void> McpController::setPort(int port)
{
    QPointer<McpController> self(this);
    co_await load();
    if (!self || m_disposed)
        co_return;
    // Choosing the default saves no number, so port() asks for the default each time.
    if (port == api::mcp::mcpDefaultPort())
        port = 0;
    const int before = m_savedPort;
    m_savedPort = port;
    std::optional<QString> value;
    if (port != 0)
        value = QString::number(port);
    try {
        co_await storeSetting(kPortKey, value);
    } catch (...) {
        if (self && !m_disposed) {
            m_savedPort = before;
            notify();
        }
        throw;
    }
    if (!self || m_disposed)
        co_return;
    // A running service keeps the port it was started with, so it is restarted, which also lets go
    // of its held connections. When switched off, the port is only saved for the next start.
    if (m_enabled) {
        co_await start();
        if (!self)
            co_return;
    }
    notify();
}

QCoro::Task<void> McpController::setOpenActivity(bool on)
{
    QPointer<McpController> self(this);
    const bool before = m_openActivity;
    // Set before the write so readers see the new choice at once; a failed write puts the old one
    // back. A running service is left alone.
    m_openActivity = on;
    std::optional<QString> value;
    if (on)
        value = QStringLiteral("1");
    try {
        co_await storeSetting(kOpenActivityKey, value);
    } catch (...) {
        if (self) {
            m_openActivity = before;
            notify();
        }
        throw;
    }
    if (self)
        notify();
}

void McpController::dispose()
{
    if (m_disposed)
        return;
    // Set first, because stop() emits startSettled, which can wake a waiting start and lead its
    // caller to notify().
    m_disposed = true;
    stop();
    onConfirmHostKey = {};
    onOpenActivity = {};
    onOpenDesktop = {};
}

// A run of the service

QCoro::Task<void> McpController::start()
{
    QPointer<McpController> self(this);
    // Also serves as a restart: the previous run is let go before the new one takes its number.
    stop();
    m_error.reset();
    // stop() has raised the number once already, so from 4 this run becomes 6, and a start still
    // waiting under 4 sees that it is outdated.
    const int run = ++m_run;
    // The start wait: the first started or failed event, or the stream's end or failure.
    auto waiting = std::make_shared<bool>(true);
    // The flag is shared because the listeners outlive this coroutine's frame. The first call
    // clears it and emits; later ones do nothing.
    auto settle = [this, waiting] {
        if (*waiting) {
            *waiting = false;
            emit startSettled();
        }
    };
    QPointer<McpController> guard(this);
    CoreBackend::McpConnectHandler handler
        = [guard](int64_t serverId, bool trustNewHosts) -> QCoro::Task<std::string> {
        // Tested at each call, since the backend holds this handler and may call it when the
        // controller is gone. The tool then gets a reason instead of a connection.
        if (!guard)
            return []() -> QCoro::Task<std::string> {
                co_return std::string("the MCP service was stopped.");
            }();
        return guard->connectForService(serverId, trustNewHosts);
    };
    auto stream = m_backend->mcpStart(std::move(handler), static_cast<uint16_t>(port()));
    // The stream is listened to under the run's end, which may outlive this controller: a
    // stopped run's held connections close only once it has ended.
    m_runEnd = std::make_shared<McpRunEnd>();
    // A weak pointer, so the listeners do not keep the run's end alive. It belongs to m_runEnd, or
    // to closeAfterRun() once the run is stopped.
    QPointer<McpRunEnd> end(m_runEnd.get());
    m_subscription = std::move(stream).listen(
        m_runEnd.get(),
        [this, guard, run, settle](McpEvent e) {
            if (!guard || run != m_run)
                return;
            const bool ends = e.kind == McpEventKind::started || e.kind == McpEventKind::failed;
            // Applied before settle(), so the start that wakes finds m_address or m_error already
            // set.
            onEvent(e);
            if (ends)
                settle();
        },
        [this, guard, end, run, settle](std::exception_ptr error) {
            // Comes before the run check: after stop() this listener belongs to an old run, yet
            // closeAfterRun() still waits for its end.
            if (end)
                end->finish();
            if (!guard || run != m_run)
                return;
            m_error = WordedText::of(error);
            m_address.reset();
            settle();
            notify();
        },
        [this, guard, end, run, settle] {
            // As with a failure, the end is reported even for a run already stopped.
            if (end)
                end->finish();
            if (!guard || run != m_run)
                return;
            // A stream that ends while the service should run leaves a reason to retry.
            if (m_enabled && !m_error)
                m_error = WordedText::words(
                    u"The MCP server stopped unexpectedly.", u"MCP 服务意外停止了。");
            // Without an address running() is false, so setEnabled(true) can start the service
            // again.
            m_address.reset();
            settle();
            notify();
        });
    m_activitySubscription = m_backend->activityChanges().listen(
        this, [this](protocol::ActivityChange change) { onActivityChange(change); });
    // Checks once a minute, so a server idle for kIdleSeconds (600) is released at the next tick,
    // up to about 660 seconds after its last use.
    m_idleTimer = m_clock->start(std::chrono::seconds(60), true, [this] { releaseIdle(); });
    // The flag is tested before waiting in case the first event has already come, and again after
    // each signal, because a stop emits startSettled too.
    while (*waiting && run == m_run) {
        const bool alive = co_await NextSignal(this, &McpController::startSettled);
        if (!alive || !self)
            co_return;
    }
    // A stop or a newer start took over during the wait; what follows belongs to that run.
    if (run != m_run)
        co_return;
    // A failed event also ends the wait but leaves no address, and then there is no service to
    // expose.
    if (running())
        co_await restoreLan();
}

void McpController::stop()
{
    // Lets go of what the run gathered but keeps the tokens, their last activity and the latest
    // refusal. It emits no changed(); callers do that where needed.
    m_lanTimer.reset();
    m_lanLinks.clear();
    m_activitySubscription.cancel();
    m_idleTimer.reset();
    ++m_run;
    // Must be read before m_address is cleared below, because running() only looks at the address.
    const bool wasRunning = running();
    if (wasRunning)
        api::mcp::mcpStop();
    m_address.reset();
    m_approvals.clear();
    m_transfers.clear();
    // Copies of the shared pointers keep the connections alive when m_connections is cleared
    // further down.
    std::vector<std::shared_ptr<RemoteConnection>> held;
    for (auto& [id, connection] : m_connections)
        held.push_back(connection);
    // What ends a command comes before what drops its connection: the stopped service ends its
    // calls' commands on the server over these connections, so they close once its run has
    // ended. The run's events no longer reach this controller meanwhile.
    if (wasRunning && m_runEnd && !m_runEnd->ended()) {
        // Not awaited: it carries on by itself and owns all it was given, so stop() returns at
        // once and a new run can begin meanwhile.
        closeAfterRun(
            std::move(m_runEnd), std::move(m_subscription), std::move(held), m_clock, kRunEndWait);
    } else {
        // No running service has calls to end here, so the connections close right away.
        m_subscription.cancel();
        for (auto& connection : held)
            disconnectQuietly(connection);
    }
    m_runEnd.reset();
    m_connections.clear();
    m_lastUsed.clear();
    m_connectedAt.clear();
    m_busy.clear();
    m_desktopUse.clear();
    m_desktopTimer.reset();
    // A start still waiting for its first event gives up.
    emit startSettled();
}

void McpController::onEvent(const McpEvent& e)
{
    const QDateTime now = m_clock->now();
    switch (e.kind) {
    case McpEventKind::started:
        // The address doubles as the running mark: from here on running() is true.
        m_address = fromUtf8(e.detail);
        break;
    case McpEventKind::failed:
        m_address.reset();
        m_error = WordedText::sent(e.detail);
        break;
    case McpEventKind::approval:
        m_approvals.push_back(McpApproval::fromEvent(e));
        break;
    case McpEventKind::withdrawn: {
        const QString id = fromUtf8(e.id);
        // An approval that decide() has already removed is no longer in the list, and its
        // withdrawal changes nothing.
        std::erase_if(m_approvals, [&](const McpApproval& a) { return a.id == id; });
        break;
    }
    case McpEventKind::activity:
        // Only the latest activity of each token is kept, stamped with this controller's clock.
        m_activity[e.tokenId] = McpActivity {fromUtf8(e.client), now, fromUtf8(e.clientAddress)};
        break;
    case McpEventKind::transfer: {
        const QString id = fromUtf8(e.id);
        auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
            [&](const McpTransfer& t) { return t.id == id; });
        // A running transfer is added, or replaced in place so that the list keeps its order; any
        // other state removes it.
        if (e.transferState == protocol::McpTransferState::running) {
            McpTransfer t;
            t.id = id;
            t.tokenName = fromUtf8(e.tokenName);
            t.server = fromUtf8(e.serverLabel);
            t.path = fromUtf8(e.path);
            t.upload = e.approvalKind == protocol::McpApprovalKind::upload;
            t.done = mcpSignedBytes(e.transferred);
            t.total = e.size ? mcpSignedBytes(*e.size) : 0;
            if (it != m_transfers.end())
                *it = t;
            else
                m_transfers.push_back(t);
        } else if (it != m_transfers.end()) {
            m_transfers.erase(it);
        }
        break;
    }
    case McpEventKind::refused: {
        // One event per refused request.
        McpRefusal r;
        r.kind = e.refusalKind.value_or(protocol::McpRefusalKind::unknown);
        r.tokenId = e.tokenId;
        r.tokenName = fromUtf8(e.tokenName);
        r.client = fromUtf8(e.client);
        // Only the latest streak is kept. Refusals of the same kind for tokens 1, 1, 2, 1 give
        // counts 1, 2, 1, 1, and a new streak also starts its client list afresh.
        if (m_refusal && m_refusal->kind == r.kind && m_refusal->tokenId == r.tokenId) {
            r.count = m_refusal->count + 1;
            r.clients = m_refusal->clients;
            r.moreClients = m_refusal->moreClients;
        } else {
            r.count = 1;
        }
        // With kNamedClients at 3, clients a, b, a, c, d leave a, b and c named, and d sets
        // moreClients.
        if (!r.client.isEmpty() && !r.clients.contains(r.client)) {
            if (r.clients.size() < McpRefusal::kNamedClients)
                r.clients << r.client;
            else
                r.moreClients = true;
        }
        r.at = now;
        m_refusal = r;
        notifySoon();
        // Skips the immediate notify() below, since the change is already queued.
        return;
    }
    case McpEventKind::desktopUsed:
        m_desktopUse[e.serverId] = {now, fromUtf8(e.tokenName)};
        m_desktopTimer.reset();
        // desktopUser() lets a mark lapse by the clock without changing any state, so this timer
        // is needed to announce it. Each use of a desktop restarts it.
        m_desktopTimer = m_clock->start(
            std::chrono::seconds(kDesktopMarkSeconds), false, [this] { notify(); });
        break;
    }
    notify();
}

// Held connections and idle release

void McpController::onActivityChange(protocol::ActivityChange change)
{
    // Without the check, activity on a server that is not held would leave a last use behind for
    // it.
    if (change.id == 0 || !m_connections.count(change.serverId))
        return;
    // Every entry on a held server counts as use; one still running keeps the server held.
    m_lastUsed[change.serverId] = m_clock->now();
    checkRunning(change.serverId, change.id);
}

// Looks the entry up and marks its server busy while the entry runs, which keeps releaseIdle()
// away from it. onActivityChange() does not wait for the result.
QCoro::Task<void> McpController::checkRunning(int64_t serverId, int64_t entryId)
{
    QPointer<McpController> self(this);
    const int run = m_run;
    std::vector<protocol::ActivityItem> items;
    try {
        // Asks for one entry with the next id as the bound: for entry 42 it passes 43. The id test
        // below rejects any other entry that comes back.
        items = co_await api::activity::listActivity(serverId, std::nullopt, entryId + 1, 1);
    } catch (...) {
        // A failed lookup leaves the busy marks as they were.
        co_return;
    }
    if (!self || run != m_run)
        co_return;
    const bool running = !items.empty() && items.front().id == entryId
        && items.front().status == protocol::ActivityStatus::running;
    // The connection may have been dropped during the lookup; marking it busy then would leave an
    // entry for a server no longer held.
    if (running && m_connections.count(serverId)) {
        m_busy[serverId].insert(entryId);
    } else if (auto it = m_busy.find(serverId); it != m_busy.end()) {
        it->second.erase(entryId);
        // releaseIdle() only looks for the server's key, so an empty set left here would keep the
        // connection held.
        if (it->second.empty())
            m_busy.erase(it);
    }
    if (m_connections.count(serverId))
        m_lastUsed[serverId] = m_clock->now();
}

void McpController::releaseIdle()
{
    const QDateTime now = m_clock->now();
    std::vector<int64_t> ids;
    // The ids are copied first because dropConnection() erases from the map, which would break the
    // iteration.
    for (const auto& [id, connection] : m_connections)
        ids.push_back(id);
    bool released = false;
    for (int64_t id : ids) {
        if (m_busy.count(id))
            continue;
        auto used = m_lastUsed.find(id);
        // 599 whole seconds since the last use keep the connection and 600 release it; a server
        // with no recorded use is released too.
        if (used != m_lastUsed.end() && used->second.secsTo(now) < kIdleSeconds)
            continue;
        // The service is detached before its connection starts to close.
        api::mcp::mcpDetach(id);
        dropConnection(id);
        released = true;
    }
    if (released)
        notify();
}

void McpController::dropConnection(int64_t serverId)
{
    // An unknown server is fine: the pointer stays null, which disconnectQuietly() ignores.
    // Notifying is left to the callers, so releaseIdle() does it once for several servers.
    auto it = m_connections.find(serverId);
    std::shared_ptr<RemoteConnection> connection;
    if (it != m_connections.end()) {
        connection = it->second;
        m_connections.erase(it);
    }
    m_lastUsed.erase(serverId);
    m_connectedAt.erase(serverId);
    m_busy.erase(serverId);
    disconnectQuietly(connection);
}

void McpController::forgetServer(int64_t serverId)
{
    api::mcp::mcpDetach(serverId);
    // Read before the drop, which clears it; a server that was not held changes nothing visible.
    const bool held = m_connections.count(serverId) > 0;
    dropConnection(serverId);
    if (held)
        notify();
}

// Tokens

QCoro::Task<void> McpController::refreshTokens()
{
    QPointer<McpController> self(this);
    // The old list stays in place until the new one has arrived, and also when the read fails.
    auto tokens = co_await api::mcp::mcpTokens();
    if (!self)
        co_return;
    m_tokens = std::move(tokens);
    notify();
}

QCoro::Task<protocol::McpTokenCreated> McpController::createToken(protocol::McpTokenInput input)
{
    QPointer<McpController> self(this);
    protocol::McpTokenCreated created = co_await api::mcp::mcpCreateToken(std::move(input));
    // Token changes are followed by a fresh read instead of an edit of m_tokens, so the list shows
    // what the backend holds.
    if (self)
        co_await refreshTokens();
    co_return created;
}

QCoro::Task<void> McpController::updateToken(int64_t id, protocol::McpTokenInput input)
{
    QPointer<McpController> self(this);
    co_await api::mcp::mcpUpdateToken(id, std::move(input));
    if (self)
        co_await refreshTokens();
}

QCoro::Task<void> McpController::deleteToken(int64_t id)
{
    QPointer<McpController> self(this);
    co_await api::mcp::mcpDeleteToken(id);
    if (!self)
        co_return;
    // Activity is kept by token id and nothing else removes it, so a deleted token's entry goes
    // here.
    m_activity.erase(id);
    co_await refreshTokens();
}

QCoro::Task<void> McpController::setTokenEnabled(int64_t id, bool enabled)
{
    QPointer<McpController> self(this);
    co_await api::mcp::mcpSetTokenEnabled(id, enabled);
    if (self)
        co_await refreshTokens();
}

QCoro::Task<void> McpController::pauseAll()
{
    QPointer<McpController> self(this);
    co_await api::mcp::mcpPauseAllTokens();
    if (self)
        co_await refreshTokens();
}

// Approvals and marks

void McpController::decide(const QString& id, bool allow, const QString& command)
{
    // Removed at once, without waiting for a withdrawn event, so the list no longer offers a
    // request that has been answered.
    std::erase_if(m_approvals, [&](const McpApproval& a) { return a.id == id; });
    api::mcp::mcpDecide(id.toStdString(), allow, command.toStdString());
    notify();
}

void McpController::dismissRefusal()
{
    // The next refusal then starts a new count at 1, even for the same kind and token.
    m_refusal.reset();
    notify();
}

std::optional<McpActivity> McpController::activityOf(int64_t tokenId) const
{
    auto it = m_activity.find(tokenId);
    if (it == m_activity.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::pair<protocol::McpTokenInfo, McpActivity>> McpController::activeClients() const
{
    const QDateTime now = m_clock->now();
    std::vector<std::pair<protocol::McpTokenInfo, McpActivity>> out;
    // Going through the tokens leaves out activity whose token is no longer listed, and disabled
    // tokens are skipped as well.
    for (const auto& token : m_tokens) {
        auto it = m_activity.find(token.id);
        if (it == m_activity.end() || !token.enabled)
            continue;
        // With kActiveClientSeconds at 300, a client last seen 299 seconds ago is listed and one
        // at 300 is not.
        if (it->second.at.secsTo(now) >= kActiveClientSeconds)
            continue;
        out.emplace_back(token, it->second);
    }
    // Latest first; clients with equal times keep the order of the token list.
    std::stable_sort(out.begin(), out.end(),
        [](const auto& a, const auto& b) { return a.second.at > b.second.at; });
    return out;
}

std::optional<QDateTime> McpController::connectedAt(int64_t serverId) const
{
    auto it = m_connectedAt.find(serverId);
    if (it == m_connectedAt.end())
        return std::nullopt;
    return it->second;
}

std::optional<QDateTime> McpController::lastUsed(int64_t serverId) const
{
    auto it = m_lastUsed.find(serverId);
    if (it == m_lastUsed.end())
        return std::nullopt;
    return it->second;
}

bool McpController::inUse(int64_t serverId) const
{
    // Wider than holds(): a recent desktop mark counts even when no SSH connection is held.
    return m_connections.count(serverId) > 0 || desktopUser(serverId).has_value();
}

std::optional<QString> McpController::desktopUser(int64_t serverId) const
{
    auto it = m_desktopUse.find(serverId);
    if (it == m_desktopUse.end())
        return std::nullopt;
    // With kDesktopMarkSeconds at 20, the mark holds at 19999 ms and is gone at 20000. The lapsed
    // entry stays in the map until a new use, revokeDesktop() or stop().
    if (it->second.first.msecsTo(m_clock->now()) >= kDesktopMarkSeconds * 1000)
        return std::nullopt;
    return it->second.second;
}

void McpController::revokeDesktop(int64_t serverId)
{
    // The backend is told only while the service runs; the mark is cleared either way.
    if (running())
        api::mcp::mcpRevokeDesktop(serverId);
    m_desktopUse.erase(serverId);
    notify();
}

} // namespace tarnwick
