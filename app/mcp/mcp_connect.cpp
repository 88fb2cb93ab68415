// The MCP service's connect requests: an SSH connection opened (or reused) through the pool and
// held for the service, or the server's remote desktop opened and lent to it. Every answer is
// English: it goes to the AI tool, never to the screen.
#include "mcp/mcp_controller.h"

#include "ai/ai_controller.h"
#include "app_api.h"
#include "backend/connection_pool.h"
#include "backend/core_backend.h"
#include "backend/session_adapters.h"
#include "bindings/call_support.h"
#include "rdp/rdp_session.h"
#include "platform/next_signal.h"

#include <QTimer>

namespace tarnwick {

namespace api = bindings::api;

namespace {

// The longest whenSettled waits for a remote desktop; after that the request is answered even if
// the session is still connecting.
constexpr auto kDesktopWait = std::chrono::seconds(90);

// The answer whenever a wait ends and the controller is gone, no longer running, or in another run
// than the one the request began in.
const char* const kStopped = "the MCP service was stopped.";

// Takes the place of onConfirmHostKey when none is set: with nobody to ask, a key that needs
// confirming is refused.
QCoro::Task<bool> declineEveryKey(protocol::Server, protocol::HostKeyInfo, bool)
{
    co_return false;
}

// True once waiting brings nothing more. The status is optional; an empty one equals none of the
// three and counts as still under way.
bool settled(const RdpSession& session)
{
    const auto status = session.status();
    return status == SessionStatus::connected || status == SessionStatus::failed
        || status == SessionStatus::ended;
}

} // namespace

// An empty string means success, anything else is the reason for the AI tool. A remote desktop
// takes its own path; for SSH a held open connection is reused, otherwise one is opened, and
// either way it is attached to the service at the end.
QCoro::Task<std::string> McpController::connectForService(int64_t serverId, bool trustNewHosts)
{
    QPointer<McpController> self(this);
    std::optional<protocol::Server> server;
    for (const auto& s : m_servers())
        if (s.id == serverId) {
            server = s;
            break;
        }
    if (!server)
        co_return "the server no longer exists.";
    if (server->rdp)
        co_return co_await connectDesktop(*server);

    // Remembered before the first wait: after a stop and a new start running() is true again, and
    // only the run number tells that this request is from before.
    const int run = m_run;
    auto held = m_connections.find(serverId);
    // A closed connection counts as none; openHeld puts the new one in its place.
    if (held == m_connections.end() || held->second->isClosed()) {
        // Overlapping requests for one server share one connect.
        std::shared_ptr<McpPendingConnect> pending;
        if (auto it = m_pendingConnects.find(serverId); it != m_pendingConnects.end()) {
            pending = it->second;
            // The signal comes once, so waiting after it was sent would never end.
            if (!pending->done)
                co_await NextSignal(pending.get(), &McpPendingConnect::settled);
        } else {
            pending = std::make_shared<McpPendingConnect>();
            m_pendingConnects[serverId] = pending;
            const std::string answer = co_await openHeld(*server, trustNewHosts, run);
            pending->answer = answer;
            // Answer and flag are set before the signal, because the waiting requests read them as
            // soon as they resume. The entry goes first too, so a later request does not join a
            // finished connect.
            pending->done = true;
            if (self && m_pendingConnects[serverId] == pending)
                m_pendingConnects.erase(serverId);
            // Sent even if the controller is gone, so that no waiting request is left hanging.
            emit pending->settled();
        }
        if (!pending->answer.empty())
            co_return pending->answer;
    }
    // Must come before any member is touched: the controller may have been destroyed during the
    // waits above.
    if (!self || run != m_run || !running())
        co_return kStopped;
    // Looked up afresh, since the map may have changed during the wait and the earlier iterator
    // may no longer be valid.
    auto connection = m_connections.find(serverId);
    if (connection == m_connections.end())
        co_return kStopped;
    m_lastUsed[serverId] = m_clock->now();
    m_backend->mcpAttach(serverId, connection->second);
    co_return std::string();
}

// Opens the connection and enters it in the maps; empty on success, like its caller. The server is
// taken by value so that it lives in the coroutine across the waits.
QCoro::Task<std::string> McpController::openHeld(
    protocol::Server server, bool trustNewHosts, int run)
{
    QPointer<McpController> self(this);
    auto trusted = std::make_shared<std::vector<std::string>>();
    ConnectOptions options;
    options.pool = m_pool;
    options.trustNewHosts = trustNewHosts;
    options.backend = m_backend;
    options.onAutoTrusted = [trusted](protocol::Server, protocol::HostKeyInfo key) {
        trusted->push_back(key.fingerprint);
    };
    HostKeyQuestion confirm
        = onConfirmHostKey ? onConfirmHostKey : HostKeyQuestion(&declineEveryKey);
    std::shared_ptr<RemoteConnection> connection;
    try {
        connection = co_await connectTrustingHostKey(server, confirm, options);
        if (!trusted->empty()) {
            std::string joined;
            // Two fingerprints A and B are reported as "A, B".
            for (const auto& text : *trusted)
                joined += (joined.empty() ? "" : ", ") + text;
            api::mcp::mcpHostTrusted(server.id, joined);
        }
    } catch (const bindings::TypedError<protocol::ConnectFailure>& e) {
        co_return AiController::failureText(e.value()).toStdString();
    } catch (...) {
        co_return "the connection failed.";
    }
    if (!connection)
        co_return "the user did not trust its host key.";
    // The connection came up too late for anyone to hold it, so it is closed here. An error while
    // closing changes nothing about the answer.
    if (!self || run != m_run || !running()) {
        try {
            co_await connection->disconnect();
        } catch (...) {
        }
        co_return kStopped;
    }
    m_connections[server.id] = connection;
    m_connectedAt[server.id] = m_clock->now();
    // Reached only for a newly opened connection; reusing a held one does not open the activity
    // again.
    if (m_openActivity && onOpenActivity)
        onOpenActivity(server);
    notify();
    co_return std::string();
}

QCoro::Task<std::string> McpController::connectDesktop(protocol::Server server)
{
    QPointer<McpController> self(this);
    if (!onOpenDesktop)
        co_return "the remote desktop could not be opened.";
    const int run = m_run;
    QPointer<RdpSession> session = onOpenDesktop(server);
    if (!session)
        co_return "the remote desktop could not be opened.";
    // The session may already have failed or ended earlier. Without a reconnect, whenSettled would
    // return at once with that old result.
    if (session->status() == SessionStatus::failed || session->status() == SessionStatus::ended)
        session->reconnect();
    const bool connected = co_await whenSettled(session);
    if (!self || run != m_run || !running())
        co_return kStopped;
    if (!session)
        co_return "the remote desktop could not connect.";
    if (connected && session->desktop()) {
        if (auto handle = desktopHandleOf(session->desktop())) {
            api::mcp::mcpAttachDesktop(server.id, handle);
            if (m_openActivity && onOpenActivity)
                onOpenActivity(server);
            co_return std::string();
        }
    }
    // Reached without a usable desktop; the status picks the reason. An empty status is read as
    // connecting and so lands in the default.
    switch (session->status().value_or(SessionStatus::connecting)) {
    case SessionStatus::failed:
        if (session->failureKind() == protocol::ConnectFailureKind::authFailed)
            co_return "the remote computer refused the saved login.";
        co_return "the remote desktop could not connect.";
    case SessionStatus::ended:
        co_return "the user did not trust its certificate.";
    default:
        co_return "the remote desktop did not finish connecting in time.";
    }
}

// Waits for the first of three events: the session settles, it is destroyed, or the time runs out.
// The result is read from the session afterwards, so it is true only if it is connected then.
QCoro::Task<bool> McpController::whenSettled(QPointer<RdpSession> session)
{
    if (!session)
        co_return false;
    if (!settled(*session)) {
        // One-shot wait: the session settles, or the limit passes quietly.
        auto wake = std::make_unique<McpPendingConnect>();
        QPointer<McpPendingConnect> waker(wake.get());
        // All three handlers have wake as their context, so they are dropped with it when the wait
        // is over. The done flag lets only the first of them send the signal.
        QObject::connect(session.data(), &RdpSession::changed, wake.get(), [session, waker] {
            if (session && waker && !waker->done && settled(*session)) {
                waker->done = true;
                emit waker->settled();
            }
        });
        // A destroyed session reports no more changes; without this the request would wait out the
        // full limit.
        QObject::connect(session.data(), &QObject::destroyed, wake.get(), [waker] {
            if (waker && !waker->done) {
                waker->done = true;
                emit waker->settled();
            }
        });
        QTimer::singleShot(kDesktopWait, wake.get(), [waker] {
            if (waker && !waker->done) {
                waker->done = true;
                emit waker->settled();
            }
        });
        co_await NextSignal(wake.get(), &McpPendingConnect::settled);
    }
    co_return session && session->status() == SessionStatus::connected;
}

} // namespace tarnwick
