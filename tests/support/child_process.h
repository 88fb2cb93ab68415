// A program started for a test (a server, a proxy) and stopped again; its output goes to a
// log file so a failing test can show it.
#pragma once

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

}  // namespace tarnwick::test
