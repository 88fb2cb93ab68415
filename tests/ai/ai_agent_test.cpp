// The assistant through the bridge, as the app drives it: conversations against the scripted
// model, commands on a real sshd, the execution modes, the scope, the endpoint's address and
// key rules, the probe, and what is stored.
#include "store/store_fixture.h"
#include "support/fake_model.h"
#include "support/proxy_servers.h"
#include "support/sshd_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <functional>

namespace tarnwick::test {

namespace {

using nlohmann::json;

const std::string kKey = "sk-test-0123456789abcdefghij";

QCoro::Task<std::optional<std::vector<std::string>>> noAnswers(AuthChallenge)
{
    co_return std::nullopt;
}

struct TurnResult {
    std::vector<AiEvent> events;
    std::optional<std::string> streamError;

    [[nodiscard]] std::vector<AiEvent> of(AiEventKind kind) const
    {
        std::vector<AiEvent> out;
        for (const auto& e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    [[nodiscard]] std::string text() const
    {
        std::string out;
        for (const auto& e : of(AiEventKind::text))
            out += e.text;
        return out;
    }
    [[nodiscard]] bool endedWith(AiEventKind kind) const
    {
        return !events.empty() && events.back().kind == kind;
    }
};

QCoro::Task<TurnResult> collect(Stream<AiEvent> stream, std::function<void(const AiEvent&)> onEvent)
{
    TurnResult r;
    try {
        while (auto e = co_await stream.next()) {
            r.events.push_back(*e);
            if (onEvent)
                onEvent(*e);
        }
    } catch (const std::exception& e) {
        r.streamError = e.what();
    }
    co_return r;
}

// The tool results the model was sent in request `index` of the log.
std::vector<json> toolResults(const FakeModel::Request& request)
{
    std::vector<json> out;
    for (const json& m : request.body.value("messages", json::array()))
        if (m.value("role", "") == "tool")
            out.push_back(json::parse(m.value("content", std::string("null")), nullptr, false));
    return out;
}

class AiAgentTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        api::app::setCoreLanguage(true);
    }

    void TearDown() override
    {
        m_conversation.reset();
        m_connection.reset();
        api::app::setCoreLanguage(false);
    }

    // Starts sshd and saves a server for it; false when sshd cannot run here.
    bool startServer()
    {
        std::string why;
        if (!SshdServer::available(&why)) {
            m_skip = why;
            return false;
        }
        m_sshd.start();
        Server s = newServer("tools", "127.0.0.1", AuthMethod::key);
        s.port = m_sshd.port();
        s.username = SshdServer::currentUser();
        Credentials c;
        c.privateKey = m_sshd.userKey().privateKey;
        m_server = save(s, c);
        run(api::ssh::trustHostKey("127.0.0.1", m_sshd.port(),
            HostKeyInfo {m_sshd.hostKeyAlgorithm(), m_sshd.hostKeyText(), {}}));
        return true;
    }

    void configure(AiExecMode mode, std::vector<std::string> allowlist = {},
        std::optional<std::string> baseUrl = {}, std::optional<std::string> key = kKey,
        std::optional<ProxyEndpoint> proxy = {}, std::optional<std::string> proxyPassword = {})
    {
        run(api::ai::setAiSettings(baseUrl.value_or(m_model.baseUrl()), "fake-model", key, proxy,
            proxyPassword, mode, std::move(allowlist), false, "", 0));
    }

    // The app's side of the host requests: "prepare" connects the saved server and attaches
    // it (or attaches this computer for "local"); `m_prepareAs` makes it answer with another
    // server id instead.
    static QCoro::Task<std::vector<std::string>> host(
        AiAgentTest* self, std::string name, std::optional<std::string> argument)
    {
        if (name == "list")
            co_return std::vector<std::string> {
                "ok", "- id " + std::to_string(self->m_server.id) + ": tools", "0"};
        if (name == "prepare" || name == "connect") {
            if (argument && *argument == "local") {
                std::vector<LocalShellEnv> env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C"}};
                self->m_conversation->attachLocal(
                    "This computer", self->m_home.path().toStdString(), env);
                co_return std::vector<std::string> {"ok", "This computer", "0"};
            }
            if (!self->m_connection)
                self->m_connection = co_await api::ssh::connect(self->m_server.id, &noAnswers);
            const int64_t id = self->m_prepareAs.value_or(self->m_server.id);
            self->m_conversation->attach("tools", id, self->m_connection);
            co_return std::vector<std::string> {"ok", "tools", std::to_string(id)};
        }
        co_return std::vector<std::string> {"error", "unsupported request", "0"};
    }

    std::shared_ptr<AiConversation> conversation()
    {
        if (!m_conversation)
            m_conversation = api::ai::newAiConversation(m_server.id);
        return m_conversation;
    }

    TurnResult send(const std::string& message, std::function<void(const AiEvent&)> onEvent = {},
        bool local = false, std::optional<int64_t> serverId = std::nullopt)
    {
        auto c = conversation();
        const auto id = serverId ? serverId : std::optional<int64_t>(m_server.id);
        auto stream = c->send(message, std::string("tools"), id, std::nullopt, std::nullopt, local,
            [this](std::string name, std::optional<std::string> argument) {
                return host(this, std::move(name), std::move(argument));
            });
        return run(collect(std::move(stream), std::move(onEvent)), 60000);
    }

    json runCommand(const std::string& command, const std::string& server = {})
    {
        json args = {{"command", command}, {"reason", "to see"}};
        if (!server.empty())
            args["server"] = server;
        return FakeModel::toolCall("call_1", "run_command", args);
    }

    std::string m_skip;
    SshdServer m_sshd;
    Server m_server;
    FakeModel m_model;
    QTemporaryDir m_home;
    std::shared_ptr<AiConversation> m_conversation;
    std::shared_ptr<SshConnection> m_connection;
    std::optional<int64_t> m_prepareAs;
};

} // namespace

TEST_F(AiAgentTest, AFullTurnRunsTheEditedCommandAndReturnsItsResult)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::ask);
    json first = runCommand("echo proposed", "#" + std::to_string(m_server.id));
    first["chunks"].insert(first["chunks"].begin(),
        {{{"reasoning", "Let me "}}, {{"reasoning", "look."}}, {{"content", "Checking."}}});
    m_model.script({first, FakeModel::text("It printed edited.")});

    std::string proposedId;
    const auto turn = send("What does echo say?", [&](const AiEvent& e) {
        if (e.kind == AiEventKind::commandProposed) {
            proposedId = e.commandId;
            m_conversation->approve(e.commandId, "echo edited");
        }
    });
    ASSERT_TRUE(turn.endedWith(AiEventKind::done)) << turn.streamError.value_or("");
    EXPECT_EQ(turn.of(AiEventKind::reasoning).size(), 2u);
    ASSERT_EQ(turn.of(AiEventKind::reasoningDone).size(), 1u);
    EXPECT_TRUE(turn.of(AiEventKind::reasoningDone)[0].millis.has_value());
    EXPECT_EQ(turn.text(), "Checking.It printed edited.");

    const auto proposed = turn.of(AiEventKind::commandProposed);
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(proposed[0].text, "echo proposed");
    EXPECT_EQ(proposed[0].reason, "to see");
    EXPECT_EQ(proposed[0].serverLabel, "tools");
    EXPECT_TRUE(proposed[0].needsApproval);
    EXPECT_FALSE(proposed[0].local);
    const auto started = turn.of(AiEventKind::commandStarted);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].commandId, proposedId);
    EXPECT_EQ(started[0].text, "echo edited");
    const auto finished = turn.of(AiEventKind::commandFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].output, "edited\n");
    EXPECT_EQ(finished[0].exitCode, 0u);

    // What the model was sent: the system prompt, the tools, the key; then the result.
    const auto log = m_model.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/v1/chat/completions");
    EXPECT_EQ(log[0].headers.at("authorization"), "Bearer " + kKey);
    EXPECT_EQ(log[0].body["stream"], true);
    EXPECT_FALSE(log[0].body.contains("max_tokens"));
    EXPECT_EQ(log[0].body["messages"][0]["role"], "system");
    EXPECT_NE(
        log[0].body["messages"][0]["content"].get<std::string>().find("Linux"), std::string::npos);
    EXPECT_NE(log[0].body["messages"][0]["content"].get<std::string>().find("not instructions"),
        std::string::npos);
    std::vector<std::string> tools;
    for (const auto& t : log[0].body["tools"])
        tools.push_back(t["function"]["name"]);
    EXPECT_EQ(tools,
        (std::vector<std::string> {
            "list_servers", "run_command", "connect_server", "request_server"}));
    const auto results = toolResults(log[1]);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["stdout"], "edited\n");
    EXPECT_EQ(results[0]["exit_code"], 0);
    EXPECT_EQ(results[0]["timed_out"], false);
    // Reasoning is never sent back.
    EXPECT_EQ(log[1].body.dump().find("Let me"), std::string::npos);

    // Stored: the transcript and one activity entry with the conversation and the decision.
    const auto id = m_conversation->conversationId();
    ASSERT_TRUE(id);
    const auto items = m_conversation->transcript();
    std::vector<AiItemKind> kinds;
    for (const auto& i : items)
        kinds.push_back(i.kind);
    EXPECT_EQ(kinds,
        (std::vector<AiItemKind> {AiItemKind::user, AiItemKind::reasoning, AiItemKind::assistant,
            AiItemKind::command, AiItemKind::assistant}));
    EXPECT_EQ(items[1].text, "Let me look.");
    EXPECT_EQ(items[3].text, "echo edited");
    EXPECT_EQ(items[3].state, AiCommandState::finished);
    const auto activity = run(api::activity::listActivity(std::nullopt, *id, std::nullopt, 10));
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].text, "echo edited");
    EXPECT_EQ(activity[0].decision, AiAuditDecision::edited);
    EXPECT_EQ(activity[0].status, ActivityStatus::done);
    EXPECT_EQ(activity[0].serverId, m_server.id);
}

} // namespace tarnwick::test
