// The main window's width as the assistant opens and closes in it: the shell in the program's own
// window, whose host side applies the least width the shell asks for (and widens the window when
// asked to), the assistant toggled with its keys as a user does.
#include "main_window.h"
#include "window_channel_host.h"

#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "platform/host_channels.h"
#include "shell/app_shell.h"
#include "support/shell_fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::settle;
using test::spinUntil;

// The program's window holding the shell of a first start (the server list open), sized as the
// window manager or the user left it.
struct Program {
    explicit Program(int width)
    {
        qputenv("TARNWICK_NO_ANIMATIONS", "1");
        useLocalizations(AppLocalizationsEn());
        window.setAnimated(false);
        shell = new AppShell(*f.state, *f.themes, &channels.window, &window);
        window.setCentralWidget(shell);
        window.resize(width, 600);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }
    ~Program()
    {
        window.hide();
        settle();
    }

    // Ctrl+Shift+I, pressed where the keyboard is.
    void toggleAssistant()
    {
        const bool open = shell->rightPanel().has_value();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(spinUntil([&] { return shell->rightPanel().has_value() != open; }));
        settle();
    }
    // Ctrl+Shift+B, pressed where the keyboard is.
    void toggleList()
    {
        const bool open = state().sidebarOpen();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(spinUntil([&] { return state().sidebarOpen() != open; }));
        settle();
    }
    [[nodiscard]] AppState& state() const { return *f.state; }
    [[nodiscard]] bool listShown() const
    {
        QWidget* list = shell->findChild<QWidget*>(QStringLiteral("sidebar.servers"));
        return list && list->isVisible() && list->width() > 0;
    }
    [[nodiscard]] bool assistantShown() const
    {
        QWidget* panel = shell->findChild<QWidget*>(QStringLiteral("ai.panel"));
        return panel && panel->isVisible() && panel->width() > 0
            && panel->geometry().right() <= shell->width();
    }

    test::ShellFixture f;
    QTemporaryDir home;
    HostChannels channels;
    MainWindow window {channels, home.path() + "/window.ini"};
    WindowChannelHost host {channels, window};
    AppShell* shell = nullptr; // Owned by the window.
};

// A window too narrow for the list beside the assistant keeps its width when the assistant opens
// and when it closes again: the list gives way to the assistant and comes back after it, and the
// least width the window manager is given never holds the window wider than it is, so the
// smallest window of 720 stays open to it throughout.
TEST(WindowWidth, TheAssistantOpensAndClosesWithoutWideningANarrowWindow)
{
    // The smallest window; and the list's own least width, made smaller while the assistant is
    // open.
    for (const int start : {720, 762}) {
        SCOPED_TRACE(start);
        Program p(start);
        ASSERT_TRUE(p.f.state->sidebarOpen());
        EXPECT_EQ(p.window.width(), start);
        EXPECT_LE(p.window.minimumWidth(), start);

        p.toggleAssistant();
        ASSERT_TRUE(p.shell->rightPanel().has_value());
        EXPECT_EQ(p.window.width(), start) << "opening the assistant widened the window";
        EXPECT_TRUE(p.assistantShown());
        EXPECT_TRUE(p.shell->sidebarSqueezed());
        EXPECT_LE(p.window.minimumWidth(), start);

        p.window.resize(720, 600);
        settle();
        EXPECT_EQ(p.window.width(), 720) << "the least width holds the window wider";
        EXPECT_EQ(p.window.minimumWidth(), 720);
        EXPECT_TRUE(p.assistantShown());

        p.toggleAssistant();
        EXPECT_FALSE(p.shell->rightPanel().has_value());
        EXPECT_EQ(p.window.width(), 720) << "closing the assistant widened the window";
        EXPECT_FALSE(p.shell->sidebarSqueezed());
        EXPECT_EQ(p.window.minimumWidth(), 720);
    }
}

// A window narrower than the list beside the workspace at its least width (762) keeps its width
// when the list is hidden and shown again, as the list first opened in it: the list takes its
// room from the workspace, and the least width asked of the window manager stays the smallest
// window's.
TEST(WindowWidth, HidingAndShowingTheListKeepsANarrowWindowsWidth)
{
    for (const int start : {720, 740}) {
        SCOPED_TRACE(start);
        Program p(start);
        ASSERT_TRUE(p.state().sidebarOpen());
        ASSERT_TRUE(p.listShown());
        for (const bool open : {false, true}) {
            SCOPED_TRACE(open ? "shown again" : "hidden");
            p.toggleList();
            EXPECT_EQ(p.state().sidebarOpen(), open);
            EXPECT_EQ(p.listShown(), open);
            EXPECT_EQ(p.window.width(), start);
            EXPECT_EQ(p.window.minimumWidth(), 720);
        }
    }
}

// A window with room for the list and the assistant at their least widths keeps the list beside
// the assistant, and its least width goes back to the list's once the assistant closes.
TEST(WindowWidth, AWindowWithRoomForBothKeepsTheListAndItsLeastWidthGoesBack)
{
    Program p(1100);
    EXPECT_EQ(p.window.minimumWidth(), 762);
    p.toggleAssistant();
    EXPECT_FALSE(p.shell->sidebarSqueezed());
    EXPECT_TRUE(p.assistantShown());
    EXPECT_GE(p.window.width(), 1100);
    EXPECT_EQ(p.window.minimumWidth(), 1083);
    const int opened = p.window.width();
    p.toggleAssistant();
    EXPECT_EQ(p.window.width(), opened);
    EXPECT_EQ(p.window.minimumWidth(), 762);
}

} // namespace
} // namespace tarnwick
