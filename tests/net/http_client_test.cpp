// The outbound client against real servers on loopback: cpp-httplib over HTTP, and the proxies
// of tests/support (microsocks for SOCKS5 with a password, tinyproxy for HTTP CONNECT).
#include "net/http_client.h"

#include "app/core_language.h"
#include "net/loopback_http_server.h"
#include "support/child_process.h"
#include "support/proxy_servers.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <list>
#include <mutex>

using namespace std::chrono_literals;
using tarnwick::core::CoreLanguage;
using tarnwick::core::net::CancelFlag;
using tarnwick::core::net::HttpRequest;
using tarnwick::core::net::HttpResponse;
using tarnwick::core::net::NetError;
using tarnwick::core::net::Proxy;
using tarnwick::test::LoopbackHttpServer;

namespace {

// Opened by the test, waited for by a server handler (never longer than a minute, so a failing
// test ends). A handler may still be waking from its wait when the test body ends, so gates are
// the fixture's (`HttpClient::gate`) and outlive the server's threads.
class Gate {
public:
    // The gate stays open, so it does not matter whether the handler waits before or after this,
    // and opening it twice does no harm.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // True once the gate is open, false if the minute ran out. The predicate covers a gate opened
    // before the wait and wake-ups without a reason.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Gives the kind of the error a request fails with. If it succeeds, the test is marked as failed
// and `protocol` is returned only to have a value; no test here expects that kind.
NetError::Kind failureKind(const HttpRequest& request, const CancelFlag* cancel = nullptr)
{
    try {
        (void)tarnwick::core::net::send(request, cancel);
    } catch (const NetError& error) {
        return error.kind;
    }
    ADD_FAILURE() << "no NetError for " << request.url;
    return NetError::Kind::protocol;
}

class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tarnwick::core::net::initialise(); }
    // Set before each test, because messages are compared word for word and one test switches to
    // Chinese without switching back.
    void SetUp() override { CoreLanguage::setEnglish(true); }
    // Every gate opens, then the server stops and joins its threads; only then do the gates go.
    ~HttpClient() override
    {
        // Without this, stop() could wait up to a minute for a handler still held at a gate.
        for (Gate& g : m_gates)
            g.open();
        m_server.stop();
    }

    // A gate for a handler to wait on, alive until the server's threads have ended.
    Gate& gate() { return m_gates.emplace_back(); }

    // Echoes what it received: method, path, the request's headers as "name: value" lines, body.
    void addEcho()
    {
        // The first blank line in the answer separates the echoed headers from the echoed body,
        // and the tests split the text there.
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            std::string text = req.method + " " + req.path + "\n";
            for (const auto& [name, value] : req.headers)
                text += name + ": " + value + "\n";
            text += "\n" + req.body;
            // Sent in mixed case to check that the client lower-cases the names it receives and
            // looks them up in any case.
            res.set_header("X-Mixed-Case", "Yes");
            res.set_content(text, "text/plain");
        };
        auto& s = m_server.server();
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Patch("/echo", echo);
        s.Delete("/echo", echo);
    }

    // A list, not a vector, because gate() hands out references that must stay valid when more
    // gates are added.
    std::list<Gate> m_gates; // Declared before the server, so they outlive its threads.
    LoopbackHttpServer m_server;
};

} // namespace

TEST_F(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer)
{
    addEcho();
    m_server.start();
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        HttpRequest request;
        request.method = method;
        request.url = m_server.url("/echo");
        request.headers = {{"Content-Type", "application/json"}, {"X-Custom", "one two"}};
        if (std::string_view(method) != "GET")
            request.body = R"({"email":"a@example.com"})";
        const HttpResponse response = tarnwick::core::net::send(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("x-mixed-case"), "Yes");
        EXPECT_EQ(response.header("X-MIXED-CASE"), "Yes");
        EXPECT_EQ(response.header("absent"), "");
        // Checks the stored names themselves, since header() finds a name in either case and would
        // not show how it is kept.
        bool lowerCased = true;
        for (const auto& [name, value] : response.headers)
            lowerCased = lowerCased
                && std::none_of(name.begin(), name.end(), [](char c) { return std::isupper(c); });
        EXPECT_TRUE(lowerCased);
        // rfind() with position 0 matches only at the start, so this means "begins with".
        EXPECT_EQ(response.body.rfind(std::string(method) + " /echo\n", 0), 0u) << response.body;
        // Unlike names in the answer, the request's header names must reach the server in the case
        // they were given.
        EXPECT_NE(response.body.find("X-Custom: one two\n"), std::string::npos);
        EXPECT_NE(response.body.find("Content-Type: application/json\n"), std::string::npos);
        if (std::string_view(method) != "GET") {
            // The blank line in front shows that the body arrived as the body and begins exactly
            // where it should.
            EXPECT_NE(response.body.find("\n\n{\"email\":\"a@example.com\"}"), std::string::npos);
        }
    }
}

TEST_F(HttpClient, ALargeBodyGoesAtOnceWithNoTypeOrExpectationAdded)
{
    addEcho();
    m_server.start();
    HttpRequest request;
    request.method = "POST";
    request.url = m_server.url("/echo");
    // Big enough that libcurl would by default announce a POST with "Expect: 100-continue" and
    // wait for the server's go-ahead. It would also label the body as form data by default.
    request.body = std::string(3 * 1024 * 1024, 'x');
    const HttpResponse response = tarnwick::core::net::send(request);
    EXPECT_EQ(response.status, 200);
    const std::string head = response.body.substr(0, response.body.find("\n\n"));
    EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type:"), std::string::npos) << head;
    // The echoed head, two newlines and all 3145728 bytes: nothing of the body was lost or added.
    EXPECT_EQ(response.body.size(), head.size() + 2 + request.body.size());
}

TEST_F(HttpClient, ARedirectIsReturnedNotFollowed)
{
    // Atomic because the handler runs on a server thread while the test reads the count.
    std::atomic<int> followed {0};
    // Status 307 keeps the method and body, so following it would send the POST a second time. The
    // client must leave that choice to its caller.
    m_server.server().Post("/from",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", 307); });
    m_server.server().Post("/to", [&](const httplib::Request&, httplib::Response& res) {
        ++followed;
        res.set_content("followed", "text/plain");
    });
    m_server.start();
    HttpRequest request;
    request.method = "POST";
    request.url = m_server.url("/from");
    request.headers = {{"Authorization", "Bearer secret"}};
    const HttpResponse response = tarnwick::core::net::send(request);
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(response.header("location"), "/to");
    EXPECT_EQ(followed.load(), 0);
}

TEST_F(HttpClient, RefusesWhatIsNotAnHttpAddressOrCannotBeSentAsGiven)
{
    // Counts requests that get through to the server. Several cases below use its real port, so
    // one sent by mistake could show up here.
    std::atomic<int> reached {0};
    m_server.server().Get("/", [&](const httplib::Request&, httplib::Response&) { ++reached; });
    m_server.start();
    const std::string port = std::to_string(m_server.port());
    // Other schemes, an address with no scheme, an empty one, one without a host, and a valid
    // address with a line break and a header behind it. All must fail as a bad address, before any
    // connection is tried.
    for (const std::string& url : std::vector<std::string> {"ftp://127.0.0.1:" + port + "/",
             "file:///etc/passwd", "gopher://127.0.0.1:" + port + "/", "127.0.0.1:" + port, "",
             "http://", "http://127.0.0.1:" + port + "/\r\nX-Injected: 1"}) {
        SCOPED_TRACE(url);
        HttpRequest request;
        request.url = url;
        EXPECT_EQ(failureKind(request), NetError::Kind::address);
    }
    // A header or method that would change the request's shape is not sent.
    HttpRequest injected;
    injected.url = m_server.url("/");
    // Sent as it is, the line break would end this header and start a second one, Authorization.
    injected.headers = {{"X-Note", "a\r\nAuthorization: Bearer stolen"}};
    EXPECT_EQ(failureKind(injected), NetError::Kind::address);
    // The same trick in the name: the server would read a header X-Note with the value "b: c".
    injected.headers = {{"X-Note: b", "c"}};
    EXPECT_EQ(failureKind(injected), NetError::Kind::address);
    HttpRequest method;
    method.url = m_server.url("/");
    // Holds a whole request of its own, so the server would see two requests where one was meant.
    method.method = "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET";
    EXPECT_EQ(failureKind(method), NetError::Kind::address);
    // A proxy host is a host: nothing in it may turn into a user, a path or another address.
    for (const std::string host : {"127.0.0.1@example.com", "127.0.0.1/x", "a b", ""}) {
        SCOPED_TRACE(host);
        HttpRequest proxied;
        proxied.url = m_server.url("/");
        proxied.proxy = Proxy {Proxy::Kind::http, host, m_server.port(), {}, {}};
        EXPECT_EQ(failureKind(proxied), NetError::Kind::address);
    }
    EXPECT_EQ(reached.load(), 0);
}

TEST_F(HttpClient, ARefusedConnectionSaysWhereItWasGoing)
{
    tarnwick::test::ClosedPort closed;
    HttpRequest request;
    // The path and the query carry text that must not turn up in the message; only the host may.
    request.url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/v1/auth/code?x=secret";
    try {
        (void)tarnwick::core::net::send(request);
        FAIL() << "connected to a closed port";
    } catch (const NetError& error) {
        EXPECT_EQ(error.kind, NetError::Kind::connect);
        const std::string message = error.what();
        // Said as a user reads it; libcurl's own words are kept for the log only.
        EXPECT_EQ(message, "Could not connect to 127.0.0.1");
        EXPECT_NE(error.detail.find("127.0.0.1"), std::string::npos) << error.detail;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("/v1/auth"), std::string::npos) << message;
    }
    // The language is read when the error is made, so the same request now fails with the Chinese
    // wording.
    CoreLanguage::setEnglish(false);
    try {
        (void)tarnwick::core::net::send(request);
    } catch (const NetError& error) {
        EXPECT_EQ(std::string(error.what()), "无法连接 127.0.0.1");
    }
}

TEST_F(HttpClient, ProxiesFromTheEnvironmentAreNotUsed)
{
    addEcho();
    m_server.start();
    // Nothing answers on this port, so a request that went to the proxy would fail. A status of
    // 200 therefore proves that the client connected directly.
    tarnwick::test::ClosedPort closed;
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed.port());
    // libcurl reads these variables by itself unless told not to. The destructor removes them even
    // if send() throws, so they cannot reach later tests.
    struct Environment {
        explicit Environment(const std::string& proxy)
        {
            ::setenv("http_proxy", proxy.c_str(), 1);
            ::setenv("ALL_PROXY", proxy.c_str(), 1);
        }
        ~Environment()
        {
            ::unsetenv("http_proxy");
            ::unsetenv("ALL_PROXY");
        }
    } environment(dead);
    HttpRequest request;
    request.url = m_server.url("/echo");
    const auto status = tarnwick::core::net::send(request).status;
    EXPECT_EQ(status, 200);
}

TEST_F(HttpClient, ASilentServerTimesOutAfterTheIdleTime)
{
    // The handler holds back its whole answer at this gate, so the client is connected but
    // receives nothing.
    Gate& release = gate();
    m_server.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        release.wait();
        res.set_content("late", "text/plain");
    });
    m_server.start();
    HttpRequest request;
    request.url = m_server.url("/silent");
    request.idleTimeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureKind(request), NetError::Kind::timeout);
    // Rules out an early failure that merely looks like a timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    // Lets the handler finish now; the fixture's destructor would otherwise do it.
    release.open();
}

// A port on 127.0.0.1 where the kernel takes connections but nothing ever reads or answers.
class MuteListener {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname() reports which.
    // The socket listens but accept() is not called: the kernel completes connections up to the
    // backlog by itself, and the client sees an open connection with a silent peer.
    MuteListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("could not listen on loopback");
        m_port = ntohs(address.sin_port);
    }
    ~MuteListener() { ::close(m_fd); }
    [[nodiscard]] int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// TCP connects at once in both cases, so what hangs is the TLS handshake or the SOCKS5 greeting.
// The connect time must cover these as well, not only the TCP part.
TEST_F(HttpClient, AHandshakeThatNeverEndsTimesOutAfterTheConnectTime)
{
    MuteListener mute;
    HttpRequest tls;
    tls.url = "https://127.0.0.1:" + std::to_string(mute.port()) + "/";
    tls.connectTimeout = 300ms;
    HttpRequest viaProxy;
    // This target is not contacted, because the proxy in front of it does not get past the
    // greeting.
    viaProxy.url = "http://127.0.0.1:9/";
    viaProxy.connectTimeout = 300ms;
    viaProxy.proxy = Proxy {Proxy::Kind::socks5, "127.0.0.1", mute.port(), "u", "p"};
    for (const HttpRequest& request : {tls, viaProxy}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(failureKind(request), NetError::Kind::timeout);
        // libcurl keeps its timers in whole milliseconds and may give up a fraction of one early.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 299ms);
    }
}

TEST_F(HttpClient, StreamsTheBodyAsItArrivesAndStopsOnCancel)
{
    Gate& more = gate();
    m_server.server().Get("/events", [&](const httplib::Request&, httplib::Response& res) {
        // The library calls the provider again and again until done() or false. `step` belongs to
        // one answer and starts at 0 for each request, so the first call sends a part and the
        // second waits at the gate.
        res.set_chunked_content_provider(
            "text/event-stream", [&, step = 0](size_t, httplib::DataSink& sink) mutable {
                if (step++ == 0) {
                    sink.os << "data: first\n\n";
                    sink.os.flush();
                    return true;
                }
                // Ends the answer as broken if the gate stays shut for a minute.
                if (!more.wait())
                    return false;
                sink.os << "data: rest\n\n";
                sink.done();
                return true;
            });
    });
    m_server.server().Get("/refused", [](const httplib::Request&, httplib::Response& res) {
        res.status = 429;
        res.set_content(R"({"error":{"code":"rate_limited"}})", "application/json");
    });
    m_server.start();
    HttpRequest request;
    request.url = m_server.url("/events");

    // All of it, in order, while the server takes its time between the parts.
    {
        std::string seen;
        const auto onData = [&](std::string_view data) {
            seen += data;
            // The second part is sent only after the first has reached the reader. A client that
            // gathered the whole body before passing it on would leave the server waiting, and the
            // test would fail. The whole text so far is compared because one part may arrive in
            // pieces.
            if (seen == "data: first\n\n")
                more.open();
            return true;
        };
        const HttpResponse response = tarnwick::core::net::stream(request, onData);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("content-type"), "text/event-stream");
        // A streamed body goes to the reader only and is not kept in the response as well.
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(seen, "data: first\n\ndata: rest\n\n");
    }

    // Cancelled from another thread while the server is silent: the call ends at once.
    {
        // The fixture owns this gate, so it outlives this block even if the handler is still
        // waking up when the block ends.
        Gate& never = gate();
        m_server.server().Get("/quiet", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/event-stream", [&, step = 0](size_t, httplib::DataSink& sink) mutable {
                    if (step++ == 0) {
                        sink.os << "data: first\n\n";
                        sink.os.flush();
                        return true;
                    }
                    never.wait();
                    return false;
                });
        });
        CancelFlag cancel;
        std::promise<void> firstSeen;
        // Runs on its own thread because stream() blocks until it ends. The future is declared
        // after `cancel` and `firstSeen`, so if an assertion leaves early, its destructor waits
        // for the thread while both still exist.
        auto call = std::async(std::launch::async, [&] {
            HttpRequest quiet = request;
            quiet.url = m_server.url("/quiet");
            bool told = false;
            try {
                (void)tarnwick::core::net::stream(
                    quiet,
                    [&](std::string_view) {
                        // A promise can be set only once and a second set_value() throws, while
                        // the reader may be called several times.
                        if (!told)
                            firstSeen.set_value();
                        told = true;
                        return true;
                    },
                    &cancel);
            } catch (const NetError& error) {
                return error.kind;
            }
            return NetError::Kind::protocol;
        });
        // Waits until data has arrived, so the cancel hits a transfer that is running, not one
        // about to start.
        ASSERT_EQ(firstSeen.get_future().wait_for(60s), std::future_status::ready);
        cancel.cancel();
        // Far shorter than the minute the handler can wait, so the call cannot pass by simply
        // lasting until the server gives up.
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(call.get(), NetError::Kind::cancelled);
        never.open();
    }

    // Stopped by the reader: a normal return.
    {
        // The first part makes the count 1, and 1 < 1 is false, so the reader stops there. Unlike
        // a cancel this is no error, and the status is still returned. The gate of "/events" is
        // already open from the first block.
        int parts = 0;
        const HttpResponse response
            = tarnwick::core::net::stream(request, [&](std::string_view) { return ++parts < 1; });
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(parts, 1);
    }

    // An error answer is not streamed; its body comes back for the message.
    {
        HttpRequest refused;
        refused.url = m_server.url("/refused");
        // Stays false: the reader is for a successful body only, so it does not have to tell
        // events from an error text.
        bool called = false;
        const HttpResponse response = tarnwick::core::net::stream(refused, [&](std::string_view) {
            called = true;
            return true;
        });
        EXPECT_EQ(response.status, 429);
        EXPECT_FALSE(called);
        EXPECT_EQ(response.body, R"({"error":{"code":"rate_limited"}})");
    }

    // Cancelled before it starts.
    CancelFlag already;
    // A flag set beforehand must stop the call too, here with send() and not stream().
    already.cancel();
    EXPECT_EQ(failureKind(request, &already), NetError::Kind::cancelled);
}

TEST_F(HttpClient, GoesThroughASocks5ProxyWithAPassword)
{
    std::string why;
    if (!tarnwick::test::SocksProxy::passwordProxyAvailable(&why))
        GTEST_SKIP() << why;
    addEcho();
    m_server.start();
    tarnwick::test::SocksProxy proxy;
    // The password holds ':', '@' and '/', which separate parts of an address. It works only if it
    // is passed on as a password and not pasted unescaped into a proxy address.
    proxy.start("tw-user", "pass:w@rd/1");
    HttpRequest request;
    request.url = m_server.url("/echo");
    request.proxy
        = Proxy {Proxy::Kind::socks5, "127.0.0.1", proxy.port(), "tw-user", "pass:w@rd/1"};
    EXPECT_EQ(tarnwick::core::net::send(request).status, 200);

    // A refused login counts as a failure to connect, because the target server was not reached.
    // The message must not repeat the password.
    request.proxy->password = "wrong";
    try {
        (void)tarnwick::core::net::send(request);
        ADD_FAILURE() << "the proxy took a wrong password";
    } catch (const NetError& error) {
        EXPECT_EQ(error.kind, NetError::Kind::connect);
        EXPECT_EQ(std::string(error.what()).find("wrong"), std::string::npos) << error.what();
    }
}

TEST_F(HttpClient, GoesThroughAnHttpConnectProxyWithAPassword)
{
    std::string why;
    if (!tarnwick::test::HttpProxy::available(&why))
        GTEST_SKIP() << why;
    addEcho();
    m_server.start();
    tarnwick::test::HttpProxy proxy;
    proxy.start("tw-user", "secret-pw");
    HttpRequest request;
    request.url = m_server.url("/echo");
    // The target is plain HTTP, which a client would normally hand to such a proxy as an ordinary
    // request. Here it must ask for a tunnel with CONNECT all the same.
    request.proxy = Proxy {Proxy::Kind::http, "127.0.0.1", proxy.port(), "tw-user", "secret-pw"};
    const HttpResponse response = tarnwick::core::net::send(request);
    EXPECT_EQ(response.status, 200);
    // Tunnelled: the server sees the request itself, with no proxy credentials in it.
    EXPECT_EQ(response.body.rfind("GET /echo\n", 0), 0u) << response.body;
    // Without a tunnel, the request would pass through the proxy's hands, which could add a Via
    // header and might let the credentials through to the server.
    EXPECT_EQ(response.body.find("Proxy-Authorization"), std::string::npos) << response.body;
    EXPECT_EQ(response.body.find("Via:"), std::string::npos) << response.body;

    request.proxy->password = "wrong";
    // The proxy refuses the tunnel, so this is a connect failure and not an HTTP answer handed
    // back to the caller.
    EXPECT_EQ(failureKind(request), NetError::Kind::connect);
}

namespace {

// HTTPS servers on 127.0.0.1 with certificates a test CA signed; that CA's PEM, and another
// CA's, in files.
class HttpsClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tarnwick::core::net::initialise(); }
    // The client takes its CA as a file path from an environment variable, so both CAs are written
    // to files. No test starts with the variable pointing at them; each sets it as needed.
    void SetUp() override
    {
        CoreLanguage::setEnglish(true);
        m_dir = tarnwick::test::makeTempDir("tarnwick-net-tls");
        tarnwick::test::writeFile(m_dir + "/ca.pem", m_certificates.caPem);
        tarnwick::test::writeFile(m_dir + "/other-ca.pem", m_other.caPem);
    }
    // The variable belongs to the whole process and would otherwise name a deleted file in later
    // tests.
    void TearDown() override
    {
        ::unsetenv("TARNWICK_SERVICE_CA_FILE");
        tarnwick::test::removeTree(m_dir);
    }

    // Serves "/hello" with the certificate and key given.
    static std::unique_ptr<LoopbackHttpServer> serve(
        const tarnwick::test::TestCertificates& certificates)
    {
        // This function frees the certificate and the key itself, once the server has been
        // constructed from them.
        X509* certificate = tarnwick::test::readCertificate(certificates.certPem);
        EVP_PKEY* key = tarnwick::test::readPrivateKey(certificates.keyPem);
        auto server = std::make_unique<LoopbackHttpServer>(certificate, key);
        X509_free(certificate);
        EVP_PKEY_free(key);
        // Registered before start(), so the first request finds the route.
        server->server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        server->start();
        return server;
    }

    // Made anew for each test. The two sets come from separate CAs, so a server using one is not
    // trusted by a client given the other.
    tarnwick::test::TestCertificates m_certificates = tarnwick::test::makeTestCertificates();
    tarnwick::test::TestCertificates m_other = tarnwick::test::makeTestCertificates();
    std::string m_dir;
};

// Returns the whole error, so that a test can check the message as well as the kind. As in
// failureKind(), an unexpected success fails the test and gives a value no test here expects.
NetError tlsFailure(const std::string& url)
{
    HttpRequest request;
    request.url = url;
    try {
        (void)tarnwick::core::net::send(request);
    } catch (const NetError& error) {
        return error;
    }
    ADD_FAILURE() << "no NetError for " << url;
    return NetError(NetError::Kind::protocol, "none");
}

} // namespace

TEST_F(HttpsClient, TrustsTheConfiguredCaInsteadOfTheSystemStore)
{
    const auto server = serve(m_certificates);
    const std::string url = server->url("/hello");

    // The system store does not know the test CA.
    ::unsetenv("TARNWICK_SERVICE_CA_FILE");
    EXPECT_EQ(tlsFailure(url).kind, NetError::Kind::tls);

    ::setenv("TARNWICK_SERVICE_CA_FILE", (m_dir + "/ca.pem").c_str(), 1);
    // The variable changes several times in one process and each request must follow it, so the
    // client cannot keep the trust settings of an earlier call.
    HttpRequest request;
    request.url = url;
    const HttpResponse response = tarnwick::core::net::send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");

    // Another CA in its place: refused, and the message says what failed.
    ::setenv("TARNWICK_SERVICE_CA_FILE", (m_dir + "/other-ca.pem").c_str(), 1);
    // A successful connection to this very server has just been made; it must not be reused to get
    // round the new CA.
    const NetError refused = tlsFailure(url);
    EXPECT_EQ(refused.kind, NetError::Kind::tls);
    // Only the beginning is fixed; further text may follow it.
    EXPECT_EQ(std::string(refused.what())
                  .rfind("Could not make or verify the secure connection to "
                         "127.0.0.1",
                      0),
        0u)
        << refused.what();

    // A file that is not there trusts nothing (rather than falling back to the system store).
    ::setenv("TARNWICK_SERVICE_CA_FILE", (m_dir + "/absent.pem").c_str(), 1);
    EXPECT_EQ(tlsFailure(url).kind, NetError::Kind::tls);
}

TEST_F(HttpsClient, RefusesACertificateForAnotherHostOrFromAnotherCa)
{
    {
        // Signed by the trusted CA, but for another address.
        const auto forOther = tarnwick::test::makeTestCertificates("127.0.0.2");
        tarnwick::test::writeFile(m_dir + "/ca-127.0.0.2.pem", forOther.caPem);
        ::setenv("TARNWICK_SERVICE_CA_FILE", (m_dir + "/ca-127.0.0.2.pem").c_str(), 1);
        const auto server = serve(forOther);
        EXPECT_EQ(tlsFailure(server->url("/hello")).kind, NetError::Kind::tls);
    }
    ::setenv("TARNWICK_SERVICE_CA_FILE", (m_dir + "/ca.pem").c_str(), 1);
    {
        // For the right address, signed by a CA the client was not given.
        const auto server = serve(m_other);
        // The opposite case: the address is right, but the signer is not the CA in the file. Each
        // half breaks one condition, so neither check can hide the absence of the other.
        EXPECT_EQ(tlsFailure(server->url("/hello")).kind, NetError::Kind::tls);
    }
}

TEST_F(HttpsClient, ProxiesCarryTheVerifiedConnection)
{
    std::string why;
    // Both proxies are needed, and the first one found missing gives the reason for skipping.
    if (!tarnwick::test::SocksProxy::passwordProxyAvailable(&why)
        || !tarnwick::test::HttpProxy::available(&why))
        GTEST_SKIP() << why;
    ::setenv("TARNWICK_SERVICE_CA_FILE", (m_dir + "/ca.pem").c_str(), 1);
    const auto server = serve(m_certificates);
    tarnwick::test::SocksProxy socks;
    socks.start("u", "p");
    tarnwick::test::HttpProxy http;
    http.start("u", "p");
    // The loop runs the same request through each kind of proxy. TLS runs end to end inside the
    // tunnel, so the certificate checked is the server's and the proxy sees only encrypted data.
    for (const Proxy& proxy : {Proxy {Proxy::Kind::socks5, "127.0.0.1", socks.port(), "u", "p"},
             Proxy {Proxy::Kind::http, "127.0.0.1", http.port(), "u", "p"}}) {
        HttpRequest request;
        request.url = server->url("/hello");
        request.proxy = proxy;
        EXPECT_EQ(tarnwick::core::net::send(request).body, "hello");
    }
    // Through a proxy, the certificate is still checked.
    ::setenv("TARNWICK_SERVICE_CA_FILE", (m_dir + "/other-ca.pem").c_str(), 1);
    HttpRequest request;
    request.url = server->url("/hello");
    request.proxy = Proxy {Proxy::Kind::http, "127.0.0.1", http.port(), "u", "p"};
    // The kind must be `tls` and not `connect`: the proxy accepted the login and opened the
    // tunnel, and it was the certificate that failed.
    EXPECT_EQ(failureKind(request), NetError::Kind::tls);
}
