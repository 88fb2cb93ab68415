// Scripts typed into terminals of a real sshd: from the cloud list's scripts in the window, and
// with a target that closes while the question is up.
#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_sidebar_rows.h"
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "snippets/script_sender.h"
#include "snippets/scripts_panel.h"
#include "snippets/snippet_store.h"
#include "state/session_registry.h"
#include "support/window_sshd_fixture.h"
#include "terminal/terminal_controller.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_session.h"
#include "widgets/app_alert.h"
#include "widgets/app_dialog.h"
#include "widgets/app_menu_popup.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::protocol;
namespace api = tarnwick::bindings::api;

namespace {

// Terminals here are sessions on one saved server of a real sshd. Tests open them through
// `openConnected` and judge a script by the text its shell prints, which takes time, hence the
// long waits.
class SnippetsSshd : public test::WindowSshdTest {
protected:
    void SetUp() override
    {
        WindowSshdTest::SetUp();
        // A skip in the base class only leaves the base's own `SetUp`, so it has to be checked
        // again before the server is saved.
        if (IsSkipped())
            return;
        server = saveKeyServer("fixture");
    }

    TerminalSession* openConnected()
    {
        // A shell without the account's start-up files, which can take long on a busy machine.
        SessionRegistry::OpenOptions options;
        options.command = QStringLiteral("env PS1='$ ' bash --noprofile --norc -i");
        TerminalSession* session = f.state->sessions().openSession(server, {}, options);
        // A failed wait is reported with the screen's text but does not stop the test, since a
        // fatal assertion can't be used in a function that returns a value. Callers get the
        // session either way.
        EXPECT_TRUE(
            test::spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
            << screenText(*session).toStdString();
        return session;
    }

    Server server;
};

} // namespace

TEST_F(SnippetsSshd, ARowOfTheCloudListRunsItsScriptInTheTerminalOnScreen)
{
    // Two terminals on the same server, so that a script sent to the wrong one, or to both, can be
    // told apart.
    TerminalSession* other = openConnected();
    TerminalSession* shown = openConnected();
    f.state->select(server.id);
    test::run(f.state->setSidebarView(SidebarView::cloud));
    // The sums make output differ from input: the typed line holds "one-$((2+3))", so "one-5" on
    // screen shows that the shell ran it. The blank lines and mixed line breaks go through the
    // same clean-up as in the `TypedCommand` test.
    const Snippet two = test::run(f.state->snippets().add(
        {.command = "\n echo one-$((2+3))\r\n\necho two-$((3*3))\n", .name = "Two lines"}));

    showShell();
    CloudSidebar* sidebar = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (sidebar = shell->findChild<CloudSidebar*>()); }));
    CloudRow* row = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (row = sidebar->revealRow(cloudItemRef(CloudSection::script, two.id))); }));
    ASSERT_EQ(shell->viewedTerminal(f.state->selected()), shown);

    // On screen: the row's menu runs it with no question, straight into the shown terminal only.
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Menu);
    AppMenuPopup* menu = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (menu = window->findChild<AppMenuPopup*>()); }));
    // The entry is chosen by position, so a change in the menu's order has to be followed here.
    menu->choose(1); // Run in this terminal
    ASSERT_TRUE(test::spinUntil(
        [&] {
            const QString text = screenText(*shown);
            return text.contains(QStringLiteral("one-5")) && text.contains(QStringLiteral("two-9"));
        },
        60000))
        << screenText(*shown).toStdString();
    // Checked after the output has arrived, when a question or a stray copy would have had time to
    // appear.
    EXPECT_FALSE(window->findChild<AppAlert*>());
    EXPECT_FALSE(screenText(*other).contains(QStringLiteral("one-5")));

    // The terminal menu's "Save as script" opens the editor with the selection, trimmed.
    const QStringList lines = shown->terminal().rowsAsText();
    // The output's row; on a busy machine the shell may echo the next line typed ahead beside it.
    int at = -1;
    int column = 0;
    for (int i = 0; i < lines.size() && at < 0; ++i) {
        const int found = lines[i].indexOf(QStringLiteral("one-5"));
        if (found >= 0 && !lines[i].contains(QStringLiteral("echo"))) {
            at = i;
            column = found;
        }
    }
    ASSERT_GE(at, 0) << lines.join(u'\n').toStdString();
    const int64_t line = shown->terminal().firstLineNumber() + at;
    // Thirty columns reach well past the five characters of "one-5", so the exact match in the
    // editor also shows that the blanks after it are cut off.
    shown->controller().setSelection(TerminalSelection {{line, column}, {line, column + 30}});
    auto* pane = shell->findChild<TerminalPane*>();
    ASSERT_TRUE(pane && pane->onMenuAction);
    pane->onMenuAction(TerminalMenuAction::saveSnippet);
    AppDialog* editor = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (editor = window->findChild<AppDialog*>("snippet.dialog")); }));
    EXPECT_EQ(editor->findChild<QPlainTextEdit*>("snippet.command")->toPlainText(), "one-5");
    editor->findChild<QLineEdit*>("snippet.name")->setText(QStringLiteral("Five"));
    editor->findChild<QAbstractButton*>("snippet.save")->click();
    // The new script joins "Two lines", which makes two; the heading in the sidebar must show the
    // same count.
    ASSERT_TRUE(test::spinUntil([&] { return f.state->snippets().items().size() == 2; }));
    EXPECT_EQ(sidebar->headerOf(CloudSection::script)->accessibleLabel(), "Scripts 2");
}

TEST_F(SnippetsSshd, ATerminalClosedWhileTheQuestionIsUpGetsNothing)
{
    TerminalSession* target = openConnected();
    // A `QPointer` turns null when its session is deleted, so the panel's callback can still be
    // asked after the close.
    QPointer<TerminalSession> held(target);
    window = new QWidget;
    window->resize(900, 600);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ScriptsPanel::Inputs inputs;
    inputs.currentTerminal = [held] { return held.data(); };
    // Reporting the terminal as not on screen is what brings up the question; in the test above,
    // the shown terminal got its script without one.
    inputs.terminalShown = [] { return false; };
    auto* panel = new ScriptsPanel(*f.state, inputs, window);
    panel->resize(300, 500);
    panel->show();
    const Snippet marker = test::run(
        f.state->snippets().add({.command = "echo closed-$((40+2))", .name = "Marker"}));

    bool finished = false;
    // The lambda captures nothing on purpose. Parameters are copied into the coroutine's frame,
    // but captures would live in the lambda itself, which is gone after this statement while the
    // coroutine still waits for the answer.
    auto running = [](ScriptsPanel* panel, Snippet s, bool* finished) -> QCoro::Task<void> {
        co_await panel->runInTerminal(s);
        *finished = true;
    }(panel, marker, &finished);
    AppAlert* question = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (question = window->findChild<AppAlert*>()); }));
    EXPECT_EQ(question->findChild<QLabel*>("alert.title")->text(), "Run in 1 terminal?");
    // The terminal goes away before the answer.
    f.state->sessions().closeSession(target);
    question->findChild<QAbstractButton*>("alert.confirm")->click();
    // The run has to come to its end with no terminal left to type into.
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));

    // A terminal that is open but not connected gets nothing either, and is not restarted.
    TerminalSession* second = openConnected();
    // The status is set by hand while the shell stays up, so the two sends below differ in nothing
    // but the status: 0 terminals reached while reconnecting, 1 once connected.
    second->setStatus(SessionStatus::reconnecting);
    const int starts = second->startCount();
    EXPECT_EQ(sendScript(f.state->sessions(), marker.command, {QPointer(second), held}), 0);
    EXPECT_EQ(second->startCount(), starts);
    second->setStatus(SessionStatus::connected);
    EXPECT_EQ(sendScript(f.state->sessions(), marker.command, {QPointer(second), held}), 1);
    ASSERT_TRUE(test::spinUntil(
        [&] { return screenText(*second).contains(QStringLiteral("closed-42")); }, 60000));
}

TEST(TypedCommand, LineBreaksBecomeReturnsAndOneEndsIt)
{
    // In the second case the outer blanks and line breaks go, "\r\n" becomes a single return, the
    // empty line between b and c stays as two returns, and one return ends the text. A command of
    // blanks alone gives an empty string, without even a return.
    const std::vector<std::pair<QString, QString>> cases {
        {"uptime", "uptime\r"},
        {"\n\n a\r\nb\n\nc \n", "a\rb\r\rc\r"},
        {"  \n ", ""},
    };
    for (const auto& [command, typed] : cases)
        EXPECT_EQ(typedCommand(command), typed) << command.toStdString();
}
