#include "local/local_shell_handle.h"

#include "app/core_language.h"
#include "app/system_reason.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "bridge/port_backlog.h"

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
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::core {

namespace {

constexpr int kPollMs = 100; // How stale `busy` may be.
constexpr auto kKillGrace = std::chrono::seconds(2); // After close, before SIGKILL.
constexpr size_t kReadChunk = 64 << 10;
// Output read but not yet parsed by the app, at most (plus one read): after Ctrl+C the kernel
// drops what the terminal still holds, but all of this is still shown. A few milliseconds of
// parsing, and still enough to keep the app busy between two reads.
constexpr int64_t kOutputWindow = 256 << 10;

bool isUsableShell(const char* path)
{
    if (!path || path[0] != '/')
        return false;
    const std::string_view p(path);
    if (p.ends_with("/nologin") || p.ends_with("/false"))
        return false;
    return access(path, X_OK) == 0;
}

std::vector<std::string> copyEnvironment()
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("XDG_ACTIVATION_TOKEN=") || entry.starts_with("DESKTOP_STARTUP_ID="))
            continue;
        out.emplace_back(entry);
    }
    return out;
}

// Copied while the library loads, before any of its threads run.
const std::vector<std::string> kStartEnvironment = copyEnvironment();

std::optional<std::string> startVariable(std::string_view name)
{
    for (const auto& entry : kStartEnvironment) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

void checkEnvName(const std::string& name)
{
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
        throw CoreError(
            CoreLanguage::pick("无效的环境变量名: \"", "Invalid environment variable name: \"")
            + name + "\"");
}

// In the child, between fork and exec: only async-signal-safe calls, no allocation.
[[noreturn]] void execShell(const char* shell, const char* argv0, const char* home, char** envp)
{
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    close_range(3, ~0U, 0);

    termios t {};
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

} // namespace

struct LocalShellHandle::State {
    pid_t pid = -1;
    int master = -1; // Non-blocking; read by the reader thread, written under inputMutex.
    int wakeFd = -1; // Wakes the reader thread: input queued, room for output, close.

    std::mutex fdMutex; // Guards `master` against being closed while close() signals.
    bool masterOpen = true;

    // Input in the order it was sent; the reader thread writes it as the terminal takes it.
    struct Input {
        std::string bytes;
        std::optional<winsize> size; // A resize instead of bytes.
    };
    std::mutex inputMutex; // Guards the three below.
    std::deque<Input> input;
    size_t inputOffset = 0; // Into the front bytes.
    bool accepting = true;

    std::mutex mutex; // Guards everything below.
    std::optional<Sink<protocol::ShellEvent>> sink;
    std::shared_ptr<PortBacklog> backlog; // The stream's, once taken.
    bool streamTaken = false;
    std::string pending; // Output before the stream is taken.
    bool ended = false;
    std::optional<uint32_t> exitCode;

    std::atomic<bool> busy {false};
    std::atomic<bool> closing {false};
    std::chrono::steady_clock::time_point closedAt;

    ~State()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
    }

    void queue(Input item)
    {
        {
            std::lock_guard lock(inputMutex);
            if (!accepting)
                throw CoreError(CoreLanguage::pick("Shell 未在运行", "The shell is not running"));
            input.push_back(std::move(item));
        }
        wake();
    }

    // Bytes for the terminal: written at once when nothing waits before them, so that a key
    // (Ctrl+C during a flood) does not wait for the reader thread's turn; what the terminal
    // does not take now is queued for the reader thread.
    void send(std::string bytes)
    {
        {
            const std::lock_guard fdLock(fdMutex); // `master` stays open meanwhile.
            const std::lock_guard lock(inputMutex);
            if (!accepting)
                throw CoreError(CoreLanguage::pick("Shell 未在运行", "The shell is not running"));
            if (input.empty() && masterOpen && !closing.load()) {
                size_t done = 0;
                while (done < bytes.size()) {
                    const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break; // Full, or gone: the reader thread deals with the rest.
                    done += static_cast<size_t>(n);
                }
                if (done == bytes.size())
                    return;
                bytes.erase(0, done);
            }
            input.push_back({std::move(bytes), std::nullopt});
        }
        wake();
    }

    [[nodiscard]] bool hasInput()
    {
        std::lock_guard lock(inputMutex);
        return !input.empty();
    }

    // Writes queued input while the terminal takes it. Reader thread.
    void flushInput()
    {
        std::lock_guard lock(inputMutex);
        while (!input.empty()) {
            Input& front = input.front();
            if (front.size) {
                ioctl(master, TIOCSWINSZ, &*front.size);
                input.pop_front();
                continue;
            }
            const ssize_t n = ::write(
                master, front.bytes.data() + inputOffset, front.bytes.size() - inputOffset);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    input.clear(); // The terminal has gone: nothing will take it.
                return;
            }
            inputOffset += static_cast<size_t>(n);
            if (inputOffset == front.bytes.size()) {
                input.pop_front();
                inputOffset = 0;
            }
        }
    }

    // False while the app is about 1 MiB of output behind (or that much waits for the stream
    // to be taken): the terminal then fills and the program writing to it waits. Closing
    // reads on regardless, so the shell can end.
    bool mayRead()
    {
        if (closing.load())
            return true;
        std::lock_guard lock(mutex);
        if (backlog)
            return !backlog->pauseIfFull();
        // Before the stream is taken, the same window: all of it is shown once it is.
        if (!streamTaken)
            return pending.size() < static_cast<size_t>(kOutputWindow);
        return true;
    }

    void deliver(const uint8_t* data, size_t size)
    {
        std::lock_guard lock(mutex);
        if (sink) {
            protocol::ShellEvent e {protocol::ShellEventKind::output, {data, data + size}, {}};
            if (!sink->add(e))
                sink.reset();
            return;
        }
        if (streamTaken)
            return; // The listener went away; output is dropped.
        pending.append(reinterpret_cast<const char*>(data), size);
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
            if (closing.load() && !status && !killed
                && std::chrono::steady_clock::now() - closedAt > kKillGrace) {
                signalAll(SIGKILL);
                // The shell itself too: one that has not made its own group yet is in none of
                // the groups above. Not reaped yet (only this thread reaps it), so the number
                // is still its own.
                kill(pid, SIGKILL);
                killed = true;
            }

            const bool reading = mayRead();
            const bool writing = hasInput();
            // A terminal that is neither read nor written is left out: once the shell has
            // gone it would report a hang-up on every poll.
            pollfd p[2]
                = {{reading || writing ? master : -1,
                       static_cast<short>((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0},
                    {wakeFd, POLLIN, 0}};
            // Once the shell has gone, read what is left without waiting.
            const int ready = poll(p, 2, status && reading ? 0 : kPollMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (p[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const auto n = ::read(wakeFd, &count, sizeof count);
            }
            if (writing && (p[0].revents & (POLLOUT | POLLERR | POLLHUP)))
                flushInput();
            if (!reading)
                continue; // Until the app catches up (or the shell is closed).
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (status && ready <= 0)
                    break;
                continue;
            }
            const ssize_t n = read(master, buffer.data(), buffer.size());
            if (n > 0) {
                // A terminal hands out a few kilobytes a read: what else is there already goes
                // in the same message, so a flood costs the app far fewer of them.
                size_t got = static_cast<size_t>(n);
                while (got < buffer.size()) {
                    const ssize_t more = read(master, buffer.data() + got, buffer.size() - got);
                    if (more <= 0)
                        break; // Nothing more now; an error shows again on the next poll.
                    got += static_cast<size_t>(more);
                }
                deliver(buffer.data(), got);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            break; // EIO or end: nobody holds the terminal any more.
        }
        busy.store(false);
        if (!status) {
            int s = 0;
            while (waitpid(pid, &s, 0) < 0 && errno == EINTR) { }
            status = s;
        }
        {
            std::lock_guard lock(inputMutex);
            accepting = false;
            input.clear();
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

const std::vector<std::string>& LocalShellHandle::startEnvironment()
{
    return kStartEnvironment;
}

std::string LocalShellHandle::loginShell()
{
    if (const auto shell = startVariable("SHELL"); shell && isUsableShell(shell->c_str()))
        return *shell;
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
    const std::string argv0 = "-" + base; // A login shell, as a terminal starts one.
    std::vector<std::string> assignments
        = {"TERM=xterm-256color", "COLORTERM=truecolor", "HOME=" + home};
    for (const auto& e : options.env) {
        std::string value = e.value;
        if (value.find('\0') != std::string::npos)
            throw CoreError(
                CoreLanguage::pick("环境变量的值无效: ", "Invalid value for environment variable ")
                + e.name);
        assignments.push_back(e.name + "=" + value);
    }
    // The start environment with the assignments on top. The copy is never changed, so its
    // strings stay valid in the child.
    std::vector<char*> envp;
    for (const auto& entry : kStartEnvironment) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& a : assignments)
            replaced = replaced || std::string_view(a).starts_with(name);
        if (!replaced)
            envp.push_back(const_cast<char*>(entry.c_str()));
    }
    for (auto& a : assignments)
        envp.push_back(a.data());
    envp.push_back(nullptr);

    auto state = std::make_shared<State>();
    state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wakeFd < 0)
        throw CoreError(CoreLanguage::pick("无法启动 Shell: ", "Could not start a shell: ")
            + systemReason(errno));

    winsize ws {};
    ws.ws_col = options.columns ? options.columns : 80;
    ws.ws_row = options.rows ? options.rows : 24;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        throw CoreError(CoreLanguage::pick("无法启动 Shell: ", "Could not start a shell: ")
            + systemReason(errno));
    if (pid == 0)
        execShell(shell.c_str(), argv0.c_str(), home.c_str(), envp.data());
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // A terminal that takes no more input must not hold up the thread that writes to it.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    state->pid = pid;
    state->master = master;
    BackendThreads::instance().start("tw-local-shell", [state] {
        // At the backend's end the shell is killed at once (by its thread), without the grace a
        // close gives.
        ScopedStopHook end([raw = state.get()] {
            std::lock_guard lock(raw->fdMutex);
            if (!raw->masterOpen)
                return;
            raw->closedAt = {};
            raw->closing.store(true);
            raw->wake();
        });
        state->run();
    });
    return std::shared_ptr<LocalShellHandle>(new LocalShellHandle(state));
}

LocalShellHandle::LocalShellHandle(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

LocalShellHandle::~LocalShellHandle()
{
    close();
}

void LocalShellHandle::write(const std::vector<uint8_t>& input)
{
    if (input.empty())
        return;
    m_state->send(std::string(input.begin(), input.end()));
}

void LocalShellHandle::resize(uint16_t columns, uint16_t rows)
{
    winsize ws {};
    ws.ws_col = columns;
    ws.ws_row = rows;
    m_state->queue({{}, ws});
}

void LocalShellHandle::events(Sink<protocol::ShellEvent> sink)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->streamTaken)
            throw CoreError(CoreLanguage::pick(
                "已经在读取该 Shell 的事件", "The shell's events are already being read"));
        m_state->streamTaken = true;
        m_state->backlog = sink.trackBacklog();
        m_state->backlog->setPauseAbove(kOutputWindow);
        std::weak_ptr<State> weak = m_state;
        m_state->backlog->setOnRoom([weak] {
            if (auto state = weak.lock())
                state->wake();
        });
        const bool early = !m_state->pending.empty();
        if (early) {
            protocol::ShellEvent e {protocol::ShellEventKind::output,
                {m_state->pending.begin(), m_state->pending.end()}, {}};
            m_state->pending.clear();
            m_state->pending.shrink_to_fit();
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
    m_state->wake(); // Reading may have waited for the stream.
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
    m_state->wake();
}

} // namespace tarnwick::core
