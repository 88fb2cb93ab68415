// The local MCP service through the bridge, as the app drives it, against the MCP SDK's own
// client (tests/mcp_client) and, for requests the SDK never sends, a plain HTTP client: tokens
// and refusals, approvals and their withdrawal, commands and transfers on a real sshd, the
// local-network listener on 127.0.0.2, the limits, and what the database keeps.
#include "activity/activity_texts.h"
#include "backend/core_backend.h"
#include "command_end.h"
#include "l10n/localization.h"
#include "store/store_fixture.h"
#include "support/child_process.h"
#include "support/fake_model.h"
#include "support/mcp_scripted_client.h"
#include "support/server_processes.h"
#include "support/sshd_server.h"

#include <QCoreApplication>
#include <QObject>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

namespace {

using nlohmann::json;

QCoro::Task<std::optional<std::vector<std::string>>> noAnswers(AuthChallenge)
{
    co_return std::nullopt;
}

std::string resultText(const json& result)
{
    if (result.contains("error"))
        return "error: " + result["error"].get<std::string>();
    std::string out;
    for (const auto& c : result.value("content", json::array()))
        out += c.value("text", "");
    return out;
}

// `start` followed by `fill` spaces, gzip-compressed without ever holding them whole.
std::string gzipped(const std::string& start, size_t fill)
{
    z_stream z {};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string spaces(1 << 16, ' ');
    std::string out;
    char buffer[1 << 16];
    const auto feed = [&](const std::string& piece, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(start, Z_NO_FLUSH);
    for (size_t left = fill; left > 0;) {
        const size_t take = std::min(left, spaces.size());
        left -= take;
        feed(take == spaces.size() ? spaces : spaces.substr(0, take), Z_NO_FLUSH);
    }
    feed({}, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// The process's peak resident size (VmHWM) in MiB.
long peakRssMib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Starts counting the peak resident size again from what is resident now.
bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

struct RawOutcome {
    std::string answer; // What came back, up to the end of its headers.
    size_t sent = 0; // Bytes of the body the service took.
};

// Over a fresh connection to 127.0.0.1:`port`: sends `head`, then `piece` again and again (at
// most `total` bytes) while the service takes them and has not answered, then `tail` if it was
// all sent. Stops at the end of the answer's headers or of the connection.
RawOutcome sendRaw(int port, const std::string& head, const std::string& piece, size_t total,
    const std::string& tail = {})
{
    RawOutcome out;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "no connection to port " << port;
        return out;
    }
    std::string pending = head;
    size_t offset = 0;
    bool tailQueued = false;
    for (;;) {
        if (pending.size() == offset && out.sent < total) {
            pending = piece.substr(0, std::min(piece.size(), total - out.sent));
            offset = 0;
        } else if (pending.size() == offset && !tailQueued && !tail.empty()) {
            pending = tail;
            offset = 0;
            tailQueued = true;
        }
        const bool sending = pending.size() > offset;
        pollfd p {fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 60000) <= 0)
            break;
        if (p.revents & POLLIN) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            out.answer.append(buffer, static_cast<size_t>(n));
            if (out.answer.find("\r\n\r\n") != std::string::npos)
                break;
            continue;
        }
        if (!(p.revents & POLLOUT))
            break;
        const ssize_t n = ::send(
            fd, pending.data() + offset, pending.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        if (n > 0) {
            if (pending.data() != head.data() && !tailQueued)
                out.sent += static_cast<size_t>(n);
            offset += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return out;
}

McpTokenInput tokenInput(const std::string& name, AiExecMode mode, bool lan = false)
{
    McpTokenInput in;
    in.name = name;
    in.allServers = true;
    in.mode = mode;
    in.lan = lan;
    return in;
}

class McpServiceTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        api::app::setCoreLanguage(true);
        if (!clientInstalled(&m_skip))
            return;
        if (!SshdServer::available(&m_skip))
            return;
        m_skip.clear();
        m_sshd.start();
        Server s = newServer("tools", "127.0.0.1", AuthMethod::key);
        s.port = m_sshd.port();
        s.username = SshdServer::currentUser();
        s.group = "lab";
        Credentials c;
        c.privateKey = m_sshd.userKey().privateKey;
        m_server = save(s, c);
        run(api::ssh::trustHostKey("127.0.0.1", m_sshd.port(),
            HostKeyInfo {m_sshd.hostKeyAlgorithm(), m_sshd.hostKeyText(), {}}));
        m_work = makeTempDir("mcp-test");
        qputenv("TARNWICK_TEST_MCP_APPROVAL_MS", "60000");
    }

    void TearDown() override
    {
        if (m_started && !m_ended) {
            api::mcp::mcpStop();
            spinUntil([this] { return m_ended; }, 20000);
        }
        m_subscription.cancel();
        m_connections.clear();
        qunsetenv("TARNWICK_TEST_MCP_APPROVAL_MS");
        qunsetenv("TARNWICK_TEST_MCP_HOLD_UPLOAD");
        api::app::setCoreLanguage(false);
        if (!m_work.empty())
            removeTree(m_work);
    }

    // The app's side of a connect request, as the MCP controller answers it: connect, hand the
    // connection over, answer "".
    static QCoro::Task<std::string> connectHandler(
        McpServiceTest* self, int64_t serverId, bool trustNewHosts)
    {
        self->m_connectRequests.push_back({serverId, trustNewHosts});
        if (self->m_connectFailure)
            throw std::runtime_error(*self->m_connectFailure);
        auto connection = co_await CoreBackend::instance().connect(serverId, &noAnswers);
        self->m_connections.push_back(connection);
        CoreBackend::instance().mcpAttach(serverId, connection);
        co_return std::string();
    }

    // Starts the service on a free port; returns its URL.
    std::string start()
    {
        auto stream = CoreBackend::instance().mcpStart(
            [this](int64_t id, bool trust) { return connectHandler(this, id, trust); }, 0);
        m_subscription = std::move(stream).listen(
            qApp, [this](McpEvent e) { m_events.push_back(std::move(e)); },
            [this](std::exception_ptr) { m_ended = true; }, [this] { m_ended = true; });
        m_started = true;
        EXPECT_TRUE(spinUntil([this] { return !of(McpEventKind::started).empty(); }));
        const auto started = of(McpEventKind::started);
        return started.empty() ? std::string() : started.front().detail;
    }

    [[nodiscard]] std::vector<McpEvent> of(McpEventKind kind) const
    {
        std::vector<McpEvent> out;
        for (const auto& e : m_events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    McpEvent waitFor(McpEventKind kind, size_t count = 1, int ms = 30000)
    {
        EXPECT_TRUE(spinUntil([&] { return of(kind).size() >= count; }, ms))
            << "waiting for event " << static_cast<int>(kind);
        const auto all = of(kind);
        return all.size() >= count ? all[count - 1] : McpEvent {};
    }

    McpTokenCreated newToken(const McpTokenInput& in) { return run(api::mcp::mcpCreateToken(in)); }

    std::unique_ptr<ScriptedClient> client(const std::string& url, std::vector<std::string> tokens,
        json steps, json later = json::array())
    {
        return std::make_unique<ScriptedClient>(
            json {{"url", url}, {"tokens", tokens}, {"steps", steps}, {"later", later}}, m_work);
    }

    json call(const std::string& name, json arguments)
    {
        return {{"op", "call"}, {"name", name}, {"arguments", std::move(arguments)}};
    }

    std::vector<ActivityItem> activity()
    {
        return run(api::activity::listActivity(std::nullopt, std::nullopt, std::nullopt, 50));
    }

    std::string m_skip;
    SshdServer m_sshd;
    Server m_server;
    std::string m_work;
    bindings::StreamSubscription m_subscription;
    std::vector<McpEvent> m_events;
    bool m_started = false;
    bool m_ended = false;
    std::vector<std::pair<int64_t, bool>> m_connectRequests;
    std::optional<std::string> m_connectFailure;
    std::vector<std::shared_ptr<RemoteConnection>> m_connections;
};

#define REQUIRE_TOOLS()                                                                            \
    if (!m_skip.empty()) {                                                                         \
        GTEST_SKIP() << m_skip;                                                                    \
    }

} // namespace

TEST_F(McpServiceTest, RefusedTokensGet401AndOneEventEachAValidTokenListsTheTools)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    const auto valid = newToken(tokenInput("valid", AiExecMode::ask));
    const auto paused = newToken(tokenInput("paused", AiExecMode::ask));
    run(api::mcp::mcpSetTokenEnabled(paused.info.id, false));
    auto expiredInput = tokenInput("expired", AiExecMode::ask);
    expiredInput.expiresAt = 1000;
    const auto expired = newToken(expiredInput);
    const std::string unknown = "twm_" + std::string(43, 'A');

    // The SDK's own client: the refused ones cannot connect, the valid one lists the tools.
    auto c = client(url, {"", unknown, paused.secret, expired.secret, valid.secret},
        json::array({{{"op", "list"}, {"client", 4}}}));
    const json out = c->result();
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(out["connected"][i].dump().find("401"), std::string::npos) << out.dump();
    EXPECT_EQ(out["connected"][4], true);
    std::vector<std::string> names;
    for (const auto& t : out["results"][0]["tools"])
        names.push_back(t["name"]);
    EXPECT_EQ(names,
        (std::vector<std::string> {"list_servers", "run_command", "upload_file", "download_file",
            "desktop_screenshot", "desktop_input"}));

    struct Case {
        McpRefusalKind kind;
        int64_t tokenId;
    };
    for (const Case& k : {Case {McpRefusalKind::missing, 0}, Case {McpRefusalKind::unknown, 0},
             Case {McpRefusalKind::paused, paused.info.id},
             Case {McpRefusalKind::expired, expired.info.id}}) {
        int seen = 0;
        for (const auto& e : of(McpEventKind::refused))
            if (e.refusalKind == k.kind) {
                ++seen;
                EXPECT_EQ(e.tokenId, k.tokenId);
                EXPECT_NE(e.client.find("127.0.0.1"), std::string::npos);
            }
        EXPECT_EQ(seen, 1) << "refusal kind " << static_cast<int>(k.kind);
    }
    const auto active = of(McpEventKind::activity);
    ASSERT_FALSE(active.empty());
    EXPECT_EQ(active.front().tokenId, valid.info.id);
    EXPECT_EQ(active.front().client, "tarnwick-test-client");
    // At most one activity event per 10 s and token, however many requests it made.
    EXPECT_EQ(active.size(), 1u);

    // The refusal carries the challenge header.
    httplib::Client http("127.0.0.1", std::stoi(url.substr(17)));
    const auto r = http.Post("/mcp", {{"Authorization", "Bearer " + paused.secret}},
        R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Bearer", 0), 0u);
}

TEST_F(McpServiceTest, AnEditedCommandRunsAsEditedAndIsLoggedEdited)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    const auto token = newToken(tokenInput("editor", AiExecMode::ask));
    auto c = client(url, {token.secret},
        json::array({call("run_command",
            {{"server", m_server.name}, {"command", "echo proposed"}, {"reason", "to see"}})}));

    const McpEvent approval = waitFor(McpEventKind::approval);
    EXPECT_EQ(approval.approvalKind, McpApprovalKind::command);
    EXPECT_EQ(approval.command, "echo proposed");
    EXPECT_EQ(approval.reason, "to see");
    EXPECT_EQ(approval.serverLabel, "tools");
    EXPECT_EQ(approval.tokenName, "editor");
    EXPECT_EQ(approval.client, "tarnwick-test-client");
    EXPECT_TRUE(approval.clientAddress.empty());
    EXPECT_FALSE(approval.risky);
    EXPECT_GT(approval.deadline, 0);
    // The waiting call holds nothing a synchronous call needs: these all answer at once.
    EXPECT_EQ(api::mcp::mcpDefaultPort(), 47821);
    api::mcp::mcpHostTrusted(m_server.id, "SHA256:none");
    EXPECT_EQ(run(api::mcp::mcpTokens()).size(), 1u);
    api::mcp::mcpDecide("no-such-request", true, "echo other");

    api::mcp::mcpDecide(approval.id, true, "echo edited");
    const json out = c->result();
    const json result = out["results"][0];
    ASSERT_TRUE(result.contains("structuredContent")) << out.dump();
    EXPECT_EQ(result["structuredContent"]["stdout"], "edited\n");
    EXPECT_EQ(result["structuredContent"]["exit_code"], 0);
    EXPECT_EQ(m_connectRequests.size(), 1u);

    const auto log = activity();
    const auto entry = std::find_if(log.begin(), log.end(),
        [](const ActivityItem& a) { return a.type == ActivityType::command; });
    ASSERT_NE(entry, log.end());
    EXPECT_EQ(entry->text, "echo edited");
    EXPECT_EQ(entry->decision, AiAuditDecision::edited);
    EXPECT_EQ(entry->source, "editor");
    EXPECT_EQ(entry->tokenId, token.info.id);
    EXPECT_EQ(entry->status, ActivityStatus::done);
}

TEST_F(McpServiceTest, ApprovalsAreWithdrawnByTheDeadlineTheClientsCancelItsEndAndStop)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    const auto token = newToken(tokenInput("asker", AiExecMode::ask));
    const json command = call("run_command", {{"server", m_server.id}, {"command", "rm -rf /"}});

    // The deadline, short here.
    qputenv("TARNWICK_TEST_MCP_APPROVAL_MS", "300");
    {
        auto c = client(url, {token.secret}, json::array({command}));
        const McpEvent approval = waitFor(McpEventKind::approval, 1);
        EXPECT_TRUE(approval.risky);
        EXPECT_EQ(waitFor(McpEventKind::withdrawn, 1).id, approval.id);
        const json out = c->result();
        EXPECT_EQ(resultText(out["results"][0]), "The user did not approve this.");
        EXPECT_EQ(out["results"][0]["isError"], true);
    }
    qputenv("TARNWICK_TEST_MCP_APPROVAL_MS", "60000");

    // The client's cancel (the SDK's notifications/cancelled).
    {
        auto c = client(url, {token.secret}, json::array({command}));
        const McpEvent approval = waitFor(McpEventKind::approval, 2);
        c->signal(SIGUSR2);
        EXPECT_EQ(waitFor(McpEventKind::withdrawn, 2).id, approval.id);
        c->result();
    }

    // A client that is gone (killed, so it says nothing): its connection's end withdraws the
    // approval, long before the next keep-alive (15 s) would find the socket closed.
    {
        auto c = client(url, {token.secret}, json::array({command}));
        const McpEvent approval = waitFor(McpEventKind::approval, 3);
        c->signal(SIGKILL);
        EXPECT_EQ(waitFor(McpEventKind::withdrawn, 3, 10000).id, approval.id);
    }

    // Stopping the service.
    {
        auto c = client(url, {token.secret}, json::array({command}));
        const McpEvent approval = waitFor(McpEventKind::approval, 4);
        api::mcp::mcpStop();
        EXPECT_EQ(waitFor(McpEventKind::withdrawn, 4).id, approval.id);
        const json out = c->result();
        EXPECT_EQ(resultText(out["results"][0]), "The user did not approve this.");
        EXPECT_TRUE(spinUntil([this] { return m_ended; }, 20000));
    }
    // Nothing was run, and each refusal is in the log.
    int rejected = 0;
    for (const auto& a : activity())
        if (a.type == ActivityType::command) {
            EXPECT_EQ(a.decision, AiAuditDecision::rejected);
            ++rejected;
        }
    EXPECT_EQ(rejected, 4);
}

// A command whose call ends before the command does (the client's cancel, the client gone, the
// service stopped) is ended on the server, with what it started, and logged as cancelled.
TEST_F(McpServiceTest, ACancelledCommandEndsOnTheServer)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    // Approved by the user, so the call streams its answer, as calls that may ask do; a call
    // that runs without asking is answered as one JSON body, and its client's going away must
    // be seen while it runs all the same.
    const auto asking = newToken(tokenInput("runner", AiExecMode::ask));
    const auto trusting = newToken(tokenInput("everything", AiExecMode::all));
    struct Case {
        const char* how;
        bool asks;
    };
    const Case cases[] = {
        {"cancel", true}, {"client gone", true}, {"client gone", false},
        {"service stopped", true}, // Last: the service ends.
    };
    size_t approvals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.asks ? ", streamed" : ", one plain answer"));
        const std::string how = c.how;
        const LingeringCommand lingering = lingeringCommand(m_sshd.dir());
        auto client = this->client(url, {c.asks ? asking.secret : trusting.secret},
            json::array(
                {call("run_command", {{"server", m_server.id}, {"command", lingering.command}})}));
        if (c.asks)
            api::mcp::mcpDecide(waitFor(McpEventKind::approval, ++approvals).id, true, "");
        ASSERT_TRUE(spinUntil([&] { return !processesWith(lingering.token).empty(); }, 30000));
        if (how == "cancel")
            client->signal(SIGUSR2);
        else if (how == "client gone")
            client->signal(SIGKILL);
        else
            api::mcp::mcpStop();
        EXPECT_TRUE(spinUntil([&] { return processesWith(lingering.token).empty(); }, 20000))
            << processesWith(lingering.token).size();
        EXPECT_FALSE(lingering.markerExists());
        std::optional<ActivityItem> entry;
        EXPECT_TRUE(spinUntil(
            [&] {
                for (const auto& a : activity())
                    if (a.type == ActivityType::command && a.text == lingering.command)
                        entry = a;
                return entry && entry->status != ActivityStatus::running;
            },
            20000));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, ActivityStatus::cancelled);
        EXPECT_EQ(entry->error, keptCommandEnd(CommandEnd::cancelled));
    }
    EXPECT_TRUE(spinUntil([this] { return m_ended; }, 20000));
}

// A command that reaches its time limit, or is cancelled, and whose end the server confirms or
// does not: what its activity entry keeps, how the log words it in either language, and what the
// tool is told. A command that started a process of its own session outlives the signals to its
// group and keeps its channel open: its end cannot be confirmed.
TEST_F(McpServiceTest, TimeOutsAndUnconfirmedEndsAreKeptAsKindsAndToldAsTheyAre)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    struct Case {
        const char* what;
        bool ownSession; // The command's sleep runs in a session of its own.
        bool deleteToken; // Cancelled by deleting its token, else it reaches a 5 s limit.
        ActivityStatus status;
        CommandEnd end;
        const char* english; // The entry's tag and its detail, if any.
        const char* chinese;
        const char* told; // What the tool hears beside the output, if anything.
    };
    const Case cases[] = {
        {"timed out, ended on the server", false, false, ActivityStatus::failed,
            CommandEnd::timedOut, "Timed out", "超时",
            "The command reached its time limit of 5 s and was stopped."},
        {"timed out, end not confirmed", true, false, ActivityStatus::failed,
            CommandEnd::timedOutUnconfirmed,
            "Timed out · No longer waited for. It may still be running on the server.",
            "超时 · 已停止等待。它可能仍在服务器上继续执行。",
            "The command reached its time limit of 5 s and could not be stopped; it may still be "
            "running on the server."},
        {"cancelled, end not confirmed", true, true, ActivityStatus::cancelled,
            CommandEnd::cancelledUnconfirmed,
            "Cancelled · No longer waited for. It may still be running on the server.",
            "已取消 · 已停止等待。它可能仍在服务器上继续执行。",
            "The call was cancelled because its token was deleted. The command could not be "
            "stopped and may still be running on the server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LingeringCommand lingering = lingeringCommand(m_sshd.dir());
        const std::string command = c.ownSession
            ? "echo started; setsid " + lingering.token + "; touch '" + lingering.marker + "'"
            : lingering.command;
        const auto token = newToken(tokenInput(c.what, AiExecMode::all));
        auto client = this->client(url, {token.secret},
            json::array({call("run_command",
                {{"server", m_server.id}, {"command", command},
                    {"timeout_seconds", c.deleteToken ? 600 : 5}})}));
        if (c.deleteToken) {
            ASSERT_TRUE(spinUntil([&] { return !processesWith(lingering.token).empty(); }, 30000));
            run(api::mcp::mcpDeleteToken(token.info.id));
        }
        const json out = client->result();
        ASSERT_TRUE(out.contains("results")) << out.dump();
        const json& result = out["results"][0];
        std::optional<ActivityItem> entry;
        for (const auto& a : activity())
            if (a.type == ActivityType::command && a.text == command)
                entry = a;
        ASSERT_TRUE(entry);

        // What is true is said: a process of a command whose end was not confirmed may run on.
        const bool unconfirmed = mayStillRun(c.end);
        EXPECT_EQ(!processesWith(lingering.token).empty(), unconfirmed);
        for (const int pid : processesWith(lingering.token))
            ::kill(pid, SIGKILL);
        EXPECT_TRUE(noProcessLeftWith(lingering.token));
        EXPECT_FALSE(lingering.markerExists());

        EXPECT_EQ(entry->status, c.status);
        EXPECT_EQ(entry->error, keptCommandEnd(c.end));
        if (c.deleteToken) {
            EXPECT_EQ(result["isError"], true);
            EXPECT_EQ(resultText(result), c.told);
        } else {
            // Its output so far is kept and told, beside the time-out.
            EXPECT_EQ(entry->output, std::optional<std::string>("started\n"));
            EXPECT_NE(result.value("isError", false), true);
            const json& structured = result["structuredContent"];
            EXPECT_EQ(structured["stdout"], "started\n");
            EXPECT_EQ(structured["timed_out"], true);
            EXPECT_EQ(structured.value("may_still_be_running", json()), unconfirmed);
            const json& content = result["content"];
            EXPECT_EQ(content.size(), 2u) << result.dump();
            EXPECT_EQ(json::parse(content[0]["text"].get<std::string>()), structured);
            if (content.size() == 2) {
                EXPECT_EQ(content[1]["text"], c.told);
            }
        }

        // The log's mark and words, in the language in force when shown.
        const bool timeOut = !c.deleteToken;
        EXPECT_EQ(activityIcon(*entry),
            (ActivityIcon {false, AppIcon {timeOut ? 0xE249u : 0xE193u}, AppTone::warning}));
        for (const bool chinese : {false, true}) {
            SCOPED_TRACE(chinese ? "Chinese" : "English");
            if (chinese)
                useLocalizations(AppLocalizationsZh());
            else
                useLocalizations(AppLocalizationsEn());
            const auto tag = activityStatusTag(*entry);
            EXPECT_TRUE(tag);
            if (!tag)
                continue;
            EXPECT_EQ(tag->tone, AppTone::warning);
            const auto detail = activityErrorText(*entry);
            const QString words
                = tag->label + (detail ? QStringLiteral(" · ") + *detail : QString());
            EXPECT_EQ(words.toStdString(), chinese ? c.chinese : c.english);
        }
        useLocalizations(AppLocalizationsEn());
    }
}

TEST_F(McpServiceTest, StopReturnsAtOnceWhileTheAppStillOwesAConnectAnswer)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    const auto token = newToken(tokenInput("all", AiExecMode::all));
    // The app's connect handler fails: the client hears its message, never a stack trace.
    m_connectFailure = "the user did not trust its host key.";
    {
        auto c = client(url, {token.secret},
            json::array({call("run_command", {{"server", m_server.id}, {"command", "true"}})}));
        const json out = c->result();
        EXPECT_EQ(resultText(out["results"][0]),
            "Could not connect to tools: the user did not trust its host key.");
    }
    m_connectFailure.reset();
    {
        auto c = client(url, {token.secret},
            json::array({call("run_command", {{"server", m_server.id}, {"command", "true"}})}));
        // The GUI thread stops the service while the backend waits on its connect answer, which
        // this thread gives: a stop that waited for the calls to end would never return.
        ASSERT_TRUE(spinUntil([this] { return m_connectRequests.size() >= 2; }));
        // The handler only continues once this thread's loop turns again.
        api::mcp::mcpStop();
        EXPECT_TRUE(spinUntil([this] { return m_ended; }, 30000));
        c->result();
    }
}

TEST_F(McpServiceTest, AnUploadCancelledHalfWayLeavesNoFileAndDownloadsStopAt32MiB)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    const auto token = newToken(tokenInput("mover", AiExecMode::all));
    const std::string folder = m_work + "/remote";
    std::filesystem::create_directory(folder);

    // Held after its first piece until cancelled.
    qputenv("TARNWICK_TEST_MCP_HOLD_UPLOAD", "1");
    {
        auto c = client(url, {token.secret},
            json::array({call("upload_file",
                {{"server", m_server.id}, {"path", folder + "/big.txt"},
                    {"content_text", std::string(8 << 20, 'x')}})}));
        ASSERT_TRUE(spinUntil(
            [this] {
                for (const auto& e : of(McpEventKind::transfer))
                    if (e.transferred > 0)
                        return true;
                return false;
            },
            30000));
        const McpEvent running = of(McpEventKind::transfer).back();
        EXPECT_EQ(running.approvalKind, McpApprovalKind::upload);
        EXPECT_EQ(running.size, std::optional<uint64_t>(8 << 20));
        api::mcp::mcpCancelTransfer(running.id);
        const json out = c->result();
        ASSERT_TRUE(out.contains("results")) << out.dump();
        EXPECT_EQ(resultText(out["results"][0]), "The upload was cancelled.");
        EXPECT_EQ(of(McpEventKind::transfer).back().transferState, McpTransferState::cancelled);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    qunsetenv("TARNWICK_TEST_MCP_HOLD_UPLOAD");

    // A whole upload lands under its name; 32 MiB come down, one byte more does not.
    {
        std::string big(32 << 20, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>('a' + i % 26);
        writeFile(folder + "/exact.txt", big, 0644);
        writeFile(folder + "/over.txt", big + "z", 0644);
        auto c = client(url, {token.secret},
            json::array({call("upload_file",
                             {{"server", m_server.id}, {"path", folder + "/small.txt"},
                                 {"content_base64", "aGVsbG8="}}),
                call("download_file", {{"server", m_server.id}, {"path", folder + "/exact.txt"}}),
                call("download_file", {{"server", m_server.id}, {"path", folder + "/over.txt"}})}));
        const json out = c->result(120000);
        ASSERT_TRUE(out.contains("results")) << out.dump().substr(0, 500);
        EXPECT_EQ(readFile(folder + "/small.txt"), "hello");
        const std::string exact = resultText(out["results"][1]);
        EXPECT_EQ(exact.size(), big.size());
        EXPECT_TRUE(exact == big);
        EXPECT_EQ(out["results"][2]["isError"], true);
        EXPECT_NE(resultText(out["results"][2]).find("larger than 32 MiB"), std::string::npos)
            << resultText(out["results"][2]).substr(0, 300);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                      std::filesystem::directory_iterator {}),
            3);
    }
}

TEST_F(McpServiceTest, RequestsTheSdkNeverSendsAreRefusedBeforeAnyTokenCheck)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    const int port = std::stoi(url.substr(17));
    const auto token = newToken(tokenInput("plain", AiExecMode::ask));
    const std::string auth = "Bearer " + token.secret;
    httplib::Client http("127.0.0.1", port);
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                             R"("protocolVersion":"2025-06-18","capabilities":{},)"
                             R"("clientInfo":{"name":"raw","version":"1"}}})";

    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const Case cases[] = {
        {"a foreign Host, no token", {{"Host", "attacker.example"}}, 403},
        {"a foreign Host, a valid token",
            {{"Host", "attacker.example:" + std::to_string(port)}, {"Authorization", auth}}, 403},
        {"a foreign Origin", {{"Origin", "http://attacker.example"}, {"Authorization", auth}}, 403},
        {"our Origin on another port", {{"Origin", "http://127.0.0.1:1"}, {"Authorization", auth}},
            403},
        {"a cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}, {"Authorization", auth}}, 403},
        {"localhost as Host, no token", {{"Host", "localhost:" + std::to_string(port)}}, 401},
        {"our own Origin, no session", {{"Origin", "http://" + host}, {"Authorization", auth}},
            400},
    };
    for (const auto& k : cases) {
        const auto r = http.Post("/mcp", k.headers, ping, "application/json");
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what;
        for (const auto& [name, value] : r->headers)
            EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << k.what;
    }
    // Refused before the token was looked at: no refused event for the 403s, one for the
    // localhost case's missing token.
    EXPECT_TRUE(spinUntil([this] { return !of(McpEventKind::refused).empty(); }));
    EXPECT_EQ(of(McpEventKind::refused).size(), 1u);
    EXPECT_EQ(of(McpEventKind::refused)[0].refusalKind, McpRefusalKind::missing);

    const httplib::Headers headers = {{"Authorization", auth}};
    auto r = http.Post("/mcp", headers, "[" + ping + "]", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["error"]["code"], -32600);
    r = http.Post("/mcp", headers, ping, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415);
    r = http.Get("/mcp", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    r = http.Post("/mcp", {{"Authorization", auth}, {"Mcp-Session-Id", "0123456789abcdef"}}, ping,
        "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);

    // A real session: the version is negotiated, the session id has 128 bits, DELETE ends it.
    r = http.Post("/mcp", headers, init, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(json::parse(r->body)["result"]["serverInfo"]["name"], "tarnwick");
    const std::string session = r->get_header_value("Mcp-Session-Id");
    EXPECT_EQ(session.size(), 32u);
    const httplib::Headers inSession = {{"Authorization", auth}, {"Mcp-Session-Id", session}};
    r = http.Post("/mcp", inSession, ping, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Answers go out as they are, even to a client that offers compression as fetch does: it
    // cost milliseconds a call and gained nothing.
    r = http.Post("/mcp",
        {{"Authorization", auth}, {"Mcp-Session-Id", session},
            {"Accept-Encoding", "gzip, deflate, br"}},
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u);
    EXPECT_TRUE(json::parse(r->body, nullptr, false).contains("result"));
    r = http.Post("/mcp",
        {{"Authorization", auth}, {"Mcp-Session-Id", session},
            {"MCP-Protocol-Version", "1999-01-01"}},
        ping, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // Another token cannot use the session.
    const auto other = newToken(tokenInput("other", AiExecMode::ask));
    r = http.Post("/mcp",
        {{"Authorization", "Bearer " + other.secret}, {"Mcp-Session-Id", session}}, ping,
        "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    r = http.Delete("/mcp", inSession);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    r = http.Post("/mcp", inSession, ping, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // An initialize asking a version we do not speak gets ours.
    r = http.Post("/mcp", headers,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
        "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["result"]["protocolVersion"], "2025-11-25");
    // A body over 1 MiB.
    r = http.Post("/mcp", inSession, std::string(1 << 20, ' ') + ping, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
}

// Bodies are counted as they arrive, whatever their framing: without a token none is read (a
// chunked stream, a gzip bomb, a header line that never ends), and a token's body stops at the
// upload size counted after decompression, so what a client sends never makes the program hold
// more than that.
TEST_F(McpServiceTest, BodiesAreReadOnlyAfterTheTokenAndOnlyUpToTheirLimitDecompressed)
{
    const std::string url = start();
    const int port = std::stoi(url.substr(17));
    const auto token = newToken(tokenInput("bodies", AiExecMode::ask));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string post = "POST /mcp HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
    constexpr size_t kAttack = 64u << 20;
    // What the service may take before it answers and closes: its socket buffers and the
    // little it reads and drops so that the answer is not lost.
    constexpr size_t kTaken = 16u << 20;
    // The peak resident size of this process, which runs the service, grows by what it held.
    const bool peakKnown = resetPeakRss();
    const auto peakGrowth = [&](const char* what, long before) {
        const long grown = peakRssMib() - before;
        RecordProperty(std::string("peak_rss_growth_mib_") + what, std::to_string(grown));
        if (peakKnown) {
            EXPECT_LT(grown, 32) << what << ": MiB more at the peak";
        }
    };

    const std::string chunk = "10000\r\n" + std::string(1 << 16, ' ') + "\r\n";
    long before = peakRssMib();
    const auto chunked = sendRaw(port, post + "Transfer-Encoding: chunked\r\n\r\n", chunk,
        kAttack / (1 << 16) * chunk.size(), "0\r\n\r\n");
    EXPECT_EQ(chunked.answer.rfind("HTTP/1.1 401", 0), 0u) << chunked.answer;
    EXPECT_NE(chunked.answer.find("\r\nConnection: close\r\n"), std::string::npos)
        << chunked.answer;
    EXPECT_LT(chunked.sent, kTaken);
    peakGrowth("chunked", before);

    const std::string bomb = gzipped({}, kAttack);
    ASSERT_LT(bomb.size(), kAttack / 256);
    if (peakKnown)
        resetPeakRss();
    before = peakRssMib();
    const auto inflating = sendRaw(port,
        post + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size())
            + "\r\n\r\n",
        bomb, bomb.size());
    EXPECT_EQ(inflating.answer.rfind("HTTP/1.1 401", 0), 0u) << inflating.answer;
    peakGrowth("gzip", before);

    const auto endless = sendRaw(
        port, "POST /mcp HTTP/1.1\r\n" + host + "X-Long: ", std::string(1 << 16, 'a'), kAttack);
    EXPECT_LT(endless.sent, kTaken);
    EXPECT_EQ(endless.answer.find("200 OK"), std::string::npos) << endless.answer;

    // With a token: a body past the upload size once inflated is cut off there.
    const std::string auth = "Authorization: Bearer " + token.secret + "\r\n";
    const std::string largeBomb = gzipped({}, 160u << 20);
    const auto inflated = sendRaw(port,
        post + auth + "Content-Encoding: gzip\r\nContent-Length: "
            + std::to_string(largeBomb.size()) + "\r\n\r\n",
        largeBomb, largeBomb.size());
    EXPECT_EQ(inflated.answer.rfind("HTTP/1.1 413", 0), 0u) << inflated.answer;

    // The rules for every body hold after decompression, and the service still answers.
    httplib::Client http("127.0.0.1", port);
    const httplib::Headers headers = {{"Authorization", "Bearer " + token.secret}};
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    auto r = http.Post("/mcp",
        {{"Authorization", "Bearer " + token.secret}, {"Content-Encoding", "gzip"}},
        gzipped(ping, 2u << 20), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                             R"("protocolVersion":"2025-06-18","capabilities":{},)"
                             R"("clientInfo":{"name":"raw","version":"1"}}})";
    r = http.Post("/mcp", headers, init, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Mcp-Session-Id").size(), 32u);
    // Members of the wrong type are refused, not a failure of the service.
    for (const char* odd : {R"({"jsonrpc":2,"id":1,"method":"ping"})",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize",)"
             R"("params":{"protocolVersion":7,"clientInfo":{"name":[]}}})"}) {
        r = http.Post("/mcp", headers, odd, "application/json");
        ASSERT_TRUE(r) << odd;
        EXPECT_NE(r->status, 500) << odd;
    }
}

TEST_F(McpServiceTest, LocalNetworkClientsNeedALanTokenAndAreCappedAtTheAllowlist)
{
    REQUIRE_TOOLS();
    start();
    for (const char* bad : {"0.0.0.0", "8.8.8.8", "127.0.0.1", "192.168.1.300"})
        EXPECT_FALSE(failureOf(api::mcp::mcpSetLan({bad})).empty()) << bad;
    const auto urls = run(api::mcp::mcpSetLan({"127.0.0.2"}));
    ASSERT_EQ(urls.size(), 1u);
    const std::string lanUrl = urls[0];
    EXPECT_EQ(lanUrl.rfind("http://127.0.0.2:", 0), 0u) << lanUrl;

    const auto local = newToken(tokenInput("local only", AiExecMode::all));
    const auto lan = newToken(tokenInput("lan", AiExecMode::all, true));
    const std::string folder = m_work + "/lan";
    std::filesystem::create_directory(folder);
    auto c = client(lanUrl, {local.secret, lan.secret},
        json::array({{{"op", "parallel"},
            {"calls",
                json::array({{{"client", 1}, {"name", "run_command"},
                                 {"arguments", {{"server", m_server.id}, {"command", "uname"}}}},
                    {{"client", 1}, {"name", "run_command"},
                        {"arguments", {{"server", m_server.id}, {"command", "echo outside"}}}},
                    {{"client", 1}, {"name", "upload_file"},
                        {"arguments",
                            {{"server", m_server.id}, {"path", folder + "/f.txt"},
                                {"content_text", "x"}}}}})}}}));
    // The command outside the allowlist and the upload ask, though the token's mode is `all`.
    waitFor(McpEventKind::approval, 2);
    std::set<McpApprovalKind> kinds;
    for (const auto& e : of(McpEventKind::approval)) {
        kinds.insert(e.approvalKind);
        if (e.approvalKind == McpApprovalKind::command) {
            EXPECT_EQ(e.command, "echo outside");
        }
        EXPECT_FALSE(e.clientAddress.empty());
        api::mcp::mcpDecide(
            e.id, true, e.approvalKind == McpApprovalKind::command ? e.command : "");
    }
    EXPECT_EQ(
        kinds, (std::set<McpApprovalKind> {McpApprovalKind::command, McpApprovalKind::upload}));
    const json out = c->result();
    EXPECT_NE(out["connected"][0].dump().find("403"), std::string::npos) << out.dump();
    EXPECT_EQ(out["connected"][1], true);
    EXPECT_EQ(out["results"][0][1]["structuredContent"]["stdout"], "outside\n");
    EXPECT_EQ(readFile(folder + "/f.txt"), "x");
    bool lanRefused = false;
    for (const auto& e : of(McpEventKind::refused))
        lanRefused = lanRefused
            || (e.refusalKind == McpRefusalKind::lanNotAllowed && e.tokenId == local.info.id);
    EXPECT_TRUE(lanRefused);
    EXPECT_EQ(of(McpEventKind::approval).size(), 2u); // uname ran without asking.

    // [] closes the listener.
    EXPECT_TRUE(run(api::mcp::mcpSetLan({})).empty());
    httplib::Client http("127.0.0.2", std::stoi(lanUrl.substr(17)));
    EXPECT_FALSE(http.Post("/mcp", "{}", "application/json"));
}

TEST_F(McpServiceTest, TheDatabaseKeepsOnlyTheHashAndTheSealedSecret)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    auto input = tokenInput("  scoped  ", AiExecMode::all);
    input.allServers = false;
    input.serverIds = {static_cast<int32_t>(m_server.id + 1000), static_cast<int32_t>(m_server.id)};
    const auto created = newToken(input);
    EXPECT_EQ(created.info.name, "scoped");
    EXPECT_EQ(created.info.serverIds,
        (std::vector<int32_t> {
            static_cast<int32_t>(m_server.id), static_cast<int32_t>(m_server.id + 1000)}));
    EXPECT_TRUE(created.info.enabled);
    EXPECT_GT(created.info.extra, 0);
    ASSERT_EQ(created.secret.size(), 47u);
    EXPECT_EQ(created.secret.rfind("twm_", 0), 0u);
    EXPECT_EQ(created.secret.find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_", 4),
        std::string::npos);
    EXPECT_EQ(run(api::mcp::mcpTokenSecret(created.info.id)), created.secret);

    // The new secret works at once; list_servers shows the scoped server without its address.
    auto c = client(url, {created.secret}, json::array({call("list_servers", json::object())}));
    const json servers = c->result()["results"][0]["structuredContent"]["servers"];
    ASSERT_EQ(servers.size(), 1u) << servers.dump();
    EXPECT_EQ(servers[0]["name"], "tools");
    EXPECT_EQ(servers[0]["group"], "lab");
    EXPECT_EQ(servers[0]["ssh"], true);
    EXPECT_EQ(servers[0]["desktop"], false);
    EXPECT_EQ(servers[0].dump().find("127.0.0.1"), std::string::npos);
    EXPECT_FALSE(servers[0].contains("username"));

    const QByteArray raw = rawProfileBytes("profile");
    EXPECT_FALSE(raw.contains(QByteArray::fromStdString(created.secret)));
    EXPECT_FALSE(raw.contains(QByteArray::fromStdString(created.secret.substr(4))));

    // Changing and deleting.
    auto changed = input;
    changed.lan = true;
    changed.mode = AiExecMode::review;
    run(api::mcp::mcpUpdateToken(created.info.id, changed));
    const auto listed = run(api::mcp::mcpTokens());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].lan);
    EXPECT_EQ(listed[0].mode, AiExecMode::review);
    EXPECT_TRUE(listed[0].lastUsedAt.has_value());
    run(api::mcp::mcpPauseAllTokens());
    EXPECT_FALSE(run(api::mcp::mcpTokens())[0].enabled);
    EXPECT_FALSE(failureOf(api::mcp::mcpUpdateToken(created.info.id + 99, changed)).empty());

    // A locked vault keeps the secret back and makes no new token; the hash still checks.
    m_keys["profile"] = std::nullopt;
    EXPECT_EQ(openProfile("profile").status, VaultStatus::locked);
    EXPECT_FALSE(failureOf(api::mcp::mcpTokenSecret(created.info.id)).empty());
    EXPECT_FALSE(failureOf(api::mcp::mcpCreateToken(input)).empty());
    run(api::mcp::mcpDeleteToken(created.info.id));
    EXPECT_TRUE(run(api::mcp::mcpTokens()).empty());
}

// A reset of the saved credentials erases the copies the tokens are shown again from, not their
// hashes: the AI tools that have a token go on working with it, and asking for its value says
// why it is gone. A token made after the reset is shown as any other.
TEST_F(McpServiceTest, AResetOfTheCredentialsKeepsTheTokensWorkingAndSaysTheirValueIsGone)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    const auto kept = newToken(tokenInput("kept", AiExecMode::ask));
    m_keys["profile"] = run(api::app::resetVault());

    EXPECT_EQ(failureOf(api::mcp::mcpTokenSecret(kept.info.id)),
        "This token's value was erased when the saved credentials were reset, so its "
        "configuration cannot be shown again. AI tools that already have it can keep using it; "
        "to connect another AI tool, create a new token.");
    api::app::setCoreLanguage(false);
    EXPECT_EQ(failureOf(api::mcp::mcpTokenSecret(kept.info.id)),
        "重置保存的凭据时已清除这个令牌的值,无法再显示它的配置。已经填了这个令牌的 AI "
        "工具可以继续使用;要接入其他 AI 工具,请新建一个令牌。");
    api::app::setCoreLanguage(true);
    auto c = client(url, {kept.secret}, json::array({call("list_servers", json::object())}));
    const json servers = c->result()["results"][0]["structuredContent"]["servers"];
    ASSERT_EQ(servers.size(), 1u) << servers.dump();
    EXPECT_EQ(servers[0]["name"], "tools");

    const auto fresh = newToken(tokenInput("fresh", AiExecMode::ask));
    EXPECT_EQ(run(api::mcp::mcpTokenSecret(fresh.info.id)), fresh.secret);
    EXPECT_EQ(run(api::mcp::mcpTokens()).size(), 2u);
}

TEST_F(McpServiceTest, SixteenCallsInFlightOnFourTokensTheSeventeenthIsRefused)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    std::vector<std::string> secrets;
    for (int i = 0; i < 5; ++i)
        secrets.push_back(
            newToken(tokenInput("load " + std::to_string(i), AiExecMode::ask)).secret);
    json calls = json::array();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 4; ++i)
            calls.push_back({{"client", t}, {"name", "run_command"},
                {"arguments",
                    {{"server", m_server.id}, {"command", "echo " + std::to_string(t * 4 + i)}}}});
    // Once 16 wait: a fifth call on the first token, and one on a fifth token.
    const json later = json::array({
        {{"client", 0}, {"name", "run_command"},
            {"arguments", {{"server", m_server.id}, {"command", "echo late"}}}},
        {{"client", 4}, {"name", "run_command"},
            {"arguments", {{"server", m_server.id}, {"command", "echo late"}}}},
    });
    auto c = client(url, secrets, json::array({{{"op", "parallel"}, {"calls", calls}}}), later);
    waitFor(McpEventKind::approval, 16, 60000);
    c->signal(SIGUSR1);
    ASSERT_TRUE(spinUntil([&] { return c->printed("later-done"); }, 60000));
    // Neither late call got as far as asking; answering the 16 lets everything finish.
    const auto pending = of(McpEventKind::approval);
    std::set<std::string> expected;
    for (const auto& e : pending) {
        expected.insert(e.command.substr(5) + "\n");
        api::mcp::mcpDecide(e.id, true, e.command);
    }
    const json out = c->result(120000);
    ASSERT_EQ(out["results"][0].size(), 16u) << out.dump();
    std::set<std::string> outputs;
    for (const auto& r : out["results"][0])
        outputs.insert(r["structuredContent"]["stdout"].get<std::string>());
    EXPECT_EQ(outputs, expected);
    EXPECT_EQ(expected.size(), 16u);
    ASSERT_EQ(out["later"].size(), 2u) << out.dump();
    for (const auto& r : out["later"])
        EXPECT_NE(r.dump().find("Too many calls in flight"), std::string::npos) << r.dump();
    EXPECT_EQ(of(McpEventKind::approval).size(), 16u);
}

TEST_F(McpServiceTest, TheReviewerGetsTheTokensTaskAndItsApprovalRunsTheCommand)
{
    REQUIRE_TOOLS();
    FakeModel model;
    run(api::ai::setAiSettings(model.baseUrl(), "fake-model",
        std::string("sk-test-0123456789abcdef"), std::nullopt, std::nullopt, AiExecMode::ask, {},
        false, "", 0));
    const std::string url = start();
    auto input = tokenInput("reviewed", AiExecMode::review);
    input.reviewTask = "Check the disk usage of the web servers";
    const auto token = newToken(input);
    const auto verdict = [](const std::string& decision) {
        return FakeModel::toolCall(
            "r", "review_decision", {{"decision", decision}, {"reason", "because"}});
    };
    // Approved: runs at once. Not approved: the user decides (and refuses here).
    model.script({verdict("approve"), verdict("ask")});
    auto c = client(url, {token.secret},
        json::array({call("run_command", {{"server", m_server.id}, {"command", "echo fine"}}),
            call("run_command", {{"server", m_server.id}, {"command", "echo doubtful"}})}));
    const McpEvent approval = waitFor(McpEventKind::approval);
    EXPECT_EQ(approval.command, "echo doubtful");
    api::mcp::mcpDecide(approval.id, false, "");
    const json out = c->result();
    EXPECT_EQ(out["results"][0]["structuredContent"]["stdout"], "fine\n") << out.dump();
    EXPECT_EQ(resultText(out["results"][1]), "The user did not approve this.");
    EXPECT_EQ(of(McpEventKind::approval).size(), 1u);

    const auto log = model.log();
    ASSERT_EQ(log.size(), 2u);
    const std::string question = log[0].body["messages"][1]["content"];
    EXPECT_NE(question.find("Check the disk usage of the web servers"), std::string::npos);
    EXPECT_NE(question.find("echo fine"), std::string::npos);
    std::vector<std::optional<AiAuditDecision>> decisions;
    for (const auto& a : activity())
        if (a.type == ActivityType::command)
            decisions.push_back(a.decision);
    EXPECT_EQ(decisions,
        (std::vector<std::optional<AiAuditDecision>> {
            AiAuditDecision::rejected, AiAuditDecision::aiApproved}));
}

TEST_F(McpServiceTest, SixteenCommandsAtOnceOnOneConnectionAllRun)
{
    REQUIRE_TOOLS();
    const std::string url = start();
    // More commands than the server lets one connection open sessions for (10): the rest wait
    // for a channel instead of failing.
    std::vector<std::string> secrets;
    for (int i = 0; i < 4; ++i)
        secrets.push_back(
            newToken(tokenInput("wide " + std::to_string(i), AiExecMode::all)).secret);
    json calls = json::array();
    for (int i = 0; i < 16; ++i)
        calls.push_back({{"client", i % 4}, {"name", "run_command"},
            {"arguments",
                {{"server", m_server.id}, {"command", "sleep 0.5; echo " + std::to_string(i)}}}});
    auto c = client(url, secrets, json::array({{{"op", "parallel"}, {"calls", calls}}}));
    const json out = c->result(120000);
    ASSERT_EQ(out["results"][0].size(), 16u) << out.dump();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(
            out["results"][0][i].value("structuredContent", json::object()).value("stdout", ""),
            std::to_string(i) + "\n")
            << out["results"][0][i].dump();
    EXPECT_EQ(m_connections.size(), 1u);
}

} // namespace tarnwick::test
