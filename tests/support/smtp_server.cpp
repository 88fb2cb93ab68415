/*
 * Runs a Python SMTP server as a child process and learns what it saw through files in one private
 * folder. The constructor puts certificates and credentials there before the first start, and the
 * child's port comes back through a port file. events() parses the event file afresh on each call;
 * mails() filters that list, and the waiting methods poll it. The folder outlives stop(), so a
 * later start() finds the same files and asks for the same port.
 */
#include "support/smtp_server.h"

#include "support/test_certificates.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef TARNWICK_SMTP_SCRIPT
#error "TARNWICK_SMTP_SCRIPT names tests/support/smtp_server.py"
#endif

namespace tarnwick::test {

namespace {

constexpr int kStartTimeoutMs = 30000;

// Debian's Python, which has python3-aiosmtpd, whatever other python3 comes first on PATH.
std::string python()
{
    return "/usr/bin/python3";
}

} // namespace

SmtpServer::SmtpServer(SmtpServerOptions options)
    : m_options(options)
{
    m_dir = makeTempDir("tarnwick-smtp");
    const auto certificates = makeTestCertificates("127.0.0.1");
    writeFile(m_dir + "/ca.pem", certificates.caPem, 0644);
    writeFile(m_dir + "/cert.pem", certificates.certPem, 0644);
    writeFile(m_dir + "/key.pem", certificates.keyPem, 0600);
    writeFile(credentialsFile(), "mailer:pa:ss word\n", 0600);
    try {
        start();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the folder has to be removed here.
        removeTree(m_dir);
        throw;
    }
}

SmtpServer::~SmtpServer()
{
    // The child goes first, since it keeps its log and events in the folder removed next.
    m_process.stop();
    removeTree(m_dir);
}

void SmtpServer::start()
{
    // A port file left by an earlier run would end the wait below at once, before the new child
    // has written its own.
    const std::string portFile = m_dir + "/port";
    ::unlink(portFile.c_str());
    // The port is 0 on the first start, which asks for a free one; afterwards it holds the number
    // read back, so a restart keeps it.
    std::vector<std::string> argv {python(), TARNWICK_SMTP_SCRIPT, "--port", std::to_string(m_port),
        "--port-file", portFile, "--out", m_dir + "/events.jsonl"};
    if (m_options.tls || m_options.implicitTls)
        argv.insert(argv.end(), {"--cert", m_dir + "/cert.pem", "--key", m_dir + "/key.pem"});
    if (m_options.implicitTls)
        argv.push_back("--implicit-tls");
    if (m_options.auth)
        argv.insert(argv.end(), {"--credentials", credentialsFile()});
    if (m_options.hang)
        argv.push_back("--hang");
    m_process.start(argv, m_dir + "/server.log");
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    for (;;) {
        const std::string text = readFile(portFile);
        if (!text.empty()) {
            m_port = std::stoi(text);
            return;
        }
        // A child that has already exited ends the wait early instead of using up the 30 seconds.
        if (!m_process.running() || std::chrono::steady_clock::now() > deadline) {
            m_process.stop();
            throw std::runtime_error(
                "the SMTP server did not start:\n" + readFile(m_dir + "/server.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SmtpServer::stop()
{
    m_process.stop();
}

std::vector<nlohmann::json> SmtpServer::events() const
{
    std::vector<nlohmann::json> out;
    std::istringstream in(readFile(m_dir + "/events.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions off, a line the child has only half written parses to a discarded value,
        // not an object; it is skipped now and read whole by a later call.
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object())
            out.push_back(std::move(event));
    }
    return out;
}

std::vector<nlohmann::json> SmtpServer::mails() const
{
    std::vector<nlohmann::json> out;
    for (auto& event : events())
        if (event.value("event", "") == "mail")
            out.push_back(std::move(event));
    return out;
}

bool SmtpServer::waitFor(
    const std::function<bool(const std::vector<nlohmann::json>&)>& done, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The check comes before the deadline test, so even a timeout of 0 looks once.
        if (done(events()))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

nlohmann::json SmtpServer::waitForMail(
    const std::string& to, const std::string& subjectPart, int timeoutMs) const
{
    nlohmann::json found;
    // The result can be ignored: at the deadline `found` is still null, which is the answer.
    waitFor(
        [&](const std::vector<nlohmann::json>& events) {
            for (const auto& event : events) {
                if (event.value("event", "") != "mail")
                    continue;
                const auto& rcpt = event["rcpt_tos"];
                const bool toThem = std::find(rcpt.begin(), rcpt.end(), to) != rcpt.end();
                if (toThem && event.value("subject", "").find(subjectPart) != std::string::npos) {
                    found = event;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::string codeInMail(const nlohmann::json& mail)
{
    // Wants a line of exactly four spaces and six digits, with a line break on both sides:
    // "Code:\n    042917\n" gives "042917", while seven digits give "".
    static const std::regex kCode(R"(\n    (\d{6})\r?\n)");
    std::smatch match;
    const std::string body = mail.is_object() ? mail.value("body", "") : "";
    return std::regex_search(body, match, kCode) ? match[1].str() : std::string();
}

} // namespace tarnwick::test
