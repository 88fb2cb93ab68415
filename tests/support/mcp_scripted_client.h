// Drives tests/mcp_client/mcp_call.mjs, the MCP SDK's own client, the way outside AI tools use
// the local MCP service: one run per script, its report read when it ends, its printed lines
// waking the test's event loop.
#pragma once

#include "support/child_process.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

using nlohmann::json;

inline std::string clientScript()
{
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/mcp_client/mcp_call.mjs";
}

inline bool clientInstalled(std::string* why)
{
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    const std::string modules = std::string(source ? source : ".")
        + "/tests/mcp_client/node_modules/@modelcontextprotocol/sdk/package.json";
    if (findProgram("node").empty()) {
        *why = "node is not installed (scripts/setup installs it)";
        return false;
    }
    if (!std::filesystem::exists(modules)) {
        *why = "the MCP test client is not installed (scripts/setup runs npm ci)";
        return false;
    }
    return true;
}

// One run of tests/mcp_client/mcp_call.mjs. Its report is the file it writes as it ends; the
// lines it prints come through a pipe. Both wake the test's event loop.
class ScriptedClient {
public:
    ScriptedClient(const json& script, const std::string& dir)
    {
        static int counter = 0;
        const std::string base = dir + "/client-" + std::to_string(++counter);
        m_out = base + ".out.json";
        writeFile(base + ".json", script.dump());
        const std::vector<std::string> argv
            = {findProgram("node"), clientScript(), base + ".json", m_out};
        // Everything the child needs is made before the fork: between fork and exec it may not
        // allocate, since another thread may have held the allocator's lock at the fork.
        const std::string logPath = base + ".log";
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fds[1], 1);
            dup2(log, 2);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        m_reader = std::thread([this, fd = fds[0]] {
            std::string pending;
            char buffer[256];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                pending.append(buffer, static_cast<size_t>(n));
                for (auto nl = pending.find('\n'); nl != std::string::npos;
                     nl = pending.find('\n')) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_lines.push_back(pending.substr(0, nl));
                    }
                    pending.erase(0, nl + 1);
                    QMetaObject::invokeMethod(
                        qApp, [] {}, Qt::QueuedConnection);
                }
            }
            close(fd);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_done.store(true);
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection);
        });
    }
    ~ScriptedClient()
    {
        if (!m_done.load())
            kill(m_pid, SIGKILL);
        if (m_reader.joinable())
            m_reader.join();
    }
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;

    void signal(int sig) const { kill(m_pid, sig); }
    [[nodiscard]] bool done() const { return m_done.load(); }
    [[nodiscard]] bool printed(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }

    // The client's report once it ended (the test's loop turns meanwhile).
    json result(int ms = 60000)
    {
        if (!spinUntil([this] { return done(); }, ms))
            return json {{"timeout", true}};
        const json out = json::parse(readFile(m_out), nullptr, false);
        return out.is_discarded() ? json {{"unreadable", true}} : out;
    }

private:
    pid_t m_pid = -1;
    std::string m_out;
    std::atomic<bool> m_done {false};
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::thread m_reader;
};

} // namespace tarnwick::test
