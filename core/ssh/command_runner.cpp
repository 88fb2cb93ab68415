#include "ssh/command_runner.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"

#include <condition_variable>
#include <mutex>

namespace tarnwick::core {

namespace {

struct Collected {
    std::mutex mutex;
    std::condition_variable done;
    std::string out;
    std::string err;
    std::optional<uint32_t> exitStatus;
    bool ended = false;
};

// Length of the valid UTF-8 sequence at the start of s, or 0.
size_t sequenceLength(std::string_view s)
{
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t c = b(0);
    if (c < 0x80)
        return 1;
    size_t n = 0;
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
    else return 0;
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

}  // namespace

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
                                           const std::string& command,
                                           std::chrono::milliseconds timeLimit)
{
    auto collected = std::make_shared<Collected>();
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    auto channel = connection->call([&] {
        auto opened = connection->openExec(command);
        opened->setHandlers({
            .onData = [collected](std::string_view data, bool isStderr) {
                std::lock_guard lock(collected->mutex);
                (isStderr ? collected->err : collected->out).append(data);
            },
            .onEof = {},
            .onClosed = [collected](std::optional<uint32_t> exitStatus) {
                std::lock_guard lock(collected->mutex);
                collected->exitStatus = exitStatus;
                collected->ended = true;
                collected->done.notify_all();
            },
        });
        return opened;
    });
    std::unique_lock lock(collected->mutex);
    const bool ended = collected->done.wait_until(lock, deadline, [&] { return collected->ended; });
    protocol::CommandOutput output;
    output.stdout_ = validUtf8(collected->out);
    output.stderr_ = validUtf8(collected->err);
    output.exitCode = collected->exitStatus;
    if (!ended) {
        lock.unlock();
        connection->post([channel] { channel->close(); });
        output.timedOut = true;
        return output;
    }
    if (!collected->exitStatus && connection->isClosed())
        throw CoreError(CoreLanguage::pick(
            "命令运行时连接中断", "The connection was lost while the command ran"));
    return output;
}

}  // namespace tarnwick::core
