// One live SSH connection: the backend object behind the app's SshConnection handle.
//
// Threading. Each connection has exactly one I/O thread, which owns the libssh session (libssh
// sessions are not thread-safe). Nothing but the I/O thread ever touches the session or its
// channels. Every other thread talks to the connection through its request queue:
//
//   post(fn)          queues fn to run on the I/O thread; returns at once.
//   call(fn)          queues fn and waits for its result (or rethrows its exception). Use it
//                     from worker threads only, never from the I/O thread itself.
//
// The I/O loop polls the session socket, a wake-up eventfd for the queue and any watched file
// descriptors, then runs queued requests, delivers channel data and steps activities. It
// never busy-waits.
//
// Rules for code that runs on the I/O thread (posted functions, channel handlers, fd watchers,
// activity steps): be quick and bounded. A step must not wait for the network; it does a slice
// of work (say, up to a few hundred KiB or a few milliseconds) and returns, so one transfer
// never starves a shell on the same connection. The session is non-blocking inside the loop;
// a short request-reply exchange (opening a channel, starting SFTP) may run in blocking mode
// through `BlockingScope`: packets of other channels are still received meanwhile.
//
// Channels. openSession/openExec/openDirectTcpip (I/O thread only) open a channel and return
// an SshChannel (ssh_channel.h) whose handlers receive data, EOF, exit status and the close on
// the I/O thread, batched per poll round. To hand data to another thread, push it into a
// thread-safe place from the handler (a Sink, a queue with its own mutex): handlers must not
// block. Remote forwards: requestRemoteForward() asks the server to listen; each connection to
// that port arrives as a new channel at the handler given to setForwardedChannelHandler().
//
// Long-running work (an SFTP transfer, a log follow, a forward's accept loop) is an Activity:
// the loop calls step() after every poll round while it is registered. Return
// Activity::Step::Busy to be stepped again without waiting, Idle to wait for the next socket,
// fd or queue event (or `wakeAfterMs`), Done to be removed.
//
// SFTP: libssh's sftp_new(session()) and sftp_init() inside a BlockingScope; its channel is
// read by libssh itself, so it is not an SshChannel. For transfers, set the file handles
// non-blocking (sftp_file_set_nonblocking) and keep a window of requests in flight from an
// Activity's step() (sftp_async_read_begin / sftp_async_read answer SSH_AGAIN when nothing has
// arrived yet).
//
// Lifetime. connect() returns a connected object with its loop running. disconnect() (or the
// server, or the network) ends it: queued functions that have not run are dropped (call()
// then throws), every open channel gets its close handler (with the exit status only if one
// had arrived), every activity gets onClosed(), and isClosed() turns true. What ends a command
// comes before what drops its connection: disconnect() first has the commands that run on the
// connection (each held by a CommandRun) ended on the server, and waits for that. The
// destructor disconnects without waiting. A jump route keeps its hop connections alive for as
// long as the connection that runs through them.
#pragma once

#include "protocol_types.h"
#include "ssh/group_end.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// libssh's opaque types, so that users of this header need not include libssh.
struct ssh_session_struct;

namespace tarnwick::core {

template <class Answer, class... Inputs> class AppCallback;
using AuthPromptCallback
    = AppCallback<std::optional<std::vector<std::string>>, protocol::AuthChallenge>;

class ConnectionPing;
class SshChannel;
class SshIoLoop;

// Cooperative long-running work on a connection's I/O thread.
class Activity {
public:
    enum class Step { Busy, Idle, Done };
    virtual ~Activity() = default;
    // Does a bounded slice of work. Called on the I/O thread only.
    virtual Step step() = 0;
    // The connection ended (or the activity was cancelled) before step() returned Done.
    virtual void onClosed() { }
    // While Idle, also step again after this many milliseconds (-1: only on events).
    [[nodiscard]] virtual int wakeAfterMs() const { return -1; }
};

class SshConnection : public std::enable_shared_from_this<SshConnection> {
public:
    using Clock = std::chrono::steady_clock;

    // Opens a connection to the saved server (jump route and proxy included), checks host
    // keys against the server directory and signs in; `onAuth` answers keyboard-interactive
    // questions and may be null (no answers = cancel). Blocks the calling thread, which must
    // not be one the app waits for. Throws TypedFailure<ConnectFailure>.
    static std::shared_ptr<SshConnection> connect(
        int64_t serverId, std::shared_ptr<AuthPromptCallback> onAuth);

    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    [[nodiscard]] int64_t serverId() const { return m_serverId; }
    // True once the connection has ended for any reason. Any thread.
    [[nodiscard]] bool isClosed() const;
    // The route the connection took (proxy or jump servers), or nothing for a direct one.
    // Any thread; never blocks.
    [[nodiscard]] std::optional<std::string> proxyLabel() const { return m_proxyLabel; }
    // Ends the connection and every channel on it. The commands that run on it are ended on
    // the server first: from here on closing() is true, which they take as a stop, and the
    // session closes once they have ended there, or after kCommandsEndWait. Any thread; returns
    // once the session is closed (without waiting for the commands on the I/O thread, which
    // they need, nor for one that runs on the calling thread).
    void disconnect();
    // True once disconnect() has begun. Any thread.
    [[nodiscard]] bool closing() const { return m_closing.load(); }

    // Held while a command runs on the connection and is still to be ended on the server when
    // it does not end by itself (CommandRunner): disconnect() waits until it goes. Made before
    // the command's channel opens; throws CoreError once the connection is closing. Not on the
    // I/O thread.
    class CommandRun {
    public:
        explicit CommandRun(SshConnection& connection);
        ~CommandRun();
        CommandRun(const CommandRun&) = delete;
        CommandRun& operator=(const CommandRun&) = delete;

    private:
        SshConnection& m_connection;
    };
    // How long disconnect() waits for its commands: as long as ending one may take, and a
    // little for the run to see that it is wanted.
    static constexpr std::chrono::milliseconds kCommandsEndWait
        = kGroupEndGrace + std::chrono::milliseconds(1000);

    // --- the request queue (any thread) ---

    // Runs fn on the I/O thread. Returns false (and drops fn) once the connection has ended.
    bool post(std::function<void()> fn);

    // Runs fn on the I/O thread and waits for its result. Throws CoreError when the connection
    // has ended or ends before fn ran, and rethrows what fn throws. Not on the I/O thread.
    template <class Fn> auto call(Fn fn) -> std::invoke_result_t<Fn>;

    // --- on the I/O thread only ---

    [[nodiscard]] bool onIoThread() const;
    // The libssh session (ssh_session). I/O thread only.
    [[nodiscard]] ssh_session_struct* session() const;

    // Opens a session channel (for a shell, exec or subsystem such as SFTP); an exec channel
    // with the command already started. Throw CoreError; a refused channel's message contains
    // "Failed to open channel".
    std::shared_ptr<SshChannel> openSession();
    std::shared_ptr<SshChannel> openExec(const std::string& command);
    // A direct-tcpip channel to host:port as seen from the server (local and dynamic forwards,
    // jump hops). The origin is what the server is told about the connecting peer.
    std::shared_ptr<SshChannel> openDirectTcpip(const std::string& host, uint16_t port,
        const std::string& originHost = "127.0.0.1", uint16_t originPort = 0);
    // The same without waiting: the loop goes on serving other channels while the server
    // answers. `done` runs on the I/O thread with the channel, or with null and the error
    // (refused: "Failed to open channel"; no answer within timeoutMs; the connection ended).
    using ChannelOpened
        = std::function<void(std::shared_ptr<SshChannel> channel, std::exception_ptr error)>;
    void openDirectTcpipAsync(
        const std::string& host, uint16_t port, ChannelOpened done, int timeoutMs = 15000);
    // Asks the server to listen on address:port (port 0: the server chooses); returns the port
    // it listens on. cancelRemoteForward stops it. Throw CoreError.
    uint16_t requestRemoteForward(const std::string& address, uint16_t port);
    void cancelRemoteForward(const std::string& address, uint16_t port);
    // Receives each channel the server opens for a remote forward (with the port the server
    // accepted it on). Without a handler such channels are closed.
    void setForwardedChannelHandler(
        std::function<void(std::shared_ptr<SshChannel>, uint16_t serverPort)> handler);

    // Registers an activity; it is stepped until it returns Done or the connection ends.
    void addActivity(std::shared_ptr<Activity> activity);
    void removeActivity(const std::shared_ptr<Activity>& activity);

    // Watches a file descriptor (poll events: POLLIN, POLLOUT); the callback gets the events
    // that occurred. Unwatch before closing the descriptor.
    void watchFd(int fd, short events, std::function<void(short revents)> callback);
    void changeFdEvents(int fd, short events);
    void unwatchFd(int fd);

    // Relays bytes both ways between a channel and a connected socket (a local forward's
    // client, a jump hop's socket pair) until either side ends; then closes both and calls
    // onDone. Takes ownership of fd.
    void relay(std::shared_ptr<SshChannel> channel, int fd, std::function<void()> onDone = {});

    // Runs a short request-reply exchange with the session in blocking mode (timeout in
    // milliseconds for each libssh wait). Restores non-blocking mode when it goes.
    class BlockingScope {
    public:
        explicit BlockingScope(SshConnection& connection, int timeoutMs = 15000);
        ~BlockingScope();
        BlockingScope(const BlockingScope&) = delete;
        BlockingScope& operator=(const BlockingScope&) = delete;

    private:
        SshConnection& m_connection;
    };

    // A round trip over the connection, in milliseconds, measured without holding up the
    // I/O thread. `done` runs on the I/O thread with the time, or with an error when no reply
    // came within timeoutMs or the connection ended. Any thread.
    using PingDone = std::function<void(uint32_t ms, std::exception_ptr error)>;
    void ping(int timeoutMs, PingDone done);
    // The same, waiting for the answer. Any thread but the I/O thread.
    uint32_t pingMs(int timeoutMs = 10000);

private:
    friend class SshConnector;
    friend class SshIoLoop;
    SshConnection(int64_t serverId, std::optional<std::string> proxyLabel);

    int64_t m_serverId;
    std::optional<std::string> m_proxyLabel;
    std::atomic<bool> m_closed {false};
    std::atomic<bool> m_closing {false}; // Set under m_runsMutex.
    std::mutex m_runsMutex;
    std::condition_variable m_runsEnded;
    std::vector<std::thread::id> m_runs; // The threads of the CommandRuns held, one each.
    std::shared_ptr<SshIoLoop> m_loop; // Shared with the I/O thread, which frees it last.
    std::vector<std::shared_ptr<SshConnection>> m_route; // Jump hops this one runs through.
    std::shared_ptr<ConnectionPing> m_ping; // The ping in progress; I/O thread only.
};

// --- template implementation -----------------------------------------------------------------

namespace detail {
[[noreturn]] void throwConnectionEnded();
}

template <class Fn> auto SshConnection::call(Fn fn) -> std::invoke_result_t<Fn>
{
    using R = std::invoke_result_t<Fn>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    const bool queued = post([promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    // Only the queued request may own the promise: dropped unrun (the connection ended), it
    // breaks the promise and the wait below ends.
    promise.reset();
    if (!queued)
        detail::throwConnectionEnded();
    try {
        return future.get();
    } catch (const std::future_error&) {
        detail::throwConnectionEnded();
    }
}

} // namespace tarnwick::core
