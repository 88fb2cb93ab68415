// The assistant's settings section over a profile opened in the real backend: the endpoint
// form's checks, a connection test against the scripted model, the allowlist and the host-key
// trust switch with a settings store that works and one that fails its writes.
#include "compose/profile_state.h"
#include "backend_fixture.h"

#include "ai/ai_composer_controls.h"
#include "ai/ai_review_status.h"
#include "ai/ai_settings_section.h"
#include "ai/ai_settings_views.h"
#include "l10n/localization.h"
#include "support/fake_model.h"
#include "widgets/app_alert.h"
#include "widgets/app_switch.h"
#include "widgets/app_text_field.h"
#include "widgets/password_field.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <sqlite3.h>

namespace tarnwick {
namespace {

using test::FakeModel;
using test::run;
namespace api = bindings::api;

// Settings in memory whose writes fail while asked to.
class FlakySettingsStore final : public CoreSettingsStore {
public:
    // A key without an entry comes back as nullopt, so a caller can tell "never stored" from any
    // stored text.
    QCoro::Task<std::optional<QString>> get(QString key) override
    {
        auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<void> set(QString key, std::optional<QString> value) override
    {
        // Thrown before the map is touched, so a refused write leaves the old value in place. The
        // exception leaves the coroutine through its task and reaches whoever awaits it.
        if (failWrites)
            throw bindings::StateError("the disk is full");
        // Writing nullopt removes the key instead of storing an empty text. The trust switch test
        // relies on this: it counts the key to see that "off" was saved.
        if (value)
            values[key] = *value;
        else
            values.erase(key);
        co_return;
    }
    // Empty whatever the map holds, so a test can see its values through get() but not through a
    // listing.
    QCoro::Task<Entries> list(QString) override { co_return Entries {}; }

    std::map<QString, QString> values;
    // Read at each set() and nowhere else: reads keep working, and a test can turn it on midway,
    // after earlier writes have gone through.
    bool failWrites = false;
};

// Each test gets its own temporary directory, database, settings store and profile state. SetUp()
// does not call init() on the state: a test that needs the settings loaded does so itself, then
// builds the section with open(). That gap lets a test prepare stored values first, or look at the
// section without loaded settings.
class AiSettingsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test::initBackend(); }

    void SetUp() override
    {
        // The language is shared by the whole process and the tests compare exact English texts.
        // NarrowWidthsShowEveryLabelWhole ends in Chinese, so each test has to set it again.
        useLocalizations(AppLocalizationsEn());
        ASSERT_TRUE(tmp.isValid());
        // The database path matters beyond this line: AFailedAllowlistSaveKeepsTheTypedEntry opens
        // the same file through SQLite to change a row.
        run(test::openBackendStorage(tmp.path() + "/tarnwick.db", tmp.path() + "/files"));
        AppState::Services services;
        // The state and the fixture share one store object, so a test can preset values or turn on
        // failWrites through the fixture and the state sees it.
        services.settings = store;
        services.secretStore = std::make_shared<KeychainSecretStore>(location, nullptr);
        state = std::make_unique<ProfileState>(AppInfo {"1.0", "", ""}, "box", nullptr, nullptr,
            SecretKeys::vaultKeyFor(std::nullopt), std::move(services));
    }

    void TearDown() override
    {
        // The section was built with a reference to the state, so it has to go first. The members
        // are declared in the order that would give the same result, with the temporary directory
        // outliving both.
        section.reset();
        state.reset();
    }

    // Builds and shows a new section, then waits until its providers are loaded. ASSERT_TRUE can
    // only be used in a function returning void, which is why the helpers that wait return
    // nothing.
    void open()
    {
        section = std::make_unique<AiSettingsSection>(
            *state, [] {}, [] {});
        section->resize(700, 1400);
        // Needed for the tests that ask isVisible(), which is false for every child of a window
        // that was not shown.
        section->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return section->providersLoaded(); }, 20000));
    }

    // Looks a widget up by object name and type together, and gives nullptr when nothing matches.
    // The tests use that result both to wait for a widget to appear and to check that one is gone.
    template <typename T> T* find(const char* key)
    {
        return section->findChild<T*>(QString::fromLatin1(key));
    }

    // Switches to the custom endpoint and waits for the reloaded settings.
    void chooseCustom()
    {
        find<ChoiceTile>("ai.service.custom")->tap();
        // Two waits because two things happen: the state takes over the saved choice, and the form
        // with its address field appears. Callers use the field as soon as this returns.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !state->aiSettings()->builtin; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return find<QLineEdit>("ai.baseUrl") != nullptr; }));
    }

    // Chooses running everything and answers the risk dialog, found among the top-level
    // widgets: ticks the risk line and turns it on when agreeing, cancels otherwise.
    void chooseRunAll(bool agree)
    {
        // Started but not yet awaited, since it cannot finish until the dialog below is answered.
        // Running it to its end here would wait for a click that comes later in this same
        // function.
        auto choice = section->chooseExecMode(protocol::AiExecMode::all);
        AppAlert* alert = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                for (auto* a : top->findChildren<AppAlert*>(QStringLiteral("ai.runAllDialog")))
                    if (a->isVisible())
                        alert = a;
            // The search repeats with every poll until a dialog turns up. The visibility check
            // passes over a hidden one that may still exist from an earlier call, as one test
            // calls this helper twice.
            return alert != nullptr;
        }));
        if (agree) {
            // The risk line is ticked with the keyboard, as Space toggles a focused check button,
            // and this comes before the confirming click.
            QTest::keyClick(
                alert->findChild<QAbstractButton*>(QStringLiteral("ai.runAllUnderstood")),
                Qt::Key_Space);
            alert->findChild<QAbstractButton*>(QStringLiteral("ai.runAllConfirm"))->click();
        } else {
            alert->findChild<QAbstractButton*>(QStringLiteral("alert.cancel"))->click();
        }
        // With the dialog answered the task can end. Waiting for it here means the caller can
        // check the mode at once, without polling.
        run(std::move(choice), 20000);
    }

    // Declared first so that it is destroyed last, after everything that may use files in it.
    QTemporaryDir tmp;
    std::shared_ptr<FlakySettingsStore> store = std::make_shared<FlakySettingsStore>();
    std::shared_ptr<test::MemoryLocation> location = std::make_shared<test::MemoryLocation>();
    std::unique_ptr<AppState> state;
    std::unique_ptr<AiSettingsSection> section;
};

TEST(AiSettingsForm, EndpointAddresses)
{
    // There is no fixture behind this test, so it sets the language itself, before the expected
    // English messages are compared.
    useLocalizations(AppLocalizationsEn());
    const QString https = "Use https, unless the endpoint runs on this computer.";
    const QString scheme = "Must start with http:// or https://";
    struct Case {
        const char* text;
        QString error;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"  https://api.example.com/v1/  ", {}},
        {"http://localhost:11434/v1", {}},
        {"http://LOCALHOST:8080/v1", {}},
        {"http://127.0.0.1:9/v1", {}},
        {"http://127.200.3.4/v1", {}},
        {"http://[::1]:8080/v1", {}},
        {"http://api.example.com/v1", https},
        {"http://10.0.0.5:8080/v1", https},
        {"http://128.0.0.1/v1", https},
        {"http://localhost.example.com/v1", https},
        {"ftp://api.example.com", scheme},
        {"https://", scheme},
        {"api.example.com/v1", scheme},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validateEndpointUrl(QString::fromUtf8(c.text)).value_or(QString()), c.error)
            << c.text;
}

// English shortens in steps of a thousand, so 999 stays whole, 1000 becomes 1K and 1500 becomes
// 1.5K. Chinese groups by ten thousand and by a hundred million: 9999 stays whole, 15000 / 10000
// gives 1.5 万 and 250000000 / 100000000 gives 2.5 亿.
TEST(AiSettingsForm, TokenCounts)
{
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(tokenCountText(999), "999");
    EXPECT_EQ(tokenCountText(1000), "1K");
    EXPECT_EQ(tokenCountText(1500), "1.5K");
    EXPECT_EQ(tokenCountText(2000000), "2M");
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(tokenCountText(9999), "9999");
    EXPECT_EQ(tokenCountText(15000), QStringLiteral("1.5 万"));
    EXPECT_EQ(tokenCountText(250000000), QStringLiteral("2.5 亿"));
    // Puts English back, because the language chosen here would otherwise stay in force for
    // whatever runs next in the process.
    useLocalizations(AppLocalizationsEn());
}

TEST_F(AiSettingsTest, BeforeTheSettingsAreLoadedTheBuiltInServiceShows)
{
    // Signed out, with and without an online service in this build: a build without one says
    // so where the service is chosen and offers no Sign in that could only fail.
    const struct {
        const char* service;
        const char* status;
        const char* hint;
        bool signIn;
    } cases[] = {
        {"http://127.0.0.1:9", "Sign in to your account first",
            "Works as soon as you sign in, with nothing to fill in. Usage counts against your "
            "plan's allowance.",
            true},
        {"",
            "This build has no online service, so the AI Tarnwick provides is not available. You "
            "can use a custom endpoint",
            "Not available in this build: it has no online service.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        // Set before open(), so the section is built with this address in the environment.
        qputenv("TARNWICK_SERVICE_URL", c.service);
        open();
        EXPECT_TRUE(find<ChoiceTile>("ai.service.builtin")->isSelected());
        EXPECT_FALSE(find<ChoiceTile>("ai.service.custom")->isSelected());
        EXPECT_EQ(find<QWidget>("ai.endpoint"), nullptr);
        EXPECT_EQ(find<QLabel>("ai.builtinStatus")->text(), c.status);
        // isVisibleTo() asks whether the button would show whenever the section does, so the
        // answer does not depend on the state of the window itself.
        EXPECT_EQ(find<QWidget>("ai.signIn")->isVisibleTo(section.get()), c.signIn);
        // The hint has no object name used here, so the texts of all labels in the tile are
        // gathered and the hint is looked for among them. A mismatch prints the whole list.
        QStringList hints;
        for (auto* label : find<ChoiceTile>("ai.service.builtin")->findChildren<QLabel*>())
            hints << label->text();
        EXPECT_TRUE(hints.contains(QString::fromUtf8(c.hint))) << hints.join('|').toStdString();
        // Each tile is one radio button, its dot no control of its own; its texts are its name
        // and description.
        for (const char* key : {"ai.service.builtin", "ai.service.custom"}) {
            SCOPED_TRACE(key);
            auto* tile = find<ChoiceTile>(key);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(tile);
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), QAccessible::RadioButton);
            // No children means a screen reader meets the tile as a single control and does not
            // stop at its dot or labels separately.
            EXPECT_EQ(iface->childCount(), 0);
            EXPECT_EQ(bool(iface->state().checked), tile->isSelected());
            EXPECT_EQ(iface->text(QAccessible::Name),
                tile == find<ChoiceTile>("ai.service.builtin") ? "Provided by Tarnwick"
                                                               : "Custom endpoint");
        }
        EXPECT_EQ(QAccessible::queryAccessibleInterface(find<ChoiceTile>("ai.service.builtin"))
                      ->text(QAccessible::Description),
            QString::fromUtf8(c.hint));
        // Drops this round's section before the next round changes the environment.
        section.reset();
    }
    // The environment belongs to the process, so the variable is removed before other tests run.
    qunsetenv("TARNWICK_SERVICE_URL");
}

TEST_F(AiSettingsTest, PlainHttpElsewhereIsRefusedInTheFormAndLocalhostIsTaken)
{
    run(state->init());
    open();
    chooseCustom();
    auto* url = find<QLineEdit>("ai.baseUrl");
    url->setText("http://api.example.com/v1");
    find<QAbstractButton>("ai.saveEndpoint")->click();
    EXPECT_EQ(find<QLabel>("ai.baseUrl.error")->text(),
        "Use https, unless the endpoint runs on this computer.");
    // Asked of the backend directly and not of the state's copy: the refused address was not
    // stored.
    EXPECT_EQ(run(api::ai::getAiSettings()).baseUrl, "");

    url->setText("http://localhost:11434/v1");
    find<QLineEdit>("ai.model")->setText("llama3");
    find<QAbstractButton>("ai.saveEndpoint")->click();
    // The click returns before the save is done. The model name arriving in the state marks the
    // end, and the address can then be checked without another wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->aiSettings()->model == "llama3"; }, 20000));
    EXPECT_EQ(state->aiSettings()->baseUrl, "http://localhost:11434/v1");
    EXPECT_TRUE(find<QWidget>("ai.savedNotice")->isVisible());
}

TEST_F(AiSettingsTest, TestConnectionShowsBothProbeLinesWithTheKeyTrimmed)
{
    FakeModel model;
    // One reply for each probe, in order: plain text answers the chat probe and a tool call
    // answers the second. The log below must therefore hold exactly two requests.
    model.script(
        {FakeModel::text("pong"), FakeModel::toolCall("c1", "report_status", {{"ok", true}})});
    run(state->init());
    open();
    chooseCustom();
    find<QLineEdit>("ai.baseUrl")->setText(QString::fromStdString(model.baseUrl()));
    find<QLineEdit>("ai.model")->setText("fake-model");
    // A pasted key with white space around it (a tab would be refused in a header).
    find<QLineEdit>("ai.apiKey")->setText(" sk-test\t");
    find<QAbstractButton>("ai.testEndpoint")->click();
    // First the test has to end, then its error is ruled out with the message printed, and only
    // then are the result lines awaited. A failed connection is thus reported by its cause and not
    // as a missing label.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->testing(); }, 20000));
    ASSERT_FALSE(section->endpointError()) << section->endpointError()->toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return find<QLabel>("ai.probe.tools") != nullptr; }));
    EXPECT_EQ(find<QLabel>("ai.probe.chat")->text(), "Chat works. The model replied: pong");
    EXPECT_EQ(find<QLabel>("ai.probe.tools")->text(),
        "Tool calls work, so the AI can run commands on the server");
    const auto log = model.log();
    // An assertion and not an expectation, because the next line indexes the log.
    ASSERT_EQ(log.size(), 2U);
    EXPECT_EQ(log[0].headers.at("authorization"), "Bearer sk-test");
    // Nothing was saved.
    EXPECT_FALSE(run(api::ai::getAiSettings()).hasKey);
}

TEST_F(AiSettingsTest, TheKeyHintFollowsTheOriginTheKeyWasSavedFor)
{
    run(state->init());
    open();
    chooseCustom();
    find<QLineEdit>("ai.baseUrl")->setText("https://api.example.com/v1");
    find<QLineEdit>("ai.model")->setText("m");
    find<QLineEdit>("ai.apiKey")->setText("sk-1\n");
    find<QAbstractButton>("ai.saveEndpoint")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->aiSettings()->hasKey; }, 20000));
    auto* key = find<QLineEdit>("ai.apiKey");
    // The field is emptied after the save, and the placeholder takes over the job of saying that a
    // key exists.
    EXPECT_EQ(key->text(), "");
    EXPECT_EQ(key->placeholderText(), "Saved. Leave empty to keep it");
    // Another path on the same origin keeps the key; another host does not have it.
    QTest::keyClicks(find<QLineEdit>("ai.baseUrl"), "2");
    EXPECT_EQ(key->placeholderText(), "Saved. Leave empty to keep it");
    find<QLineEdit>("ai.baseUrl")->setText("https://other.example.com/v1");
    // setText() does not emit textEdited, while key clicks do. The slash typed at the end makes
    // the new host arrive as a user's edit, and the caret is moved there first.
    QTest::keyClick(find<QLineEdit>("ai.baseUrl"), Qt::Key_End);
    QTest::keyClicks(find<QLineEdit>("ai.baseUrl"), "/");
    EXPECT_EQ(key->placeholderText(), "API Key");
}

// Resetting the saved credentials erases the API key with them: the form says no key is saved,
// so the user enters it again, and the assistant does not count the endpoint as ready.
TEST_F(AiSettingsTest, AResetOfTheCredentialsAsksForTheKeyAgain)
{
    run(state->init());
    open();
    chooseCustom();
    find<QLineEdit>("ai.baseUrl")->setText("https://api.example.com/v1");
    find<QLineEdit>("ai.model")->setText("m");
    find<QLineEdit>("ai.apiKey")->setText("sk-1");
    find<QAbstractButton>("ai.saveEndpoint")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->aiSettings()->hasKey; }, 20000));
    // The same field is kept across the reset, so the later check shows that the open form updates
    // in place, without being built again.
    auto* key = find<QLineEdit>("ai.apiKey");
    EXPECT_EQ(key->placeholderText(), "Saved. Leave empty to keep it");
    // Establishes that the endpoint was ready before, so that the false after the reset can be put
    // down to the lost key.
    ASSERT_TRUE(state->aiCustomReady());

    run(state->resetVault());
    EXPECT_FALSE(run(api::ai::getAiSettings()).hasKey);
    // Checked right after run() with no polling: the state's own copy must be up to date by the
    // time resetVault() finishes.
    EXPECT_FALSE(state->aiSettings()->hasKey);
    EXPECT_FALSE(state->aiCustomReady());
    EXPECT_EQ(key->placeholderText(), "API Key");
    // The reset takes the key but leaves the address in the form, so the user has just the key to
    // enter again.
    EXPECT_EQ(find<QLineEdit>("ai.baseUrl")->text(), "https://api.example.com/v1");
}

TEST_F(AiSettingsTest, AllowlistEntries)
{
    run(state->init());
    open();
    auto* input = find<QLineEdit>("ai.allowInput");
    // Return in the focused field is what submits an entry. The call does not wait for the save,
    // so each use below polls for its own result.
    auto submit = [&](const QString& text) {
        input->setFocus();
        input->setText(text);
        QTest::keyClick(input, Qt::Key_Return);
    };
    // Blank: nothing happens.
    submit("   ");
    EXPECT_EQ(input->text(), "   ");
    // The stored entry is the backend's normalised form.
    submit("docker   ps");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->aiSettings()->allowlist.empty(); }, 20000));
    // The three spaces typed between the words are stored as one.
    EXPECT_EQ(state->aiSettings()->allowlist, std::vector<std::string> {"docker ps"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return input->text().isEmpty(); }));
    // The object name of a listed entry ends in the entry itself, in its stored form, spaces
    // included.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find<QWidget>("ai.allow.docker ps") != nullptr; }));
    // Not the plain start of one command: the error, and the text stays.
    submit("ls | sh");
    auto* error = find<QLabel>("ai.allowInput.error");
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error->text().isEmpty(); }, 20000));
    EXPECT_EQ(error->text(),
        "Enter just the start of one command, without pipes, quotes, variables or similar "
        "symbols");
    EXPECT_EQ(input->text(), "ls | sh");
    // Any edit withdraws the message: one Backspace leaves "ls | s", which is still no valid
    // entry, yet the error is cleared until the next submit.
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_TRUE(error->text().isEmpty());
    // A duplicate empties the input and saves nothing new.
    submit("docker ps");
    // The emptied input is the sign that the submit was dealt with. The list must then still hold
    // its single entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return input->text().isEmpty(); }, 20000));
    EXPECT_EQ(state->aiSettings()->allowlist, std::vector<std::string> {"docker ps"});
}

TEST_F(AiSettingsTest, ModesSaveWhileTheFormKeepsWhatWasTyped)
{
    run(state->init());
    open();
    chooseCustom();
    auto* url = find<QLineEdit>("ai.baseUrl");
    auto* limit = find<QLineEdit>("ai.maxTokens");
    EXPECT_EQ(limit->text(), "") << "a stored limit of 0 shows empty";
    // Nine digits are typed and the field keeps the first seven.
    QTest::keyClicks(limit, "123456789");
    EXPECT_EQ(limit->text(), "1234567");
    // Typed but not saved, so the mode changes that follow can show whether a reload overwrites
    // the form.
    url->setText("https://typed.example.com/v1");

    EXPECT_EQ(state->aiSettings()->execMode, protocol::AiExecMode::ask);
    EXPECT_EQ(find<QLabel>("ai.execModeName")->text(), "Request approval");
    run(section->chooseExecMode(protocol::AiExecMode::allowlist));
    EXPECT_EQ(state->aiSettings()->execMode, protocol::AiExecMode::allowlist);
    EXPECT_EQ(find<QLabel>("ai.execModeName")->text(), "Safe allowlist");
    EXPECT_TRUE(find<QLabel>("ai.execModeHint")->text().startsWith("Commands on the allowlist"));
    // Saving and reloading another choice leaves the form as typed.
    EXPECT_EQ(url->text(), "https://typed.example.com/v1");
    EXPECT_EQ(limit->text(), "1234567");
    // Running everything needs the confirmation; cancelled, nothing changes.
    chooseRunAll(false);
    EXPECT_EQ(state->aiSettings()->execMode, protocol::AiExecMode::allowlist);
    EXPECT_EQ(find<QLabel>("ai.execModeName")->text(), "Safe allowlist");
    EXPECT_EQ(url->text(), "https://typed.example.com/v1");

    // An empty limit is saved as 0, the reverse of how a stored 0 is shown as an empty field.
    limit->clear();
    find<QAbstractButton>("ai.saveEndpoint")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state->aiSettings()->baseUrl == "https://typed.example.com/v1"; }, 20000));
    EXPECT_EQ(state->aiSettings()->maxTokens, 0U);
    EXPECT_EQ(state->aiSettings()->execMode, protocol::AiExecMode::allowlist);

    // Confirmed, the mode is saved and the saved endpoint stays.
    chooseRunAll(true);
    EXPECT_EQ(state->aiSettings()->execMode, protocol::AiExecMode::all);
    EXPECT_EQ(find<QLabel>("ai.execModeName")->text(), "Run everything (high risk)");
    EXPECT_EQ(state->aiSettings()->baseUrl, "https://typed.example.com/v1");
    EXPECT_EQ(url->text(), "https://typed.example.com/v1");
}

TEST_F(AiSettingsTest, ProviderMarksAndTheReviewStatus)
{
    run(state->init());
    open();
    chooseCustom();
    // The provider button leads with the chosen preset's mark; "Other" with the generic one.
    const auto mark = [&]() -> std::optional<QString> {
        // Keeps two cases apart: an icon without a brand is the generic mark and gives nullopt,
        // while a button with no icon at all gives the text "(no mark)", which matches neither
        // expectation.
        auto* icon = find<QWidget>("ai.vendor")->findChild<ProviderIcon*>();
        return icon ? icon->brand() : std::optional<QString>(QStringLiteral("(no mark)"));
    };
    section->chooseProvider("deepseek");
    EXPECT_EQ(mark(), "deepseek");
    section->chooseProvider(std::nullopt);
    EXPECT_EQ(mark(), std::nullopt);

    // The review mode shows the review's status under it, and leaving the mode removes it.
    run(section->chooseExecMode(protocol::AiExecMode::review));
    ASSERT_EQ(state->aiSettings()->execMode, protocol::AiExecMode::review);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Looked up anew at every poll, since the label appears only once the review mode is in
        // force.
        auto* status = find<QLabel>("ai.review.status");
        return status && status->isVisible() && !status->text().isEmpty();
    }));
    // A save starts the review status over at once: the line goes back to checking before the
    // status of the new settings arrives, without waiting for the next poll.
    auto* builder = section->findChild<AiReviewStatusBuilder*>();
    ASSERT_NE(builder, nullptr);
    // A status must be there before the save, otherwise its disappearance could not be observed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return builder->status().has_value(); }, 20000));
    bool cleared = false;
    QObject::connect(builder, &AiReviewStatusBuilder::statusChanged, builder,
        [&] { cleared = cleared || !builder->status(); });
    run(state->updateAiSettings(std::nullopt, std::vector<std::string> {"uptime"}));
    // Checked without waiting, because the reset has to happen during the save itself.
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(QTest::qWaitFor([&] { return builder->status().has_value(); }, 20000));
    run(section->chooseExecMode(protocol::AiExecMode::ask));
    EXPECT_EQ(find<QLabel>("ai.review.status"), nullptr);
}

// The labels of the section that a reader cannot read whole in `area`: cut at the right edge of
// the visible area, narrower than their one line, or lower than their wrapped lines.
std::vector<QString> clippedLabels(QScrollArea& area, QWidget* section)
{
    std::vector<QString> out;
    QWidget* viewport = area.viewport();
    for (QLabel* label : section->findChildren<QLabel*>()) {
        // Hidden and empty labels have nothing to cut, and rich text is left out of the
        // measurement.
        if (!label->isVisibleTo(section) || label->text().isEmpty()
            || label->textFormat() == Qt::RichText)
            continue;
        const QRect shown(label->mapTo(viewport, QPoint(0, 0)), label->size());
        // QRect::right() is left + width - 1, so in a viewport 280 wide the last visible column is
        // 279. One pixel over is tolerated: a right edge of 280 passes and 281 counts as cut.
        const bool cut = shown.right() >= viewport->width() + 1;
        // The same single pixel of slack: a label that wants 100 passes at 99 and is reported at
        // 98.
        const bool narrow = !label->wordWrap() && label->width() + 1 < label->sizeHint().width();
        // A wrapped label has no fixed height, so it is measured against what its text needs at
        // the width it was given.
        const bool low
            = label->wordWrap() && label->height() + 1 < label->heightForWidth(label->width());
        if (cut || narrow || low)
            out.push_back(
                label->text() + QStringLiteral(" (") + label->objectName() + QStringLiteral(")"));
    }
    return out;
}

TEST_F(AiSettingsTest, NarrowWidthsShowEveryLabelWhole)
{
    run(state->init());
    for (const char* language : {"en", "zh"}) {
        useLocalizations(lookupAppLocalizations(QString::fromLatin1(language)));
        for (const bool custom : {false, true}) {
            QScrollArea area;
            area.setWidgetResizable(true);
            // Without a horizontal scroll bar, content that is too wide cannot be scrolled into
            // view, so whatever passes the right edge is lost to the reader.
            area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            auto* built = new AiSettingsSection(
                *state, [] {}, [] {});
            // The scroll area takes ownership, so the section goes with it at the end of each
            // round. That is why it is not kept in the fixture's member.
            area.setWidget(built);
            area.resize(700, 900);
            area.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return built->providersLoaded(); }, 20000));
            if (custom && state->aiSettings()->builtin) {
                built->findChild<ChoiceTile*>("ai.service.custom")->tap();
                ASSERT_TRUE(QTest::qWaitFor([&] { return !state->aiSettings()->builtin; }, 20000));
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return built->findChild<QLineEdit*>("ai.baseUrl") != nullptr; }));
            }
            for (const int width : {700, 420, 340, 280}) {
                area.resize(width, 900);
                // Two passes: wrapped text settles its height after the width.
                QTest::qWait(0);
                // Handles the pending layout requests of all widgets now, so that the measurement
                // does not see sizes from the previous width.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                const auto clipped = clippedLabels(area, built);
                EXPECT_TRUE(clipped.empty())
                    << language << (custom ? " custom" : " built-in") << " at " << width << ": "
                    << QStringList(clipped.begin(), clipped.end()).join(" | ").toStdString();
            }
        }
    }
}

TEST_F(AiSettingsTest, AFailedAllowlistSaveKeepsTheTypedEntry)
{
    // An address an older version stored, which the backend now refuses to save again.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((tmp.path() + "/tarnwick.db").toUtf8().constData(), &db), SQLITE_OK);
        // Saves a valid endpoint through the backend first, so that the UPDATE below has a row to
        // change.
        run(api::ai::setAiSettings("https://api.example.com/v1", "m", std::nullopt, std::nullopt,
            std::nullopt, protocol::AiExecMode::allowlist, {}, false, "", 0));
        // Written straight into the table, past the backend's check: plain http to a host that is
        // not this computer. It happens before init() and open(), so they start from the changed
        // row.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE ai_settings SET base_url = 'http://10.255.0.1:9/v1'",
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    run(state->init());
    open();
    auto* input = find<QLineEdit>("ai.allowInput");
    input->setFocus();
    input->setText("docker ps");
    QTest::keyClick(input, Qt::Key_Return);
    // Adding the entry saves the settings along with the stored address, so the save is refused
    // although "docker ps" itself is a valid entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->applyError().has_value(); }, 20000));
    EXPECT_EQ(input->text(), "docker ps");
    EXPECT_NE(find<QWidget>("ai.applyError"), nullptr);
    // The state still shows what is stored and does not run ahead of a save that did not go
    // through.
    EXPECT_TRUE(state->aiSettings()->allowlist.empty());
}

TEST_F(AiSettingsTest, TheTrustSwitchShowsWhatIsStored)
{
    // Placed in the store before init(), so it is there when the state first reads its settings.
    store->values["ai.trust_new_hosts"] = "yes";
    run(state->init());
    open();
    auto* trust = find<AppSwitch>("ai.trustNewHosts");
    EXPECT_FALSE(trust->value()) << "only \"1\" means on";

    trust->click();
    // Switching on replaces the old "yes" with "1", the one value that reads as on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->values["ai.trust_new_hosts"] == "1"; }));
    EXPECT_TRUE(trust->value());
    trust->click();
    // Switching off removes the key. It is looked for with count(), because operator[] would
    // create the entry it is asking about.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->values.count("ai.trust_new_hosts"); }));
    EXPECT_FALSE(trust->value());
    EXPECT_EQ(find<QWidget>("ai.applyError"), nullptr);

    // A failed write puts the switch back and shows why.
    store->failWrites = true;
    trust->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->applyError().has_value(); }));
    EXPECT_FALSE(trust->value());
    // The widget and the section's own value are checked separately, as either could keep the
    // refused setting.
    EXPECT_FALSE(section->trustNewHosts());
    // The message has three parts: the section's introduction, the "Bad state" wording of the
    // StateError, and the text that the store threw.
    EXPECT_EQ(*section->applyError(), "Could not save: Bad state: the disk is full");
    EXPECT_NE(find<QWidget>("ai.applyError"), nullptr);
}

} // namespace
} // namespace tarnwick
