// Shell output throughput and connection set-up time of our SSH connections, beside OpenSSH's
// ssh doing the same against the same local sshd, in alternating rounds (medians reported);
// and a flood: `cat` of a large file through a remote and a local shell whose output is taken
// by a reader slower than the shell, with and without output flow control.
//
//   ssh_bench [megabytes=100] [connects=10] [rounds=3] [flood megabytes=200] [reader MB/s=8]
#include "bridge/port_backlog.h"
#include "bridge/posting.h"
#include "local/local_shell_handle.h"
#include "ssh/command_runner.h"
#include "ssh/shell_handle.h"
#include "ssh/ssh_connection.h"
#include "support/sshd_connection.h"
#include "support/sshd_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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
    std::vector<std::string> args {test::findProgram("ssh"), "-F", "/dev/null", "-p",
        std::to_string(sshd.port()), "-i", sshd.userKeyPath(), "-o", "StrictHostKeyChecking=no",
        "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR"};
    if (tty)
        args.push_back("-tt");
    args.push_back(test::SshdServer::currentUser() + "@127.0.0.1");
    return args;
}

// The app's side of the ports, as the bench needs it: messages queue per port; the bytes
// queued but not yet taken are the backlog. With flow control, taking a message reports it
// handled; without, arrival does (so the backend never holds back, as before flow control).
class Ports {
public:
    static Ports& instance()
    {
        static auto* ports = new Ports;
        return *ports;
    }
    void install() { core::setPostFunction(&Ports::receive); }
    int64_t open(bool flowControl)
    {
        std::lock_guard lock(m_mutex);
        const int64_t port = ++m_next;
        m_ports[port].flowControl = flowControl;
        return port;
    }
    std::optional<wire::Bytes> next(int64_t port, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        auto& p = m_ports[port];
        if (!m_arrived.wait_for(lock, timeout, [&] { return !p.queue.empty(); }))
            return std::nullopt;
        auto bytes = std::move(p.queue.front());
        p.queue.pop_front();
        p.queued -= bytes.size();
        const bool report = p.flowControl;
        lock.unlock();
        if (report && !bytes.empty() && bytes[0] == 0)
            core::PortBacklog::consumed(port, static_cast<int64_t>(bytes.size()));
        return bytes;
    }
    size_t peak(int64_t port)
    {
        std::lock_guard lock(m_mutex);
        return m_ports[port].peak;
    }

private:
    struct Port {
        bool flowControl = true;
        std::deque<wire::Bytes> queue;
        size_t queued = 0;
        size_t peak = 0;
    };
    static bool receive(int64_t port, const CoreValue* message)
    {
        if (message->type != CORE_VALUE_BYTES)
            return false;
        auto& self = instance();
        const auto* data = message->value.as_bytes.data;
        const auto size = static_cast<size_t>(message->value.as_bytes.length);
        bool reportNow = false;
        {
            std::lock_guard lock(self.m_mutex);
            auto it = self.m_ports.find(port);
            if (it == self.m_ports.end())
                return false;
            auto& p = it->second;
            p.queue.emplace_back(data, data + size);
            p.queued += size;
            p.peak = std::max(p.peak, p.queued);
            reportNow = !p.flowControl;
        }
        self.m_arrived.notify_all();
        if (reportNow && size > 0 && data[0] == 0)
            core::PortBacklog::consumed(port, static_cast<int64_t>(size));
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::map<int64_t, Port> m_ports;
    int64_t m_next = 5000;
};

// One shell event from a reply, or nothing at the stream's end.
std::optional<protocol::ShellEvent> event(const std::optional<wire::Bytes>& message)
{
    if (!message || message->empty() || (*message)[0] != 0)
        return std::nullopt;
    wire::Reader r(message->data() + 1, message->size() - 1);
    return wire::read<protocol::ShellEvent>(r);
}

// Bytes of output until the shell's stream ends.
size_t drainShell(core::ShellHandle& shell)
{
    auto& ports = Ports::instance();
    const int64_t port = ports.open(true);
    shell.attach(core::Sink<protocol::ShellEvent>(port));
    size_t bytes = 0;
    while (const auto e = event(ports.next(port, std::chrono::seconds(120)))) {
        if (e->kind == protocol::ShellEventKind::closed)
            break;
        bytes += e->data.size();
    }
    return bytes;
}

struct FloodResult {
    double peakBacklogMb = 0;
    double interruptSeconds = 0;
    bool finished = false;
};

// Types `cat file` into an interactive shell, reads its output at `rate` bytes per second,
// sends Ctrl-C after `interruptAfter`, and times how long until the output has ended (the
// shell's prompt has come through).
// A shell started as `cat file` (command empty) ends with its channel instead.
template <class Write>
FloodResult flood(int64_t port, const Write& write, const std::string& command, double rate,
    Clock::duration interruptAfter)
{
    auto& ports = Ports::instance();
    // The prompt marks the end: the terminal drops input typed before the Ctrl-C is handled.
    if (!command.empty())
        write("PS1='FLOOD''> '; stty -echo; " + command + "\n");
    // Timed from the first output, not from typing: starting a session may take a while.
    std::optional<Clock::time_point> start;
    std::optional<Clock::time_point> interrupted;
    std::string tail;
    size_t taken = 0;
    FloodResult result;
    for (;;) {
        const auto message = ports.next(port, std::chrono::seconds(120));
        const auto e = event(message);
        if (!e || e->kind == protocol::ShellEventKind::closed) {
            if (e && interrupted && command.empty()) {
                result.interruptSeconds = seconds(Clock::now() - *interrupted);
                result.finished = true;
            }
            break;
        }
        taken += e->data.size();
        tail.append(e->data.begin(), e->data.end());
        if (tail.size() > 64)
            tail.erase(0, tail.size() - 64);
        if (interrupted && tail.find("FLOOD> ") != std::string::npos) {
            result.interruptSeconds = seconds(Clock::now() - *interrupted);
            result.finished = true;
            break;
        }
        if (!start)
            start = Clock::now();
        // The reader's pace.
        const auto due = *start
            + std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(taken / rate));
        std::this_thread::sleep_until(due);
        if (!interrupted && Clock::now() - *start >= interruptAfter) {
            interrupted = Clock::now();
            write("\x03");
        }
    }
    result.peakBacklogMb = static_cast<double>(ports.peak(port)) / 1e6;
    if (!result.finished)
        std::fprintf(stderr, "output ended after %zu bytes: ...%s\n", taken, tail.c_str());
    return result;
}

void printFlood(const char* what, const FloodResult& off, const FloodResult& on)
{
    std::printf("  %-6s without flow control: peak backlog %7.1f MB, Ctrl-C to end %6.2f s%s\n",
        what, off.peakBacklogMb, off.interruptSeconds, off.finished ? "" : " (no end)");
    std::printf("  %-6s with flow control:    peak backlog %7.1f MB, Ctrl-C to end %6.2f s%s\n",
        what, on.peakBacklogMb, on.interruptSeconds, on.finished ? "" : " (no end)");
}

} // namespace

int main(int argc, char** argv)
{
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 100;
    const int connects = argc > 2 ? std::atoi(argv[2]) : 10;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const int floodMegabytes = argc > 4 ? std::atoi(argv[4]) : 200;
    const double readerRate = (argc > 5 ? std::atof(argv[5]) : 8.0) * 1e6;

    test::SshdServer sshd;
    sshd.start();
    sshd.userKey();
    test::SshdConnection::installKeyLogin(sshd);
    Ports::instance().install();

    const auto makeFile = [&](const std::string& name, int mb) {
        const std::string file = sshd.dir() + "/" + name;
        test::runProgram({"/bin/sh", "-c",
            "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c "
                + std::to_string(mb) + "M > " + file});
        return file;
    };
    const std::string file = makeFile("payload", megabytes);
    const std::string floodFile = makeFile("flood", floodMegabytes);
    const auto size = static_cast<double>(megabytes) * 1024 * 1024;

    // Set-up: connect, run `true`, disconnect; OpenSSH: `ssh host true`. In turns; medians.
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

    // Throughput: `cat` of the file in a shell with a terminal, in turns; medians.
    args = sshArgs(sshd, true);
    args.push_back("cat " + file);
    std::vector<double> oursCat, theirsCat;
    size_t received = 0;
    for (int i = 0; i < rounds; ++i) {
        auto connection = core::SshConnection::connect(1, nullptr);
        auto start = Clock::now();
        auto shell = core::ShellHandle::open(connection, 200, 50, "cat " + file);
        received = drainShell(*shell);
        oursCat.push_back(seconds(Clock::now() - start));
        connection->disconnect();
        start = Clock::now();
        test::runProgram(args, "/dev/null");
        theirsCat.push_back(seconds(Clock::now() - start));
    }

    std::printf("set-up (connect, run true, disconnect), median of %d in turns:\n", connects);
    std::printf("  tarnwick %.1f ms (of which signed in after %.1f ms)   openssh %.1f ms   "
                "ratio %.2f (lower is better)\n",
        median(ours) * 1000, median(connectOnly) * 1000, median(theirs) * 1000,
        median(ours) / median(theirs));
    std::printf("shell output, cat of %d MB through a terminal, median of %d in turns "
                "(received %zu bytes):\n",
        megabytes, rounds, received);
    std::printf("  tarnwick %.0f MB/s   openssh %.0f MB/s   ratio %.2f (higher is better)\n",
        size / median(oursCat) / 1e6, size / median(theirsCat) / 1e6,
        median(theirsCat) / median(oursCat));
    std::fflush(stdout);

    // Flood: a reader at a fixed pace slower than the shell; Ctrl-C after two seconds.
    std::printf("flood, cat of %d MB, reader at %.0f MB/s, Ctrl-C after 2 s:\n", floodMegabytes,
        readerRate / 1e6);
    const auto interruptAfter = std::chrono::seconds(2);
    FloodResult remote[2], local[2];
    for (const bool flowControl : {false, true}) {
        auto connection = core::SshConnection::connect(1, nullptr);
        auto shell = core::ShellHandle::open(connection, 200, 50, "cat " + floodFile);
        const int64_t port = Ports::instance().open(flowControl);
        shell->attach(core::Sink<protocol::ShellEvent>(port));
        remote[flowControl] = flood(
            port, [&](const std::string& text) { shell->write(text); }, {}, readerRate,
            interruptAfter);
        shell->close();
        connection->disconnect();

        setenv("SHELL", "/bin/sh", 1);
        auto localShell = core::LocalShellHandle::open({200, 50, sshd.dir(), {}});
        const int64_t localPort = Ports::instance().open(flowControl);
        localShell->events(core::Sink<protocol::ShellEvent>(localPort));
        local[flowControl] = flood(
            localPort,
            [&](const std::string& text) {
                localShell->write(std::vector<uint8_t>(text.begin(), text.end()));
            },
            "cat " + floodFile, readerRate, interruptAfter);
        localShell->close();
    }
    printFlood("remote", remote[0], remote[1]);
    printFlood("local", local[0], local[1]);
    core::ServerDirectory::setCurrent(nullptr);
    return 0;
}
