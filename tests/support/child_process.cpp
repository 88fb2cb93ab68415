/*
 * Runs programs for tests, either in the background or to their end, with their output appended to
 * a log file, and finds loopback ports for them. startListening() ties the parts together: it
 * picks a port, starts the process with it, and watches /proc until that very process listens,
 * trying another port when the first was lost to someone else. A positive m_pid stands for a child
 * that has not been reaped yet, and both running() and stop() reset it once the child is gone. The
 * checks through /proc need Linux.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarnwick::test {

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath)
{
    // These pointers borrow from argv, which outlives the exec. The list is built before the fork,
    // so the child has no memory to allocate.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // A process group of its own keeps terminal signals such as Ctrl-C, meant for the test
        // run, from reaching the child directly.
        setpgid(0, 0);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output
        // inherited from the parent. The parent sees no error from spawn(), just a child that ends
        // with status 127.
        _exit(127);
    }
    return pid;
}

} // namespace

void ChildProcess::start(const std::vector<std::string>& argv, const std::string& logPath)
{
    // Ends and reaps an earlier child first, as its pid is about to be overwritten.
    stop();
    m_pid = spawn(argv, logPath);
    if (m_pid < 0)
        throw std::runtime_error("cannot start " + argv.front());
}

bool ChildProcess::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // WNOHANG gives 0 while the child runs and its pid once it has ended. That call also reaps it,
    // after which the system may reuse the number, so it is forgotten at once.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Polls for up to five seconds after SIGTERM. After SIGKILL the wait can block, since that
    // signal cannot be caught or ignored.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
}

bool waitForPort(uint16_t port, int timeoutMs, ChildProcess* process)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try uses a fresh socket, because one whose connect failed cannot be relied on for
        // another.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        // Gives up early when the process has died; with a null process only the timeout ends the
        // wait.
        if (process && !process->running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

uint16_t freePort()
{
    // Port 0, from the zeroed address, lets the kernel choose, and getsockname tells which it
    // took. Closing the socket releases the port, so another program can claim it before the
    // caller does; startListening() retries for that case.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

namespace {

// Whether process `pid` holds a socket listening on 127.0.0.1:port.
bool listensOn(pid_t pid, uint16_t port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::vector<std::string> inodes;
    // This table covers the whole network namespace, not just `pid`, so a matching row proves
    // nothing until its inode is found among the process's own descriptors.
    std::istringstream table(readFile("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string line;
    std::getline(table, line); // The header.
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string sl, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> sl >> address >> remote >> state >> queues >> timer >> retransmits >> uid
            >> timeout >> inode;
        // State 0A is a listening socket; connections on the same local port have other states.
        if (address == local && state == "0A")
            inodes.push_back("socket:[" + inode + "]");
    }
    if (inodes.empty())
        return false;
    std::error_code ignored;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    // If the folder cannot be opened, as when the process has gone, the iterator starts at its end
    // and the answer is false.
    for (const auto& fd : std::filesystem::directory_iterator(fds, ignored)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ignored);
        if (std::find(inodes.begin(), inodes.end(), target.string()) != inodes.end())
            return true;
    }
    return false;
}

// Whether a socket could be bound to 127.0.0.1:port now.
bool portFree(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

} // namespace

uint16_t startListening(ChildProcess& process,
    const std::function<std::vector<std::string>(uint16_t port)>& argvFor,
    const std::string& logPath, int timeoutMs)
{
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const uint16_t port = freePort();
        process.start(argvFor(port), logPath);
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Nothing tells when a process starts listening: look again every few milliseconds.
        while (process.running() && !listensOn(process.pid(), port)
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Asked again because the loop also ends when the process exits or time runs out.
        if (process.running() && listensOn(process.pid(), port))
            return port;
        // Must be read before stop(), after which running() is false in any case.
        const bool exited = !process.running();
        process.stop();
        // Only a process that exited while its port is still taken gets another attempt.
        if (!exited || portFree(port))
            return 0; // Not for want of its port: trying again would not help.
    }
    return 0;
}

ClosedPort::ClosedPort()
{
    // Bound but not listening: connections are refused, and binding the port elsewhere fails
    // (no SO_REUSEADDR here).
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot hold a closed port");
    // The bind asked for port 0, so the number has to be read back.
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int runProgram(const std::vector<std::string>& argv, const std::string& logPath)
{
    const pid_t pid = spawn(argv, logPath);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, the same as a failed fork; a program that could not be
    // executed gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makeTempDir(const std::string& prefix)
{
    // mkdtemp replaces the X characters in place, so this string becomes the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

void removeTree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string& path)
{
    // Reads to the end without asking for a size, which matters for /proc files, as they report 0.
    // A file that cannot be opened gives an empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content, int mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // Set after the stream has closed, so a read-only mode cannot hinder the writing, and set
    // explicitly because the umask limits the mode at creation.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string findProgram(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // System folders are often absent from an ordinary user's PATH; coming last, they do not
    // override it.
    path += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

bool programsAvailable(const std::vector<std::string>& names, std::string* why)
{
    // Stops at the first missing program, so `why` names just that one and is left untouched on
    // success.
    for (const auto& name : names) {
        if (findProgram(name).empty()) {
            if (why)
                *why = name + " is not installed (run scripts/setup)";
            return false;
        }
    }
    return true;
}

} // namespace tarnwick::test
