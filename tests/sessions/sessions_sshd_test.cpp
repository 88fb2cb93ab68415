// Terminal tabs against a real sshd through the whole window: a double click on a sidebar row
// gives a connected tab with a prompt, typed text makes the round trip, a killed server
// session reconnects by itself, a wrong password opens the connect-failed dialog (whose fix
// opens the server editor), two overlapping connects leave one shell, "Open in terminal" from
// the files view lands in the folder with one Enter, and deleting a server ends its sessions
// while the window goes on.
#include "app_api.h"
#include "backend/connection_pool.h"
#include "files/file_session.h"
#include "l10n/localization.h"
#include "servers/servers_controller.h"
#include "shell/app_shell.h"
#include "servers/sidebar.h"
#include "servers/sidebar_row.h"
#include "state/session_registry.h"
#include "support/window_sshd_fixture.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_session.h"
#include "support/shown_menu_popup.h"
#include "widgets/app_button.h"
#include "widgets/app_menu_popup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QAbstractScrollArea>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

using namespace tarnwick;
using namespace tarnwick::protocol;
namespace api = tarnwick::bindings::api;

namespace {

pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toInt()) : -1;
}

QString commandOf(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

// Processes below `root`: its direct children, and everything further down that is not sshd
// (the shells it runs).
struct Tree {
    std::vector<pid_t> children;
    std::vector<pid_t> shells;
};

Tree treeOf(pid_t root)
{
    Tree tree;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (!ok)
            continue;
        pid_t up = parentOf(pid);
        if (up == root)
            tree.children.push_back(pid);
        for (int depth = 0; up > 1 && depth < 8; ++depth, up = parentOf(up)) {
            if (up == root) {
                if (!commandOf(pid).startsWith(QLatin1String("sshd")))
                    tree.shells.push_back(pid);
                break;
            }
        }
    }
    return tree;
}

using SessionsSshdTest = test::WindowSshdTest;

} // namespace

TEST_F(SessionsSshdTest, DoubleClickOnARowConnectsTypesAndReconnects)
{
    const Server server = saveKeyServer("fixture");
    showShell();
    Sidebar* sidebar = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (sidebar = shell->findChild<Sidebar*>()); }));
    sidebar->clock = [] { return qint64(5'000'000); }; // both clicks at one instant
    ServerRow* row = sidebar->rowOf(server.id);
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, 12));
    EXPECT_TRUE(f.state->sessions().sessionsOf(server.id).empty()); // one click: nothing
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, 12));
    ASSERT_EQ(f.state->sessions().sessionsOf(server.id).size(), 1u);
    TerminalSession* session = f.state->sessions().sessionsOf(server.id).front();

    ASSERT_TRUE(
        test::spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << screenText(*session).toStdString();
    // The row's dot says so, and a prompt is painted in the tab.
    ASSERT_TRUE(test::spinUntil([&] {
        ServerRow* row = sidebar->rowOf(server.id);
        return row && row->toolTipAt(row->dotRect().center()) == u"Connected";
    }));
    ASSERT_TRUE(test::spinUntil([&] { return showsPrompt(*session); }, 20000))
        << screenText(*session).toStdString();
    EXPECT_FALSE(screenText(*session).contains(QStringLiteral("Connecting to")));

    // Typed into the tab's view, echoed by the server.
    auto* pane = shell->findChild<TerminalPane*>();
    ASSERT_TRUE(pane);
    ASSERT_EQ(pane->session(), session);
    pane->screen()->setFocus();
    QTest::keyClicks(pane->screen(), QStringLiteral("echo round-$((6*7))-trip"));
    QTest::keyClick(pane->screen(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil(
        [&] { return screenText(*session).contains(QStringLiteral("round-42-trip")); }, 20000))
        << screenText(*session).toStdString();

    // The server's side of the session dies: a note, then a new connection by itself.
    for (pid_t child : treeOf(sshd.pid()).children)
        ::kill(child, SIGKILL);
    ASSERT_TRUE(
        test::spinUntil([&] { return session->status() != SessionStatus::connected; }, 20000));
    ASSERT_TRUE(
        test::spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << screenText(*session).toStdString();
    const QString after = screenText(*session);
    EXPECT_TRUE(after.contains(QStringLiteral("round-42-trip"))); // kept after output was seen
    EXPECT_TRUE(after.contains(QStringLiteral("* Connection lost, reconnecting…")))
        << after.toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return showsPrompt(*session); }, 20000))
        << screenText(*session).toStdString();
    QTest::keyClicks(pane->screen(), QStringLiteral("echo again-$((2*2))"));
    QTest::keyClick(pane->screen(), Qt::Key_Return);
    EXPECT_TRUE(test::spinUntil(
        [&] { return screenText(*session).contains(QStringLiteral("again-4")); }, 20000));
}

TEST_F(SessionsSshdTest, AWrongPasswordOpensTheConnectFailedDialog)
{
    std::string why;
    if (!test::SshdServer::passwordAccountAvailable(&why))
        GTEST_SKIP() << why;
    Server s;
    s.name = "wrong";
    s.host = "127.0.0.1";
    s.port = sshd.port();
    s.username = test::SshdServer::kTestUser;
    s.auth = AuthMethod::password;
    Credentials c;
    c.password = "not-the-password";
    const Server server = test::run(api::servers::saveServer(s, c));
    test::run(f.state->load());
    showShell();
    shell->servers().connectTo(server);
    TerminalSession* session = f.state->sessions().sessionsOf(server.id).front();
    ASSERT_TRUE(test::spinUntil([&] { return session->status() == SessionStatus::failed; }, 30000));
    EXPECT_EQ(session->lastFailureKind(), ConnectFailureKind::authFailed);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        dialog = window->findChild<QDialog*>(QStringLiteral("connect.failed"));
        return dialog && dialog->isVisible();
    }));
    auto* fix = dialog->findChild<QAbstractButton*>(QStringLiteral("connect.fix"));
    auto* retry = dialog->findChild<QAbstractButton*>(QStringLiteral("connect.retry"));
    ASSERT_TRUE(fix && retry);
    EXPECT_EQ(fix->text(), QStringLiteral("Edit credentials"));
    // A sign-in failure leads with its fix; Retry stands before it, outlined.
    EXPECT_EQ(qobject_cast<AppButton*>(fix)->kind(), AppButton::Kind::filled);
    EXPECT_EQ(qobject_cast<AppButton*>(retry)->kind(), AppButton::Kind::outlined);
    EXPECT_LT(retry->x(), fix->x());
    EXPECT_TRUE(screenText(*session).contains(QStringLiteral("* Connection failed: ")));
    EXPECT_TRUE(screenText(*session).contains(QStringLiteral("* Press Enter to reconnect")));

    // Retry closes the dialog and tries again.
    const int starts = session->startCount();
    retry->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(test::spinUntil([&] { return session->startCount() == starts + 1; }));

    // The same password fails again; the fix opens the server editor on this server.
    QPointer<QDialog> again;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            for (auto* d : window->findChildren<QDialog*>(QStringLiteral("connect.failed")))
                if (d->isVisible())
                    again = d;
            return !again.isNull();
        },
        30000));
    auto* edit = again->findChild<QAbstractButton*>(QStringLiteral("connect.fix"));
    ASSERT_TRUE(edit);
    edit->click();
    QWidget* editor = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        editor = window->findChild<QWidget*>(QStringLiteral("server.dialog"));
        return editor && editor->isVisible();
    }));
    EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("server.name"))->text(), "wrong");
    EXPECT_TRUE(test::spinUntil([&] { return !again || !again->isVisible(); }));
}

TEST_F(SessionsSshdTest, TwoOverlappingConnectsLeaveOneShell)
{
    const Server server = saveKeyServer("overlap");
    auto session = std::make_unique<TerminalSession>(TerminalSession::Options {
        std::nullopt,
        [](Server, HostKeyInfo, bool) -> QCoro::Task<bool> { co_return false; },
        [] { return QStringLiteral("overlap"); },
        std::nullopt,
        f.state->connections().shared_from_this(),
        server,
        std::nullopt,
        ModelClock::system(),
    });
    session->start();
    session->start(); // the first attempt is superseded and gives back what it got
    ASSERT_TRUE(
        test::spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << int(session->status()) << " " << screenText(*session).toStdString();
    // Let a late first attempt finish and give back its connection.
    test::spinUntil([] { return false; }, 1500);
    EXPECT_EQ(session->status(), SessionStatus::connected);
    EXPECT_TRUE(test::spinUntil([&] { return treeOf(sshd.pid()).shells.size() == 1u; }, 10000))
        << treeOf(sshd.pid()).shells.size();
    session->dispose();
    EXPECT_TRUE(test::spinUntil([&] { return treeOf(sshd.pid()).shells.empty(); }, 10000));
}

// "Open in terminal" from the files view types the folder change followed by one Enter: the
// shell lands in the folder and runs no empty command after it.
TEST_F(SessionsSshdTest, OpenInTerminalFromTheFilesViewChangesFolderWithOneEnter)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString folder = parent.path() + QStringLiteral("/it's here");
    ASSERT_TRUE(QDir().mkpath(folder));
    const Server server = saveKeyServer("folders");
    showShell();
    SessionRegistry& sessions = f.state->sessions();
    f.state->select(server.id);
    shell->setView(WorkspaceView::files);
    FileSession* files = sessions.filesOf(server.id);
    ASSERT_TRUE(files);
    ASSERT_TRUE(test::spinUntil([&] { return files->status() == FilesStatus::ready; }, 30000));
    test::run(files->load(folder.toStdString()));
    ASSERT_EQ(files->path(), folder.toStdString());

    // The list's background menu; its last entry is "Open in terminal".
    auto* list = shell->findChild<QWidget*>(QStringLiteral("files.list"));
    ASSERT_TRUE(list);
    ASSERT_TRUE(test::spinUntil([&] { return list->isVisible(); }));
    // The rows are painted on the list's viewport, which takes the pointer.
    auto* area = qobject_cast<QAbstractScrollArea*>(list);
    QWidget* viewport = area ? area->viewport() : list;
    QTest::mouseClick(
        viewport, Qt::RightButton, {}, QPoint(viewport->width() / 2, viewport->height() - 10));
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (popup = test::shownMenuPopup()) != nullptr; }));
    popup->choose(int(popup->entryWidgets().size()) - 1);
    ASSERT_TRUE(test::spinUntil([&] { return sessions.sessionsOf(server.id).size() == 1u; }));
    TerminalSession* session = sessions.sessionsOf(server.id).front();
    EXPECT_EQ(session->startInput().value_or(QString()),
        QString::fromStdString(api::sftp::cdCommand(folder.toStdString())));
    EXPECT_EQ(shell->view(), WorkspaceView::terminal);

    ASSERT_TRUE(
        test::spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << screenText(*session).toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return showsPrompt(*session); }, 20000))
        << screenText(*session).toStdString();
    // Typed after the folder change, so everything it caused is on screen once this answers.
    session->sendInput(QStringLiteral("echo \"at:$PWD\"\r"));
    ASSERT_TRUE(test::spinUntil(
        [&] { return screenText(*session).contains(QStringLiteral("\nat:") + folder); }, 20000))
        << screenText(*session).toStdString();
    ASSERT_TRUE(test::spinUntil([&] { return showsPrompt(*session); }, 20000))
        << screenText(*session).toStdString();

    // Only the last prompt waits with nothing typed: a second Enter would have left another.
    session->terminal().drain();
    const QStringList rows = session->terminal().rowsAsText();
    const int last = session->terminal().scrollbackRows() + session->terminal().cursorRow();
    const QString prompt = rows.value(last).trimmed();
    int bare = 0;
    for (const QString& row : rows)
        bare += row.trimmed() == prompt ? 1 : 0;
    EXPECT_EQ(bare, 1) << screenText(*session).toStdString();
}

TEST_F(SessionsSshdTest, DeletingAServerEndsItsSessionsAndTheWindowGoesOn)
{
    const Server doomed = saveKeyServer("doomed");
    const Server other = saveKeyServer("other");
    showShell();
    SessionRegistry& sessions = f.state->sessions();
    shell->servers().connectTo(doomed);
    ASSERT_EQ(sessions.sessionsOf(doomed.id).size(), 1u);
    TerminalSession* terminal = sessions.sessionsOf(doomed.id).front();
    ASSERT_TRUE(
        test::spinUntil([&] { return terminal->status() == SessionStatus::connected; }, 30000))
        << screenText(*terminal).toStdString();
    shell->setView(WorkspaceView::files);
    FileSession* files = sessions.filesOf(doomed.id);
    ASSERT_TRUE(files);
    ASSERT_TRUE(test::spinUntil([&] { return files->status() == FilesStatus::ready; }, 30000));
    ASSERT_FALSE(treeOf(sshd.pid()).children.empty());

    // The row's menu, Delete, then the question about that server.
    Sidebar* sidebar = shell->findChild<Sidebar*>();
    ASSERT_TRUE(sidebar);
    ServerRow* row = sidebar->rowOf(doomed.id);
    ASSERT_TRUE(row);
    QContextMenuEvent menuEvent(
        QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(row, &menuEvent);
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (auto* p : window->findChildren<AppMenuPopup*>())
            if (p->isVisible())
                popup = p;
        return popup != nullptr;
    }));
    ASSERT_EQ(popup->entryWidgets().size(), 7); // the last one is Delete
    QTest::mouseClick(popup->entryWidgets()[6], Qt::LeftButton, {}, QPoint(8, 8));
    QLabel* title = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        title = window->findChild<QLabel*>(QStringLiteral("alert.title"));
        return title && title->isVisible();
    }));
    EXPECT_EQ(title->text().toStdString(), "Delete “doomed”?");
    QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("alert.confirm")),
        Qt::LeftButton, {}, QPoint(8, 8));

    ASSERT_TRUE(test::spinUntil([&] { return f.state->servers().size() == 1; }));
    EXPECT_EQ(f.state->servers().front().id, other.id);
    EXPECT_TRUE(sessions.sessionsOf(doomed.id).empty());
    EXPECT_EQ(sessions.filesOf(doomed.id), nullptr);
    // Its connection is closed on the server's side too.
    EXPECT_TRUE(test::spinUntil([&] { return treeOf(sshd.pid()).children.empty(); }, 20000));

    // The window goes on: another server connects.
    shell->servers().connectTo(other);
    ASSERT_EQ(sessions.sessionsOf(other.id).size(), 1u);
    TerminalSession* next = sessions.sessionsOf(other.id).front();
    EXPECT_TRUE(test::spinUntil([&] { return next->status() == SessionStatus::connected; }, 30000))
        << screenText(*next).toStdString();
}
