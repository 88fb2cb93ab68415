// A real SMTP server on a free loopback port for tests: tests/support/smtp_server.py on Debian's
// python3-aiosmtpd. By default it offers and requires STARTTLS with a certificate for 127.0.0.1
// signed by a CA made for the run, and requires AUTH with a user and password of its own. What
// it sees (connections, mails with their headers and decoded subject and body) is read back as
// JSON events. It can be stopped and started again on the same port.
#pragma once

#include "support/child_process.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::test {

struct SmtpServerOptions {
    bool tls = true; // Offers and requires STARTTLS (or implicit TLS below).
    bool implicitTls = false; // TLS from the first byte (smtps).
    bool auth = true; // Requires AUTH with user() and password().
    bool hang = false; // Accepts connections and never answers.
};

class SmtpServer {
public:
    // Starts it and waits until it listens; throws std::runtime_error with its log otherwise.
    explicit SmtpServer(SmtpServerOptions options = {});
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    void stop();
    // Starts it again on the same port.
    void start();

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string caFile() const { return m_dir + "/ca.pem"; }
    // A 0600 file holding "user:password", for --mail-credentials.
    [[nodiscard]] std::string credentialsFile() const { return m_dir + "/credentials"; }
    [[nodiscard]] std::string dir() const { return m_dir; }

    // Every event so far, oldest first.
    [[nodiscard]] std::vector<nlohmann::json> events() const;
    // The mail received so far ({"event":"mail",…}).
    [[nodiscard]] std::vector<nlohmann::json> mails() const;
    // Waits until `done(events())` holds, at most `timeoutMs`; false at the deadline.
    bool waitFor(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
        int timeoutMs = 60000) const;
    // Waits for a mail to `to` whose subject holds `subjectPart`; null at the deadline.
    nlohmann::json waitForMail(
        const std::string& to, const std::string& subjectPart = {}, int timeoutMs = 60000) const;

private:
    SmtpServerOptions m_options;
    std::string m_dir;
    int m_port = 0;
    ChildProcess m_process;
};

// The six digits that follow the first blank line's indent in a code mail's body, or "".
std::string codeInMail(const nlohmann::json& mail);

} // namespace tarnwick::test
