// Terminals against a real sshd: split panes and the quick command through the window, and a
// flood of output that the terminal takes only as fast as it parses, without losing a byte or
// locking out the keyboard.
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "snippets/quick_command_panel.h"
#include "state/session_registry.h"
#include "support/window_sshd_fixture.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_session.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::protocol;
namespace api = tarnwick::bindings::api;

namespace {

// What may wait unparsed: the backend posts a shell's output while less than its pause mark
// (PortBacklog::kPauseAbove, 1 MiB of messages) is unreported, and checks the mark after each
// post; one post carries at most one slice of the channel's output (SshChannel::kDeliverSlice,
// 64 KiB), even when a resume finds libssh's whole window (about 1.2 MB) waiting. The terminal
// reports a message only once all its bytes are parsed, so its unparsed bytes never exceed what
// the backend counts.
constexpr qsizetype kMostUnparsed = 1024 * 1024 + 64 * 1024;

class TerminalSshdTest : public test::WindowSshdTest {
protected:
    void SetUp() override
    {
        WindowSshdTest::SetUp();
        if (IsSkipped())
            return;
        server = saveKeyServer("fixture");
    }

    // A terminal tab of the server with a shell that skips the account's start-up files (they
    // may take a minute on a busy machine), shown in the window when there is one.
    TerminalSession* openTab()
    {
        SessionRegistry::OpenOptions options;
        options.command = QStringLiteral("bash --norc --noprofile -i");
        f.state->select(server.id);
        TerminalSession* tab = f.state->sessions().openSession(server, {}, options);
        if (shell)
            shell->setView(WorkspaceView::terminal);
        return tab;
    }

    static void waitReady(TerminalSession* session)
    {
        ASSERT_TRUE(
            test::spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
            << screenText(*session).toStdString();
        ASSERT_TRUE(test::spinUntil([&] { return showsPrompt(*session); }, 20000))
            << screenText(*session).toStdString();
    }

    static bool shows(const TerminalSession* session, const QString& text)
    {
        return screenText(*session).contains(text);
    }

    Server server;
};

} // namespace

TEST_F(TerminalSshdTest, SplitPanesTakeTheKeyboardInTurn)
{
    showShell();
    TerminalSession* tab = openTab();
    SessionRegistry& sessions = f.state->sessions();
    waitReady(tab);
    TerminalPane* pane = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (pane = shell->findChild<TerminalPane*>()); }));
    ASSERT_TRUE(test::spinUntil([&] { return pane->session() == tab && pane->screen(); }));
    pane->screen()->setFocus();

    // Ctrl+Shift+D: a second terminal of the server to the right, with the keyboard.
    QTest::keyClick(pane->screen(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    const PaneLayout* layout = sessions.panesOf(tab);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->count(), 2);
    TerminalSession* right = layout->focused();
    ASSERT_NE(right, tab);
    EXPECT_EQ(sessions.sessionsOf(server.id).size(), 1u); // still one tab
    EXPECT_EQ(sessions.terminalsOf(server.id), (std::vector<TerminalSession*> {tab, right}));
    waitReady(right);
    ASSERT_TRUE(test::spinUntil([&] { return pane->screenOf(right) == window->focusWidget(); }));
    EXPECT_GT(pane->screenOf(tab)->x() + pane->screenOf(tab)->width(), 0);
    EXPECT_LT(pane->screenOf(tab)->x(), pane->screenOf(right)->x());

    QTest::keyClicks(window->focusWidget(), QStringLiteral("echo right-$((1+1))"));
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return shows(right, "right-2"); }, 20000));
    EXPECT_FALSE(shows(tab, "right-2"));

    // Ctrl+Shift+Left: back to the first terminal, which now gets the keys.
    QTest::keyClick(window->focusWidget(), Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sessions.focusedPane(tab), tab);
    ASSERT_EQ(window->focusWidget(), pane->screenOf(tab));
    QTest::keyClicks(window->focusWidget(), QStringLiteral("echo left-$((2+2))"));
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return shows(tab, "left-4"); }, 20000));
    EXPECT_FALSE(shows(right, "left-4"));

    // Ctrl+Shift+X on the tab's own terminal: the tab goes on with the other one, in its place.
    QPointer<TerminalSession> first(tab);
    QTest::keyClick(window->focusWidget(), Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(sessions.sessionsOf(server.id), (std::vector<TerminalSession*> {right}));
    EXPECT_EQ(sessions.panesOf(right), nullptr);
    EXPECT_TRUE(first.isNull() || first->disposed());
    ASSERT_TRUE(test::spinUntil([&] { return pane->session() == right; }));
    EXPECT_EQ(pane->screenOf(right)->geometry(), pane->terminalArea());
    EXPECT_TRUE(shows(right, "right-2"));

    // The server's page without a terminal: its address and Connect, which opens a new tab.
    shell->closeSessionNow(right);
    f.state->select(server.id);
    QPointer<QAbstractButton> connect;
    ASSERT_TRUE(test::spinUntil([&] {
        for (auto* button :
            shell->findChildren<QAbstractButton*>(QStringLiteral("terminal.connect")))
            if (button->isVisible())
                connect = button;
        return connect != nullptr;
    }));
    connect->click();
    EXPECT_EQ(sessions.sessionsOf(server.id).size(), 1u);
}

TEST_F(TerminalSshdTest, QuickCommandReachesEveryShellOfTheServer)
{
    showShell();
    openTab();
    openTab();
    SessionRegistry& sessions = f.state->sessions();
    ASSERT_EQ(sessions.sessionsOf(server.id).size(), 2u);
    TerminalSession* one = sessions.sessionsOf(server.id)[0];
    TerminalSession* two = sessions.sessionsOf(server.id)[1];
    waitReady(one);
    waitReady(two);

    sessions.quickCommand().setTarget(QuickTarget::server);
    sessions.quickCommand().show();
    QuickCommandPanel* panel = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (panel = shell->findChild<QuickCommandPanel*>()); }));
    ASSERT_TRUE(test::spinUntil([&] { return panel->targets().size() == 2; }));
    panel->field()->setPlainText(QStringLiteral("echo quick-$((40+2))\necho second-line"));
    QTest::keyClick(panel->field(), Qt::Key_Return, Qt::ControlModifier);
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == u"alert.confirm" && w->isVisible())
                confirm = qobject_cast<QAbstractButton*>(w);
        return confirm != nullptr;
    }));
    confirm->click();
    for (TerminalSession* session : {one, two}) {
        ASSERT_TRUE(test::spinUntil([&] { return shows(session, "quick-42"); }, 20000))
            << screenText(*session).toStdString();
        ASSERT_TRUE(test::spinUntil(
            [&] { return screenText(*session).count(QStringLiteral("second-line")) >= 2; }, 20000))
            << screenText(*session).toStdString();
    }
}

TEST_F(TerminalSshdTest, AFloodWaitsForTheParserAndLosesNothing)
{
    TerminalSession* session = openTab();
    waitReady(session);
    TerminalModel& terminal = session->terminal();
    qsizetype parsed = 0;
    qsizetype mostPending = 0;
    auto report = terminal.onConsumed;
    // What waited unparsed just before each slice was parsed.
    terminal.onConsumed = [&, report](qsizetype bytes) {
        parsed += bytes;
        mostPending = std::max(mostPending, terminal.pendingBytes() + bytes);
        report(bytes);
    };

    // 1 000 000 lines of seven digits: 9 MB with the line ends the terminal gets.
    session->sendInput(QStringLiteral("seq -w 1 1000000; echo flood-$((1+1))-over\r"));
    ASSERT_TRUE(test::spinUntil([&] { return shows(session, "flood-2-over"); }, 120000))
        << screenText(*session).toStdString();
    // Never more than the backend's pause mark and one slice waited unparsed.
    EXPECT_LT(mostPending, kMostUnparsed);
    EXPECT_GE(parsed, 9'000'000);
    EXPECT_LT(parsed, 9'000'000 + 4096);

    // What the scroll-back keeps is the tail of the sequence, in order, without a gap.
    const QStringList rows = terminal.rowsAsText();
    std::vector<int> numbers;
    for (const QString& row : rows) {
        bool ok = false;
        const int n = row.trimmed().toInt(&ok);
        if (ok && row.trimmed().size() == 7)
            numbers.push_back(n);
    }
    ASSERT_GT(numbers.size(), 5000u);
    EXPECT_EQ(numbers.back(), 1000000);
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "at row " << i;
}

TEST_F(TerminalSshdTest, KeysStillReachTheShellDuringAnEndlessFlood)
{
    TerminalSession* session = openTab();
    waitReady(session);
    TerminalModel& terminal = session->terminal();
    qsizetype parsed = 0;
    qsizetype mostPending = 0;
    auto report = terminal.onConsumed;
    terminal.onConsumed = [&, report](qsizetype bytes) {
        parsed += bytes;
        mostPending = std::max(mostPending, terminal.pendingBytes() + bytes);
        report(bytes);
    };

    session->sendInput(QStringLiteral("yes\r")); // short lines: the most parsing work per byte
    // Well past the pause mark several times over.
    ASSERT_TRUE(test::spinUntil([&] { return parsed > 8 * 1024 * 1024; }, 120000));
    EXPECT_LT(mostPending, kMostUnparsed);

    session->sendInput(QString(QChar(3)));
    session->sendInput(QStringLiteral("echo stopped-$((3+4))\r"));
    ASSERT_TRUE(test::spinUntil([&] { return shows(session, "stopped-7"); }, 60000))
        << screenText(*session).toStdString();
    EXPECT_TRUE(test::spinUntil([&] { return showsPrompt(*session); }, 20000));
}
