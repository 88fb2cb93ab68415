#include "local/local_shell_handle.h"

#include "app/core_language.h"
#include "bridge/core_error.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::core {

namespace {

constexpr int kPollMs = 100;                      // How stale `busy` may be.
constexpr auto kKillGrace = std::chrono::seconds(2);  // After close, before SIGKILL.
constexpr size_t kMaxPending = 4 << 20;           // Output kept until the stream is requested.
constexpr size_t kReadChunk = 64 << 10;

bool isUsableShell(const char* path)
{
    if (!path || path[0] != '/')
        return false;
    const std::string_view p(path);
    if (p.ends_with("/nologin") || p.ends_with("/false"))
        return false;
    return access(path, X_OK) == 0;
}

void checkEnvName(const std::string& name)
{
    if (name.empty() || name.find('=') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw CoreError(
            CoreLanguage::pick("无效的环境变量名: \"", "Invalid environment variable name: \"")
            + name + "\"");
}

// In the child, between fork and exec: only async-signal-safe calls, no allocation.
[[noreturn]] void execShell(const char* shell, const char* argv0, const char* home,
                            char** envp)
{
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    close_range(3, ~0U, 0);

    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_iflag |= IUTF8;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    if (chdir(home) != 0 && chdir("/") != 0)
        _exit(126);
    char* const argv[] = {const_cast<char*>(argv0), nullptr};
    execve(shell, argv, envp);
    _exit(127);
}

}  // namespace

struct LocalShellHandle::State {
    pid_t pid = -1;
    int master = -1;

    std::mutex fdMutex;  // Guards `master` against being closed during a write or resize.
    bool masterOpen = true;

    std::mutex mutex;  // Guards everything below.
    std::optional<Sink<protocol::ShellEvent>> sink;
    bool streamTaken = false;
    std::deque<uint8_t> pending;
    bool ended = false;
    std::optional<uint32_t> exitCode;

    std::atomic<bool> busy{false};
    std::atomic<bool> closing{false};
    std::chrono::steady_clock::time_point closedAt;

    void deliver(const uint8_t* data, size_t size)
    {
        std::lock_guard lock(mutex);
        if (sink) {
            protocol::ShellEvent e{protocol::ShellEventKind::output, {data, data + size}, {}};
            if (!sink->add(e))
                sink.reset();
            return;
        }
        if (streamTaken)
            return;  // The listener went away; output is dropped.
        pending.insert(pending.end(), data, data + size);
        if (pending.size() > kMaxPending)
            pending.erase(pending.begin(), pending.begin() + (pending.size() - kMaxPending));
    }

    void finish(std::optional<uint32_t> code)
    {
        std::lock_guard lock(mutex);
        ended = true;
        exitCode = code;
        if (sink) {
            sink->add({protocol::ShellEventKind::closed, {}, exitCode});
            sink->close();
            sink.reset();
        }
    }

    void signalAll(int sig) const
    {
        const pid_t group = tcgetpgrp(master);
        if (group > 0 && group != pid)
            kill(-group, sig);
        kill(-pid, sig);
    }

    void run()
    {
        std::vector<uint8_t> buffer(kReadChunk);
        std::optional<int> status;
        bool killed = false;
        for (;;) {
            if (!status) {
                int s = 0;
                if (waitpid(pid, &s, WNOHANG) == pid)
                    status = s;
            }
            const pid_t group = tcgetpgrp(master);
            busy.store(!status && group > 0 && group != pid);
            if (closing.load() && !status && !killed &&
                std::chrono::steady_clock::now() - closedAt > kKillGrace) {
                signalAll(SIGKILL);
                killed = true;
            }

            // Once the shell has gone, read what is left without waiting.
            pollfd p{master, POLLIN, 0};
            const int ready = poll(&p, 1, status ? 0 : kPollMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                if (status)
                    break;
                continue;
            }
            const ssize_t n = read(master, buffer.data(), buffer.size());
            if (n > 0) {
                deliver(buffer.data(), static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            break;  // EIO or end: nobody holds the terminal any more.
        }
        busy.store(false);
        if (!status) {
            int s = 0;
            while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
            }
            status = s;
        }
        {
            std::lock_guard lock(fdMutex);
            masterOpen = false;
            ::close(master);
        }
        std::optional<uint32_t> code;
        if (WIFEXITED(*status))
            code = static_cast<uint32_t>(WEXITSTATUS(*status));
        finish(code);
    }
};

std::string LocalShellHandle::loginShell()
{
    if (const char* shell = std::getenv("SHELL"); isUsableShell(shell))
        return shell;
    if (const passwd* pw = getpwuid(getuid()); pw && isUsableShell(pw->pw_shell))
        return pw->pw_shell;
    return "/bin/sh";
}

std::shared_ptr<LocalShellHandle> LocalShellHandle::open(const Options& options)
{
    for (const auto& e : options.env)
        checkEnvName(e.name);
    const std::string home = options.home.empty() ? "/" : options.home;
    if (home.find('\0') != std::string::npos)
        throw CoreError(CoreLanguage::pick("无效的主文件夹", "Invalid home folder"));

    // Everything the child needs is prepared before the fork.
    const std::string shell = loginShell();
    const std::string base = shell.substr(shell.rfind('/') + 1);
    const std::string argv0 = "-" + base;  // A login shell, as a terminal starts one.
    std::vector<std::string> assignments = {"TERM=xterm-256color", "COLORTERM=truecolor",
                                            "HOME=" + home};
    for (const auto& e : options.env) {
        std::string value = e.value;
        if (value.find('\0') != std::string::npos)
            throw CoreError(
                CoreLanguage::pick("环境变量的值无效: ", "Invalid value for environment variable ")
                + e.name);
        assignments.push_back(e.name + "=" + value);
    }
    // This process's environment with the assignments on top.
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& a : assignments)
            replaced = replaced || std::string_view(a).starts_with(name);
        if (!replaced)
            envp.push_back(*e);
    }
    for (auto& a : assignments)
        envp.push_back(a.data());
    envp.push_back(nullptr);

    winsize ws{};
    ws.ws_col = options.columns ? options.columns : 80;
    ws.ws_row = options.rows ? options.rows : 24;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        throw CoreError(CoreLanguage::pick("无法启动 Shell: ", "Could not start a shell: ")
            + std::strerror(errno));
    if (pid == 0)
        execShell(shell.c_str(), argv0.c_str(), home.c_str(), envp.data());
    fcntl(master, F_SETFD, FD_CLOEXEC);

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->master = master;
    std::thread([state] { state->run(); }).detach();
    return std::shared_ptr<LocalShellHandle>(new LocalShellHandle(state));
}

LocalShellHandle::LocalShellHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

LocalShellHandle::~LocalShellHandle()
{
    close();
}

void LocalShellHandle::write(const std::vector<uint8_t>& input)
{
    std::lock_guard lock(m_state->fdMutex);
    if (!m_state->masterOpen)
        throw CoreError(CoreLanguage::pick("Shell 未在运行", "The shell is not running"));
    size_t offset = 0;
    while (offset < input.size()) {
        const ssize_t n = ::write(m_state->master, input.data() + offset, input.size() - offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CoreError(CoreLanguage::pick("无法写入 Shell: ", "Could not write to the shell: ")
                + std::strerror(errno));
        }
        offset += static_cast<size_t>(n);
    }
}

void LocalShellHandle::resize(uint16_t columns, uint16_t rows)
{
    std::lock_guard lock(m_state->fdMutex);
    if (!m_state->masterOpen)
        throw CoreError(CoreLanguage::pick("Shell 未在运行", "The shell is not running"));
    winsize ws{};
    ws.ws_col = columns;
    ws.ws_row = rows;
    if (ioctl(m_state->master, TIOCSWINSZ, &ws) != 0)
        throw CoreError(CoreLanguage::pick("无法调整终端大小: ", "Could not resize the terminal: ")
            + std::strerror(errno));
}

void LocalShellHandle::events(Sink<protocol::ShellEvent> sink)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->streamTaken)
        throw CoreError(CoreLanguage::pick(
            "已经在读取该 Shell 的事件", "The shell's events are already being read"));
    m_state->streamTaken = true;
    if (!m_state->pending.empty()) {
        protocol::ShellEvent e{protocol::ShellEventKind::output,
                               {m_state->pending.begin(), m_state->pending.end()}, {}};
        m_state->pending.clear();
        if (!sink.add(e))
            return;
    }
    if (m_state->ended) {
        sink.add({protocol::ShellEventKind::closed, {}, m_state->exitCode});
        sink.close();
        return;
    }
    m_state->sink = std::move(sink);
}

bool LocalShellHandle::busy() const
{
    return m_state->busy.load();
}

void LocalShellHandle::close()
{
    std::lock_guard lock(m_state->fdMutex);
    if (!m_state->masterOpen || m_state->closing.load())
        return;
    m_state->closedAt = std::chrono::steady_clock::now();
    m_state->closing.store(true);
    m_state->signalAll(SIGHUP);
    m_state->signalAll(SIGCONT);
}

}  // namespace tarnwick::core
