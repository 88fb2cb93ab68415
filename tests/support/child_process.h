// A program started for a test (a server, a proxy) and stopped again; its output goes to a
// log file so a failing test can show it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path or a name found on PATH) with stdout and stderr to logPath.
    // Throws std::runtime_error when it cannot be started.
    void start(const std::vector<std::string>& argv, const std::string& logPath);
    // Ends it (SIGTERM, then SIGKILL after a grace period) and reaps it.
    void stop();
    [[nodiscard]] bool running();
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Waits until something accepts TCP connections on 127.0.0.1:port; false at the deadline.
bool waitForPort(uint16_t port, int timeoutMs, ChildProcess* process = nullptr);
// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freePort();
// Starts a server that must be told its port before it listens: argvFor(port) with a port that
// was free a moment ago, until the process itself listens on 127.0.0.1:port (another program
// answering there does not count). When another program took the port meanwhile, the server
// fails to listen and is started again on another one. Returns the port, or 0 when the server
// exited or did not listen within timeoutMs (it is stopped then).
uint16_t startListening(ChildProcess& process,
    const std::function<std::vector<std::string>(uint16_t port)>& argvFor,
    const std::string& logPath, int timeoutMs);

// A port on 127.0.0.1 that nothing listens on, held so that no other program can take it while
// this lives: connecting to it is refused.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};
// Runs a program to completion; returns its exit status (-1 when it could not run).
int runProgram(const std::vector<std::string>& argv, const std::string& logPath = "/dev/null");
// A new private folder under the temporary folder, and its removal.
std::string makeTempDir(const std::string& prefix);
void removeTree(const std::string& path);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, int mode = 0600);
// Finds a program on PATH or in the usual sbin folders; empty when absent.
std::string findProgram(const std::string& name);
// Whether the programs are installed; otherwise `why` says which is missing.
bool programsAvailable(const std::vector<std::string>& names, std::string* why);

} // namespace tarnwick::test
