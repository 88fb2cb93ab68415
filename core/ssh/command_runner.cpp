#include "ssh/command_runner.h"

#include "app/core_language.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>

namespace tarnwick::core {

namespace {

struct Collected {
    std::mutex mutex;
    std::condition_variable done;
    std::string out;
    std::string err;
    std::optional<uint32_t> exitStatus;
    bool ended = false;
    bool lost = false; // Ended with the connection rather than by the server's close.
};

// How often a stoppable run asks whether it is to stop.
constexpr std::chrono::milliseconds kStopPoll {50};
// After TERM, how long the command has to end before KILL; after KILL, how long the server
// has to close its channel.
constexpr std::chrono::milliseconds kTermGrace {1000};
constexpr std::chrono::milliseconds kKillWait = CommandRunner::kStopGrace - kTermGrace;
// How long a stop waits for the command's report of its process group when it has not come.
constexpr std::chrono::milliseconds kReportWait {500};

// The command is sent behind a line that reports the process group it runs in, on stdout
// before anything the command itself writes: OpenSSH starts an exec session's shell as the
// leader of a session of its own, so its pid (the parent of the reporting sh) is the group's
// id. The report is framed by a text unique to the run and taken out of the output. The line
// reads alike in the usual login shells (sh, dash, bash, zsh), runs before the command on a
// line of its own (so a command that does not parse still reports), reads none of the
// command's input and leaves its exit status alone.
class GroupReport {
public:
    GroupReport()
    {
        static thread_local std::mt19937_64 random {std::random_device {}()};
        static constexpr char kHex[] = "0123456789abcdef";
        for (int i = 0; i < 16; ++i)
            m_nonce += kHex[random() % 16];
        m_start = "\036tarnwick-" + m_nonce + "-";
    }

    [[nodiscard]] std::string wrapped(const std::string& command) const
    {
        // Never the shell's last command, which a shell may exec in place of itself (an empty
        // command would make it so): the reporting sh is then the shell's child.
        return "/bin/sh -c 'printf \"\\036tarnwick-%s-%d\\036\" " + m_nonce + " \"$PPID\"'; true\n"
            + command;
    }

    // The group's id once the report has come.
    [[nodiscard]] std::optional<long> groupIn(const std::string& out) const
    {
        const auto [at, end] = find(out);
        if (at == std::string::npos)
            return std::nullopt;
        try {
            const long id = std::stol(out.substr(at + m_start.size(), end - at - m_start.size()));
            return id > 1 ? std::optional<long>(id) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The output without the report.
    void strip(std::string& out) const
    {
        const auto [at, end] = find(out);
        if (at != std::string::npos)
            out.erase(at, end + 1 - at);
    }

private:
    // Where the report starts and where its closing mark is.
    [[nodiscard]] std::pair<size_t, size_t> find(const std::string& out) const
    {
        const size_t at = out.find(m_start);
        if (at == std::string::npos)
            return {std::string::npos, 0};
        const size_t end = out.find('\036', at + m_start.size());
        if (end == std::string::npos || end - at - m_start.size() > 12)
            return {std::string::npos, 0};
        return {at, end};
    }

    std::string m_nonce;
    std::string m_start; // The report's text before the id.
};

// Opens an exec channel of `command` on the connection's I/O thread; its output and its end go
// into `collected`. Throws CoreError as openExec does.
std::shared_ptr<SshChannel> openInto(const std::shared_ptr<SshConnection>& connection,
    const std::string& command, const std::shared_ptr<Collected>& collected)
{
    const std::weak_ptr<SshConnection> weakConnection = connection;
    return connection->call([&] {
        auto opened = connection->openExec(command);
        opened->setHandlers({
            .onData =
                [collected](std::string_view data, bool isStderr) {
                    std::lock_guard lock(collected->mutex);
                    (isStderr ? collected->err : collected->out).append(data);
                },
            .onEof = {},
            .onClosed =
                [collected, weakConnection](std::optional<uint32_t> exitStatus) {
                    const auto alive = weakConnection.lock();
                    std::lock_guard lock(collected->mutex);
                    collected->exitStatus = exitStatus;
                    collected->lost = !exitStatus && (!alive || alive->isClosed());
                    collected->ended = true;
                    collected->done.notify_all();
                },
        });
        return opened;
    });
}

// Runs a short command of our own on a channel of its own and waits up to `limit` for it to
// end; false when it could not run or did not end in time.
bool runOwn(const std::shared_ptr<SshConnection>& connection, const std::string& command,
    std::chrono::milliseconds limit)
{
    auto state = std::make_shared<Collected>();
    std::shared_ptr<SshChannel> channel;
    try {
        channel = openInto(connection, command, state);
    } catch (const std::exception&) {
        return false; // The connection went, or it has no channel to spare.
    }
    std::unique_lock lock(state->mutex);
    if (state->done.wait_for(lock, limit, [&] { return state->ended; }))
        return state->exitStatus.has_value();
    lock.unlock();
    connection->post([channel] { channel->close(); });
    return false;
}

// Ends a command that has not ended, with what it started: TERM to its process group on the
// server, KILL after a grace. Each goes both as the channel's signal request (which OpenSSH
// takes for sessions run under privilege separation, so not for root) and, once the command
// has reported its group, as a kill run on a second channel. True once the server has closed
// the command's channel with the connection up: the command has ended there. Otherwise the
// channel is closed here and the command may go on running. Called with `lock` held on
// `collected`.
bool endOnServer(const std::shared_ptr<SshConnection>& connection,
    const std::shared_ptr<SshChannel>& channel, const GroupReport& report, Collected& collected,
    std::unique_lock<std::mutex>& lock)
{
    const auto hasEnded = [&] { return collected.ended; };
    const auto reported = [&] { return collected.ended || report.groupIn(collected.out); };
    for (const auto& [signal, wait] :
        {std::pair {"TERM", kTermGrace}, std::pair {"KILL", kKillWait}}) {
        const auto until = std::chrono::steady_clock::now() + wait;
        if (collected.ended
            || !connection->post([channel, signal] { channel->sendSignal(signal); }))
            break;
        collected.done.wait_for(lock, std::min(wait, kReportWait), reported);
        if (collected.ended)
            break;
        if (const auto group = report.groupIn(collected.out)) {
            const std::string id = std::to_string(*group);
            lock.unlock();
            runOwn(connection,
                std::string("/bin/sh -c 'kill -") + signal + " -" + id + " " + id + " 2>/dev/null'",
                wait);
            lock.lock();
        }
        if (collected.done.wait_until(lock, until, hasEnded))
            break;
    }
    if (collected.ended)
        return !collected.lost;
    lock.unlock();
    connection->post([channel] { channel->close(); });
    lock.lock();
    return false;
}

// Length of the valid UTF-8 sequence at the start of s, or 0.
size_t sequenceLength(std::string_view s)
{
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t c = b(0);
    if (c < 0x80)
        return 1;
    size_t n = 0;
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
    } else
        return 0;
    if (s.size() < n)
        return 0;
    uint32_t cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string CommandRunner::validUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const size_t n = sequenceLength(bytes);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

protocol::CommandOutput CommandRunner::run(const std::shared_ptr<SshConnection>& connection,
    const std::string& command, std::chrono::milliseconds timeLimit)
{
    const Run ran = run(connection, command, timeLimit, {});
    if (ran.stopped) // Only by the backend's end.
        throw CoreError(CoreLanguage::pick(
            "程序正在退出,命令已停止", "The program is ending, so the command was stopped"));
    return ran.output;
}

CommandRunner::Run CommandRunner::run(const std::shared_ptr<SshConnection>& connection,
    const std::string& command, std::chrono::milliseconds timeLimit,
    const std::function<bool()>& stopWanted)
{
    auto collected = std::make_shared<Collected>();
    const GroupReport report;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    const auto channel = openInto(connection, report.wrapped(command), collected);
    // The backend's end waits (a while) for this run to end its command before it cuts the
    // connection.
    const BackendThreads::WindDown windDown;
    const auto wanted
        = [&] { return BackendThreads::instance().stopping() || (stopWanted && stopWanted()); };
    std::unique_lock lock(collected->mutex);
    const auto hasEnded = [&] { return collected->ended; };
    bool ended = false;
    bool stopped = false;
    while (!(ended = collected->ended) && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        stopped = wanted();
        lock.lock();
        if (stopped)
            break;
        collected->done.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + kStopPoll), hasEnded);
    }
    ended = ended && !stopped;
    Run result;
    if (!ended) {
        result.stopped = stopped;
        result.output.timedOut = !stopped;
        result.mayStillRun = !endOnServer(connection, channel, report, *collected, lock);
    }
    report.strip(collected->out);
    result.output.stdout_ = validUtf8(collected->out);
    result.output.stderr_ = validUtf8(collected->err);
    result.output.exitCode = collected->exitStatus;
    if (ended && collected->lost)
        throw CoreError(CoreLanguage::pick(
            "命令运行时连接中断", "The connection was lost while the command ran"));
    return result;
}

} // namespace tarnwick::core
