// Shell output throughput and connection set-up time of our SSH connections, beside OpenSSH's
// ssh doing the same against the same local sshd.
//
//   ssh_bench [megabytes=100] [connects=20]
#include "ssh/command_runner.h"
#include "ssh/shell_handle.h"
#include "ssh/ssh_connection.h"
#include "support/core_post_box.h"
#include "support/sshd_connection.h"
#include "support/sshd_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<std::string> sshArgs(test::SshdServer& sshd, bool tty)
{
    std::vector<std::string> args{test::findProgram("ssh"), "-F", "/dev/null", "-p",
                                  std::to_string(sshd.port()), "-i", sshd.userKeyPath(),
                                  "-o", "StrictHostKeyChecking=no", "-o",
                                  "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes",
                                  "-o", "LogLevel=ERROR"};
    if (tty)
        args.push_back("-tt");
    args.push_back(test::SshdServer::currentUser() + "@127.0.0.1");
    return args;
}

// Bytes of output until the shell's stream ends.
size_t drainShell(core::ShellHandle& shell)
{
    auto& box = test::CorePostBox::instance();
    const int64_t port = box.newPort();
    shell.attach(core::Sink<protocol::ShellEvent>(port));
    size_t bytes = 0;
    for (;;) {
        const auto message = box.next(port, std::chrono::seconds(120));
        if (!message || message->empty() || (*message)[0] != 0)
            break;
        wire::Reader r(message->data() + 1, message->size() - 1);
        const auto event = wire::read<protocol::ShellEvent>(r);
        if (event.kind == protocol::ShellEventKind::closed)
            break;
        bytes += event.data.size();
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 100;
    const int connects = argc > 2 ? std::atoi(argv[2]) : 20;

    test::SshdServer sshd;
    sshd.start();
    sshd.userKey();
    test::SshdConnection::installKeyLogin(sshd);
    test::CorePostBox::instance();

    const std::string file = sshd.dir() + "/payload";
    test::runProgram({"/bin/sh", "-c",
                      "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " +
                          std::to_string(megabytes) + "M > " + file});
    const auto size = static_cast<double>(megabytes) * 1024 * 1024;

    // Set-up: connect, run `true`, disconnect; OpenSSH: `ssh host true`. Taken in turns so
    // that both see the same load; medians.
    auto args = sshArgs(sshd, false);
    args.push_back("true");
    std::vector<double> ours, theirs, connectOnly;
    for (int i = 0; i < connects; ++i) {
        auto start = Clock::now();
        auto c = core::SshConnection::connect(1, nullptr);
        connectOnly.push_back(seconds(Clock::now() - start));
        core::CommandRunner::run(c, "true", std::chrono::seconds(30));
        c->disconnect();
        ours.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        test::runProgram(args);
        theirs.push_back(seconds(Clock::now() - start));
    }
    const double oursSetup = median(ours);
    const double theirsSetup = median(theirs);

    // Throughput: `cat` of the file in a shell with a terminal.
    auto connection = core::SshConnection::connect(1, nullptr);
    auto start = Clock::now();
    auto shell = core::ShellHandle::open(connection, 200, 50, "cat " + file);
    const size_t received = drainShell(*shell);
    const double oursCat = seconds(Clock::now() - start);
    connection->disconnect();
    args = sshArgs(sshd, true);
    args.push_back("cat " + file);
    start = Clock::now();
    test::runProgram(args, "/dev/null");
    const double theirsCat = seconds(Clock::now() - start);

    std::printf("set-up (connect, run true, disconnect), median of %d:\n", connects);
    std::printf("  tarnwick %.1f ms (of which signed in after %.1f ms)   openssh %.1f ms   "
                "ratio %.2f (lower is better)\n",
                oursSetup * 1000, median(connectOnly) * 1000, theirsSetup * 1000,
                oursSetup / theirsSetup);
    std::printf("shell output, cat of %d MB through a terminal (received %zu bytes):\n", megabytes,
                received);
    std::printf("  tarnwick %.0f MB/s   openssh %.0f MB/s   ratio %.2f (higher is better)\n",
                size / oursCat / 1e6, size / theirsCat / 1e6, theirsCat / oursCat);
    core::ServerDirectory::setCurrent(nullptr);
    return 0;
}
