// One SFTP session (its own channel) on an SSH connection. All its work runs on the
// connection's I/O thread, in blocking mode for short request-reply exchanges; callers are
// worker threads. Work longer than one exchange runs through runSteps(), one bounded step per
// turn of the connection's loop, so that shells on the same connection are served between
// the steps.
//
// One call's work at a time, in the order the calls came: a call made while another runs
// waits for it (and for the calls before it) to end. Work may leave requests in flight
// between its steps (a save's writes), whose replies it reads off the channel itself;
// libssh's own exchanges meanwhile would take those replies, or have theirs taken. A transfer
// holds the session for all of its calls (Hold), keeping its requests in flight between them.
#pragma once

#include "app/core_language.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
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

// Starts fn on the I/O thread and returns at once; the future carries its end (a dropped
// request, the connection having ended, as CoreError).
std::future<void> startOnIoThread(SshConnection& connection, std::function<void()> fn);

class SftpSession {
public:
    // Opens the session; throws CoreError (its message contains "Failed to open channel" when
    // the server refuses the channel).
    explicit SftpSession(std::shared_ptr<SshConnection> connection);
    ~SftpSession(); // Frees the session on the I/O thread.
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // Sessions opened by this process so far (each is one SFTP channel).
    static uint64_t openedCount() { return s_opened.load(); }

    // The session held by one user across many calls: everyone else's calls wait until it is
    // let go (the Hold destroyed).
    class Hold;
    // Waits for the turn and keeps it.
    std::unique_ptr<Hold> hold();
    // Only when nobody uses or waits for the session; else null.
    std::unique_ptr<Hold> tryHold();

    // Runs fn with the libssh session on the I/O thread and returns its result.
    template <class Fn> auto run(Fn fn) -> std::invoke_result_t<Fn, sftp_session_struct*>;
    // The same for the one who holds the session.
    template <class Fn>
    auto run(const Hold& hold, Fn fn) -> std::invoke_result_t<Fn, sftp_session_struct*>;
    // Starts fn for the holder and returns at once; fn (and what it refers to) must live until
    // the future is ready, which carries what it threw.
    std::future<void> start(const Hold& hold, std::function<void(sftp_session_struct*)> fn);

    // A holder whose work ended with replies still unread marks the session so: nothing may use
    // it again (its replies would be taken for those of later requests).
    void markOutOfStep() { m_outOfStep.store(true); }
    [[nodiscard]] bool outOfStep() const { return m_outOfStep.load(); }

    // Runs `step` on the I/O thread as an activity of the connection, once per turn of its
    // loop, until it returns true, and waits for that. Each call does a bounded piece of work
    // (a request-reply exchange, or a batch of pipelined requests). Rethrows what `step`
    // throws; throws CoreError when the connection ends first.
    void runSteps(const std::function<bool(sftp_session_struct*)>& step);
    void runSteps(const Hold& hold, const std::function<bool(sftp_session_struct*)>& step);

    [[nodiscard]] const std::shared_ptr<SshConnection>& connection() const { return m_connection; }
    [[nodiscard]] bool connectionClosed() const;

    // The error of the last failed request, as "<what> <path>: <reason>". I/O thread only.
    [[nodiscard]] CoreText error(const CoreText& what, const std::string& path) const;

private:
    void runBlocking(const std::function<void()>& fn);
    void runHeld(const std::function<void()>& fn);
    void runStepsHeld(const std::function<bool(sftp_session_struct*)>& step);

    static std::atomic<uint64_t> s_opened;
    std::shared_ptr<SshConnection> m_connection;
    sftp_session_struct* m_sftp = nullptr; // Owned; touched on the I/O thread only.
    std::atomic<bool> m_outOfStep {false};
    // Turns for the callers' work, first come first served.
    class Turns {
    public:
        class Turn {
        public:
            explicit Turn(Turns& turns);
            ~Turn();
            Turn(const Turn&) = delete;
            Turn& operator=(const Turn&) = delete;
            // The turn at once when nobody has or waits for one; else null.
            static std::unique_ptr<Turn> tryTake(Turns& turns);

        private:
            Turn(Turns& turns, bool /*taken*/)
                : m_turns(turns)
            {
            }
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

class SftpSession::Hold {
public:
    explicit Hold(std::unique_ptr<Turns::Turn> turn)
        : m_turn(std::move(turn))
    {
    }

private:
    std::unique_ptr<Turns::Turn> m_turn;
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

template <class Fn>
auto SftpSession::run(const Hold&, Fn fn) -> std::invoke_result_t<Fn, sftp_session_struct*>
{
    using R = std::invoke_result_t<Fn, sftp_session_struct*>;
    if constexpr (std::is_void_v<R>) {
        runHeld([&] { fn(m_sftp); });
    } else {
        std::optional<R> result;
        runHeld([&] { result.emplace(fn(m_sftp)); });
        return std::move(*result);
    }
}

} // namespace tarnwick::core
