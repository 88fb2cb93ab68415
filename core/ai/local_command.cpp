/*
 * Runs a command through /bin/sh in a child process and collects its output under a time limit, a
 * size limit and a cancel flag. The parent first reads both pipes until they close, then waits for
 * the shell to exit, with one deadline covering both phases. Timeout or cancellation kills the
 * child's whole process group before it is reaped.
 */
#include "ai/local_command.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/command_runner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::core {

namespace {

using Clock = std::chrono::steady_clock;

void closeBoth(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            ::close(fds[i]);
}

} // namespace

protocol::CommandOutput LocalCommand::run(const std::string& command, const std::string& folder,
    const std::vector<protocol::LocalShellEnv>& environment, std::chrono::milliseconds timeLimit,
    const net::CancelFlag* cancel, size_t maxBytes)
{
    // The -1 marks an end that was never opened, which closeBoth() skips if a pipe fails.
    // O_CLOEXEC closes the original ends at exec, while the dup2 copies on 1 and 2 stay open for
    // the shell.
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        closeBoth(out);
        throw CoreError(CoreLanguage::pick("无法启动命令", "The command could not be started"));
    }
    // Everything the child needs is made before fork: it may only call async-signal-safe
    // functions afterwards.
    std::vector<std::string> envText;
    for (const auto& e : environment)
        envText.push_back(e.name + "=" + e.value);
    // Pointers are taken only once envText is complete, because a growing vector may move its
    // strings. The child gets exactly these variables and inherits none from this process.
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string cmd = command;
    char* argv[] = {shell.data(), dashC.data(), cmd.data(), nullptr};
    const std::string dir = folder.empty() ? std::string("/") : folder;

    const pid_t pid = ::fork();
    if (pid < 0) {
        closeBoth(out);
        closeBoth(err);
        throw CoreError(CoreLanguage::pick("无法启动命令", "The command could not be started"));
    }
    // Child and parent both set the process group, so it exists whichever of them runs first.
    if (pid == 0) {
        ::setpgid(0, 0);
        // Standard input is empty, so a command that reads it sees end of file instead of waiting.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(dir.c_str()) != 0)
            (void)::chdir("/");
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(out[1]);
    ::close(err[1]);

    protocol::CommandOutput result;
    std::string collected[2];
    bool open[2] = {true, true};
    int fds[2] = {out[0], err[0]};
    const auto deadline = Clock::now() + timeLimit;
    bool stopped = false;
    while (open[0] || open[1]) {
        if (cancel && cancel->cancelled()) {
            stopped = true;
            break;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Less than one millisecond left truncates to 0 and counts as expired, so poll() below
        // never gets a zero or negative timeout.
        if (left.count() <= 0) {
            result.timedOut = true;
            stopped = true;
            break;
        }
        // Only open streams are polled, since a closed one would report a hangup at once and make
        // the loop spin. With stdout closed, stderr sits at p[0] and which[0] is 1.
        pollfd p[2];
        nfds_t n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                p[n] = {fds[i], POLLIN, 0};
                which[n++] = i;
            }
        // Waits at most 50 ms so that cancellation is noticed soon.
        const int ready = ::poll(p, n, static_cast<int>(std::min<int64_t>(left.count(), 50)));
        if (ready < 0 && errno != EINTR)
            break;
        for (nfds_t k = 0; k < n && ready > 0; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[16384];
            const ssize_t got = ::read(p[k].fd, buffer, sizeof buffer);
            const int i = which[k];
            if (got <= 0) {
                open[i] = false;
                continue;
            }
            // The limit applies to each stream. With maxBytes 100, 90 bytes held and 30 read, 10
            // are kept and the flag is set. Reading goes on past the limit so the command does not
            // block on a full pipe.
            const size_t room = maxBytes > collected[i].size() ? maxBytes - collected[i].size() : 0;
            collected[i].append(buffer, std::min(room, static_cast<size_t>(got)));
            if (static_cast<size_t>(got) > room)
                result.flag = true;
        }
    }
    int status = 0;
    // Both streams closed; the shell may still run (its output closed on purpose).
    while (!stopped) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (cancel && cancel->cancelled()) {
            stopped = true;
        } else if (Clock::now() >= deadline) {
            result.timedOut = true;
            stopped = true;
        } else {
            ::usleep(10000);
        }
    }
    // The shell has not been reaped on this path, so its pid still names the right group. The
    // blocking wait then collects it.
    if (stopped) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }
    ::close(out[0]);
    ::close(err[0]);
    // Checked after the cleanup, so throwing leaves no child or descriptor behind. Cancellation
    // wins even if the command has already finished.
    if (cancel && cancel->cancelled())
        throw CoreError(CoreLanguage::pick("已取消", "Cancelled"));
    result.stdout_ = CommandRunner::validUtf8(collected[0]);
    result.stderr_ = CommandRunner::validUtf8(collected[1]);
    // A command that was stopped or ended by a signal gets no exit code.
    if (!stopped && WIFEXITED(status))
        result.exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    return result;
}

} // namespace tarnwick::core
