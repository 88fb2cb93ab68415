// The buttons that screens name by kind, icon or colour, read back from the widgets: each row
// builds its screen in the state it describes, finds the button by its key or accessible name and
// compares what the kit reports (kind, leading icon, ink, the colours it paints) with what the
// screen asks for. A look given past the kit (a palette, a style sheet) counts as a fault too,
// since the kit paints none of it. And the assistant's Send, drawn inactive exactly while the
// trimmed input is empty.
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
#include "credentials/credential_dialog.h"
#include "credentials/credentials_page.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "servers/sidebar.h"
#include "servers/sidebar_row.h"
#include "support/shell_fixture.h"
#include "sync/account_center_page.h"
#include "sync/account_popup.h"
#include "sync/recovery_code_dialog.h"
#include "sync/sync_controller.h"
#include "sync/sync_settings_page.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/kit_theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace tarnwick;
using protocol::SyncState;

namespace {

constexpr AppIcon kPlus {0xE13D};
constexpr AppIcon kBell {0xE059};
constexpr AppIcon kSend {0xE152};
constexpr AppIcon kSquare {0xE167};

// What a screen needs to be built: a window to hold it, a profile (built on first use) with the
// account shown and the assistant, and the dialogs opened for a row.
class Screens {
public:
    Screens()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 700);
        m_window->setLayout(new QVBoxLayout);
        m_window->layout()->setContentsMargins(0, 0, 0, 0);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
    }
    ~Screens()
    {
        for (auto* route : m_window->findChildren<QDialog*>())
            route->reject();
        test::spinUntil([this] {
            for (const auto& done : m_opened)
                if (!*done)
                    return false;
            return true;
        });
        // The screens go before the assistant and the profile they show.
        m_window.reset();
    }
    Screens(const Screens&) = delete;
    Screens& operator=(const Screens&) = delete;

    [[nodiscard]] QWidget* window() const { return m_window.get(); }

    // A profile with one saved server, "web".
    test::ShellFixture& shell()
    {
        if (!m_shell) {
            m_shell = std::make_unique<test::ShellFixture>();
            m_web = m_shell->addServer("web", "127.10.0.1");
        }
        return *m_shell;
    }
    [[nodiscard]] const protocol::Server& web()
    {
        shell();
        return m_web;
    }

    // The profile's assistant, over scripted chats and no saved conversations.
    AiController& ai()
    {
        if (!m_ai) {
            AppState& state = *shell().state;
            AiControllerServices services;
            services.newChat = [](int64_t) { return std::make_shared<test::ScriptedChat>(); };
            services.listConversations =
                []() -> QCoro::Task<std::vector<protocol::AiConversationSummary>> { co_return {}; };
            m_ai = std::make_unique<AiController>([&state] { return state.selected(); },
                [](int64_t) { return std::nullopt; }, nullptr,
                [&state] { return state.sshServers(); }, std::move(services));
        }
        return *m_ai;
    }

    // The profile's account, shown as `state` for ada@example.com.
    SyncController& account(SyncState state)
    {
        SyncPreview preview;
        preview.state = state;
        preview.email = QStringLiteral("ada@example.com");
        SyncController& sync = shell().state->sync();
        sync.showPreview(preview);
        return sync;
    }

    // Puts `screen` into the window and lays it out.
    QWidget* place(QWidget* screen)
    {
        m_window->layout()->addWidget(screen);
        screen->show();
        QApplication::processEvents();
        return screen;
    }

    // Starts a dialog; it is closed when the row is done.
    template <class T> void open(QCoro::Task<T> task)
    {
        auto done = std::make_shared<bool>(false);
        m_opened.push_back(done);
        m_tasks.push_back(watch(std::move(task), done));
        QApplication::processEvents();
    }

private:
    template <class T>
    static QCoro::Task<void> watch(QCoro::Task<T> task, std::shared_ptr<bool> done)
    {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        *done = true;
    }

    std::unique_ptr<test::ShellFixture> m_shell;
    protocol::Server m_web;
    std::unique_ptr<AiController> m_ai;
    std::unique_ptr<QWidget> m_window;
    std::vector<std::shared_ptr<bool>> m_opened;
    std::vector<QCoro::Task<void>> m_tasks;
};

// How a screen asks for one button to be drawn. An `AppButton` row names its kind; an
// `AppIconButton` row says whether it is shown as selected.
struct Drawn {
    std::optional<AppButton::Kind> kind {};
    std::optional<AppIcon> icon {}; // The leading icon; none asks for none.
    AppButton::Ink ink = AppButton::Ink::standard;
    std::optional<bool> selected {}; // Checked, drawn on the current row's fill.
    // The fill painted now, when the row is about it (e.g. a button drawn inactive).
    QColor (AppPalette::*fill)() const = nullptr;
};

struct NamedButton {
    const char* screen; // Where it is, for the failure message.
    const char* name; // Its key, else its accessible name.
    // Builds the screen in the state the row is about; the widget to look in.
    std::function<QWidget*(Screens&)> show;
    Drawn drawn;
};

QString accessibleName(QAbstractButton* button)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QAbstractButton* findButton(QWidget* scope, const QString& name)
{
    const auto buttons = scope->findChildren<QAbstractButton*>();
    for (QAbstractButton* b : buttons)
        if (b->objectName() == name)
            return b;
    for (QAbstractButton* b : buttons)
        if (b->isVisibleTo(scope) && accessibleName(b) == name)
            return b;
    return nullptr;
}

// The colour a label of `ink` is painted in on a button without fill or on the control fill.
QColor inkColour(AppButton::Ink ink)
{
    const AppPalette& p = kitPalette();
    switch (ink) {
    case AppButton::Ink::accent:
        return p.accentText();
    case AppButton::Ink::danger:
        return p.dangerText();
    case AppButton::Ink::standard:
        break;
    }
    return p.text();
}

void expectDrawn(const NamedButton& row, QAbstractButton* button)
{
    const AppPalette& p = kitPalette();
    const std::string where = std::string(row.screen) + ": " + row.name;
    EXPECT_FALSE(button->testAttribute(Qt::WA_SetPalette)) << where << ": a palette is not painted";
    EXPECT_TRUE(button->styleSheet().isEmpty()) << where << ": a style sheet is not painted";
    const Drawn& d = row.drawn;
    if (d.kind) {
        auto* b = qobject_cast<AppButton*>(button);
        ASSERT_NE(b, nullptr) << where << ": not a kit button";
        EXPECT_EQ(b->kind(), *d.kind) << where;
        EXPECT_EQ(b->leadingIcon(), d.icon) << where << ": its icon";
        EXPECT_EQ(b->ink(), d.ink) << where << ": its ink";
        // What it paints: the kind's fill and the ink's label. A filled button drawn inactive
        // paints the row's `fill` instead.
        const AppButton::Look look = b->look();
        if (b->isEnabled() && *d.kind == AppButton::Kind::filled) {
            if (!b->inactive()) {
                EXPECT_EQ(look.fill, p.accent()) << where;
                EXPECT_EQ(look.label, p.onAccent()) << where;
            }
        } else if (b->isEnabled()) {
            EXPECT_EQ(look.label, inkColour(d.ink)) << where;
            if (*d.kind == AppButton::Kind::outlined) {
                EXPECT_EQ(look.fill, p.control()) << where << ": the outlined fill";
            } else {
                EXPECT_EQ(look.fill.alpha(), 0) << where << ": a text button has no fill";
            }
        }
        if (d.fill) {
            EXPECT_EQ(look.fill, (p.*d.fill)()) << where;
        }
        // A button showing only its icon is named by its tooltip.
        if (d.icon && b->text().isEmpty()) {
            EXPECT_FALSE(b->accessibleLabel().isEmpty()) << where << ": its name";
        }
    }
    if (d.selected) {
        auto* b = qobject_cast<AppIconButton*>(button);
        ASSERT_NE(b, nullptr) << where << ": not a kit icon button";
        EXPECT_TRUE(b->isCheckable()) << where << ": an on/off toggle";
        EXPECT_EQ(b->isChecked(), *d.selected) << where;
        EXPECT_EQ(b->look().fill.alpha() > 0, *d.selected) << where << ": its selected fill";
        if (d.fill) {
            EXPECT_EQ(b->look().fill, (p.*d.fill)()) << where;
        }
        // Selected or not is painted: the other state draws otherwise.
        const QImage shown = b->grab().toImage();
        const QSignalBlocker quiet(b);
        b->setChecked(!*d.selected);
        EXPECT_NE(b->grab().toImage(), shown) << where << ": the other state looks the same";
        b->setChecked(*d.selected);
    }
}

QWidget* sidebar(Screens& s)
{
    SidebarActions actions;
    auto* view = new Sidebar(*s.shell().state, actions, false);
    view->setFixedWidth(240);
    return s.place(view);
}

QWidget* accountCentre(Screens& s)
{
    SyncController& sync = s.account(SyncState::ready);
    return s.place(new AccountCenterPage(&sync, &s.shell().state->profile(), {}, {}));
}

QWidget* accountPopup(Screens& s)
{
    auto* popup = new AccountPopup(s.window(), &s.account(SyncState::ready), nullptr);
    popup->open();
    QApplication::processEvents();
    return s.window();
}

QWidget* syncSettings(Screens& s)
{
    return s.place(new SyncSettingsPage(&s.account(SyncState::ready), {}));
}

QWidget* assistantPanel(Screens& s)
{
    return s.place(new AiPanel(*s.shell().state, s.ai(), {}));
}

QWidget* assistantPanelWithChats(Screens& s)
{
    auto* panel = assistantPanel(s);
    panel->findChild<QAbstractButton*>(QStringLiteral("ai.chats.toggle"))->click();
    QApplication::processEvents();
    return panel;
}

QWidget* chatListSearching(Screens& s)
{
    auto* list = new AiChatList({}, {}, {}, {});
    list->toggleSearch();
    return s.place(list);
}

QWidget* agentsOverview(Screens& s, std::vector<BeaconProbe> probes)
{
    auto* overview = new BeaconOverview({});
    auto list = std::make_shared<BeaconList>();
    list->probes = std::move(probes);
    overview->setInputs({list, std::nullopt, QDateTime::currentDateTimeUtc()});
    return s.place(overview);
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

QWidget* agentsEmpty(Screens& s)
{
    return agentsOverview(s, {});
}

QWidget* commandAwaitingApproval(Screens& s)
{
    protocol::AiTranscriptItem item;
    item.kind = protocol::AiItemKind::command;
    item.id = "c1";
    item.text = "df -h";
    item.state = protocol::AiCommandState::awaiting;
    return s.place(new AiCommandCard(
        item, [](std::optional<QString>) {}, [] {}));
}

// The assistant's settings on a custom endpoint, where its form shows.
QWidget* endpointSettings(Screens& s)
{
    auto* section = new AiSettingsSection(
        *s.shell().state, [] {}, [] {});
    s.place(section);
    EXPECT_TRUE(QTest::qWaitFor([&] { return section->providersLoaded(); }, 20000));
    if (auto* custom = section->findChild<ChoiceTile*>(QStringLiteral("ai.service.custom")))
        custom->tap();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return section->findChild<QWidget*>(QStringLiteral("ai.testEndpoint")); }, 20000));
    return section;
}

QWidget* activitySettings(Screens& s)
{
    return s.place(new ActivitySettings);
}

QWidget* activityPage(Screens& s)
{
    return s.place(new ActivityPage(*s.shell().state, ActivityScope {}, {}));
}

using Kind = AppButton::Kind;
using Ink = AppButton::Ink;

const std::vector<NamedButton>& namedButtons()
{
    static const std::vector<NamedButton> rows {
        // The server sidebar.
        {"expanded server row", "Connect",
            [](Screens& s) -> QWidget* {
                auto* view = static_cast<Sidebar*>(sidebar(s));
                ServerRow* row = view->rowOf(s.web().id);
                row->setFocus();
                test::spinUntil([row] { return row->expanded(); });
                return row;
            },
            {Kind::text, AppIcons::add, Ink::accent}},
        {"sidebar's vault footer", "sidebar.vaultHint.open",
            [](Screens& s) {
                s.account(SyncState::needsSetup);
                return sidebar(s);
            },
            {Kind::text, std::nullopt, Ink::accent}},
        // Credentials.
        {"credentials page", "credentials.add",
            [](Screens& s) { return s.place(new CredentialsPage(*s.shell().state)); },
            {Kind::filled, AppIcons::add}},
        {"credential dialog", "credential.key.choose",
            [](Screens& s) {
                s.open(showCredentialDialog(s.window(), *s.shell().state));
                return s.window();
            },
            {Kind::text, AppIcon {0xE0C0}, Ink::accent}},
        // The account.
        {"recovery-code dialog", "sync.recoverySaveFile",
            [](Screens& s) {
                s.open(showRecoveryCode(s.window(), &s.account(SyncState::ready),
                    QStringLiteral("7K2M-9QXA-4RTB-C8ZP-1D5N-HWE3-6FGV-YJ0S")));
                return s.window();
            },
            {Kind::outlined, AppIcon {0xE0B2}}},
        {"account centre", "account.changeAvatar", accountCentre, {Kind::outlined}},
        {"account centre", "account.signOut", accountCentre, {Kind::outlined}},
        {"account centre", "sync.deleteAccount", accountCentre,
            {Kind::outlined, std::nullopt, Ink::danger}},
        {"account popup", "account.openCenter", accountPopup, {Kind::outlined}},
        {"account popup", "account.syncNow", accountPopup, {Kind::outlined}},
        {"sync settings", "sync.renewRecovery", syncSettings, {Kind::outlined}},
        {"sync settings", "sync.changePassword", syncSettings, {Kind::outlined}},
        {"sync settings", "sync.reset", syncSettings, {Kind::outlined}},
        // The assistant.
        {"assistant panel", "ai.send", assistantPanel,
            {Kind::filled, kSend, Ink::standard, {}, &AppPalette::raised}},
        {"assistant panel", "ai.stop", assistantPanel, {Kind::outlined, kSquare}},
        {"assistant panel, chats closed", "ai.chats.toggle", assistantPanel, {.selected = false}},
        {"assistant panel, chats open", "ai.chats.toggle", assistantPanelWithChats,
            {.selected = true}},
        {"assistant panel", "ai.includeTerminal", assistantPanel, {.selected = true}},
        {"chat list", "ai.chats.new", assistantPanelWithChats, {Kind::outlined, kPlus}},
        {"chat list, not searching", "ai.chats.searchToggle", assistantPanelWithChats,
            {.selected = false}},
        {"chat list, searching", "ai.chats.searchToggle", chatListSearching, {.selected = true}},
        {"command card", "ai.command.edit", commandAwaitingApproval, {Kind::outlined}},
        {"assistant endpoint settings", "ai.testEndpoint", endpointSettings, {Kind::outlined}},
        // Agents.
        {"agents overview", "beacon.overview.alerts", agentsListed, {Kind::outlined, kBell}},
        {"agents overview", "beacon.overview.add", agentsListed, {Kind::filled, kPlus}},
        {"agents overview, none yet", "beacon.empty.add", agentsEmpty, {Kind::filled, kPlus}},
        // Activity.
        {"activity settings", "activity.clear", activitySettings, {Kind::outlined}},
        {"activity page", "activity.openTerminal", activityPage, {Kind::outlined}},
        {"activity page", "activity.pauseToken", activityPage, {Kind::outlined}},
    };
    return rows;
}

} // namespace

TEST(NamedButtonsTest, EachNamedButtonIsDrawnAsItsScreenAsks)
{
    useLocalizations(AppLocalizationsEn());
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    for (const NamedButton& row : namedButtons()) {
        Screens screens;
        QWidget* scope = row.show(screens);
        ASSERT_NE(scope, nullptr) << row.screen;
        QAbstractButton* button = nullptr;
        test::spinUntil([&] { return (button = findButton(scope, row.name)) != nullptr; }, 3000);
        ASSERT_NE(button, nullptr) << row.screen << ": no button " << row.name;
        expectDrawn(row, button);
    }
}

// Send stays a filled button that takes presses, drawn inactive (raised fill, muted icon) while
// the input holds nothing but white space, and on the accent as soon as it holds text.
TEST(NamedButtonsTest, SendIsInactiveWhileTheTrimmedInputIsEmpty)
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
    EXPECT_TRUE(screens.ai().items().empty());
    EXPECT_EQ(panel->input()->toPlainText(), QStringLiteral(" "));
}
