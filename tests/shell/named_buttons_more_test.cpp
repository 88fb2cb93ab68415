// Buttons whose look the screens name: each one's kind, leading icon and ink as the widget
// reports them (an icon toggle: whether it is shown selected), read from the screens themselves.
// And the assistant's Send, drawn inactive exactly while the trimmed input is empty.
#include "activity/activity_page.h"
#include "activity/activity_settings.h"
#include "ai/ai_chat_list.h"
#include "ai/ai_command_card.h"
#include "ai/ai_controller.h"
#include "ai/ai_panel.h"
#include "ai/ai_settings_section.h"
#include "ai/ai_settings_views.h"
#include "ai/scripted_chat.h"
#include "beacon/beacon_overview.h"
#include "l10n/localization.h"
#include "support/shell_fixture.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/kit_theme.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::test {

namespace {

constexpr AppIcon kPlus {0xE13D};
constexpr AppIcon kBell {0xE059};
constexpr AppIcon kSend {0xE152};
constexpr AppIcon kSquare {0xE167};

std::unique_ptr<AiController> assistant(AppState& state)
{
    AiControllerServices s;
    s.newChat = [](int64_t) { return std::make_shared<ScriptedChat>(); };
    s.listConversations
        = []() -> QCoro::Task<std::vector<protocol::AiConversationSummary>> { co_return {}; };
    return std::make_unique<AiController>([&state] { return state.selected(); },
        [](int64_t) { return std::nullopt; }, nullptr, [&state] { return state.sshServers(); },
        std::move(s));
}

// What the screens are built over; the screens themselves are kept until the test ends.
struct Screens {
    ShellFixture f;
    std::unique_ptr<AiController> ai = assistant(*f.state);
    std::vector<std::unique_ptr<QWidget>> kept;

    QWidget* keep(QWidget* screen)
    {
        kept.emplace_back(screen);
        screen->resize(std::max(screen->sizeHint().width(), 420), 700);
        screen->show();
        return screen;
    }
};

QWidget* assistantPanel(Screens& s)
{
    return s.keep(new AiPanel(*s.f.state, *s.ai, {}));
}

QWidget* assistantPanelWithChats(Screens& s)
{
    auto* panel = assistantPanel(s);
    panel->findChild<QAbstractButton*>(QStringLiteral("ai.chats.toggle"))->click();
    return panel;
}

QWidget* chatListSearching(Screens& s)
{
    auto* list = new AiChatList({}, {}, {}, {});
    list->toggleSearch();
    return s.keep(list);
}

QWidget* agentsOverview(Screens& s, std::vector<BeaconProbe> probes)
{
    auto* overview = new BeaconOverview({});
    auto list = std::make_shared<BeaconList>();
    list->probes = std::move(probes);
    overview->setInputs({list, std::nullopt, QDateTime::currentDateTimeUtc()});
    return s.keep(overview);
}

QWidget* agentsListed(Screens& s)
{
    BeaconProbe probe;
    probe.id = QStringLiteral("a");
    probe.name = QStringLiteral("web");
    probe.online = true;
    probe.lastSeenAt = QDateTime::currentDateTimeUtc();
    return agentsOverview(s, {probe});
}

QWidget* commandAwaitingApproval(Screens& s)
{
    protocol::AiTranscriptItem item;
    item.kind = protocol::AiItemKind::command;
    item.id = "c1";
    item.text = "df -h";
    item.state = protocol::AiCommandState::awaiting;
    return s.keep(new AiCommandCard(
        item, [](std::optional<QString>) {}, [] {}));
}

// The assistant's settings on a custom endpoint, where its form shows.
QWidget* endpointSettings(Screens& s)
{
    auto* section = new AiSettingsSection(
        *s.f.state, [] {}, [] {});
    s.keep(section);
    EXPECT_TRUE(QTest::qWaitFor([&] { return section->providersLoaded(); }, 20000));
    if (auto* custom = section->findChild<ChoiceTile*>(QStringLiteral("ai.service.custom")))
        custom->tap();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return section->findChild<QWidget*>(QStringLiteral("ai.testEndpoint")); }, 20000));
    return section;
}

QWidget* activityPage(Screens& s)
{
    return s.keep(new ActivityPage(*s.f.state, ActivityScope {}, {}));
}

struct NamedButton {
    const char* name;
    std::function<QWidget*(Screens&)> host;
    const char* key;
    // None: an icon toggle (AppIconButton), checked exactly when `selected`.
    std::optional<AppButton::Kind> kind;
    std::optional<AppIcon> icon;
    AppButton::Ink ink = AppButton::Ink::standard;
    bool selected = false;
};

} // namespace

TEST(NamedButtonsMore, EachIsDrawnAsItsScreenNamesIt)
{
    useLocalizations(AppLocalizationsEn());
    using K = AppButton::Kind;
    const auto empty = [](Screens& s) { return agentsOverview(s, {}); };
    const std::vector<NamedButton> rows = {
        {"assistant Send", assistantPanel, "ai.send", K::filled, kSend},
        {"assistant Stop", assistantPanel, "ai.stop", K::outlined, kSquare},
        {"assistant Chats, list closed", assistantPanel, "ai.chats.toggle", {}, {}, {}, false},
        {"assistant Chats, list open", assistantPanelWithChats, "ai.chats.toggle", {}, {}, {},
            true},
        {"assistant include terminal output", assistantPanel, "ai.includeTerminal", {}, {}, {},
            true},
        {"chat list New chat", assistantPanelWithChats, "ai.chats.new", K::outlined, kPlus},
        {"chat list Search chats, closed", assistantPanelWithChats, "ai.chats.searchToggle", {}, {},
            {}, false},
        {"chat list Search chats, searching", chatListSearching, "ai.chats.searchToggle", {}, {},
            {}, true},
        {"agents Alerts", agentsListed, "beacon.overview.alerts", K::outlined, kBell},
        {"agents Add agent", agentsListed, "beacon.overview.add", K::filled, kPlus},
        {"agents empty Add agent", empty, "beacon.empty.add", K::filled, kPlus},
        {"command card Edit", commandAwaitingApproval, "ai.command.edit", K::outlined, {}},
        {"endpoint Test connection", endpointSettings, "ai.testEndpoint", K::outlined, {}},
        {"activity settings Clear", [](Screens& s) { return s.keep(new ActivitySettings); },
            "activity.clear", K::outlined, {}},
        {"activity Open terminal", activityPage, "activity.openTerminal", K::outlined, {}},
        {"activity Pause this token", activityPage, "activity.pauseToken", K::outlined, {}},
    };
    Screens screens;
    const AppPalette& p = kitPalette();
    // One row's checks; a row that cannot be read stops only itself.
    const auto check = [&](const NamedButton& row) {
        QWidget* host = row.host(screens);
        auto* found = host->findChild<QAbstractButton*>(QString::fromLatin1(row.key));
        ASSERT_NE(found, nullptr) << row.key;
        if (!row.kind) {
            auto* toggle = qobject_cast<AppIconButton*>(found);
            ASSERT_NE(toggle, nullptr);
            EXPECT_TRUE(toggle->isCheckable());
            EXPECT_EQ(toggle->isChecked(), row.selected);
            // Selected or not is painted: the other state draws otherwise.
            const QImage shown = toggle->grab().toImage();
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(!row.selected);
            EXPECT_NE(toggle->grab().toImage(), shown);
            toggle->setChecked(row.selected);
            return;
        }
        auto* button = qobject_cast<AppButton*>(found);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->kind(), *row.kind);
        EXPECT_EQ(button->leadingIcon(), row.icon);
        EXPECT_EQ(button->ink(), row.ink);
        // The kind is what is painted: a filled button on the accent, an outlined one on the
        // control fill (Send is set apart below).
        if (row.kind == K::outlined) {
            EXPECT_EQ(button->look().fill, p.control());
        }
        if (row.kind == K::filled && QLatin1String(row.key) != QLatin1String("ai.send")) {
            EXPECT_EQ(button->look().fill, p.accent());
        }
        // An icon-only button is named by its tooltip.
        if (row.icon && button->text().isEmpty()) {
            EXPECT_FALSE(button->accessibleLabel().isEmpty());
        }
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        check(row);
    }
}

// Send stays a filled button that takes presses, drawn inactive (raised fill, muted icon) while
// the input holds nothing but white space, and on the accent as soon as it holds text.
TEST(NamedButtonsMore, SendIsInactiveWhileTheTrimmedInputIsEmpty)
{
    useLocalizations(AppLocalizationsEn());
    Screens screens;
    auto* panel = static_cast<AiPanel*>(assistantPanel(screens));
    auto* send = panel->findChild<AppButton*>(QStringLiteral("ai.send"));
    ASSERT_NE(send, nullptr);
    const AppPalette& p = kitPalette();
    struct Case {
        const char* input;
        bool inactive;
    };
    for (const Case& c : {Case {"", true}, Case {"  \n\t ", true}, Case {"ls", false},
             Case {"  df -h  ", false}, Case {"", true}}) {
        SCOPED_TRACE(c.input);
        panel->input()->setPlainText(QString::fromUtf8(c.input));
        EXPECT_EQ(send->inactive(), c.inactive);
        EXPECT_TRUE(send->isEnabled());
        const AppButton::Look look = send->look();
        EXPECT_EQ(look.fill, c.inactive ? p.raised() : p.accent());
        EXPECT_EQ(look.icon, c.inactive ? p.textMuted() : p.onAccent());
    }
    // Typing redraws it as the text changes, key by key.
    panel->input()->clear();
    panel->input()->setFocus();
    QTest::keyClick(panel->input(), Qt::Key_Space);
    EXPECT_TRUE(send->inactive());
    QTest::keyClick(panel->input(), Qt::Key_A);
    EXPECT_FALSE(send->inactive());
    QTest::keyClick(panel->input(), Qt::Key_Backspace);
    EXPECT_TRUE(send->inactive());
    // Pressed while inactive, it sends nothing and the input keeps its blank text.
    send->click();
    EXPECT_TRUE(screens.ai->items().empty());
    EXPECT_EQ(panel->input()->toPlainText(), QStringLiteral(" "));
}

} // namespace tarnwick::test
