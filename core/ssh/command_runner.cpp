/*
 * Runs one command on an exec channel and blocks the calling thread until it ends, times out or is
 * stopped. The channel's handlers run on the connection's I/O thread and fill a shared record,
 * while the caller sleeps on that record's condition variable; its mutex guards all that both
 * sides touch. A run that does not end by itself is ended through endGroupOnServer, and only then
 * is the output cleaned to valid UTF-8 and returned.
 */
#include "ssh/command_runner.h"

#include "app/core_language.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "ssh/group_end.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <algorithm>

namespace tarnwick::core {

namespace {

// The command's output and end; stdout without the report of its group.
struct Collected : ChannelEnd {
    std::string out;
    std::string err;
};

// How often a stoppable run asks whether it is to stop.
constexpr std::chrono::milliseconds kStopPoll {50};

// Opens an exec channel of `command`, sent behind the report of its group, on the connection's
// I/O thread; its output and its end go into `collected`. Throws CoreError as openExec does.
std::shared_ptr<SshChannel> openInto(const std::shared_ptr<SshConnection>& connection,
    const std::string& command, const std::shared_ptr<Collected>& collected)
{
    // The channel keeps its handlers, so a strong pointer in one would keep the connection alive
    // with it. The close handler locks the weak one to tell a lost connection from a normal close.
    const std::weak_ptr<SshConnection> weakConnection = connection;
    const std::string wrapped = collected->report.wrapped(command);
    return connection->call([&] {
        auto opened = connection->openExec(wrapped);
        // Set within the same call as the open, so nothing else gets a turn on the I/O thread
        // before the handlers are in place.
        opened->setHandlers({
            .onData =
                [collected](std::string_view data, bool isStderr) {
                    std::lock_guard lock(collected->mutex);
                    if (isStderr)
                        collected->err.append(data);
                    else
                        collected->stdoutData(data, collected->out);
                },
            .onEof = {},
            .onClosed =
                [collected, weakConnection](std::optional<uint32_t> exitStatus) {
                    std::lock_guard lock(collected->mutex);
                    collected->closed(exitStatus, weakConnection);
                },
        });
        return opened;
    });
}

// Length of the valid UTF-8 sequence at the start of s, or 0.
size_t sequenceLength(std::string_view s)
{
    // Through uint8_t because char may be signed, which would spoil the range checks. The caller
    // must pass at least one byte.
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
    // The shift leaves the lead byte's payload bits: 0x1F for n = 2, 0x0F for 3, 0x07 for 4. E2 82
    // AC starts as 0x2, becomes 0x82, then 0x20AC.
    uint32_t cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past Unicode's end (F4 90 80
    // 80 gives 0x110000) and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

// Each bad byte is replaced by itself and decoding resumes at the next, so a cut-off E2 82 at the
// end gives two U+FFFD. The result can therefore be longer than the input.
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
    if (ran.stopped && ran.stoppedBy == StopCause::closing)
        detail::throwConnectionEnded();
    if (ran.stopped)
        throw CoreError(CoreLanguage::pick(
            "程序正在退出,命令已停止", "The program is ending, so the command was stopped"));
    return ran.output;
}

CommandRunner::Run CommandRunner::run(const std::shared_ptr<SshConnection>& connection,
    const std::string& command, std::chrono::milliseconds timeLimit,
    const std::function<bool()>& stopWanted)
{
    auto collected = std::make_shared<Collected>();
    // Taken before the channel is opened, so opening it counts towards the limit.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    // The connection's disconnect, and (a while) the backend's end, wait for this run to end
    // its command before they cut the connection.
    const SshConnection::CommandRun held(*connection);
    const auto channel = openInto(connection, command, collected);
    const BackendThreads::WindDown windDown;
    // The order decides which cause is reported when several hold: the caller's wish, then the
    // backend's end, then the disconnect.
    const auto wanted = [&]() -> std::optional<StopCause> {
        if (stopWanted && stopWanted())
            return StopCause::caller;
        if (BackendThreads::instance().stopping())
            return StopCause::backendEnd;
        if (connection->closing())
            return StopCause::closing;
        return std::nullopt;
    };
    std::unique_lock lock(collected->mutex);
    const auto hasEnded = [&] { return collected->ended; };
    bool ended = false;
    std::optional<StopCause> stopped;
    // The end is read before the clock, so a command that has ended by the deadline is not
    // reported as timed out.
    while (!(ended = collected->ended) && std::chrono::steady_clock::now() < deadline) {
        // Unlocked while asking, since stopWanted is the caller's code and the I/O thread needs
        // the mutex to deliver output.
        lock.unlock();
        stopped = wanted();
        lock.lock();
        if (stopped)
            break;
        collected->changed.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + kStopPoll), hasEnded);
    }
    Run result;
    // The command may have ended while the lock was off. It still counts as stopped, but
    // endGroupOnServer then finds it ended and sends no signal.
    if (!ended) {
        result.stopped = stopped.has_value();
        result.stoppedBy = stopped.value_or(StopCause::caller);
        result.output.timedOut = !stopped;
        result.mayStillRun = !endGroupOnServer(connection, channel, *collected, lock);
    }
    // Hands over bytes held back as a possible start of the report, which would otherwise be
    // missing from the output when no report came.
    collected->report.finish(collected->out);
    result.output.stdout_ = validUtf8(collected->out);
    result.output.stderr_ = validUtf8(collected->err);
    result.output.exitCode = collected->exitStatus;
    // After a stop or timeout a lost connection does not throw; it shows as mayStillRun.
    if (ended && collected->lost)
        throw CoreError(CoreLanguage::pick(
            "命令运行时连接中断", "The connection was lost while the command ran"));
    return result;
}

} // namespace tarnwick::core
