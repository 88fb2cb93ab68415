// The composer's model texts and provider marks, and the scope picker's rows over a sample
// profile: ticking, groups that cover their servers, groups that are gone, and the search.
#include "state/activity_tabs.h"
#include "ai/ai_composer_controls.h"
#include "ai/ai_controller.h"
#include "ai/ai_markdown_block.h"
#include "ai/ai_panel.h"
#include "ai/ai_scope_row.h"
#include "ai/scripted_chat.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "state/session_registry.h"
#include "support/accessible_texts.h"
#include "support/scoped_environment.h"
#include "support/shell_fixture.h"
#include "support/shown_menu_popup.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_menu_popup.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QDir>
#include <QTest>

#include <utility>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// `chat`: the conversation every new chat is; none, a new scripted one each time.
std::unique_ptr<AiController> scriptedController(
    AppState& state, std::shared_ptr<ScriptedChat> chat = nullptr)
{
    AiControllerServices s;
    s.newChat = [chat](int64_t) { return chat ? chat : std::make_shared<ScriptedChat>(); };
    s.listConversations
        = []() -> QCoro::Task<std::vector<protocol::AiConversationSummary>> { co_return {}; };
    return std::make_unique<AiController>([&state] { return state.selected(); },
        [](int64_t) { return std::nullopt; }, nullptr, [&state] { return state.sshServers(); },
        std::move(s));
}

// The picker's sources over the application state, as the assistant panel gives them.
AiScopeSources scopeSources(AppState& state)
{
    AiScopeSources sources;
    sources.servers = [&state] { return state.sshServers(); };
    sources.current = [&state] { return state.selected(); };
    sources.addressLabel = [&state](const protocol::Server& sv) { return state.addressLabel(sv); };
    return sources;
}

// The servers the scope picker is tried on: "web", viewed, and "api" in the group "prod".
std::pair<protocol::Server, protocol::Server> addScopeServers(ShellFixture& f)
{
    auto web = f.addServer("web", "10.0.0.1");
    protocol::Server s;
    s.name = "api";
    s.group = "prod";
    s.host = "10.0.0.2";
    s.port = 22;
    s.username = "deploy";
    auto api = run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
    run(f.state->load());
    f.state->select(web.id);
    return {std::move(web), std::move(api)};
}

} // namespace

TEST(AiComposerTest, ModelNamesAndMarks)
{
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(multiplierText(1.5), "1.5");
    EXPECT_EQ(multiplierText(2), "2");
    EXPECT_EQ(multiplierText(1.25), "1.3");
    const std::vector<std::pair<QString, std::optional<QString>>> brands
        = {{"GPT-4o", "openai"}, {"o3-mini", "openai"}, {"Claude Sonnet", "anthropic"},
            {"deepseek-chat", "deepseek"}, {"kimi-k2", "moonshot"}, {"glm-4", "zhipu"},
            {"qwen-max", "qwen"}, {"llama3", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, brand] : brands)
        EXPECT_EQ(ProviderIcon::ofModel(name), brand) << name.toStdString();
    EXPECT_TRUE(ProviderIcon(QStringLiteral("ollama"), 16).drawsBrand());
    EXPECT_FALSE(ProviderIcon(QStringLiteral("mistral"), 16).drawsBrand());

    // Signed out, nothing built in is offered: a chat's built-in id keeps its own name.
    ShellFixture f;
    EXPECT_TRUE(builtinModelOptions(*f.state).empty());
    EXPECT_EQ(effectiveModel(*f.state, "builtin:gone-model"), "builtin:gone-model");
    EXPECT_EQ(modelName(*f.state, "builtin:gone-model"), "gone-model");
    EXPECT_EQ(modelName(*f.state, "builtin:"), "Provided by Tarnwick");
    EXPECT_EQ(effectiveModel(*f.state, ""), "custom"); // settings not loaded
}

// While no built-in model is offered, the model menu's one entry under "Provided by Tarnwick"
// says why: signed out, sign in; in a build with no online service, there is nothing to sign in
// to.
TEST(AiComposerTest, TheModelMenuSaysWhyNoBuiltInModelIsOffered)
{
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    run(f.state->load());
    auto controller = scriptedController(*f.state);
    struct Case {
        const char* service;
        QString title;
        QString subtitle;
    } cases[] = {
        {"https://service.example", "Sign in to use",
            "Sign in to use the models Tarnwick provides"},
        {"", "Not available in this build",
            "This build has no online service, so the models Tarnwick provides are not "
            "available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        ScopedEnvironment service("TARNWICK_SERVICE_URL", c.service);
        AiModelButton button(*f.state, *controller, {});
        button.show();
        button.button()->accessiblePress();
        AppMenuPopup* popup = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (popup = shownMenuPopup()) != nullptr; }));
        // The header, and the disabled entry read as its title and subtitle.
        const QStringList texts = accessibleTexts(popup);
        EXPECT_TRUE(texts.contains("Provided by Tarnwick")) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.contains(c.title + ", " + c.subtitle)) << texts.join(" | ").toStdString();
        EXPECT_EQ(texts.join(" | ").contains("Sign in"), c.title == "Sign in to use");
        popup->close();
        ASSERT_TRUE(spinUntil([] { return shownMenuPopup() == nullptr; }));
    }
}

TEST(AiComposerTest, ScopePickerRows)
{
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    const auto [web, api] = addScopeServers(f);
    auto controller = scriptedController(*f.state);
    AppState* state = f.state.get();
    const AiScopeSources sources = scopeSources(*state);
    AiScopePicker picker(*controller, sources, true);
    picker.show();
    // A reader meets no box a row draws apart from its row: the row is the one check box.
    const auto boxes = picker.findChildren<AppCheckbox*>();
    ASSERT_FALSE(boxes.isEmpty());
    for (AppCheckbox* box : boxes) {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(box->parentWidget());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::CheckBox) << box->parent()->objectName().toStdString();
        EXPECT_EQ(row->childCount(), 0) << box->parent()->objectName().toStdString();
    }
    const auto row = [&](const QString& key) { return picker.findChild<QWidget*>(key); };
    const auto click = [&](const QString& key) {
        QWidget* w = row(key);
        ASSERT_TRUE(w) << key.toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
        test::settle();
    };

    click("ai.scope.local");
    EXPECT_TRUE(controller->scope().local());
    click(QStringLiteral("ai.scope.server.%1").arg(web.id));
    EXPECT_TRUE(controller->scope().servers().count(web.id));
    // A ticked group covers its servers: they cannot be unticked alone.
    click("ai.scope.group.prod");
    EXPECT_TRUE(controller->scope().groups().count("prod"));
    EXPECT_FALSE(row(QStringLiteral("ai.scope.server.%1").arg(api.id))->isEnabled());
    EXPECT_EQ(controller->scope().summary(state->sshServers(), state->selected()),
        "Current server (web), This computer, Group “prod”");

    // A group no saved server has any more is listed and can be removed.
    run(controller->setScope(controller->scope().toggleGroup("gone")));
    ASSERT_TRUE(row("ai.scope.group.gone"));
    click("ai.scope.group.gone");
    EXPECT_FALSE(controller->scope().groups().count("gone"));

    // Searching for a group name shows its servers; the fixed rows are hidden.
    QTest::keyClicks(picker.search(), "PRO");
    test::settle();
    EXPECT_FALSE(row("ai.scope.follow"));
    EXPECT_TRUE(row(QStringLiteral("ai.scope.server.%1").arg(api.id)));
    EXPECT_FALSE(row(QStringLiteral("ai.scope.server.%1").arg(web.id)));
    picker.search()->setText("zzz");
    test::settle();
    bool noted = false;
    for (QLabel* l : picker.findChildren<QLabel*>())
        noted = noted || l->text() == "No server name or group contains “zzz”";
    EXPECT_TRUE(noted);

    picker.search()->clear();
    test::settle();
    click("ai.scope.reset");
    EXPECT_TRUE(controller->scope().isDefault());
}

// Each choice of the scope picker is one check box to a screen reader: named by its title,
// described by its other texts, with its state and nothing inside it read again. Ticked by a
// click, Space or the reader's toggle, it keeps the keyboard on the choice while the picker is
// drawn again from the new scope.
TEST(AiComposerTest, ScopeChoicesAreOneNamedCheckBoxEach)
{
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    const auto [web, api] = addScopeServers(f);
    auto controller = scriptedController(*f.state);
    run(controller->setScope(controller->scope().toggleGroup("prod")));
    AiScopePicker picker(*controller, scopeSources(*f.state), false);
    picker.show();
    QApplication::setActiveWindow(&picker);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
    const auto iface = [&](const QString& key) {
        QWidget* w = picker.findChild<QWidget*>(key);
        return w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    };
    struct Case {
        QString key;
        QString name;
        bool checked;
        bool enabled;
        QString described; // Part of the description.
    };
    const Case cases[] = {
        {"ai.scope.follow", "Current server", true, true,
            "Follows the server you are viewing, now web"},
        {"ai.scope.local", "This computer", false, true, "Runs commands in your login shell"},
        {"ai.scope.group.prod", "prod", true, true, "Whole group, including servers added later"},
        {QStringLiteral("ai.scope.server.%1").arg(api.id), "api", true, false,
            f.state->addressLabel(api)},
        {QStringLiteral("ai.scope.server.%1").arg(web.id), "web", false, true, "Viewing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        QAccessibleInterface* row = iface(c.key);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::CheckBox);
        EXPECT_EQ(row->text(QAccessible::Name), c.name);
        EXPECT_TRUE(row->text(QAccessible::Description).contains(c.described))
            << row->text(QAccessible::Description).toStdString();
        EXPECT_TRUE(row->state().checkable);
        EXPECT_EQ(bool(row->state().checked), c.checked);
        EXPECT_EQ(bool(row->state().disabled), !c.enabled);
        EXPECT_EQ(row->childCount(), 0);
    }
    // A header without a box is text.
    ASSERT_NE(iface("ai.scope.ungrouped"), nullptr);
    EXPECT_EQ(iface("ai.scope.ungrouped")->role(), QAccessible::StaticText);

    struct Way {
        const char* what;
        std::function<void(QWidget*)> tick;
    };
    const Way ways[] = {
        {"click", [](QWidget* row) { QTest::mouseClick(row, Qt::LeftButton); }},
        {"space", [](QWidget* row) { QTest::keyClick(row, Qt::Key_Space); }},
        {"toggle action",
            [](QWidget* row) {
                QAccessibleInterface* i = QAccessible::queryAccessibleInterface(row);
                ASSERT_TRUE(i && i->actionInterface());
                i->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }},
    };
    const QString local = QStringLiteral("ai.scope.local");
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        const bool before = controller->scope().local();
        QWidget* row = picker.findChild<QWidget*>(local);
        ASSERT_NE(row, nullptr);
        row->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), row);
        way.tick(row);
        spinUntil([&] { return controller->scope().local() != before; }, 1000);
        EXPECT_EQ(controller->scope().local(), !before);
        ASSERT_NE(iface(local), nullptr);
        EXPECT_EQ(bool(iface(local)->state().checked), !before);
        EXPECT_EQ(QApplication::focusWidget(), picker.findChild<QWidget*>(local));
    }
}

// The popover stays inside the window beside a narrow panel at the right edge, and a server
// row's long name gives way to its address.
TEST(AiComposerTest, ScopePopoverStaysInTheWindowAndTitlesGiveWay)
{
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    const QString longName
        = QStringLiteral("a-rather-long-server-name-for-the-picker-row-") + QString(40, u'x');
    const auto server = f.addServer(longName.toStdString(), "10.0.0.1");
    auto controller = scriptedController(*f.state);
    AppState* state = f.state.get();
    const AiScopeSources sources = scopeSources(*state);

    QWidget window;
    window.resize(700, 600);
    auto* row = new AiScopeRow(*controller, sources, &window);
    row->setGeometry(560, 560, 140, 28);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    row->openPicker();
    QWidget* popover = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        popover = window.findChild<QWidget*>(QStringLiteral("ai.scope.popover"));
        return popover && popover->isVisible();
    }));
    test::settle();
    auto* picker = popover->findChild<AiScopePicker*>();
    ASSERT_NE(picker, nullptr);
    QWidget* box = picker->parentWidget();
    const QRect shown(
        box->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), box->size());
    EXPECT_EQ(shown.width(), 372);
    EXPECT_GE(shown.left(), 4);
    EXPECT_LE(shown.right() + 1, window.width() - 4) << shown.left() << "+" << shown.width();

    QWidget* serverRow
        = picker->findChild<QWidget*>(QStringLiteral("ai.scope.server.%1").arg(server.id));
    ASSERT_NE(serverRow, nullptr);
    auto* title = serverRow->findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_LE(title->width(), serverRow->width() * 55 / 100);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    for (QLabel* label : serverRow->findChildren<QLabel*>())
        if (label->text() == state->addressLabel(server)) {
            EXPECT_GE(label->width(), label->sizeHint().width());
            EXPECT_LE(label->mapTo(serverRow, QPoint(label->width(), 0)).x(), serverRow->width());
        }
    static_cast<QDialog*>(popover)->reject();
}

TEST(AiComposerTest, EnterSendsAndShiftEnterBreaksTheLine)
{
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    auto controller = scriptedController(*f.state);
    AiPanel panel(*f.state, *controller, {});
    panel.resize(380, 700);
    panel.show();
    QPlainTextEdit* input = panel.input();
    // Enter on a blank input sends nothing and inserts nothing.
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(input->toPlainText(), "");
    QTest::keyClicks(input, "first");
    QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input, "second");
    EXPECT_EQ(input->toPlainText(), "first\nsecond");
    QTest::keyClick(input, Qt::Key_Enter); // the keypad's Enter
    EXPECT_EQ(input->toPlainText(), "");
    ASSERT_TRUE(controller->busy());
    // While the reply runs, Enter keeps the text and sends nothing.
    QTest::keyClicks(input, "more");
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(input->toPlainText(), "more");
    EXPECT_EQ(controller->items().size(), 1u);
    // A start-screen task fills the input without sending.
    controller->cancel();
    controller->newConversation();
    test::settle();
    auto* chip = panel.findChild<QWidget*>(QStringLiteral("ai.task.1"));
    ASSERT_TRUE(chip);
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_TRUE(input->toPlainText().startsWith("Check how this server is doing"));
    EXPECT_FALSE(controller->busy());
}

} // namespace tarnwick::test

namespace tarnwick::test {

TEST(AiComposerTest, HeaderControlsAndTheChatList)
{
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    auto controller = scriptedController(*f.state);
    int settings = 0;
    int closed = 0;
    AiPanel panel(*f.state, *controller, {[&] { ++settings; }, [&] { ++closed; }});
    panel.resize(380, 700);
    panel.show();
    const auto find = [&](const char* key) {
        return panel.findChild<QAbstractButton*>(QString::fromLatin1(key));
    };
    test::settle();
    // An empty chat: the start screen, New chat disabled, the no-endpoint banner.
    EXPECT_FALSE(find("ai.newChat")->isEnabled());
    EXPECT_TRUE(panel.findChild<QWidget*>(QStringLiteral("ai.start"))->isVisible());
    EXPECT_TRUE(panel.findChild<QWidget*>(QStringLiteral("ai.noEndpoint")));
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("ai.title"))->text(), "AI assistant");

    run(controller->send(QStringLiteral("first line\nsecond")));
    ASSERT_TRUE(spinUntil([&] { return find("ai.newChat")->isEnabled(); }));
    EXPECT_FALSE(panel.findChild<QWidget*>(QStringLiteral("ai.start"))->isVisible());
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("ai.title"))->text(), "first line");
    EXPECT_TRUE(find("ai.stop")->isVisible());
    find("ai.stop")->click();
    EXPECT_FALSE(controller->busy());

    // Activity opens the view of all activity while the chat has no saved id.
    find("ai.activity")->click();
    const auto& tabs = f.state->sessions().activityTabs().tabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].key(), "all");
    find("ai.settings")->click();
    find("ai.close")->click();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(closed, 1);

    // The chat list covers the panel; a click outside the list (the header included) closes it.
    find("ai.chats.toggle")->click();
    EXPECT_TRUE(panel.chatsShown());
    auto* scrim = panel.findChild<QWidget*>(QStringLiteral("ai.chats.scrim"));
    QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(panel.width() - 10, 10));
    EXPECT_FALSE(panel.chatsShown());
    find("ai.chats.toggle")->click();
    QTest::mouseClick(
        panel.findChild<QAbstractButton*>(QStringLiteral("ai.chats.new")), Qt::LeftButton);
    EXPECT_FALSE(panel.chatsShown());
    test::settle();
    EXPECT_TRUE(controller->items().empty());
    EXPECT_FALSE(find("ai.newChat")->isEnabled());
}

TEST(AiComposerTest, AStreamedAnswerLeavesTheComposerControlsAsTheyAre)
{
    useLocalizations(AppLocalizationsEn());
    ShellFixture f;
    auto chat = std::make_shared<ScriptedChat>();
    auto controller = scriptedController(*f.state, chat);
    AiPanel panel(*f.state, *controller, {});
    panel.resize(380, 700);
    panel.show();
    run(controller->send(QStringLiteral("Write a long answer")));
    ASSERT_TRUE(controller->busy());
    auto* model = panel.findChild<AiBarButton*>(QStringLiteral("ai.model"));
    ASSERT_TRUE(model);
    // No model is set up yet: the button shows no name, and a reader hears what it is for.
    EXPECT_TRUE(model->label().isEmpty());
    EXPECT_EQ(accessibleNameOf(model), "Model for this chat");
    ASSERT_TRUE(spinUntil([&] { return !model->isTapEnabled(); }));
    // Every chunk redraws the chat; the model and mode buttons and the scope row, unchanged,
    // keep their views.
    int rebuilt = 0;
    for (QWidget* w : panel.findChildren<QWidget*>())
        if (dynamic_cast<ProviderIcon*>(w) || dynamic_cast<GlyphView*>(w))
            QObject::connect(w, &QObject::destroyed, &panel, [&rebuilt] { ++rebuilt; });
    QString sent;
    for (int i = 0; i < 20; ++i) {
        chat->emitEvent(aiEvent(protocol::AiEventKind::text, "word "));
        sent += QStringLiteral("word ");
        ASSERT_TRUE(spinUntil([&] {
            auto* answer = panel.findChild<AiMarkdownBlock*>();
            return answer && answer->markdown() == sent;
        }));
    }
    EXPECT_EQ(rebuilt, 0);
    // What does change is shown: the model can be chosen again once the answer is done.
    chat->emitEvent(aiEvent(protocol::AiEventKind::done));
    EXPECT_TRUE(spinUntil([&] { return model->isTapEnabled(); }));
}

} // namespace tarnwick::test

namespace tarnwick::test {

// At the assistant's width in a default window (420) the execution-mode button reads whole in
// every mode and language ("Approve for me · You approve for now" among them), and the model
// button beside it keeps its name too: when the two do not fit side by side, the mode button
// takes a line of its own. TARNWICK_TEST_SHOTS names a folder for pictures of the composer.
TEST(AiComposerTest, TheModeAndModelButtonsReadWholeAtTheDefaultPanelWidth)
{
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    for (const bool zh : {false, true}) {
        if (zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        ShellFixture f;
        auto controller = scriptedController(*f.state);
        AiPanel panel(*f.state, *controller, {});
        panel.resize(420, 700);
        panel.show();
        for (const auto mode : {protocol::AiExecMode::ask, protocol::AiExecMode::review,
                 protocol::AiExecMode::allowlist, protocol::AiExecMode::all}) {
            AiSettingsValues values;
            values.model = "deepseek-chat";
            values.execMode = mode;
            // No endpoint: a review falls back to asking ("You approve for now").
            run(f.state->setAiSettings(values));
            auto* exec = panel.findChild<AiBarButton*>(QStringLiteral("ai.exec"));
            auto* model = panel.findChild<AiBarButton*>(QStringLiteral("ai.model"));
            auto* send = panel.findChild<QWidget*>(QStringLiteral("ai.send"));
            ASSERT_TRUE(exec && model && send);
            // In review mode, until the status has come.
            ASSERT_TRUE(spinUntil([&] {
                return mode != protocol::AiExecMode::review
                    || exec->label() != tx(u"Approve for me · Checking", u"帮我批准 · 检查中");
            })) << exec->label().toStdString();
            // A button's text has the width it needs on its line.
            const auto whole = [](AiBarButton* button) {
                auto* text = button->findChild<QLabel*>();
                return text && text->isVisibleTo(button)
                    && text->width() >= text->fontMetrics().horizontalAdvance(button->label());
            };
            const auto inPanel
                = [&](QWidget* w) { return QRect(w->mapTo(&panel, QPoint()), w->size()); };
            // Until the bar has been laid out for the new labels: both whole, inside the panel
            // and clear of each other and of the send button.
            spinUntil(
                [&] {
                    for (QWidget* w :
                        {static_cast<QWidget*>(exec), static_cast<QWidget*>(model), send})
                        if (!panel.rect().contains(inPanel(w)))
                            return false;
                    return whole(exec) && !model->label().isEmpty() && whole(model)
                        && !inPanel(exec).intersects(inPanel(model))
                        && !inPanel(exec).intersects(inPanel(send));
                },
                5000);
            const std::string what = exec->label().toStdString() + (zh ? " zh" : " en");
            EXPECT_TRUE(whole(exec)) << what;
            EXPECT_FALSE(model->label().isEmpty()) << what;
            EXPECT_TRUE(whole(model)) << what;
            for (QWidget* w : {static_cast<QWidget*>(exec), static_cast<QWidget*>(model), send})
                EXPECT_TRUE(panel.rect().contains(inPanel(w)))
                    << what << " " << w->objectName().toStdString();
            EXPECT_FALSE(inPanel(exec).intersects(inPanel(model))) << what;
            EXPECT_FALSE(inPanel(exec).intersects(inPanel(send))) << what;
            if (!shots.isEmpty() && mode == protocol::AiExecMode::review) {
                // The mode menu above the button, its descriptions as they read.
                QDir().mkpath(shots);
                exec->accessiblePress();
                AppMenuPopup* menu = nullptr;
                spinUntil([&] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (auto* popup = qobject_cast<AppMenuPopup*>(w);
                            popup && popup->isVisible())
                            menu = popup;
                    return menu != nullptr;
                });
                if (menu) {
                    menu->grab().save(
                        shots + QStringLiteral("/exec-menu-%1.png").arg(zh ? "zh" : "en"));
                    QPointer<AppMenuPopup> closing(menu);
                    menu->close();
                    spinUntil([&] { return !closing || !closing->isVisible(); }, 5000);
                }
            }
            if (!shots.isEmpty()) {
                QDir().mkpath(shots);
                if (auto* composer = panel.findChild<QWidget*>(QStringLiteral("ai.composer")))
                    composer->grab().save(shots
                        + QStringLiteral("/composer-%1-%2.png")
                              .arg(QString::fromLatin1(protocol::enumName(mode).data()),
                                  zh ? "zh" : "en"));
            }
        }
    }
    useLocalizations(AppLocalizationsEn());
}

} // namespace tarnwick::test

namespace tarnwick::test {

// What a new chat and the scope picker say about approvals follows the execution mode: only
// where commands run without asking do they say so instead of promising a question first.
TEST(AiComposerTest, ApprovalWordsFollowTheExecutionMode)
{
    ShellFixture f;
    f.addServer("web", "10.0.0.1");
    run(f.state->load());
    f.state->select(f.state->sshServers().front().id);
    auto controller = scriptedController(*f.state);
    AiScopeSources sources = scopeSources(*f.state);
    AppState* state = f.state.get();
    sources.runsEverything = [state] {
        return state->aiSettings() && state->aiSettings()->execMode == protocol::AiExecMode::all;
    };
    const QString askStartEn = "Describe the problem or what you want to do.\nCommands that "
                               "change the system always ask you first.";
    const QString askNoteEn = "The AI uses what is checked without asking each time. Commands "
                              "that change the system still need your approval.";
    const QString askStartZh
        = "描述你遇到的问题或想做的事。\n会修改系统的命令,执行前都会先征求你的同意。";
    const QString askNoteZh = "勾进范围的,AI 直接用,不再一台台问你;会修改系统的命令照旧每条确认。";
    struct Case {
        protocol::AiExecMode mode;
        bool zh;
        QString start;
        QString note;
    } cases[] = {
        {protocol::AiExecMode::ask, false, askStartEn, askNoteEn},
        {protocol::AiExecMode::review, false, askStartEn, askNoteEn},
        {protocol::AiExecMode::allowlist, false, askStartEn, askNoteEn},
        {protocol::AiExecMode::allowlist, true, askStartZh, askNoteZh},
        {protocol::AiExecMode::all, false,
            "Describe the problem or what you want to do.\nIn Run everything mode, commands "
            "within the scope run right away without asking you.",
            "The AI uses what is checked without asking each time. In Run everything mode, its "
            "commands there run without your approval."},
        {protocol::AiExecMode::all, true,
            "描述你遇到的问题或想做的事。\n现在是运行所有模式,范围内的命令直接执行,"
            "不会先征求你的同意。",
            "勾进范围的,AI 直接用,不再一台台问你;现在是运行所有模式,那里的命令不经确认直接执行。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + (c.zh ? " zh" : " en"));
        useLocalizations(c.zh ? static_cast<const AppLocalizations&>(AppLocalizationsZh())
                              : static_cast<const AppLocalizations&>(AppLocalizationsEn()));
        run(f.state->updateAiSettings(c.mode));
        // The panel's start screen, built as the mode stands.
        AiPanel panel(*f.state, *controller, {});
        panel.show();
        QLabel* start = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            return (start = panel.findChild<QLabel*>(QStringLiteral("ai.start.line"))) != nullptr
                && start->text() == c.start;
        })) << (start ? start->text().toStdString() : "no start line");
        AiScopePicker picker(*controller, sources, false);
        auto* note = picker.findChild<QLabel*>(QStringLiteral("ai.scope.note"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(), c.note);
    }
    // A panel on screen says it anew when the mode changes under it.
    useLocalizations(AppLocalizationsEn());
    run(f.state->updateAiSettings(protocol::AiExecMode::allowlist));
    AiPanel panel(*f.state, *controller, {});
    panel.show();
    const auto startLine = [&] {
        auto* line = panel.findChild<QLabel*>(QStringLiteral("ai.start.line"));
        return line ? line->text() : QString();
    };
    ASSERT_TRUE(spinUntil([&] { return startLine() == askStartEn; }));
    run(f.state->updateAiSettings(protocol::AiExecMode::all));
    EXPECT_TRUE(spinUntil([&] { return startLine().contains("In Run everything mode"); }));
}

} // namespace tarnwick::test
