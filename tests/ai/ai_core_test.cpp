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
    const std::vector<std::string> user = {"systemctl status", "docker compose ps", "cat"};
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
        {"cat /var/log/syslog", true},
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

// Programs take abbreviated options (getopt's unique prefixes, an option inside a cluster) and
// iproute2 takes prefixes of its subcommands, and the shell expands globs, braces and tildes into
// paths no word names: only the listed forms, spelled in full, run at once.
TEST(CommandPolicy, OnlyTheFullFormsOfBuiltInCommandsRunAndExpandingWordsAsk)
{
    const std::vector<std::string> user = {"cat"};
    const char* asks[] = {
        "ip addr fl dev eth0",
        "ip addr a 10.0.0.9/24 dev eth0",
        "ip addr d 10.0.0.9/24 dev eth0",
        "ip address flush dev eth0",
        "ip addr dev eth0",
        "ss --kil dst 10.0.0.1",
        "ss --k",
        "ss -tnK",
        "ss -D /tmp/out",
        "ss --diag=/tmp/out",
        "date --s=2030-01-01",
        "date --se 2030-01-01",
        "date -us 2030-01-01",
        "date 010100002030",
        "date -- 010100002030",
        "date -f /etc/passwd",
        "date --fi=/etc/passwd",
        "hostname --fi=/tmp/name",
        "hostname --boot",
        "hostname -F /tmp/name",
        "hostname -sF/tmp/name",
        "journalctl --rot",
        "journalctl --vac=1s",
        "journalctl --flush",
        "journalctl --cursor-file=/tmp/c",
        "git log --outp=/tmp/x",
        "git log --ext-diff",
        // Globs, braces and tildes, for built-in and user entries alike.
        "date -f /etc/shado?",
        "cat /etc/sha{d,}ow",
        "cat /root/.ss?/id_rs?",
        "cat /etc/sh*",
        "cat /etc/[s]hadow",
        "ls ~",
        "ls ~root",
    };
    for (const char* command : asks)
        EXPECT_FALSE(CommandPolicy::allowlisted(command, user)) << command;

    // Everything the built-in list shows, and the usual full forms.
    std::vector<std::string> runs;
    const auto shown = CommandPolicy::builtin();
    runs.insert(runs.end(), shown.always.begin(), shown.always.end());
    runs.insert(runs.end(), shown.readOnly.begin(), shown.readOnly.end());
    for (const char* command : {"hostname", "hostname -I", "hostname --fqdn", "hostname -sv",
             "date", "date -u", "date --utc", "date -R", "date -d yesterday", "date -d 2020-01-01",
             "date --date=@0 +%s", "date -Iseconds", "date --iso-8601=ns", "date --rfc-3339=date",
             "date -r /var/log/syslog", "date '+%Y-%m-%d %H:%M'", "ip addr", "ip address",
             "ip addr show dev eth0", "ip addr list up", "ip address show eth0", "ss -s",
             "ss -tulpn", "ss --tcp --listening --numeric", "ss -t state established", "ss -f inet",
             "ss -A tcp,udp", "ss -o state established sport = :ssh", "journalctl -xe",
             "journalctl -fu nginx", "journalctl -u nginx -n 100 --no-pager", "journalctl -b -1",
             "journalctl -b", "journalctl -p err -S today",
             "journalctl --since=yesterday --until now", "journalctl _SYSTEMD_UNIT=sshd.service",
             "journalctl -k -o short-iso", "journalctl --disk-usage", "journalctl --list-boots",
             "git log", "git log -n 5", "git log -20", "git log --oneline --graph --all",
             "git log -p -- src/main.c", "git log --format=%h --author=alice",
             "git log --since 2.weeks", "git status -sb", "docker ps -a --no-trunc",
             "docker logs --tail 100 -f web", "systemctl status nginx --no-pager",
             "ls -la /var/log", "du -sh /var/log", "df -h", "ps aux", "free -m", "uname -a",
             "lsblk -f", "w", "who -b", "id -u", "uptime -p"})
        runs.emplace_back(command);
    for (const std::string& command : runs)
        EXPECT_TRUE(CommandPolicy::allowlisted(command, {})) << command;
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
