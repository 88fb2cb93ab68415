// One SFTP session (its own channel) on an SSH connection. All its work runs on the
// connection's I/O thread, in blocking mode for short request-reply exchanges; callers are
// worker threads. Work longer than one exchange runs through runSteps(), one bounded step per
// turn of the connection's loop, so that shells on the same connection are served between
// the steps.
//
// One call's work at a time, in the order the calls came: a call made while another runs
// waits for it (and for the calls before it) to end. Work may leave requests in flight
// between its steps (a save's writes), whose replies it reads off the channel itself;
// libssh's own exchanges meanwhile would take those replies, or have theirs taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <string>

struct sftp_session_struct;

namespace tarnwick::core {

class SshConnection;

// Runs fn on the connection's I/O thread and waits for it; rethrows what it throws. A request
// that the connection drops unrun (because it ended) fails with CoreError rather than leaving
// the caller waiting. Not on the I/O thread.
void runOnIoThread(SshConnection& connection, const std::function<void()>& fn);

class SftpSession {
public:
    // Opens the session; throws CoreError (its message contains "Failed to open channel" when
    // the server refuses the channel).
    explicit SftpSession(std::shared_ptr<SshConnection> connection);
    ~SftpSession(); // Frees the session on the I/O thread.
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // Runs fn with the libssh session on the I/O thread and returns its result.
    template <class Fn> auto run(Fn fn) -> std::invoke_result_t<Fn, sftp_session_struct*>;

    // Runs `step` on the I/O thread as an activity of the connection, once per turn of its
    // loop, until it returns true, and waits for that. Each call does a bounded piece of work
    // (a request-reply exchange, or a batch of pipelined requests). Rethrows what `step`
    // throws; throws CoreError when the connection ends first.
    void runSteps(const std::function<bool(sftp_session_struct*)>& step);

    [[nodiscard]] const std::shared_ptr<SshConnection>& connection() const { return m_connection; }
    [[nodiscard]] bool connectionClosed() const;

    // The error of the last failed request, as "<what> <path>: <reason>". I/O thread only.
    [[nodiscard]] std::string error(const std::string& what, const std::string& path) const;

private:
    void runBlocking(const std::function<void()>& fn);

    std::shared_ptr<SshConnection> m_connection;
    sftp_session_struct* m_sftp = nullptr; // Owned; touched on the I/O thread only.
    // Turns for the callers' work, first come first served.
    class Turns {
    public:
        class Turn {
        public:
            explicit Turn(Turns& turns);
            ~Turn();
            Turn(const Turn&) = delete;
            Turn& operator=(const Turn&) = delete;

        private:
            Turns& m_turns;
        };

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        uint64_t m_next = 0; // The ticket the next caller draws.
        uint64_t m_serving = 0; // The ticket whose work runs.
    };
    Turns m_turns;
};

template <class Fn> auto SftpSession::run(Fn fn) -> std::invoke_result_t<Fn, sftp_session_struct*>
{
    using R = std::invoke_result_t<Fn, sftp_session_struct*>;
    if constexpr (std::is_void_v<R>) {
        runBlocking([&] { fn(m_sftp); });
    } else {
        std::optional<R> result;
        runBlocking([&] { result.emplace(fn(m_sftp)); });
        return std::move(*result);
    }
}

} // namespace tarnwick::core
