/*
 * Runs the tarnwick-service program as a child process in a temporary folder and drives it over
 * HTTP or HTTPS. The constructor returns once the port file has been read, so the other methods
 * can count on m_port. lastCode(), advanceClock() and reset() send requests to the service's
 * /test/ paths through call(), which throws on any status but the expected one. shared() keeps
 * servers for reuse across tests, while a server made directly ends with its owner.
 */
#include "support/service_server.h"

#include "support/test_certificates.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef TARNWICK_SERVICE_PROGRAM
#error "TARNWICK_SERVICE_PROGRAM names the tarnwick-service program"
#endif

namespace tarnwick::test {

namespace {

constexpr int kStartTimeoutMs = 30000;

// Percent-encodes all but the unreserved URL characters, byte by byte: "a+b@c" becomes
// "a%2Bb%40c". The unsigned type matters, since a negative char would be a wrong index into `hex`
// and invalid for isalnum().
std::string urlEncode(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

ServiceServer::ServiceServer(ServiceServerOptions options)
    : m_options(options)
{
    m_dir = makeTempDir("tarnwick-service");
    std::vector<std::string> argv {TARNWICK_SERVICE_PROGRAM, "--listen", "127.0.0.1:0",
        "--port-file", m_dir + "/port", "--data", dataDir(), "--mail", "outbox:" + outboxFile(),
        "--log", logFile()};
    if (m_options.https) {
        const auto certificates = makeTestCertificates("127.0.0.1");
        writeFile(m_dir + "/ca.pem", certificates.caPem, 0644);
        writeFile(m_dir + "/cert.pem", certificates.certPem, 0644);
        writeFile(m_dir + "/key.pem", certificates.keyPem, 0600);
        argv.insert(
            argv.end(), {"--tls-cert", m_dir + "/cert.pem", "--tls-key", m_dir + "/key.pem"});
    }
    if (m_options.testMode)
        argv.push_back("--test-mode");
    argv.insert(argv.end(), m_options.extraArgs.begin(), m_options.extraArgs.end());
    // A lifeline: the service inherits the reading end and stops when it closes, that is when
    // this process is gone, even killed or crashed. The writing end stays here only.
    int lifeline[2];
    // Close-on-exec keeps the writing end out of every program this process starts; a copy held
    // there would keep the pipe open after this process is gone.
    if (pipe2(lifeline, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    // The flag is cleared on the reading end alone, so it survives into the service under the
    // number passed to it.
    fcntl(lifeline[0], F_SETFD, 0);
    argv.insert(argv.end(), {"--stop-when-closed", std::to_string(lifeline[0])});
    // The destructor does not run when the constructor throws, so the pipe ends are closed by hand
    // here.
    try {
        m_process.start(argv, m_dir + "/output.log");
    } catch (...) {
        ::close(lifeline[0]);
        ::close(lifeline[1]);
        throw;
    }
    ::close(lifeline[0]);
    m_lifeline = lifeline[1];

    // The port file appears, whole, once every address is bound.
    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (m_port == 0) {
        // Empty text means the service is not ready yet.
        const std::string text = readFile(m_dir + "/port");
        if (!text.empty()) {
            m_port = std::stoi(text);
            break;
        }
        if (!m_process.running() || std::chrono::steady_clock::now() > deadline) {
            // The order matters: the process stops first so its logs are complete, and they are
            // read before their folder is removed.
            m_process.stop();
            ::close(m_lifeline);
            const std::string why = readFile(m_dir + "/output.log") + readFile(logFile());
            removeTree(m_dir);
            throw std::runtime_error("tarnwick-service did not start:\n" + why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ServiceServer::~ServiceServer()
{
    // The service is stopped before the folder it writes to is removed.
    m_process.stop();
    if (m_lifeline >= 0)
        ::close(m_lifeline);
    removeTree(m_dir);
}

ServiceServer& ServiceServer::shared(ServiceServerOptions options)
{
    static std::mutex mutex;
    static std::map<std::pair<bool, bool>, std::unique_ptr<ServiceServer>> servers;
    std::lock_guard lock(mutex);
    // Only https and testMode make up the key: the first caller for a pair also settles dataDir
    // and extraArgs for later ones. The lock is held during start-up, so two threads cannot start
    // the same server twice. If the constructor throws, the entry stays null and the next call
    // tries again.
    auto& server = servers[{options.https, options.testMode}];
    if (!server)
        server = std::make_unique<ServiceServer>(options);
    return *server;
}

std::string ServiceServer::url() const
{
    return std::string(m_options.https ? "https" : "http")
        + "://127.0.0.1:" + std::to_string(m_port);
}

std::string ServiceServer::caFile() const
{
    return m_options.https ? m_dir + "/ca.pem" : "";
}
std::string ServiceServer::logFile() const
{
    return m_dir + "/service.log";
}
std::string ServiceServer::dataDir() const
{
    // A folder given in the options and lying outside m_dir outlives this object, so a later
    // server can open the same data.
    return m_options.dataDir.empty() ? m_dir + "/data" : m_options.dataDir;
}
std::string ServiceServer::outboxFile() const
{
    return m_dir + "/outbox.jsonl";
}

// Any method other than "GET" is sent as a POST, and `body` is used only then. No answer at all
// throws as well, with the transport error in the message.
std::string ServiceServer::call(
    const std::string& method, const std::string& path, const std::string& body, int expected)
{
    httplib::Client client(url());
    // The certificate comes from the test's own authority, which the client would otherwise
    // reject.
    if (m_options.https)
        client.set_ca_cert_path(caFile().c_str());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    httplib::Result result
        = method == "GET" ? client.Get(path) : client.Post(path, body, "application/json");
    if (!result)
        throw std::runtime_error(method + " " + path + ": " + httplib::to_string(result.error()));
    if (result->status != expected)
        throw std::runtime_error(method + " " + path + " answered " + std::to_string(result->status)
            + ": " + result->body);
    return result->body;
}

std::string ServiceServer::lastCode(const std::string& email, const std::string& purpose)
{
    const auto mail
        = nlohmann::json::parse(call("GET", "/test/outbox?to=" + urlEncode(email), {}, 200));
    // The loop runs to the end, so the last matching entry in the outbox wins; with no match the
    // result is empty.
    std::string code;
    for (const auto& entry : mail)
        if (entry.value("purpose", "") == purpose)
            code = entry.value("code", "");
    return code;
}

void ServiceServer::advanceClock(int seconds)
{
    // The double braces make an object: 60 seconds are sent as {"advance":60}.
    call("POST", "/test/clock", nlohmann::json {{"advance", seconds}}.dump(), 200);
}

void ServiceServer::reset()
{
    call("POST", "/test/reset", "{}", 204);
}

} // namespace tarnwick::test
