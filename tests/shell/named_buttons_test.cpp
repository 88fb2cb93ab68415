// The buttons that screens name by kind, icon or colour, read back from the widgets: each row
// builds its screen in the state it describes, finds the button by its key or accessible name and
// compares what the kit reports (kind, leading icon, ink, the colours it paints) with what the
// screen asks for. A look given past the kit (a palette, a style sheet) counts as a fault too,
// since the kit paints none of it.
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
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace tarnwick;
using protocol::SyncState;

namespace {

// What a screen needs to be built: a window to hold it, a profile (built on first use) and the
// account shown, and the dialogs opened for a row.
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
    std::unique_ptr<QWidget> m_window;
    std::vector<std::shared_ptr<bool>> m_opened;
    std::vector<QCoro::Task<void>> m_tasks;
};

// How a screen asks for one button to be drawn. An `AppButton` row names its kind; an
// `AppIconButton` row says whether it is shown as selected.
struct Drawn {
    std::optional<AppButton::Kind> kind;
    std::optional<AppIcon> icon {}; // The leading icon; none asks for none.
    AppButton::Ink ink = AppButton::Ink::standard;
    std::optional<bool> selected {};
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
        EXPECT_EQ(b->leadingIcon().has_value(), d.icon.has_value()) << where << ": its icon";
        if (b->leadingIcon() && d.icon) {
            EXPECT_EQ(uint(b->leadingIcon()->codePoint), uint(d.icon->codePoint))
                << where << ": its icon";
        }
        EXPECT_EQ(b->ink(), d.ink) << where << ": its ink";
        // What it paints: the kind's fill and the ink's label.
        const AppButton::Look look = b->look();
        if (b->isEnabled() && *d.kind == AppButton::Kind::filled) {
            EXPECT_EQ(look.fill, p.accent()) << where;
            EXPECT_EQ(look.label, p.onAccent()) << where;
        } else if (b->isEnabled()) {
            EXPECT_EQ(look.label, inkColour(d.ink)) << where;
            EXPECT_EQ(look.fill.alpha() > 0, *d.kind == AppButton::Kind::outlined) << where;
        }
        if (d.fill) {
            EXPECT_EQ(look.fill, (p.*d.fill)()) << where;
        }
    }
    if (d.selected) {
        auto* b = qobject_cast<AppIconButton*>(button);
        ASSERT_NE(b, nullptr) << where << ": not a kit icon button";
        EXPECT_EQ(b->isCheckable() && b->isChecked(), *d.selected) << where;
        EXPECT_EQ(b->look().fill.alpha() > 0, *d.selected) << where << ": its selected fill";
        if (d.fill) {
            EXPECT_EQ(b->look().fill, (p.*d.fill)()) << where;
        }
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
        {"credential dialog", "credential.chooseKey",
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
        {"account popup", "account.openCenter",
            [](Screens& s) {
                auto* popup = new AccountPopup(s.window(), &s.account(SyncState::ready), nullptr);
                popup->open();
                QApplication::processEvents();
                return s.window();
            },
            {Kind::outlined}},
        {"account popup", "account.syncNow",
            [](Screens& s) {
                auto* popup = new AccountPopup(s.window(), &s.account(SyncState::ready), nullptr);
                popup->open();
                QApplication::processEvents();
                return s.window();
            },
            {Kind::outlined}},
        {"sync settings", "sync.renewRecovery",
            [](Screens& s) {
                return s.place(new SyncSettingsPage(&s.account(SyncState::ready), false));
            },
            {Kind::outlined}},
        {"sync settings", "sync.changePassword",
            [](Screens& s) {
                return s.place(new SyncSettingsPage(&s.account(SyncState::ready), false));
            },
            {Kind::outlined}},
        {"sync settings", "sync.reset",
            [](Screens& s) {
                return s.place(new SyncSettingsPage(&s.account(SyncState::ready), false));
            },
            {Kind::outlined}},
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
