// The assistant through the bridge, as the app drives it: conversations against the scripted
// model, commands on a real sshd, the execution modes, the scope, the endpoint's address and
// key rules, the probe, and what is stored.
#include "activity/activity_texts.h"
#include "ai/ai_command_card.h"
#include "ai/ai_controller.h"
#include "ai/ai_transcript_items.h"
#include "backend/connection_pool.h"
#include "backend/core_backend.h"
#include "bindings/errors.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "store/store_fixture.h"
#include "support/deaf_port.h"
#include "support/fake_model.h"
#include "support/proxy_servers.h"
#include "support/server_processes.h"
#include "support/sshd_server.h"
#include "widgets/app_tag.h"

#include "command_end.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <signal.h>

#include <algorithm>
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
    // The last event's text as the app reads a failure: its kind and its words in both
    // languages taken off the message in front.
    [[nodiscard]] std::string failure() const
    {
        return events.empty() ? std::string()
                              : bindings::BackendError(events.back().text).message();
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

// The last tool message the model was sent in `request`, as its raw text.
std::string lastToolContent(const FakeModel::Request& request)
{
    std::string out;
    for (const json& m : request.body.value("messages", json::array()))
        if (m.value("role", "") == "tool")
            out = m.value("content", std::string());
    return out;
}

// Sets a test knob of the backend for the scope.
class Knob {
public:
    Knob(const char* name, const char* value)
        : m_name(std::string("TARNWICK_TEST_") + name)
    {
        ::setenv(m_name.c_str(), value, 1);
    }
    ~Knob() { ::unsetenv(m_name.c_str()); }
    Knob(const Knob&) = delete;
    Knob& operator=(const Knob&) = delete;

private:
    std::string m_name;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

    // What a turn does with its events to be stopped at the first of `kind`.
    std::function<void(const AiEvent&)> stopAt(AiEventKind kind)
    {
        return [this, kind](const AiEvent& e) {
            if (e.kind == kind)
                m_conversation->cancel();
        };
    }

    json runCommand(const std::string& command, const std::string& server = {},
        std::optional<int> timeoutSeconds = std::nullopt)
    {
        json args = {{"command", command}, {"reason", "to see"}};
        if (!server.empty())
            args["server"] = server;
        if (timeoutSeconds)
            args["timeout_seconds"] = *timeoutSeconds;
        return FakeModel::toolCall("call_1", "run_command", args);
    }

    // The assistant's controller as the app makes it, over the real backend: the saved server
    // is the one the user views, and the controller connects to it through a pool of its own.
    std::unique_ptr<AiController> controller()
    {
        m_pool = ConnectionPool::create();
        return std::make_unique<AiController>([this] { return std::optional<Server>(m_server); },
            [](int64_t) { return std::optional<QString>(); }, m_pool,
            [this] { return std::vector<Server> {m_server}; });
    }

    // The activity entry of the chat `id`'s command once it has ended (beside the entry of the
    // chat's connect).
    std::optional<ActivityItem> endedEntry(int64_t id)
    {
        std::optional<ActivityItem> entry;
        spinUntil(
            [&] {
                for (const ActivityItem& item :
                    run(api::activity::listActivity(std::nullopt, id, std::nullopt, 10)))
                    if (item.type == ActivityType::command
                        && item.status != ActivityStatus::running)
                        entry = item;
                return entry.has_value();
            },
            30000);
        return entry;
    }

    std::string m_skip;
    SshdServer m_sshd;
    Server m_server;
    FakeModel m_model;
    QTemporaryDir m_home;
    std::shared_ptr<AiConversation> m_conversation;
    std::shared_ptr<SshConnection> m_connection;
    std::optional<int64_t> m_prepareAs;
    std::shared_ptr<ConnectionPool> m_pool;
};

// A command whose processes also run in the background, waited for by its shell, as a user's
// often do: ended on the server, none of them is left and its marker never appears.
LingeringCommand backgroundedCommand(const std::string& folder)
{
    LingeringCommand c = lingeringCommand(folder);
    c.command
        = "echo started; sh -c '" + c.token + " & " + c.token + "; wait'; touch '" + c.marker + "'";
    return c;
}

// A command that leaves a process of its own session behind, holding the command's output
// open: with its process group ended, the server still does not close the channel, so the end
// cannot be confirmed (and that process does run on).
LingeringCommand escapingCommand(const std::string& folder)
{
    LingeringCommand c = lingeringCommand(folder);
    c.command = "echo started; setsid " + c.token + " & " + c.token + "; touch '" + c.marker + "'";
    return c;
}

// Ends what a test left running on purpose.
void endLeftovers(const std::string& token)
{
    for (const int pid : processesWith(token))
        ::kill(pid, SIGKILL);
    noProcessLeftWith(token);
}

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

TEST_F(AiAgentTest, AnEndpointThatDoesNotConnectInTimeEndsTheTurn)
{
    // 15 s in the product; shortened here so the test does not wait for it.
    const Knob connect("AI_CONNECT_MS", "500");
    const struct {
        const char* what;
        bool full;
        const char* scheme;
    } cases[] = {
        {"no answer to the connect", true, "http"},
        {"connected, but the TLS handshake is never answered", false, "https"},
    };
    for (const auto& c : cases) {
        DeafPort deaf(c.full);
        ASSERT_NE(deaf.port(), 0) << c.what;
        configure(AiExecMode::ask, {},
            std::string(c.scheme) + "://127.0.0.1:" + std::to_string(deaf.port()) + "/v1");
        const auto start = std::chrono::steady_clock::now();
        const auto turn = send("Hello");
        ASSERT_TRUE(turn.endedWith(AiEventKind::failed)) << c.what;
        EXPECT_EQ(turn.failure(), "127.0.0.1 did not answer in time") << c.what;
        EXPECT_LT(secondsSince(start), 10.0) << c.what;
        m_conversation.reset();
    }
}

TEST_F(AiAgentTest, SilenceFromTheModelEndsTheTurnButASlowSteadyAnswerDoesNot)
{
    // 120 s in the product.
    const Knob silence("AI_SILENCE_MS", "400");
    configure(AiExecMode::ask);
    auto stream = [](json chunks) {
        return json {{"stream", true}, {"chunks", std::move(chunks)}};
    };
    json late = stream(json::array({{{"content", "late"}}}));
    late["delay_ms"] = 30000;
    const struct {
        const char* what;
        json step;
        std::string text; // What arrived before the end.
    } silent[] = {
        {"before the answer's head", late, ""},
        {"after the head, before any event",
            stream(json::array({{{"pause_ms", 30000}}, {{"content", "late"}}})), ""},
        {"in the middle of the answer",
            stream(
                json::array({{{"content", "Partly"}}, {{"pause_ms", 30000}}, {{"content", "!"}}})),
            "Partly"},
    };
    for (const auto& c : silent) {
        m_model.push(c.step);
        const auto start = std::chrono::steady_clock::now();
        const auto turn = send("Hello");
        ASSERT_TRUE(turn.endedWith(AiEventKind::failed)) << c.what;
        EXPECT_EQ(turn.failure(), "127.0.0.1 did not answer in time") << c.what;
        EXPECT_EQ(turn.text(), c.text) << c.what;
        EXPECT_LT(secondsSince(start), 10.0) << c.what;
    }

    // Each pause well within the limit, the whole answer well beyond it.
    json chunks = json::array();
    for (const char* piece : {"one ", "two ", "three ", "four ", "five ", "six"}) {
        if (!chunks.empty())
            chunks.push_back({{"pause_ms", 150}});
        chunks.push_back({{"content", piece}});
    }
    m_model.push(stream(chunks));
    const auto steady = send("Count");
    ASSERT_TRUE(steady.endedWith(AiEventKind::done));
    EXPECT_EQ(steady.text(), "one two three four five six");
}

TEST_F(AiAgentTest, ACommandsResultReachesTheModelWithin64KiB)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::all);
    constexpr size_t kLimit = 64 * 1024;
    const std::string cjk = "\xe5\x90\x8d";
    const auto endsWithTail = [](const json& r) {
        const std::string out = r["stdout"];
        EXPECT_TRUE(out.ends_with("TAIL\n"))
            << out.substr(out.size() - std::min<size_t>(out.size(), 40));
    };
    const struct {
        const char* command;
        bool truncated;
        bool fills; // Cut to about the limit, no further than the JSON text needs.
        std::function<void(const json&)> check;
    } cases[] = {
        // Just within: whole.
        {"head -c 63000 /dev/zero | tr '\\0' c", false, false,
            [](const json& r) { EXPECT_EQ(r["stdout"], std::string(63000, 'c')); }},
        // Far beyond: the end is kept.
        {"head -c 300000 /dev/zero | tr '\\0' a; echo END", true, true,
            [](const json& r) {
                const std::string out = r["stdout"];
                EXPECT_GT(out.size(), 60000u);
                EXPECT_EQ(out.substr(out.size() - 5), "aEND\n");
                EXPECT_EQ(r["exit_code"], 0);
            }},
        // Standard error takes at most a quarter.
        {"head -c 100000 /dev/zero | tr '\\0' e >&2; echo out", true, false,
            [](const json& r) {
                EXPECT_EQ(r["stdout"], "out\n");
                const std::string err = r["stderr"];
                EXPECT_LE(err.size(), kLimit / 4);
                EXPECT_GT(err.size(), 15000u);
            }},
        // The cut starts on a whole character.
        {"yes \xe5\x90\x8d | head -n 40000 | tr -d '\\n'", true, true,
            [&](const json& r) {
                const std::string out = r["stdout"];
                EXPECT_EQ(out.size() % 3, 0u);
                EXPECT_EQ(out.substr(0, 3), cjk);
                EXPECT_EQ(out.find("\xef\xbf\xbd"), std::string::npos);
            }},
        // Output that grows when written as JSON text: control bytes, quotes and backslashes,
        // bytes that are not UTF-8.
        {"head -c 100000 /dev/zero | tr '\\0' '\\001'; echo TAIL", true, true, endsWithTail},
        {"yes '\"\\' | head -c 100000; echo TAIL", true, true, endsWithTail},
        {"head -c 100000 /dev/zero | tr '\\0' '\\377'; echo TAIL", true, true, endsWithTail},
    };
    std::vector<json> steps;
    for (const auto& c : cases)
        steps.push_back(runCommand(c.command));
    steps.push_back(FakeModel::text("Seen."));
    m_model.script(steps);
    const auto turn = send("Show me big output");
    ASSERT_TRUE(turn.endedWith(AiEventKind::done));
    const auto log = m_model.log();
    ASSERT_EQ(log.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string content = lastToolContent(log[i + 1]);
        EXPECT_LE(content.size(), kLimit) << c.command;
        const json result = json::parse(content, nullptr, false);
        ASSERT_TRUE(result.is_object()) << c.command;
        EXPECT_EQ(result["truncated"], c.truncated) << c.command;
        if (c.fills) {
            EXPECT_GT(content.size(), kLimit * 3 / 4) << c.command;
        }
        c.check(result);
    }
}

TEST_F(AiAgentTest, ARejectedProposalRunsNothingAndACancelClosesTheStream)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::ask);
    m_model.script({runCommand("touch rejected-file"), FakeModel::text("Understood.")});
    const auto rejected = send("Make a file", [&](const AiEvent& e) {
        if (e.kind == AiEventKind::commandProposed)
            m_conversation->reject(e.commandId);
    });
    ASSERT_TRUE(rejected.endedWith(AiEventKind::done));
    EXPECT_EQ(rejected.of(AiEventKind::commandRejected).size(), 1u);
    EXPECT_TRUE(rejected.of(AiEventKind::commandStarted).empty());
    ASSERT_EQ(m_model.log().size(), 2u);
    EXPECT_EQ(toolResults(m_model.log()[1]).at(0), (json {{"rejected", true}}));
    const auto activity = run(api::activity::listActivity(
        std::nullopt, m_conversation->conversationId(), std::nullopt, 10));
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].decision, AiAuditDecision::rejected);

    // A hanging model: cancel ends the turn, and the model sees its connection closed.
    m_model.push({{"hang", true}});
    auto stream = m_conversation->send("Again", std::string("tools"), m_server.id, std::nullopt,
        std::nullopt, false, [this](std::string n, std::optional<std::string> a) {
            return host(this, std::move(n), std::move(a));
        });
    ASSERT_TRUE(m_model.waitForRequests(3));
    m_conversation->cancel();
    const auto cancelled = run(collect(std::move(stream), {}), 30000);
    EXPECT_FALSE(cancelled.endedWith(AiEventKind::done));
    EXPECT_TRUE(cancelled.of(AiEventKind::failed).empty());
    EXPECT_TRUE(m_model.waitForHangClosed());
}

// Stop while a command runs on a server ends it there, with what it started, before the turn
// says it was cancelled; the activity log says so too.
TEST_F(AiAgentTest, StopWhileACommandRunsEndsItOnTheServer)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::all);
    const LingeringCommand lingering = lingeringCommand(m_sshd.dir());
    m_model.push(runCommand(lingering.command, "#" + std::to_string(m_server.id)));
    // Stopped once the command runs on the server.
    QTimer running;
    running.setInterval(20);
    QObject::connect(&running, &QTimer::timeout, &running, [&] {
        if (processesWith(lingering.token).empty())
            return;
        running.stop();
        m_conversation->cancel();
    });
    const auto turn = send("Run everything", [&](const AiEvent& e) {
        if (e.kind == AiEventKind::commandStarted)
            running.start();
    });
    EXPECT_FALSE(turn.endedWith(AiEventKind::done));
    const auto failed = turn.of(AiEventKind::commandFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "Cancelled");
    EXPECT_TRUE(noProcessLeftWith(lingering.token)) << processesWith(lingering.token).size();
    EXPECT_FALSE(lingering.markerExists());

    const auto log = run(api::activity::listActivity(
        std::nullopt, *m_conversation->conversationId(), std::nullopt, 10));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, ActivityStatus::cancelled);
}

// Every way of leaving a chat while its command runs on a server, through the controller as the
// panel and the chat list drive it: opening another chat, a new chat, deleting the open chat and
// the controller's end (the profile or the program going). Each ends the command on the server
// first, with what it started in the background (its marker never appears), and only then lets
// the chat's connection go; the chat and its activity entry say the command was cancelled,
// never that the connection was lost.
TEST_F(AiAgentTest, LeavingAChatWhileItsCommandRunsEndsTheCommandOnTheServerFirst)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::all);
    enum class Way { openAnother, newChat, deleteOpen, dispose };
    const struct {
        Way way;
        const char* what;
    } ways[] = {
        {Way::openAnother, "another chat opened"},
        {Way::newChat, "a new chat"},
        {Way::deleteOpen, "the open chat deleted"},
        {Way::dispose, "the controller's end"},
    };
    const std::string cancelled = protocol::keptCommandEnd(protocol::CommandEnd::cancelled);
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        auto ai = controller();
        // A chat to go to.
        m_model.push(FakeModel::text("Hello."));
        run(ai->send(QStringLiteral("Hi")));
        ASSERT_TRUE(spinUntil([&] { return !ai->busy(); }, 30000));
        const int64_t other = *ai->currentId();
        ai->newConversation();

        const LingeringCommand lingering = backgroundedCommand(m_sshd.dir());
        m_model.push(runCommand(lingering.command, "#" + std::to_string(m_server.id)));
        run(ai->send(QStringLiteral("Run it")));
        ASSERT_TRUE(
            spinUntil([&] { return processesRunning(lingering.token).size() == 2; }, 30000));
        const std::optional<int64_t> chat = ai->currentId();
        ASSERT_TRUE(chat);
        switch (w.way) {
        case Way::openAnother:
            run(ai->open(other));
            break;
        case Way::newChat:
            ai->newConversation();
            break;
        case Way::deleteOpen:
            run(ai->deleteConversation(*chat));
            break;
        case Way::dispose:
            ai->dispose();
            break;
        }
        EXPECT_TRUE(noProcessLeftWith(lingering.token)) << processesWith(lingering.token).size();
        EXPECT_FALSE(lingering.markerExists());

        const auto entry = endedEntry(*chat);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, ActivityStatus::cancelled);
        EXPECT_EQ(entry->error, cancelled);
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(activityStatusTag(*entry)->label, "Cancelled");
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(activityStatusTag(*entry)->label, "已取消");
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(activityErrorText(*entry), std::nullopt);
        if (w.way == Way::deleteOpen) {
            // Deleted, it stays deleted however its turn ended.
            for (const auto& summary : run(api::ai::listAiConversations()))
                EXPECT_NE(summary.id, *chat);
        } else {
            // The chat, opened again, keeps how its command ended.
            std::optional<std::string> kept;
            ASSERT_TRUE(spinUntil(
                [&] {
                    AiController reader({}, {}, nullptr, {});
                    run(reader.open(*chat));
                    for (const AiItemPtr& item : reader.items())
                        if (const auto* card = aiItemAs<AiCommand>(item); card && card->error)
                            kept = card->error->toStdString();
                    reader.dispose();
                    return kept == cancelled;
                },
                30000))
                << kept.value_or("(none)");
        }
        ai.reset();
    }
}

// How a command ended at its time limit, or stopped where the server did not confirm its end,
// as the activity log and the command's card say it, in both languages: a time-out has its own
// mark and words (never a success's), and an end the server did not confirm says that the
// command may still be running there, live and in the stored chat.
TEST_F(AiAgentTest, ATimeOutOrAnUnconfirmedEndSaysSoInTheActivityLogAndOnTheCard)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::all);
    const QString mayRunEn
        = QStringLiteral("No longer waited for. It may still be running on the server.");
    const QString mayRunZh = QStringLiteral("已停止等待。它可能仍在服务器上继续执行。");
    enum class How { timeLimit, stop };
    struct Words {
        QString tag;
        std::optional<QString> detail;
    };
    const struct {
        const char* what;
        bool escapes;
        How how;
        AppIcon mark;
        Words english;
        Words chinese;
    } cases[] = {
        {"at the time limit", false, How::timeLimit, AppIcon {0xE249}, {"Timed out", {}},
            {"超时", {}}},
        {"at the time limit, unconfirmed", true, How::timeLimit, AppIcon {0xE249},
            {"Timed out", mayRunEn}, {"超时", mayRunZh}},
        {"stopped, unconfirmed", true, How::stop, AppIcon {0xE193}, {"Cancelled", mayRunEn},
            {"已取消", mayRunZh}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ai = controller();
        const LingeringCommand lingering
            = c.escapes ? escapingCommand(m_sshd.dir()) : lingeringCommand(m_sshd.dir());
        const std::string server = "#" + std::to_string(m_server.id);
        if (c.how == How::timeLimit)
            m_model.script({runCommand(lingering.command, server, 1), FakeModel::text("Seen.")});
        else
            m_model.push(runCommand(lingering.command, server));
        run(ai->send(QStringLiteral("Run it")));
        if (c.how == How::stop) {
            ASSERT_TRUE(
                spinUntil([&] { return processesRunning(lingering.token).size() == 2; }, 30000));
            ai->cancel();
        }
        // Live: the card once the backend has said how the command ended.
        AiCommand* live = nullptr;
        ASSERT_TRUE(spinUntil(
            [&] {
                for (const AiItemPtr& item : ai->items())
                    if (auto* card = aiItemAs<AiCommand>(item))
                        live = card;
                return !ai->busy() && live && live->error && *live->error != u"Aborted";
            },
            30000));
        const int64_t chat = *ai->currentId();
        const auto entry = endedEntry(chat);
        ASSERT_TRUE(entry);
        EXPECT_EQ(activityIcon(*entry).icon.codePoint, c.mark.codePoint);
        EXPECT_EQ(activityIcon(*entry).tone, AppTone::warning);
        // The stored chat, once its turn has stored how the command ended.
        std::optional<protocol::AiTranscriptItem> stored;
        ASSERT_TRUE(spinUntil(
            [&] {
                AiController reader({}, {}, nullptr, {});
                run(reader.open(chat));
                for (const AiItemPtr& item : reader.items())
                    if (item->type == AiItemType::command)
                        stored = toTranscriptItem(*item);
                reader.dispose();
                return stored && stored->error
                    && QString::fromStdString(*stored->error) == *live->error;
            },
            30000));
        for (const bool english : {true, false}) {
            SCOPED_TRACE(english ? "English" : "Chinese");
            if (english)
                useLocalizations(AppLocalizationsEn());
            else
                useLocalizations(AppLocalizationsZh());
            const Words& words = english ? c.english : c.chinese;
            EXPECT_EQ(activityStatusTag(*entry)->label, words.tag);
            EXPECT_EQ(activityErrorText(*entry), words.detail);
            for (const auto& item : {toTranscriptItem(*live), *stored}) {
                const AiCommandCard card(item, {}, {});
                EXPECT_EQ(card.statusTag()->label(), words.tag);
                EXPECT_EQ(card.statusDetail()->isVisibleTo(&card), words.detail.has_value());
                if (words.detail) {
                    EXPECT_EQ(card.statusDetail()->text(), *words.detail);
                }
            }
        }
        useLocalizations(AppLocalizationsEn());
        ai.reset();
        endLeftovers(lingering.token);
    }
}

TEST_F(AiAgentTest, ErrorAnswersEndTheTurnWithTheEndpointsWords)
{
    configure(AiExecMode::ask);
    const struct {
        json step;
        std::string failure;
    } cases[] = {
        {{{"status", 401}, {"message", "Incorrect API key provided"}},
            "The AI endpoint answered 401: Incorrect API key provided"},
        {{{"status", 429}, {"message", "Rate limit reached"}},
            "The AI endpoint answered 429: Rate limit reached"},
        {{{"status", 500}, {"message", "upstream broke"}},
            "The AI endpoint answered 500: upstream broke"},
        // The error shape inside a stream.
        {{{"stream", true},
             {"chunks", json::array({{{"raw", "data: {\"error\":{\"message\":\"quota\"}}\n\n"}}})},
             {"done", false}},
            "The AI endpoint answered 200: quota"},
        // A stream that breaks off before its end.
        {{{"stream", true}, {"chunks", json::array({{{"content", "Hal"}}})}, {"finish", nullptr},
             {"done", false}},
            "The AI endpoint broke off its answer"},
    };
    for (const auto& c : cases) {
        m_model.push(c.step);
        const auto turn = send("Hello");
        ASSERT_TRUE(turn.endedWith(AiEventKind::failed)) << c.failure;
        EXPECT_EQ(turn.failure(), c.failure);
    }
    // A non-streamed answer is understood too.
    m_model.push({{"json",
        {{"choices",
            json::array({{{"index", 0}, {"finish_reason", "stop"},
                {"message", {{"role", "assistant"}, {"content", "Plain answer."}}}}})}}}});
    const auto plain = send("Hello");
    ASSERT_TRUE(plain.endedWith(AiEventKind::done));
    EXPECT_EQ(plain.text(), "Plain answer.");
    const auto items = m_conversation->transcript();
    EXPECT_EQ(items.back().kind, AiItemKind::assistant);
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                  [](const AiTranscriptItem& i) { return i.kind == AiItemKind::error; }),
        5);
}

TEST_F(AiAgentTest, TheAllowlistModeAsksForAllButOneAllowlistedSimpleCommand)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::allowlist, {"systemctl status"});
    const struct {
        std::string command;
        bool asks;
    } cases[] = {
        {"ls -la /tmp", false},
        {"ls; rm -rf x", true},
        {"cat ~/.ssh/id_ed25519", true},
        {"echo $(id)", true},
        {"systemctl statusx", true},
    };
    for (const auto& c : cases) {
        m_model.script({runCommand(c.command), FakeModel::text("ok")});
        const auto turn = send("Look", [&](const AiEvent& e) {
            if (e.kind == AiEventKind::commandProposed && e.needsApproval)
                m_conversation->reject(e.commandId);
        });
        ASSERT_TRUE(turn.endedWith(AiEventKind::done)) << c.command;
        const auto proposed = turn.of(AiEventKind::commandProposed);
        ASSERT_EQ(proposed.size(), 1u) << c.command;
        EXPECT_EQ(proposed[0].needsApproval, c.asks) << c.command;
        EXPECT_EQ(turn.of(AiEventKind::commandStarted).size(), c.asks ? 0u : 1u) << c.command;
    }
    const auto activity
        = run(api::activity::listActivity(std::nullopt, std::nullopt, std::nullopt, 10));
    ASSERT_EQ(activity.size(), 5u);
    EXPECT_EQ(activity.back().text, "ls -la /tmp");
    EXPECT_EQ(activity.back().decision, AiAuditDecision::auto_);
}

TEST_F(AiAgentTest, ACommandForAMachineOutsideTheScopeNeverRuns)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::all);
    const Server other = save(newServer("other"));
    run(conversation()->setScope(R"({"follow":true,"local":false,"groups":[],"servers":[]})"));
    // The app hands over a server the scope does not hold (a named one, or this computer
    // while the scope leaves it out): nothing is proposed, nothing runs.
    m_prepareAs = other.id;
    m_model.script({runCommand("touch outside", "other"), runCommand("touch local", "local"),
        FakeModel::text("I cannot.")});
    const auto turn = send("Touch it everywhere");
    ASSERT_TRUE(turn.endedWith(AiEventKind::done));
    EXPECT_TRUE(turn.of(AiEventKind::commandProposed).empty());
    const auto log = m_model.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(
        toolResults(log[1]).at(0).value("error", "").find("request_server"), std::string::npos);
    EXPECT_NE(toolResults(log[2]).at(1).value("error", "").find("outside"), std::string::npos);
    EXPECT_TRUE(
        run(api::activity::listActivity(std::nullopt, std::nullopt, std::nullopt, 10)).empty());

    // Added to the scope by id, the same server runs.
    m_prepareAs.reset();
    const Server current = m_server;
    run(m_conversation->setScope(R"({"follow":false,"local":false,"groups":[],"servers":[)"
        + std::to_string(current.id) + "]}"));
    m_model.script({runCommand("echo inside"), FakeModel::text("Done.")});
    const auto inside = send("Now here", {}, false, 0);
    ASSERT_EQ(inside.of(AiEventKind::commandFinished).size(), 1u);
    EXPECT_EQ(inside.of(AiEventKind::commandFinished)[0].output, "inside\n");
}

TEST_F(AiAgentTest, ThisComputerRunsCommandsInItsHomeWithTheGivenEnvironment)
{
    configure(AiExecMode::all);
    m_model.script({runCommand("pwd; echo \"$LANG\"; echo oops >&2; exit 3", "local"),
        FakeModel::text("Done.")});
    const auto turn = send("Where am I?", {}, true);
    ASSERT_TRUE(turn.endedWith(AiEventKind::done));
    const auto proposed = turn.of(AiEventKind::commandProposed);
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_TRUE(proposed[0].local);
    EXPECT_EQ(proposed[0].serverLabel, "This computer");
    const auto finished = turn.of(AiEventKind::commandFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].output, QDir(m_home.path()).canonicalPath().toStdString() + "\nC\n");
    EXPECT_EQ(finished[0].stderr_, "oops\n");
    EXPECT_EQ(finished[0].exitCode, 3u);
    const auto activity
        = run(api::activity::listActivity(std::nullopt, std::nullopt, std::nullopt, 1));
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].serverId, 0);
    EXPECT_EQ(activity[0].decision, AiAuditDecision::unrestricted);
}

TEST_F(AiAgentTest, TheSameTurnGoesThroughProxiesWithPasswords)
{
    std::string why;
    if (!SocksProxy::passwordProxyAvailable(&why) || !HttpProxy::available(&why))
        GTEST_SKIP() << why;
    SocksProxy socks;
    socks.start("proxyuser", "proxy-pass-1");
    HttpProxy http;
    http.start("webuser", "web-pass-2");
    const struct {
        ProxyEndpoint proxy;
        std::string password;
    } cases[] = {
        {{ProxyKind::socks5, "127.0.0.1", socks.port(), std::string("proxyuser")}, "proxy-pass-1"},
        {{ProxyKind::http, "127.0.0.1", http.port(), std::string("webuser")}, "web-pass-2"},
    };
    for (const auto& c : cases) {
        configure(AiExecMode::ask, {}, std::nullopt, kKey, c.proxy, c.password);
        m_model.push(FakeModel::text("Through the proxy."));
        const auto turn = send("Hello");
        ASSERT_TRUE(turn.endedWith(AiEventKind::done)) << turn.events.back().text;
        EXPECT_EQ(turn.text(), "Through the proxy.");
    }
    // A wrong password gets nowhere.
    configure(AiExecMode::ask, {}, std::nullopt, kKey, cases[0].proxy, std::string("wrong"));
    const auto refused = send("Hello");
    EXPECT_TRUE(refused.endedWith(AiEventKind::failed));
    EXPECT_EQ(m_model.log().size(), 2u);
}

// Resetting the saved credentials erases the assistant's key and proxy password with the rest:
// the settings read no key, a turn gets the simulated reply instead of a failure, and a test of
// the stored proxy goes without a password. Entered again, both work.
TEST_F(AiAgentTest, AResetOfTheCredentialsForgetsTheKeyAndTheProxyPassword)
{
    std::string why;
    if (!HttpProxy::available(&why))
        GTEST_SKIP() << why;
    HttpProxy http;
    http.start("webuser", "web-pass-2");
    const ProxyEndpoint proxy {ProxyKind::http, "127.0.0.1", http.port(), std::string("webuser")};
    configure(AiExecMode::ask, {}, std::nullopt, kKey, proxy, std::string("web-pass-2"));
    m_model.push(FakeModel::text("Through the proxy."));
    ASSERT_TRUE(send("Hello").endedWith(AiEventKind::done));

    m_keys["profile"] = run(api::app::resetVault());
    const AiSettings settings = run(api::ai::getAiSettings());
    EXPECT_FALSE(settings.hasKey);
    EXPECT_EQ(settings.proxy, std::optional<ProxyEndpoint>(proxy)) << "only the secrets go";
    const auto keyless = send("Hello");
    ASSERT_FALSE(keyless.events.empty());
    EXPECT_TRUE(keyless.endedWith(AiEventKind::done)) << keyless.events.back().text;
    for (const auto& e : keyless.events)
        EXPECT_EQ(e.text.find("damaged"), std::string::npos) << e.text;
    EXPECT_EQ(m_model.log().size(), 1u) << "a turn without a key reached the endpoint";

    // A test of the form with a new key goes through the stored proxy, without a password now.
    std::optional<AiProbe> probe;
    std::string failure;
    try {
        probe = run(api::ai::testAiSettings(
            m_model.baseUrl(), "fake-model", std::string("sk-new"), proxy, std::nullopt));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    ASSERT_TRUE(probe) << failure;
    EXPECT_FALSE(probe->chatOk);
    EXPECT_EQ(probe->reply.find("damaged"), std::string::npos) << probe->reply;
    EXPECT_EQ(m_model.log().size(), 1u) << "the proxy let a request through without a password";

    configure(AiExecMode::ask, {}, std::nullopt, kKey, proxy, std::string("web-pass-2"));
    m_model.push(FakeModel::text("Back again."));
    const auto again = send("Hello");
    ASSERT_TRUE(again.endedWith(AiEventKind::done)) << again.events.back().text;
    EXPECT_EQ(again.text(), "Back again.");
}

TEST_F(AiAgentTest, TheKeyGoesOnlyToItsOriginAndPlainHttpOnlyToThisComputer)
{
    configure(AiExecMode::ask);
    m_model.push(FakeModel::text("first"));
    ASSERT_TRUE(send("Hello").endedWith(AiEventKind::done));
    EXPECT_EQ(m_model.log().at(0).headers.at("authorization"), "Bearer " + kKey);

    // The address moves to another port: the key stays behind. The turn has no key to send
    // (a simulated reply), and a probe of the new address sends none.
    FakeModel second;
    configure(AiExecMode::ask, {}, second.baseUrl(), std::nullopt);
    EXPECT_FALSE(run(api::ai::getAiSettings()).hasKey);
    const auto moved = send("Hello");
    EXPECT_TRUE(moved.endedWith(AiEventKind::done));
    second.script(
        {FakeModel::text("pong"), FakeModel::toolCall("c", "report_status", {{"ok", true}})});
    run(api::ai::testAiSettings(
        second.baseUrl(), "fake-model", std::nullopt, std::nullopt, std::nullopt));
    for (const auto& r : second.log())
        EXPECT_EQ(r.headers.count("authorization"), 0u);
    EXPECT_EQ(second.log().size(), 2u);

    // Plain http elsewhere is refused before anything connects, by the probe and by the loop
    // (an address stored by an older version); localhost is this computer.
    EXPECT_EQ(failureOf(api::ai::testAiSettings(
                  "http://10.255.0.1:9/v1", "m", std::string("k"), std::nullopt, std::nullopt)),
        "Use https, unless the endpoint runs on this computer.");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath("profile").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE ai_settings SET base_url = 'http://10.255.0.1:9/v1'",
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    const auto refused = send("Hello");
    ASSERT_TRUE(refused.endedWith(AiEventKind::failed));
    EXPECT_EQ(refused.failure(), "Use https, unless the endpoint runs on this computer.");

    const std::string local = "http://localhost:" + std::to_string(m_model.port()) + "/v1";
    configure(AiExecMode::ask, {}, local, std::string("local-key"));
    m_model.push(FakeModel::text("from localhost"));
    const auto viaLocalhost = send("Hello");
    ASSERT_TRUE(viaLocalhost.endedWith(AiEventKind::done));
    EXPECT_EQ(viaLocalhost.text(), "from localhost");
    EXPECT_EQ(m_model.log().back().headers.at("authorization"), "Bearer local-key");
}

TEST_F(AiAgentTest, TheProbeTriesChatThenOneToolAndSavesNothing)
{
    m_model.script(
        {FakeModel::text("pong"), FakeModel::toolCall("c1", "report_status", {{"ok", true}}, 2),
            FakeModel::text("pong"), FakeModel::text("I would rather not call tools."),
            {{"status", 401}, {"message", "bad key"}}});
    const AiProbe ok = run(api::ai::testAiSettings(
        m_model.baseUrl(), "fake-model", std::string("probe-key"), std::nullopt, std::nullopt));
    EXPECT_TRUE(ok.chatOk);
    EXPECT_EQ(ok.reply, "pong");
    EXPECT_TRUE(ok.toolsChecked);
    EXPECT_TRUE(ok.toolsOk);
    const auto log = m_model.log();
    EXPECT_EQ(log[0].body["messages"][0]["content"], "Reply with the single word: pong");
    EXPECT_EQ(log[1].body["tools"][0]["function"]["name"], "report_status");
    EXPECT_EQ(log[1].headers.at("authorization"), "Bearer probe-key");

    const AiProbe noTool = run(api::ai::testAiSettings(
        m_model.baseUrl(), "fake-model", std::string("probe-key"), std::nullopt, std::nullopt));
    EXPECT_TRUE(noTool.chatOk);
    EXPECT_TRUE(noTool.toolsChecked);
    EXPECT_FALSE(noTool.toolsOk);
    EXPECT_EQ(noTool.toolsError, "the endpoint answered without calling the tool");

    const AiProbe failed = run(api::ai::testAiSettings(
        m_model.baseUrl(), "fake-model", std::string("probe-key"), std::nullopt, std::nullopt));
    EXPECT_FALSE(failed.chatOk);
    EXPECT_EQ(failed.reply, "The AI endpoint answered 401: bad key");
    EXPECT_FALSE(failed.toolsChecked);
    // Nothing was saved.
    const AiSettings settings = run(api::ai::getAiSettings());
    EXPECT_EQ(settings.baseUrl, "");
    EXPECT_FALSE(settings.hasKey);
}

TEST_F(AiAgentTest, WithoutAnEndpointTheReplyIsSimulatedAndRunsNothing)
{
    const auto turn = send("Restart nginx please");
    ASSERT_TRUE(turn.endedWith(AiEventKind::done));
    EXPECT_EQ(turn.of(AiEventKind::text).size(), 3u);
    EXPECT_NE(turn.text().find("simulated"), std::string::npos);
    EXPECT_NE(turn.text().find("Settings"), std::string::npos);
    EXPECT_TRUE(turn.of(AiEventKind::commandProposed).empty());
    // The built-in service is suggested only where the build names an online service.
    for (const char* service : {"", "http://127.0.0.1:9"}) {
        SCOPED_TRACE(service);
        ::setenv("TARNWICK_SERVICE_URL", service, 1);
        EXPECT_EQ(
            send("Hello").text().find("built-in service") != std::string::npos, *service != '\0');
    }
    ::unsetenv("TARNWICK_SERVICE_URL");
    EXPECT_TRUE(m_model.log().empty());
    // In the interface language.
    api::app::setCoreLanguage(false);
    EXPECT_NE(send("你好").text().find("模拟"), std::string::npos);
    api::app::setCoreLanguage(true);

    // The built-in service chosen without a sign-in says so instead.
    run(api::ai::setAiSettings(
        "", "", std::nullopt, std::nullopt, std::nullopt, AiExecMode::ask, {}, true, "", 0));
    const auto signedOut = send("Hello");
    ASSERT_TRUE(signedOut.endedWith(AiEventKind::failed));
    EXPECT_EQ(signedOut.failure(), "Not signed in");
}

TEST_F(AiAgentTest, SecretsInOutputAreHiddenFromTheModelTheTranscriptAndTheDatabase)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    const std::string keyBody = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB";
    const std::string password = "Tr0ub4dor-and-3";
    QFile file(m_home.path() + "/notes.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString("config\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + keyBody
        + "\n-----END OPENSSH PRIVATE KEY-----\npassword=" + password + "\n"));
    file.close();
    configure(AiExecMode::all);
    m_model.script({runCommand("cat " + file.fileName().toStdString()), FakeModel::text("Seen.")});
    const auto turn = send("Show the notes");
    ASSERT_TRUE(turn.endedWith(AiEventKind::done));
    const auto finished = turn.of(AiEventKind::commandFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].output, "config\n[redacted private key]\npassword=[redacted]\n");
    EXPECT_EQ(toolResults(m_model.log().at(1)).at(0)["stdout"], finished[0].output);
    const auto activity
        = run(api::activity::listActivity(std::nullopt, std::nullopt, std::nullopt, 1));
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].redactions, 2u);

    m_conversation.reset();
    const QByteArray raw = rawProfileBytes("profile");
    EXPECT_FALSE(raw.contains(QByteArray::fromStdString(keyBody)));
    EXPECT_FALSE(raw.contains(QByteArray::fromStdString(password)));
    EXPECT_TRUE(raw.contains("[redacted private key]"));
}

// Terminal text the user sends with a question is redacted as command output is, before the
// model's endpoint and the stored conversation see it.
TEST_F(AiAgentTest, SecretsInTerminalTextSentAlongReachNeitherTheModelNorTheDatabase)
{
    const std::string password = "Tr0ub4dor-and-3";
    const std::string keyBody = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB";
    const std::string token = "ghp_" + std::string(36, 'Q');
    const std::string context = "$ cat .env\nDB_PASSWORD=" + password + "\nGITHUB_TOKEN=" + token
        + "\n$ cat key\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + keyBody
        + "\n-----END OPENSSH PRIVATE KEY-----\n$ ";
    configure(AiExecMode::ask);
    m_model.push(FakeModel::text("Seen."));
    auto stream
        = conversation()->send("Why does the app not start?", std::nullopt, std::nullopt, context,
            std::nullopt, false, [this](std::string name, std::optional<std::string> argument) {
                return host(this, std::move(name), std::move(argument));
            });
    const auto turn = run(collect(std::move(stream), {}), 60000);
    ASSERT_TRUE(turn.endedWith(AiEventKind::done));

    const auto log = m_model.log();
    ASSERT_EQ(log.size(), 1u);
    const std::string sent = log[0].body["messages"].dump();
    for (const std::string& secret : {password, keyBody, token})
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    EXPECT_NE(sent.find("DB_PASSWORD=[redacted]"), std::string::npos) << sent;
    EXPECT_NE(sent.find("[redacted private key]"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Why does the app not start?"), std::string::npos) << sent;

    m_conversation.reset();
    const QByteArray raw = rawProfileBytes("profile");
    for (const std::string& secret : {password, keyBody, token})
        EXPECT_FALSE(raw.contains(QByteArray::fromStdString(secret))) << secret;
    EXPECT_TRUE(raw.contains("DB_PASSWORD=[redacted]"));
}

TEST_F(AiAgentTest, ConversationsAreStoredListedRenamedReopenedAndDeleted)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::ask);
    run(conversation()->setModel("custom", ""));
    m_model.push(FakeModel::text("One."));
    send("First chat\nwith a second line");
    const int64_t first = *m_conversation->conversationId();

    // The second one ends while its command still waits: it is stored as failed.
    m_conversation = api::ai::newAiConversation(0);
    m_model.push(runCommand("uptime"));
    m_model.push({{"hang", true}});
    const auto waiting = send("Second chat", stopAt(AiEventKind::commandProposed));
    const int64_t second = *m_conversation->conversationId();
    EXPECT_NE(first, second);

    auto list = run(api::ai::listAiConversations());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, second); // Most recently updated first.
    EXPECT_EQ(list[1].title, "First chat");
    EXPECT_EQ(list[1].serverId, m_server.id);
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    EXPECT_LE(std::abs(list[0].updatedAt - now), 60); // Seconds, not milliseconds.

    // The cancelled chat may still store its end after this: find the renamed one by its id.
    run(api::ai::renameAiConversation(first, "Renamed"));
    list = run(api::ai::listAiConversations());
    const auto renamed
        = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.id == first; });
    ASSERT_NE(renamed, list.end());
    EXPECT_EQ(renamed->title, "Renamed");

    const auto reopened = run(api::ai::openAiConversation(0, second));
    EXPECT_EQ(reopened->conversationId(), second);
    const auto items = reopened->transcript();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].kind, AiItemKind::command);
    EXPECT_EQ(items[1].state, AiCommandState::failed);
    const auto firstAgain = run(api::ai::openAiConversation(m_server.id, first));
    EXPECT_EQ(firstAgain->model(), "custom");
    EXPECT_EQ(firstAgain->transcript().size(), 2u);

    run(api::ai::deleteAiConversation(first));
    EXPECT_EQ(run(api::ai::listAiConversations()).size(), 1u);
    EXPECT_FALSE(failureOf(api::ai::openAiConversation(0, first)).empty());
    EXPECT_FALSE(failureOf(api::ai::renameAiConversation(first, "x")).empty());
}

// A command stopped while it ran, and one that still waited when its turn was stopped, keep how
// they ended rather than a word of the language of that moment: with the profile opened again,
// as after a restart, their cards read in the language in force, whichever language the chat
// was made in.
TEST_F(AiAgentTest, StoppedCommandsReadInTheLanguageInForceAfterTheProfileOpensAgain)
{
    std::vector<int64_t> chats;
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "made in English" : "made in Chinese");
        api::app::setCoreLanguage(english);
        m_conversation = api::ai::newAiConversation(0);
        configure(AiExecMode::all);
        m_model.push(runCommand("sleep 30", "local"));
        send("Wait a while", stopAt(AiEventKind::commandStarted), true);
        const int64_t id = *m_conversation->conversationId();
        // The stored chat, once the turn has stored its end: the errors of its commands.
        const auto storedErrors = [id] {
            std::vector<std::string> errors;
            for (const auto& item : run(api::ai::openAiConversation(0, id))->transcript())
                if (item.kind == AiItemKind::command && item.state == AiCommandState::failed)
                    errors.push_back(item.error.value_or("(none)"));
            return errors;
        };
        ASSERT_TRUE(spinUntil([&] { return storedErrors().size() == 1; }, 30000));
        configure(AiExecMode::ask);
        m_model.push(runCommand("uptime", "local"));
        send("And then?", stopAt(AiEventKind::commandProposed), true);
        ASSERT_TRUE(spinUntil([&] { return storedErrors().size() == 2; }, 30000));
        chats.push_back(id);
    }
    m_conversation.reset();
    openProfile("profile");

    struct Reading {
        const char* language;
        bool english;
        std::vector<QString> tags;
    };
    const Reading readings[] = {
        {"English", true, {"Cancelled", "Aborted"}},
        {"Chinese", false, {"已取消", "已中止"}},
    };
    for (const Reading& reading : readings) {
        if (reading.english)
            useLocalizations(AppLocalizationsEn());
        else
            useLocalizations(AppLocalizationsZh());
        api::app::setCoreLanguage(reading.english);
        for (const int64_t id : chats) {
            SCOPED_TRACE(std::string(reading.language) + ", chat " + std::to_string(id));
            AiController controller({}, {}, nullptr, {});
            run(controller.open(id));
            std::vector<QString> tags;
            for (const AiItemPtr& item : controller.items())
                if (item->type == AiItemType::command) {
                    const AiCommandCard card(toTranscriptItem(*item), {}, {});
                    tags.push_back(card.statusTag()->label());
                }
            EXPECT_EQ(tags, reading.tags);
        }
    }
    useLocalizations(AppLocalizationsEn());
}

// An endpoint's error answer is kept as its status and its message, in both languages, rather
// than in the words of the moment it came: the chat on screen reads it in the language in force
// after a switch, and with the profile opened again, as after a restart, so does every chat,
// whichever language its turn failed in. A chat that kept the words of one language only, as
// chats stored before did, reads in both too.
TEST_F(AiAgentTest, AnEndpointsErrorAnswerReadsInTheLanguageInForceLiveAndAfterTheProfileOpensAgain)
{
    configure(AiExecMode::ask);
    const auto useLanguage = [](bool english) {
        if (english)
            useLocalizations(AppLocalizationsEn());
        else
            useLocalizations(AppLocalizationsZh());
        api::app::setCoreLanguage(english);
    };
    const auto errorsOf = [](const AiController& controller) {
        std::vector<std::string> shown;
        for (const AiItemPtr& item : controller.items())
            if (const auto* error = aiItemAs<AiError>(item))
                shown.push_back(error->message.text().toStdString());
        return shown;
    };
    const auto sendThrough = [](AiController& controller) {
        run(controller.send(QStringLiteral("Hello")));
        ASSERT_TRUE(spinUntil([&] { return !controller.busy(); }, 30000));
    };
    using Texts = std::vector<std::string>;
    const Texts english {"The AI endpoint answered 500: upstream broke"};
    const Texts chinese {"AI 接口返回 500:upstream broke"};
    for (const bool inEnglish : {false, true}) {
        SCOPED_TRACE(inEnglish ? "failed in English" : "failed in Chinese");
        useLanguage(inEnglish);
        m_model.push({{"status", 500}, {"message", "upstream broke"}});
        AiController live({}, {}, nullptr, {});
        sendThrough(live);
        EXPECT_EQ(errorsOf(live), inEnglish ? english : chinese);
        useLanguage(!inEnglish);
        EXPECT_EQ(errorsOf(live), inEnglish ? chinese : english) << "on screen, after a switch";
        live.dispose();
    }
    // One more chat, its failure then kept as chats stored before kept it: in Chinese words.
    useLanguage(true);
    m_model.push({{"status", 502}, {"message", "gateway down"}});
    {
        AiController older({}, {}, nullptr, {});
        sendThrough(older);
        older.dispose();
    }
    std::vector<int64_t> chats;
    for (const auto& summary : run(api::ai::listAiConversations()))
        chats.push_back(summary.id);
    std::sort(chats.begin(), chats.end());
    ASSERT_EQ(chats.size(), 3u);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath("profile").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        const std::string update
            = "UPDATE ai_items SET text = 'AI 接口返回 502:gateway down' WHERE conversation_id = "
            + std::to_string(chats.back()) + " AND instr(text, 'gateway down') > 0";
        ASSERT_EQ(sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }
    m_conversation.reset();
    openProfile("profile");
    configure(AiExecMode::ask);

    for (const bool inEnglish : {true, false}) {
        SCOPED_TRACE(inEnglish ? "read in English" : "read in Chinese");
        useLanguage(inEnglish);
        std::vector<Texts> shown;
        for (const int64_t id : chats) {
            AiController reopened({}, {}, nullptr, {});
            run(reopened.open(id));
            shown.push_back(errorsOf(reopened));
            reopened.dispose();
        }
        const std::vector<Texts> expected = inEnglish
            ? std::vector<Texts> {english, english, {"The AI endpoint answered 502: gateway down"}}
            : std::vector<Texts> {chinese, chinese, {"AI 接口返回 502:gateway down"}};
        EXPECT_EQ(shown, expected);
    }
    useLocalizations(AppLocalizationsEn());
}

TEST_F(AiAgentTest, ATurnStopsAfterItsLastModelRoundTrip)
{
    configure(AiExecMode::ask);
    for (int i = 0; i < 30; ++i)
        m_model.push(FakeModel::toolCall("c" + std::to_string(i), "list_servers", json::object()));
    const auto turn = send("Loop forever");
    ASSERT_TRUE(turn.endedWith(AiEventKind::failed));
    EXPECT_EQ(
        turn.failure(), "The assistant stopped: one answer may call the model at most 25 times.");
    EXPECT_EQ(m_model.log().size(), 25u);
    // Every call was answered, so the history stays valid for the next turn.
    EXPECT_EQ(toolResults(m_model.log().back()).size(), 24u);
}

TEST_F(AiAgentTest, AFailingHostRequestReachesTheModelAsItsMessageOnly)
{
    configure(AiExecMode::ask);
    m_model.script(
        {FakeModel::toolCall("c1", "list_servers", json::object()), FakeModel::text("Hm.")});
    auto stream = conversation()->send("List", std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, false,
        [](std::string, std::optional<std::string>) -> QCoro::Task<std::vector<std::string>> {
            throw std::runtime_error("the window is gone");
            co_return std::vector<std::string> {};
        });
    const auto turn = run(collect(std::move(stream), {}), 30000);
    ASSERT_TRUE(turn.endedWith(AiEventKind::done));
    EXPECT_EQ(toolResults(m_model.log().at(1)).at(0), (json {{"error", "the window is gone"}}));
}

TEST_F(AiAgentTest, TheChatAdapterAnswersHostRequestsAndHandsOverItsConnection)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::all);
    const auto& backend = CoreBackend::instance();
    auto chat = backend.newAiChat(m_server.id);
    EXPECT_EQ(chat->conversationId(), std::nullopt);
    std::shared_ptr<RemoteConnection> connection;
    std::vector<AiHostAction> seen;
    // A handler whose frame holds what it needs; "list" fails, "prepare" connects directly.
    AiHostHandler handler
        = [&, chat](AiHostAction action, std::optional<std::string>) -> QCoro::Task<AiHostReply> {
        seen.push_back(action);
        if (action == AiHostAction::list)
            throw std::runtime_error("no list here");
        if (!connection)
            connection = co_await CoreBackend::instance().connect(m_server.id);
        chat->attach("tools", m_server.id, connection);
        co_return AiHostReply {true, "tools", m_server.id};
    };
    m_model.script({FakeModel::toolCall("c1", "list_servers", json::object()),
        runCommand("echo via adapter"), FakeModel::text("Done.")});
    auto stream = chat->send("Go", std::string("tools"), m_server.id, handler, false, std::nullopt,
        std::string("context from the pane"));
    const auto turn = run(collect(std::move(stream), {}), 60000);
    ASSERT_TRUE(turn.endedWith(AiEventKind::done));
    EXPECT_EQ(seen, (std::vector<AiHostAction> {AiHostAction::list, AiHostAction::prepare}));
    const auto log = m_model.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(
        log[0].body["messages"][1]["content"].get<std::string>().find("context from the pane"),
        std::string::npos);
    EXPECT_EQ(toolResults(log[1]).at(0), (json {{"error", "the request failed"}}));
    EXPECT_EQ(toolResults(log[2]).at(1)["stdout"], "via adapter\n");
    ASSERT_TRUE(chat->conversationId());

    // Reopened through the facade, with its transcript.
    const auto reopened = run(backend.openAiChat(m_server.id, *chat->conversationId()));
    EXPECT_EQ(reopened->transcript().size(), chat->transcript().size());
    run(connection->disconnect());
}

TEST_F(AiAgentTest, ThisComputersLabelFollowsTheInterfaceLanguage)
{
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(thisComputerLabel(), "This computer");
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(thisComputerLabel(), "本机");
    useLocalizations(AppLocalizationsEn());
}

TEST_F(AiAgentTest, TheReviewerRunsOnlyWhatItClearlyApproves)
{
    if (!startServer())
        GTEST_SKIP() << m_skip;
    configure(AiExecMode::review);
    auto verdict = [](const std::string& decision) {
        return FakeModel::toolCall(
            "r", "review_decision", {{"decision", decision}, {"reason", "because"}});
    };
    const struct {
        json review;
        bool asks;
    } cases[] = {
        {verdict("approve"), false},
        {verdict("ask"), true},
        {FakeModel::text("Looks fine to me."), true}, // No decision through the tool.
        {{{"status", 500}, {"message", "reviewer down"}}, true},
    };
    for (const auto& c : cases) {
        const size_t before = m_model.log().size();
        m_model.script({runCommand("echo reviewed"), c.review, FakeModel::text("ok")});
        const auto turn = send("Say reviewed", [&](const AiEvent& e) {
            if (e.kind == AiEventKind::commandProposed && e.needsApproval)
                m_conversation->reject(e.commandId);
        });
        ASSERT_TRUE(turn.endedWith(AiEventKind::done)) << c.review.dump();
        const auto proposed = turn.of(AiEventKind::commandProposed);
        ASSERT_EQ(proposed.size(), 1u);
        EXPECT_EQ(proposed[0].needsApproval, c.asks) << c.review.dump();
        // The reviewer was asked with the task, the command and the machine, through one
        // forced tool.
        const auto review = m_model.log().at(before + 1).body;
        EXPECT_EQ(review["tool_choice"]["function"]["name"], "review_decision");
        const std::string question = review["messages"][1]["content"];
        EXPECT_NE(question.find("Say reviewed"), std::string::npos);
        EXPECT_NE(question.find("echo reviewed"), std::string::npos);
        EXPECT_NE(question.find("tools"), std::string::npos);
    }
    const auto activity
        = run(api::activity::listActivity(std::nullopt, std::nullopt, std::nullopt, 10));
    ASSERT_EQ(activity.size(), 4u);
    EXPECT_EQ(activity.back().decision, AiAuditDecision::aiApproved);
    EXPECT_EQ(activity.back().status, ActivityStatus::done);
}

} // namespace tarnwick::test
