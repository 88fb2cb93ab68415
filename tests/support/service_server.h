// The reference service tarnwick-service for tests: started on a free 127.0.0.1 port (port 0,
// told back through its port file) with a private data folder, mail outbox and log, over HTTP
// or HTTPS (a CA and a 127.0.0.1 certificate made for it), and stopped in the destructor.
// Start one per test binary (shared()) and reset() it between tests.
#pragma once

#include "support/child_process.h"

#include <string>
#include <vector>

namespace tarnwick::test {

struct ServiceServerOptions {
    bool https = false;
    bool testMode
        = true; // --test-mode: the test routes, the settable clock, the stand-in provider.
    // Further flags, e.g. the AI relay's --ai-upstream and --ai-models (not with shared()).
    std::vector<std::string> extraArgs {};
    // A data folder of the caller's, kept when the service stops (a service started again on
    // it finds what it left); empty: a private one.
    std::string dataDir {};
};

class ServiceServer {
public:
    // Starts the service and waits for its port file; throws std::runtime_error with the
    // service's log when it does not come up.
    explicit ServiceServer(ServiceServerOptions options = {});
    ~ServiceServer();
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // One service per test binary and per kind (http or https, test mode or not), started at
    // first use and stopped when the binary exits.
    static ServiceServer& shared(ServiceServerOptions options = {});

    [[nodiscard]] std::string url() const; // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    [[nodiscard]] std::string caFile() const; // PEM of the test CA when https, else "".
    [[nodiscard]] std::string logFile() const; // The service's log.
    [[nodiscard]] std::string dataDir() const;
    [[nodiscard]] std::string outboxFile() const; // The mail outbox (JSON lines).
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] pid_t pid() const { return m_process.pid(); }
    [[nodiscard]] const ServiceServerOptions& options() const { return m_options; }

    // Test-mode helpers over the test routes (they throw std::runtime_error when the route
    // fails). The newest code mailed to `email` for `purpose` ("login", "deleteAccount",
    // "resetVault"), or "" when none was.
    std::string lastCode(const std::string& email, const std::string& purpose = "login");
    // Any test route: its answer body; throws unless the status is `expected`.
    std::string testRoute(const std::string& path, const std::string& body, int expected = 204)
    {
        return call("POST", path, body, expected);
    }
    // Moves the service's clock forward.
    void advanceClock(int seconds);
    // No accounts, mail or limits; the real clock again.
    void reset();

private:
    // A test route's answer body; throws unless its status is `expected`.
    std::string call(
        const std::string& method, const std::string& path, const std::string& body, int expected);

    ServiceServerOptions m_options;
    std::string m_dir;
    int m_port = 0;
    int m_lifeline = -1; // The writing end of the service's --stop-when-closed pipe.
    ChildProcess m_process;
};

} // namespace tarnwick::test
