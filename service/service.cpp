#include "service.h"

#include "accounts.h"
#include "agent_release.h"
#include "agent_rules.h"
#include "agents.h"
#include "ai_relay.h"
#include "browser_sign_in.h"
#include "cloud_files.h"
#include "cloud_space.h"
#include "connections.h"
#include "http_json.h"
#include "mail_queue.h"
#include "mail_transport.h"
#include "plans.h"
#include "secrets.h"
#include "service_context.h"
#include "service_log.h"
#include "sync_items.h"
#include "test_routes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <thread>

namespace tarnwick::service {

namespace {

// File uploads stream to disk and are limited by the plan instead.
constexpr size_t kMaxUpload = size_t {1} << 42;

// A 32-byte key kept in the data folder (0600), made at first start.
std::string loadKey(const std::string& path)
{
    std::string key;
    if (std::ifstream in(path, std::ios::binary); in) {
        key.assign(std::istreambuf_iterator<char>(in), {});
        if (key.size() == 32)
            return key;
        throw std::runtime_error(path + " is not a key of 32 bytes");
    }
    key = randomSecret();
    std::string raw;
    base64UrlDecode(key, raw);
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    const bool written = ::write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size())
        && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path);
    return raw;
}

// The agent signing key named on the command line: its owner's alone.
std::string loadSigningKey(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot read the agent signing key " + path);
    if ((info.st_mode & 077) != 0)
        throw std::runtime_error(
            "the agent signing key " + path + " is readable by others; make it 0600");
    return loadKey(path);
}

// Refuses a request whose declared body is over kMaxBody (file uploads are the plan's to
// judge) before the body, which is not read: the connection ends after the answer.
bool refusedTooLarge(const httplib::Request& req, httplib::Response& res)
{
    if (CloudFiles::isUpload(req) || !req.has_header("Content-Length")
        || req.get_header_value<uint64_t>("Content-Length") <= kMaxBody)
        return false;
    closeAfterAnswer();
    answerError(res, ApiError("too_large", "The body is larger than 8 MiB."));
    return true;
}

// A path as the log writes it: control characters (a decoded "%0A" among them) and
// backslashes escaped, so that a client cannot make one request read as several log lines.
std::string loggedPath(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char* const kHex = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// Held while the service runs: one service per data folder. The lock file says which process
// holds it.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir)
    {
        const std::string path = dir + "/service.lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            char holder[32] = {};
            const ssize_t n = ::pread(m_fd, holder, sizeof holder - 1, 0);
            ::close(m_fd);
            if (error != EWOULDBLOCK)
                throw std::runtime_error("cannot lock " + path + ": " + std::strerror(error));
            std::string pid(holder, n > 0 ? static_cast<size_t>(n) : 0);
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                pid.clear();
            throw std::runtime_error("the data folder " + dir
                + " is in use by another tarnwick-service"
                + (pid.empty() ? std::string() : " (process " + pid + ")"));
        }
        const std::string pid = std::to_string(::getpid());
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, pid.data(), pid.size(), 0) < 0)
            logLine("could not note this process in " + path);
    }
    ~FolderLock() { ::close(m_fd); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

// Binds as SO_REUSEADDR allows (again at once after a stop), never beside a listener that
// already holds the address, as SO_REUSEPORT would.
void listenerOptions(int socket)
{
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace

struct Service::Parts {
    // First, so that it is let go last, after the database is closed.
    std::unique_ptr<FolderLock> lock;
    ServiceContext context;
    std::unique_ptr<MailQueue> mail;
    std::unique_ptr<Accounts> accounts;
    std::unique_ptr<Plans> plans;
    std::unique_ptr<CloudSpace> space;
    std::unique_ptr<CloudFiles> files;
    std::unique_ptr<BrowserSignIn> browser;
    std::unique_ptr<AiRelay> ai;
    std::unique_ptr<AgentRules> agentRules;
    std::unique_ptr<Agents> agents;
    AgentRelease release;
    std::string signingSeed;
    // Fires the offline alerts that fall due while nobody asks.
    std::thread sweeper;
    std::mutex sweepMutex;
    std::condition_variable sweepWake;
    bool stopping = false;
    std::unique_ptr<SyncItems> items;
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<int> ports;
};

Service::Service(ServiceOptions options)
    : m_parts(std::make_unique<Parts>())
{
    initSecrets();
    auto& context = m_parts->context;
    context.options = std::move(options);
    const auto& opts = context.options;
    openServiceLog(opts.logFile);

    std::filesystem::create_directories(opts.dataDir);
    ::chmod(opts.dataDir.c_str(), 0700);
    m_parts->lock = std::make_unique<FolderLock>(opts.dataDir);
    context.db = openSqliteDatabase(opts.dataDir + "/service.db");
    context.codeKey = loadKey(opts.dataDir + "/code.key");
    std::string standIn;
    base64UrlDecode(randomSecret(), standIn);
    context.standInKey = standIn;
    context.outbox = std::make_unique<Outbox>(opts.outbox);
    m_parts->mail = std::make_unique<MailQueue>(
        context, makeMailTransport(opts, *context.outbox), loadKey(opts.dataDir + "/mail.key"));
    m_parts->mail->createSchema();
    context.mail = m_parts->mail.get();

    m_parts->accounts = std::make_unique<Accounts>(context);
    m_parts->browser = std::make_unique<BrowserSignIn>(context, *m_parts->accounts);
    m_parts->accounts->createSchema();
    m_parts->plans = std::make_unique<Plans>(context);
    m_parts->plans->createSchema();
    context.plans = m_parts->plans.get();
    m_parts->space = std::make_unique<CloudSpace>(context);
    m_parts->space->createSchema();
    context.space = m_parts->space.get();
    m_parts->browser->createSchema();
    m_parts->agentRules = std::make_unique<AgentRules>(context);
    m_parts->agentRules->createSchema();
    m_parts->agents = std::make_unique<Agents>(context, *m_parts->agentRules);
    m_parts->agents->createSchema();
    m_parts->signingSeed = opts.agentSigningKey.empty()
        ? loadKey(opts.dataDir + "/agent-signing.key")
        : loadSigningKey(opts.agentSigningKey);
    m_parts->files = std::make_unique<CloudFiles>(context, *m_parts->accounts);
    m_parts->files->createSchema();
    m_parts->items = std::make_unique<SyncItems>(context, *m_parts->accounts);
    m_parts->items->createSchema();
    // A station file's content lives as long as its catalogue entry: it goes with the entry's
    // tombstone, and the sweep drops contents no entry names a day after their upload.
    {
        CloudFiles* files = m_parts->files.get();
        SyncItems* items = m_parts->items.get();
        items->setContentGone([files](const std::string& accountId, const std::string& id) {
            files->removeContent(accountId, id);
        });
        files->setReferenced([items](const std::string& accountId, const std::string& id) {
            return items->namesFile(accountId, id);
        });
    }
    m_parts->ai = std::make_unique<AiRelay>(context, *m_parts->accounts);
    m_parts->ai->createSchema();

    // One count of connections per client address for every listener.
    const auto counts = std::make_shared<ConnectionCounts>(ConnectionLimits {
        opts.connectionsPerAddress, std::chrono::milliseconds(opts.requestDeadlineMs)});
    for (size_t i = 0; i < opts.listen.size(); ++i) {
        std::unique_ptr<httplib::Server> server = makeServer(counts, opts.tlsCert, opts.tlsKey);
        if (opts.https()) {
            auto& secure = static_cast<httplib::SSLServer&>(*server);
            if (!secure.is_valid())
                throw std::runtime_error("cannot use the TLS certificate and key");
            SSL_CTX_set_min_proto_version(secure.ssl_context(), TLS1_2_VERSION);
        }
        const int threads = opts.threads;
        // Every connection is served on a thread of this pool while it lasts: sized so long
        // streamed answers leave room for ordinary calls.
        server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // The server-wide limit lets a file upload through; every other body is held to
        // kMaxBody before it is read when its length is declared, and as it is read otherwise
        // (withBody).
        server->set_payload_max_length(kMaxUpload);
        server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            return refusedTooLarge(req, res) ? httplib::Server::HandlerResponse::Handled
                                             : httplib::Server::HandlerResponse::Unhandled;
        });
        // A file upload is refused before its body when it cannot be taken.
        server->set_expect_100_continue_handler(
            [files = m_parts->files.get()](const httplib::Request& req, httplib::Response& res) {
                if (refusedTooLarge(req, res)) {
                    res.set_header("Content-Length", std::to_string(res.body.size()));
                    return res.status;
                }
                return files->beforeBody(req, res);
            });
        // Answers go out in more than one write: without this, a kept-alive connection waits
        // for the client's delayed acknowledgement on every call.
        server->set_tcp_nodelay(true);
        server->set_socket_options(listenerOptions);
        // An idle kept-alive connection holds a pool thread: let it go soon.
        server->set_keep_alive_timeout(5);
        server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            // The path only: never the query, headers or body. A path no route took is the
            // client's text and may hold anything, so it is left out.
            const std::string path = res.status == 404 ? std::string("-") : loggedPath(req.path);
            logLine(
                req.remote_addr + " " + req.method + " " + path + " " + std::to_string(res.status));
        });
        // Statuses the service did not word itself (unknown path, body too large) get the error
        // shape too.
        server->set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty())
                    return httplib::Server::HandlerResponse::Unhandled;
                answerError(res, ApiError(errorCodeOfStatus(res.status)));
                return httplib::Server::HandlerResponse::Handled;
            }));
        server->set_exception_handler(
            [](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
                std::string what = "unknown";
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                logLine("failed: " + req.method + " " + loggedPath(req.path) + ": " + what);
                answerError(res, ApiError("internal_error"));
            });
        installAccountRoutes(*server, *m_parts->accounts);
        m_parts->browser->install(*server);
        m_parts->ai->install(*server);
        installAgentRoutes(
            *server, *m_parts->agents, *m_parts->agentRules, *m_parts->accounts, m_parts->release);
        m_parts->files->install(*server);
        m_parts->items->install(*server);
        if (opts.testMode) {
            installTestRoutes(*server, context, *m_parts->accounts, *m_parts->browser,
                TestAgentParts {*m_parts->agents, m_parts->release}, *m_parts->files, *m_parts->ai);
            m_parts->ai->installTestRoutes(*server);
        }
        // A body for a path no route takes is not read: the connection ends after the answer.
        const auto unknown
            = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
                  closeAfterAnswer();
                  answerError(res, ApiError("not_found"));
              };
        server->Post(".*", unknown);
        server->Put(".*", unknown);
        server->Patch(".*", unknown);
        server->Delete(".*", unknown);
        m_parts->servers.push_back(std::move(server));
    }
}

Service::~Service()
{
    stop();
}

void Service::bind()
{
    auto& context = m_parts->context;
    const auto& opts = context.options;
    for (size_t i = 0; i < opts.listen.size(); ++i) {
        const auto& address = opts.listen[i];
        auto& server = *m_parts->servers[i];
        int port = address.port;
        errno = 0;
        if (port == 0)
            port = server.bind_to_any_port(address.host);
        else if (!server.bind_to_port(address.host, port))
            port = -1;
        if (port <= 0) {
            const int error = errno;
            throw std::runtime_error("cannot listen on " + address.host + ":"
                + std::to_string(address.port)
                + (error == EADDRINUSE ? ": the address is in use (by another service?)"
                        : error != 0   ? std::string(": ") + std::strerror(error)
                                       : std::string()));
        }
        m_parts->ports.push_back(port);
    }
    if (opts.publicUrl.empty()) {
        const auto& first = opts.listen.front();
        const bool six = first.host.find(':') != std::string::npos;
        context.publicUrl = std::string(opts.https() ? "https://" : "http://")
            + (six ? "[" + first.host + "]" : first.host) + ":"
            + std::to_string(m_parts->ports.front());
    } else {
        context.publicUrl = opts.publicUrl;
    }
    if (!opts.portFile.empty()) {
        std::string lines;
        for (const int port : m_parts->ports)
            lines += std::to_string(port) + "\n";
        // Written whole and renamed, so a reader never sees half of it.
        const std::string temporary = opts.portFile + ".new";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << lines;
            if (!out.flush())
                throw std::runtime_error("cannot write the port file");
        }
        if (std::rename(temporary.c_str(), opts.portFile.c_str()) != 0)
            throw std::runtime_error("cannot write the port file");
    }
    m_parts->release.prepare(context.publicUrl, m_parts->signingSeed);
    m_parts->agents->setRelease(&m_parts->release);
    logLine("listening on " + context.publicUrl + (opts.testMode ? " (test mode)" : ""));
}

void Service::run()
{
    m_parts->mail->start();
    m_parts->sweeper = std::thread([parts = m_parts.get()] {
        std::unique_lock lock(parts->sweepMutex);
        while (!parts->stopping) {
            parts->sweepWake.wait_for(lock, std::chrono::seconds(15));
            if (parts->stopping)
                break;
            lock.unlock();
            try {
                parts->agentRules->sweepOffline();
            } catch (const std::exception& e) {
                logLine(std::string("agent sweep failed: ") + e.what());
            }
            lock.lock();
        }
    });
    std::vector<std::thread> threads;
    for (size_t i = 1; i < m_parts->servers.size(); ++i)
        threads.emplace_back([server = m_parts->servers[i].get()] { server->listen_after_bind(); });
    if (!m_parts->servers.empty())
        m_parts->servers.front()->listen_after_bind();
    for (auto& thread : threads)
        thread.join();
}

void Service::stop()
{
    for (auto& server : m_parts->servers)
        server->stop();
    {
        std::lock_guard lock(m_parts->sweepMutex);
        m_parts->stopping = true;
    }
    m_parts->sweepWake.notify_all();
    if (m_parts->sweeper.joinable() && m_parts->sweeper.get_id() != std::this_thread::get_id())
        m_parts->sweeper.join();
    m_parts->mail->stop();
}

std::vector<int> Service::ports() const
{
    return m_parts->ports;
}

std::string Service::publicUrl() const
{
    return m_parts->context.publicUrl;
}

CloudFiles& Service::files()
{
    return *m_parts->files;
}

} // namespace tarnwick::service
