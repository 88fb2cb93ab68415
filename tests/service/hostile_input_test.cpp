// What a client may send on purpose against the service: bodies nested deep enough to exhaust a
// stack, bodies whose size no length announces (chunks, compression, none until the end),
// connections that trickle, paths with line breaks. The service answers each with a refusal and
// goes on serving everyone else.
#include "net/json_reader.h"
#include "service_api.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarnwick::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A connection to the service on 127.0.0.1 from a chosen loopback address, spoken to byte by
// byte.
class Wire {
public:
    Wire(int port, const char* source = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0
            && ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Wire() { ::close(m_fd); }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    [[nodiscard]] bool connected() const { return m_connected; }
    bool send(std::string_view data)
    {
        while (m_connected && !data.empty()) {
            const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return m_connected;
    }
    // Sends `head`, then pieces of a body from `next` (empty: the body is complete) while reading
    // what the service answers meanwhile: the answer's status once it has come, 0 when the
    // connection ended without one. `sent` counts the body bytes that went out.
    template <class Next> int sendWhileReading(const std::string& head, Next next, size_t* sent)
    {
        if (!send(head))
            return 0;
        *sent = 0;
        std::string piece = next();
        const auto end = Clock::now() + 60s; // A guard against a test hanging, nothing more.
        while (Clock::now() < end) {
            pollfd p {m_fd, static_cast<short>(POLLIN | (piece.empty() ? 0 : POLLOUT)), 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            if (p.revents & POLLIN)
                return status(10s);
            if (p.revents & POLLOUT) {
                const ssize_t n = ::send(m_fd, piece.data(), piece.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    return status(10s);
                *sent += static_cast<size_t>(n);
                piece.erase(0, static_cast<size_t>(n));
                if (piece.empty())
                    piece = next();
            }
        }
        return 0;
    }
    // The status of the next answer when its head comes within `wait`; 0 when the connection
    // ended or nothing came.
    int status(std::chrono::milliseconds wait)
    {
        std::string head;
        const auto end = Clock::now() + wait;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            pollfd p {m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return 0;
            char c = 0;
            if (::recv(m_fd, &c, 1, 0) != 1)
                return 0;
            head += c;
        }
        return std::stoi(head.substr(9, 3));
    }
    // Whether the service ends the connection within `wait`, whatever it answers first.
    bool endsWithin(std::chrono::milliseconds wait)
    {
        const auto end = Clock::now() + wait;
        char buffer[4096];
        while (Clock::now() < end) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// `levels` arrays, one inside the other.
std::string nested(size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string gzipped(const std::string& plain)
{
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, plain.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The resident memory of a process, in MiB.
int64_t residentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) / 1024;
    return -1;
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override { server().reset(); }
    static ServiceServer& server() { return ServiceServer::shared(); }
    ServiceApi api {server()};
};

} // namespace

TEST(JsonReader, RefusesOnlyWhatNestsTooDeep)
{
    using net::jsonDepthWithin;
    const auto deep
        = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(jsonDepthWithin(deep(64)));
    EXPECT_FALSE(jsonDepthWithin(deep(65)));
    EXPECT_TRUE(jsonDepthWithin(R"({"a":[{"b":[]}],"c":{}})", 4));
    EXPECT_FALSE(jsonDepthWithin(R"({"a":[{"b":[]}]})", 3));
    // Brackets inside strings, escaped quotes among them, are text.
    EXPECT_TRUE(jsonDepthWithin(R"(["[[[[", "\"[[[[", "\\"])", 1));
    EXPECT_FALSE(jsonDepthWithin(R"(["\\", [[]]])", 2));
    EXPECT_TRUE(net::parseJson(deep(64)).is_array());
    EXPECT_TRUE(net::parseJson(deep(65)).is_discarded());
    EXPECT_TRUE(net::parseJson("[1,").is_discarded());
}

// 300 000 levels (600 KB) ended the service with SIGSEGV once a route copied or wrote out the
// parsed body.
TEST_F(HostileInput, DeeplyNestedBodiesAreRefusedAndTheServiceLives)
{
    const std::string token = api.signIn("deep@example.org")["token"];
    const std::string deep = nested(300000);
    // Bodies that pass every check of their route up to where it copies or writes out a member.
    const auto envelope = [&](int epoch) {
        return R"({"epoch":)" + std::to_string(epoch) + R"(,"kdf":{"x":)" + deep
            + R"(},"password_box":{},"recovery_box":{},"recovery_kdf":{},)"
            + R"("auth_verifier":"dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnZ2dnY="})";
    };
    struct Case {
        const char* method;
        const char* path;
        std::string body;
    };
    const std::vector<Case> cases {
        {"PUT", "/v1/vault", envelope(1)},
        {"POST", "/v1/vault/rekey",
            R"({"from_epoch":0,"items":[],"drop":[],"envelope":)" + envelope(1) + "}"},
        {"PUT", "/v1/agents/rules",
            R"([{"kind":"cpu","enabled":true,"threshold":50,"minutes":5,"x":)" + deep + "}]"},
        {"POST", "/v1/items/batch",
            R"({"changes":[{"id":"notes.item.a","kind":"k","base_version":0,"data":"e30=","x":)"
                + deep + "}]}"},
        {"POST", "/v1/auth/login",
            R"({"email":"deep@example.org","code":"1","device":)" + deep + "}"},
    };
    for (const auto& c : cases) {
        httplib::Client client(server().url());
        client.set_read_timeout(30);
        httplib::Headers headers {{"Authorization", "Bearer " + token}};
        const auto answer = std::string(c.method) == "PUT"
            ? client.Put(c.path, headers, c.body, "application/json")
            : client.Post(c.path, headers, c.body, "application/json");
        ASSERT_TRUE(answer) << c.path << ": no answer";
        EXPECT_EQ(answer->status, 400) << c.path;
        EXPECT_NE(answer->body.find("invalid_request"), std::string::npos) << c.path;
    }
    EXPECT_EQ(api.get("/v1/plan", token).status, 200);
}

// Every body is counted as it arrives, after decompression and whatever its framing, and the
// reading stops at 8 MiB: the answer comes while the client is still sending.
TEST_F(HostileInput, BodiesStopAtTheLimitWhateverTheirFraming)
{
    const int64_t before = residentMiB(server().pid());
    constexpr size_t kSent = 256 * 1024 * 1024;
    const std::string piece(64 * 1024, ' ');
    struct Case {
        const char* name;
        std::string head;
        std::function<std::string(size_t)> next; // The next piece after `sent` body bytes.
    };
    const std::string bomb = gzipped(std::string(kSent, ' '));
    const std::vector<Case> cases {
        {"chunked",
            "POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n",
            [&](size_t sent) {
                return sent < kSent ? "10000\r\n" + piece + "\r\n" : std::string();
            }},
        {"gzip",
            "POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Encoding: gzip\r\nContent-Length: "
                + std::to_string(bomb.size()) + "\r\n\r\n",
            [&](size_t sent) { return sent == 0 ? bomb : std::string(); }},
        {"no length",
            "POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Connection: close\r\n\r\n",
            [&](size_t sent) { return sent < kSent ? piece : std::string(); }},
    };
    for (const auto& c : cases) {
        Wire wire(server().port());
        ASSERT_TRUE(wire.connected());
        size_t sent = 0;
        size_t total = 0;
        const int status = wire.sendWhileReading(
            c.head,
            [&] {
                auto next = c.next(total);
                total += next.size();
                return next;
            },
            &sent);
        EXPECT_EQ(status, 413) << c.name;
        if (std::string(c.name) != "gzip") {
            EXPECT_LT(sent, kSent) << c.name;
        }
    }
    // A body read whole would have taken 256 MiB.
    EXPECT_LT(residentMiB(server().pid()) - before, 96);
    EXPECT_EQ(api.get("/v1/plan").status, 401); // Still serving.
}

// A PUT below /v1/files/ that no route takes is answered without its body being read, and so is
// an upload without a login session.
TEST_F(HostileInput, AnUploadNoRouteOrSessionTakesIsNotRead)
{
    for (const char* path : {"/v1/files/a/b", "/v1/files/x"}) {
        Wire wire(server().port());
        ASSERT_TRUE(wire.send(std::string("PUT ") + path
            + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\nsome"));
        EXPECT_EQ(wire.status(3s), std::string(path) == "/v1/files/x" ? 401 : 404) << path;
    }
}

TEST_F(HostileInput, LineBreaksInPathsAreEscapedInTheLog)
{
    // A path a route takes, so that it is logged, holding what would read as a line of its own.
    EXPECT_EQ(api.get("/v1/files/forged%0D%0A127.0.0.1%20GET%20plan%20200").status, 401);
    // The line is written once the answer has gone: read the log until it is there.
    const std::string escaped = "/v1/files/forged\\x0d\\x0a127.0.0.1 GET plan 200 401";
    std::string text;
    for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
        std::ifstream log(server().logFile());
        std::stringstream read;
        read << log.rdbuf();
        text = read.str();
        if (text.find(escaped) != std::string::npos)
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(text.find(escaped), std::string::npos) << text;
    EXPECT_EQ(text.find("\n127.0.0.1 GET plan 200"), std::string::npos);
}

// 40 connections that send a header line now and then: one client address holds at most its
// cap of the request threads, each for at most the request deadline, and others are served.
TEST(HostileConnections, SlowClientsCannotTakeTheRequestThreads)
{
    ServiceServerOptions options;
    options.extraArgs
        = {"--threads", "4", "--connections-per-address", "2", "--request-deadline", "2"};
    ServiceServer service(options);
    std::vector<std::unique_ptr<Wire>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<Wire>(service.port()));
        slow.back()->send("GET /v1/plan HTTP/1.1\r\n");
    }
    std::atomic<bool> trickling = true;
    std::thread trickle([&] {
        while (trickling) {
            for (auto& wire : slow)
                wire->send("X-Slow: 1\r\n");
            std::this_thread::sleep_for(100ms); // The pace of a slow client, not a wait for it.
        }
    });
    struct Stop {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Stop()
        {
            flag = false;
            thread.join();
        }
    } stop {trickling, trickle};

    // Another client is answered while the slow ones trickle.
    for (int round = 0; round < 3; ++round) {
        Wire other(service.port(), "127.0.0.2");
        ASSERT_TRUE(other.connected());
        ASSERT_TRUE(other.send("GET /v1/plan HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(other.status(5s), 401) << round;
    }
    // A connection that keeps trickling is ended once its request's time is up.
    Wire late(service.port(), "127.0.0.3");
    ASSERT_TRUE(late.send("GET /v1/plan HTTP/1.1\r\n"));
    const auto started = Clock::now();
    bool ended = false;
    while (!ended && Clock::now() - started < 15s) {
        late.send("X-Slow: 1\r\n");
        ended = late.endsWithin(100ms);
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(Clock::now() - started, 10s);
}

} // namespace tarnwick::test
