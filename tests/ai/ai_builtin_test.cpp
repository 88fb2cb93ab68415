// The built-in AI service through the account: the reference service relays to the scripted
// model, counts the allowance, and the review route falls back as endpoints go away.
#include "store/store_fixture.h"
#include "support/fake_model.h"
#include "support/service_server.h"
#include "support/shell_fixture.h"

#include "ai/ai_composer_controls.h"
#include "ai/ai_controller.h"
#include "ai/ai_panel.h"
#include "ai/ai_settings_section.h"
#include "ai/ai_settings_views.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "widgets/setting_card.h"
#include "sync/sync_controller.h"

#include <QLabel>

#include <sqlite3.h>

#include <fstream>

namespace tarnwick::test {

namespace {

using nlohmann::json;

FakeModel* g_upstream = nullptr; // Owned by the environment.
ServiceServer* g_service = nullptr; // Owned by the environment.

// The upstream model first, then the service relaying to it with its own key.
class BuiltinEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        m_upstream = std::make_unique<FakeModel>();
        g_upstream = m_upstream.get();
        ASSERT_TRUE(m_keyDir.isValid());
        const std::string keyFile = m_keyDir.path().toStdString() + "/upstream.key";
        std::ofstream(keyFile) << "upstream-secret-key\n";
        ServiceServerOptions options;
        options.extraArgs = {"--ai-upstream", m_upstream->baseUrl(), "--ai-upstream-key-file",
            keyFile, "--ai-models", "m1:1,m2:1.5", "--ai-allowance", "1000"};
        m_service = std::make_unique<ServiceServer>(options);
        g_service = m_service.get();
        ::setenv("TARNWICK_SERVICE_URL", m_service->url().c_str(), 1);
    }
    void TearDown() override
    {
        m_service.reset();
        m_upstream.reset();
    }

private:
    QTemporaryDir m_keyDir;
    std::unique_ptr<FakeModel> m_upstream;
    std::unique_ptr<ServiceServer> m_service;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new BuiltinEnvironment);

QCoro::Task<std::vector<AiEvent>> collect(Stream<AiEvent> stream)
{
    std::vector<AiEvent> events;
    while (auto e = co_await stream.next())
        events.push_back(*e);
    co_return events;
}

class AiBuiltinTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        api::app::setCoreLanguage(true);
        g_service->reset();
    }
    void TearDown() override { api::app::setCoreLanguage(false); }

    // Signs in and answers the account's id.
    static std::string signIn(const std::string& email)
    {
        run(api::sync::syncRequestLoginCode(email));
        const SyncPendingLogin login
            = run(api::sync::syncLogin(email, g_service->lastCode(email), "pc", "0.1.0"));
        run(api::sync::syncAdoptLogin());
        return login.accountId;
    }

    static void useBuiltin(
        const std::string& model, std::string baseUrl = {}, std::optional<std::string> key = {})
    {
        run(api::ai::setAiSettings(std::move(baseUrl), baseUrl.empty() ? "" : "fake-model",
            std::move(key), std::nullopt, std::nullopt, AiExecMode::ask, {}, true, model, 0));
    }

    static std::vector<AiEvent> send(const std::string& message)
    {
        auto chat = api::ai::newAiConversation(0);
        auto stream = chat->send(message, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            false,
            [](std::string, std::optional<std::string>) -> QCoro::Task<std::vector<std::string>> {
                co_return std::vector<std::string> {"error", "nothing here", "0"};
            });
        return run(collect(std::move(stream)), 30000);
    }
};

// "table.column" for every value in the service's database equal to `value`.
std::vector<std::string> placesHolding(const std::string& value)
{
    std::vector<std::string> places;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((g_service->dataDir() + "/service.db").c_str(), &db,
                  SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    auto column = [&](const std::string& sql, const std::string& bound = {}) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        if (!bound.empty())
            sqlite3_bind_text(s, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(s, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(s);
        return out;
    };
    for (const std::string& table :
        column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
        for (const std::string& name : column("SELECT name FROM pragma_table_info(?1)", table))
            if (column("SELECT 1 FROM \"" + table + "\" WHERE \"" + name + "\" = ?1 LIMIT 1", value)
                    .size())
                places.push_back(table + "." + name);
    sqlite3_close(db);
    return places;
}

} // namespace

TEST_F(AiBuiltinTest, UseIsCountedWithTheModelsMultiplier)
{
    signIn("builtin@example.com");
    AiUsage usage = run(api::ai::aiUsage());
    EXPECT_TRUE(usage.available);
    EXPECT_EQ(usage.used, 0);
    EXPECT_EQ(usage.limit, 1000);
    ASSERT_EQ(usage.models.size(), 2u);
    EXPECT_EQ(usage.models[1].id, "m2");
    EXPECT_DOUBLE_EQ(usage.models[1].multiplier, 1.5);
    ASSERT_TRUE(usage.resetsAt);
    EXPECT_EQ(usage.resetsAt->substr(8), "01T00:00:00Z");

    // Tokens as the upstream reports them, times 1.5; then, without a report, a quarter of the
    // bytes of the request and the answer, times 1.
    const size_t before = g_upstream->log().size();
    json counted = FakeModel::text("Relayed.");
    counted["usage"] = {{"prompt_tokens", 60}, {"completion_tokens", 40}, {"total_tokens", 100}};
    g_upstream->push(counted);
    useBuiltin("m2");
    auto events = send("Hello");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, AiEventKind::done);
    EXPECT_EQ(events.front().text, "Relayed.");
    EXPECT_EQ(run(api::ai::aiUsage()).used, 150);

    g_upstream->push(FakeModel::text("abcdefghij")); // 10 bytes of answer.
    useBuiltin("");
    events = send("Again");
    EXPECT_EQ(events.back().kind, AiEventKind::done);
    const auto log = g_upstream->log();
    ASSERT_EQ(log.size(), before + 2);
    const auto requestBytes = static_cast<int64_t>(log[before + 1].body.dump().size());
    EXPECT_GT(requestBytes, 1000); // The system prompt and the tools count.
    EXPECT_EQ(run(api::ai::aiUsage()).used, 150 + (requestBytes + 10 + 3) / 4);

    // The upstream saw the mapped model, the service's own key, a capped reply limit, a request
    // for its usage and nothing of the account's token.
    EXPECT_EQ(log[before].body["model"], "m2");
    EXPECT_EQ(log[before + 1].body["model"], "m1");
    EXPECT_EQ(log[before].headers.at("authorization"), "Bearer upstream-secret-key");
    EXPECT_EQ(log[before].body["max_tokens"], 8192);
    EXPECT_EQ(log[before].body["tools"].size(), 4u);
    EXPECT_EQ(log[before].body["stream_options"], json({{"include_usage", true}}));
    std::vector<std::string> fields;
    for (const auto& [name, value] : log[before].body.items())
        fields.push_back(name);
    EXPECT_EQ(fields,
        (std::vector<std::string> {"max_tokens", "messages", "model", "stream", "stream_options",
            "tool_choice", "tools"}));
}

TEST_F(AiBuiltinTest, AnExhaustedAllowanceOrAClosedRegionEndsTheTurnWithItsText)
{
    signIn("spent@example.com");
    useBuiltin("");
    g_service->testRoute("/test/ai", R"({"used":1000})");
    EXPECT_FALSE(run(api::ai::aiUsage()).available);
    const size_t before = g_upstream->log().size();
    auto events = send("Hello");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, AiEventKind::failed);
    // As the app reads it: the kind and the words in both languages come off the front.
    EXPECT_EQ(bindings::BackendError(events.back().text).message(),
        "This month's built-in AI allowance is used up.");

    g_service->testRoute("/test/ai", R"({"used":0,"region_open":false})");
    const AiUsage closed = run(api::ai::aiUsage());
    EXPECT_TRUE(closed.models.empty());
    EXPECT_FALSE(closed.available);
    events = send("Hello");
    EXPECT_EQ(events.back().kind, AiEventKind::failed);
    EXPECT_EQ(g_upstream->log().size(), before);
}

TEST_F(AiBuiltinTest, TheReviewRouteFallsFromCustomToBuiltinToManual)
{
    signIn("review@example.com");
    useBuiltin("", g_upstream->baseUrl(), std::string("custom-key"));
    EXPECT_EQ(run(api::ai::getAiReviewStatus(true)).route, AiReviewRoute::custom);
    useBuiltin("", "", std::string());
    const AiReviewStatus builtin = run(api::ai::getAiReviewStatus(true));
    EXPECT_EQ(builtin.route, AiReviewRoute::builtin);
    EXPECT_TRUE(builtin.available);
    g_service->testRoute("/test/ai", R"({"region_open":false})");
    // Without retry the last answer stands; a retry checks again.
    EXPECT_EQ(run(api::ai::getAiReviewStatus(false)).route, AiReviewRoute::builtin);
    const AiReviewStatus manual = run(api::ai::getAiReviewStatus(true));
    EXPECT_EQ(manual.route, AiReviewRoute::manual);
    EXPECT_FALSE(manual.available);
}

// A fresh profile's settings choose the custom endpoint, which is empty. Signed out, its chats
// get the simulated reply that says what to set up; signed in, the account's built-in models
// answer through the service, with nothing to fill in; once a custom endpoint is set up, it
// answers. The panel's banner and the model button say the same.
TEST_F(AiBuiltinTest, WithoutACustomEndpointASignedInProfileIsAnsweredByTheBuiltInModels)
{
    ShellFixture f;
    AppState& state = *f.state;
    run(state.load());
    // Reads the fresh profile's settings in, saving them as they are.
    run(state.updateAiSettings(std::nullopt));
    ASSERT_TRUE(state.aiSettings());
    ASSERT_FALSE(state.aiSettings()->builtin);
    AiController& ai = state.ai();
    AiPanel panel(state, ai, {});
    const auto banner = [&](const char* key) {
        QCoreApplication::processEvents();
        return panel.findChild<QWidget*>(QString::fromLatin1(key)) != nullptr;
    };
    // Asks in a new chat; the answer's text, or the error that ended the turn.
    const auto ask = [&](const QString& question) {
        ai.newConversation();
        run(ai.send(question));
        EXPECT_TRUE(spinUntil([&] { return !ai.busy(); }, 30000));
        QString answer;
        for (const AiItemPtr& item : ai.items()) {
            if (const auto* text = aiItemAs<AiAssistantText>(item))
                answer += text->text;
            else if (const auto* error = aiItemAs<AiError>(item))
                answer += QStringLiteral("error: ") + error->message.text();
        }
        return answer.toStdString();
    };
    const size_t before = g_upstream->log().size();
    // The settings say what answers: the service chosen, and under the endpoint form what
    // answers until it is filled in.
    useLocalizations(AppLocalizationsEn());
    AiSettingsSection section(
        state, [] {}, [] {});
    section.show();
    const auto chosen = [&] {
        QCoreApplication::processEvents();
        const bool builtin
            = section.findChild<ChoiceTile*>(QStringLiteral("ai.service.builtin"))->isSelected();
        const bool custom
            = section.findChild<ChoiceTile*>(QStringLiteral("ai.service.custom"))->isSelected();
        EXPECT_NE(builtin, custom);
        auto* form = section.findChild<SettingCard*>(QStringLiteral("ai.endpoint"));
        EXPECT_EQ(form && form->isVisible(), custom);
        return builtin ? std::string("builtin")
                       : "custom: " + form->descriptionView()->text().toStdString();
    };
    const std::string customSimulated
        = "custom: The endpoint must be compatible with OpenAI's "
          "/chat/completions and support tool calls. The API key is stored encrypted on this "
          "device. Until all three fields are filled in, the assistant gives simulated replies.";
    const std::string customUntilBuiltin
        = "custom: The endpoint must be compatible with "
          "OpenAI's /chat/completions and support tool calls. The API key is stored encrypted on "
          "this device. Until all three fields are filled in, the AI provided by Tarnwick answers.";

    // Signed out: the stand-in.
    EXPECT_EQ(chosen(), customSimulated);
    EXPECT_FALSE(state.aiUsesBuiltin(""));
    EXPECT_FALSE(state.aiConfigured(""));
    EXPECT_TRUE(banner("ai.noEndpoint"));
    EXPECT_EQ(ask(QStringLiteral("Hello")).rfind("This is a simulated reply", 0), 0u);
    EXPECT_EQ(g_upstream->log().size(), before);

    // Signed in: the built-in default model, through the service's relay.
    signIn("fresh@example.com");
    run(state.sync().refreshStatus());
    run(state.sync().refreshUsage());
    ASSERT_NE(state.sync().state(), SyncState::signedOut);
    EXPECT_TRUE(state.aiUsesBuiltin(""));
    EXPECT_TRUE(state.aiConfigured(""));
    EXPECT_TRUE(spinUntil([&] { return !banner("ai.noEndpoint"); }));
    EXPECT_FALSE(banner("ai.needsSignIn"));
    EXPECT_EQ(effectiveModel(state, ""), "builtin:");
    EXPECT_EQ(modelName(state, effectiveModel(state, "")), "m1");
    g_upstream->push(FakeModel::text("From the built-in model."));
    EXPECT_EQ(ask(QStringLiteral("Hello")), "From the built-in model.");
    auto log = g_upstream->log();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back().body["model"], "m1");
    EXPECT_EQ(log.back().headers.at("authorization"), "Bearer upstream-secret-key");
    EXPECT_TRUE(spinUntil([&] { return chosen() == "builtin"; })) << chosen();
    // Picking the custom endpoint shows its form, saying who answers meanwhile; picking the
    // built-in service again stores that choice.
    section.findChild<ChoiceTile*>(QStringLiteral("ai.service.custom"))->tap();
    EXPECT_EQ(chosen(), customUntilBuiltin);
    EXPECT_FALSE(state.aiSettings()->builtin);
    section.findChild<ChoiceTile*>(QStringLiteral("ai.service.builtin"))->tap();
    EXPECT_TRUE(spinUntil([&] { return state.aiSettings()->builtin; }));
    EXPECT_EQ(chosen(), "builtin");
    section.findChild<ChoiceTile*>(QStringLiteral("ai.service.custom"))->tap();
    EXPECT_TRUE(spinUntil([&] { return !state.aiSettings()->builtin; }));
    EXPECT_EQ(chosen(), customUntilBuiltin);

    // A custom endpoint set up: it answers, with its own key.
    AiSettingsValues values;
    values.baseUrl = g_upstream->baseUrl();
    values.model = "fake-model";
    run(state.setAiSettings(values, std::string("custom-key")));
    EXPECT_FALSE(state.aiUsesBuiltin(""));
    EXPECT_TRUE(state.aiConfigured(""));
    EXPECT_EQ(effectiveModel(state, ""), "custom");
    g_upstream->push(FakeModel::text("From the custom endpoint."));
    EXPECT_EQ(ask(QStringLiteral("Hello")), "From the custom endpoint.");
    log = g_upstream->log();
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log.back().body["model"], "fake-model");
    EXPECT_EQ(log.back().headers.at("authorization"), "Bearer custom-key");
    EXPECT_EQ(chosen(), customUntilBuiltin);
}

TEST_F(AiBuiltinTest, DeletingTheAccountErasesItsUsage)
{
    const std::string accountId = signIn("leaving@example.com");
    json counted = FakeModel::text("Counted.");
    counted["usage"] = {{"prompt_tokens", 10}, {"completion_tokens", 10}, {"total_tokens", 20}};
    g_upstream->push(counted);
    useBuiltin("m1");
    ASSERT_EQ(send("Hello").back().kind, AiEventKind::done);
    ASSERT_EQ(run(api::ai::aiUsage()).used, 20);
    EXPECT_FALSE(placesHolding(accountId).empty());

    g_service->advanceClock(61); // One mail a minute per address.
    run(api::sync::syncRequestConfirmCode(SyncConfirm::deleteAccount));
    run(api::sync::syncDeleteAccount(g_service->lastCode("leaving@example.com", "deleteAccount")));
    EXPECT_EQ(placesHolding(accountId), std::vector<std::string> {});
}

} // namespace tarnwick::test
