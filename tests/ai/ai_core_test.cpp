// The allowlist rule, the event-stream reader and the answer reader's thread, below the bridge.
#include "ai/command_policy.h"
#include "ai/sse_reader.h"
#include "bridge/worker_pool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

using tarnwick::core::CommandPolicy;
using tarnwick::core::SseReader;

TEST(CommandPolicy, RunsAtOnceOnlyOneSimpleAllowlistedCommand)
{
    const std::vector<std::string> user = {"systemctl status", "docker compose ps"};
    const struct {
        const char* command;
        bool runs;
    } cases[] = {
        // Built-in entries, in their read-only forms; user entries word by word.
        {"ls -la /tmp", true},
        {"uptime", true},
        {"  df   -h ", true},
        {"ls 'My Files'", true},
        {"systemctl status nginx", true},
        {"docker compose ps -a", true},
        {"ip addr show", true},
        {"git log --oneline", true},
        // Never a text prefix.
        {"systemctl statusx", false},
        {"lsblkx", false},
        {"docker compose", false},
        // Forms of built-in programs that change the system.
        {"date -s 2020-01-01", false},
        {"date --set=2020-01-01", false},
        {"hostname evil", false},
        {"ip addr add 10.0.0.1/24 dev eth0", false},
        {"ss -tK", false},
        {"journalctl --vacuum-time=1s", false},
        {"git log --output=/etc/passwd", false},
        // More than one simple command, or one decided at run time.
        {"ls; rm -rf x", false},
        {"ls | sh", false},
        {"ls && reboot", false},
        {"ls & reboot", false},
        {"echo $(id)", false},
        {"ls `id`", false},
        {"ls $HOME", false},
        {"ls > /tmp/x", false},
        {"ls < /tmp/x", false},
        {"(ls)", false},
        {"ls\nreboot", false},
        {"ls \\; rm", false},
        {"ls 'unclosed", false},
        {"FOO=1 ls", false},
        {"", false},
        {"rm -rf /", false},
        // Key and password paths.
        {"cat ~/.ssh/id_ed25519", false},
        {"ls /root/.ssh", false},
        {"du /etc/ssl/server.pem", false},
        {"ls /etc/shadow", false},
        {"ls /srv/app/.env", false},
        {"ls /srv/app/.env.production", false},
        {"ls \"/home/me/.aws/credentials\"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandPolicy::allowlisted(c.command, user), c.runs) << c.command;
}

TEST(SseReader, JoinsEventsAcrossAnySplit)
{
    const std::string stream = "\xEF\xBB\xBF: keep-alive\r\n"
                               "event: x\r\n"
                               "data: {\"a\":1}\r\n\r\n"
                               "data:two\ndata: lines\n\n"
                               "id: 7\rdata: cr\r\r"
                               "data: [DONE]\n\n"
                               "data: unterminated";
    const std::vector<std::string> expected
        = {"{\"a\":1}", "two\nlines", "cr", "[DONE]", "unterminated"};
    // Whole, byte by byte, and in every two-part split.
    std::vector<std::vector<std::string>> splits;
    splits.push_back({stream});
    std::vector<std::string> bytes;
    for (char c : stream)
        bytes.emplace_back(1, c);
    splits.push_back(bytes);
    for (size_t at = 1; at < stream.size(); ++at)
        splits.push_back({stream.substr(0, at), stream.substr(at)});
    for (const auto& pieces : splits) {
        SseReader reader;
        std::vector<std::string> got;
        auto take = [&](std::string_view data) { got.emplace_back(data); };
        for (const auto& p : pieces)
            reader.feed(p, take);
        reader.finish(take);
        EXPECT_EQ(got, expected) << pieces.size() << " pieces, first " << pieces[0].size();
    }
}

TEST(SseReader, RefusesAnEventPastItsLimit)
{
    SseReader reader(64);
    auto ignore = [](std::string_view) {};
    EXPECT_THROW(reader.feed(std::string(100, 'x'), ignore), std::length_error);
    SseReader lines(64);
    EXPECT_THROW(
        {
            for (int i = 0; i < 10; ++i)
                lines.feed("data: 0123456789\n", ignore);
        },
        std::length_error);
}

// A model's answer is read on a thread below the caller's priority; the caller's own stays, and
// what the reader throws reaches the caller.
TEST(ReadingBelowTheGuiThread, LowersOnlyTheReaderAndPassesItsFailureOn)
{
    const auto niceOf = [] {
        errno = 0;
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    };
    const int before = niceOf();
    int reader = before;
    tarnwick::core::runBelowTheGuiThread([&] { reader = niceOf(); });
    EXPECT_EQ(reader, std::min(before + 5, 19));
    EXPECT_EQ(niceOf(), before);
    EXPECT_THROW(tarnwick::core::runBelowTheGuiThread([] { throw std::runtime_error("gone"); }),
        std::runtime_error);
}
