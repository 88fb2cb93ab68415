// The main road through the whole program in one window, walked as a user walks it: the real
// start-up in the host's main window (a profile folder of its own, the Secret Service on a
// private bus), a server added through its dialog against a real sshd, its terminal connected,
// split and typed into, a file uploaded and another edited and saved, a forward started, used
// and stopped, a note written, the server deleted while its terminals, files and forward are
// open, and the window closed with unsaved text in a file editor (the quit question, answered
// Cancel, then Discard).
//
// Everything is reached through the controls' keys (objectName) with clicks and keys; only the
// checks read the application state. The sanitized lane runs it too, where it is the test that
// reaches the most code in one process.
#include "launch.h"
#include "main_window.h"
#include "window_channel_host.h"

#include "credentials/glib_session_bus.h"
#include "files/file_editor.h"
#include "files/files_list_view.h"
#include "forward/forward_session.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "notes/note_page.h"
#include "notes/note_store.h"
#include "platform/host_channels.h"
#include "notes/notes_controller.h"
#include "shell/app_shell.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "compose/start_up.h"
#include "support/child_process.h"
#include "support/loopback_connect.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"
#include "support/sshd_server.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_session.h"
#include "widgets/app_menu_popup.h"
#include "widgets/app_segmented.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace tarnwick {
namespace {

using test::spinUntil;

// Sanitized builds run several times slower; nothing here waits on a fixed time.
constexpr int kWait = 60000;

// A visible widget of any window with the key `key`, or null.
template <class T = QWidget> T* shown(const QString& key)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == key && w->isVisible())
            if (auto* typed = qobject_cast<T*>(w))
                return typed;
    return nullptr;
}

template <class T = QWidget> T* waitShown(const QString& key, int ms = kWait)
{
    T* found = nullptr;
    spinUntil([&] { return (found = shown<T>(key)) != nullptr; }, ms);
    return found;
}

// Scrolls `w` into view where it sits in a scroll area, as a user does before reaching it, and
// waits until its middle can be clicked (laid out and not covered by its parents' edges).
bool reachable(QWidget* w)
{
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up))
            scroll->ensureWidgetVisible(w);
    return spinUntil([&] { return w->visibleRegion().contains(w->rect().center()); }, kWait);
}

// Clicks the visible button with the key, in its middle, as a pointer does.
bool click(const QString& key)
{
    auto* button = waitShown<QAbstractButton>(key);
    if (!button || !reachable(button))
        return false;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return true;
}

// Replaces the text of the visible line field with the key by typing, as a user does.
bool typeInto(const QString& key, const QString& text)
{
    auto* edit = waitShown<QLineEdit>(key);
    if (!edit)
        return false;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    return edit->text() == text;
}

// The open menu's entry whose accessible name is `label`, chosen by a click.
bool chooseInMenu(const QString& label)
{
    QWidget* entry = nullptr;
    QPointer<AppMenuPopup> menu;
    spinUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* popup = qobject_cast<AppMenuPopup*>(w);
                if (!popup || !popup->isVisible())
                    continue;
                for (QWidget* e : popup->entryWidgets()) {
                    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(e);
                    if (a && a->text(QAccessible::Name) == label) {
                        entry = e;
                        menu = popup;
                    }
                }
            }
            return entry != nullptr;
        },
        kWait);
    if (!entry)
        return false;
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    return spinUntil([&] { return !menu || !menu->isVisible(); }, kWait);
}

// Clicks the segment `index` of the workspace's view switch (terminal, files, monitor,
// containers, forwards).
bool showView(WorkspaceView view)
{
    auto* views = waitShown<AppSegmented>(QStringLiteral("shell.views"));
    if (!views)
        return false;
    QTest::mouseClick(
        views, Qt::LeftButton, {}, views->segmentRect(static_cast<int>(view)).center());
    return true;
}

QString screenText(const TerminalSession& session)
{
    session.terminal().drain();
    return session.terminal().rowsAsText().join(u'\n');
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

using test::connectTo;

// A round trip through a local port, run beside the event loop (the forward's side of it
// reports to the GUI thread).
std::string roundTripWhileSpinning(uint16_t port, const std::string& text)
{
    auto done = std::async(std::launch::async, [port, text] {
        const int c = connectTo(port);
        if (c < 0)
            return std::string("<refused>");
        std::string back;
        if (::send(c, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size())) {
            char buffer[256];
            pollfd ready {c, POLLIN, 0};
            while (back.size() < text.size() && ::poll(&ready, 1, kWait) > 0) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                back.append(buffer, size_t(n));
            }
        }
        ::close(c);
        return back;
    });
    spinUntil(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kWait);
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? done.get()
                                                                               : "<no answer>";
}

// A service on the server's side: echoes what each connection sends (on the GUI thread).
class EchoService {
public:
    EchoService()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                    [socket] { socket->write(socket->readAll()); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    [[nodiscard]] uint16_t port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

class MainRoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!test::SshdServer::available(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        ASSERT_TRUE(bus.startKeyring()) << "gnome-keyring-daemon did not start";
        // The keychain (libsecret) connects on first use, to the bus named here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        test::keepProcessWhenSessionBusCloses();
        qputenv("TARNWICK_NO_ANIMATIONS", "1");
        sshd.start();
        ASSERT_TRUE(home.isValid() && remote.isValid() && local.isValid());
    }

    // A dialog still open when the window goes (the editor left at quit) resumes its caller
    // from the event loop, which main() leaves with the window; the loop runs once more after
    // the window so that work ends here instead of being dropped with the application.
    void TearDown() override
    {
        windowHost.reset();
        window.reset();
        QCoreApplication::sendPostedEvents();
    }

    // Starts the program's window the way main() does, on a data folder of the test's own.
    AppShell* startProgram()
    {
        window = std::make_unique<MainWindow>(channels, home.path() + "/window.ini");
        windowHost = std::make_unique<WindowChannelHost>(channels, *window);
        StartOptions options;
        options.supportFolder = home.path() + "/Tarnwick";
        // The offscreen platform leaves no window active once a menu or a dialog window
        // closes; a desktop gives the keyboard back to the main window, and so does this.
        MainWindow* main = window.get();
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, main, [main](QWindow* now) {
            if (!now)
                QTimer::singleShot(0, main, [main] {
                    if (!QApplication::activeWindow() && main->isVisible())
                        QApplication::setActiveWindow(main);
                });
        });
        launch(*window, channels, runtime, std::move(options));
        AppShell* shell = nullptr;
        spinUntil(
            [&] { return window->isVisible() && (shell = window->findChild<AppShell*>()); }, kWait);
        if (!shell)
            return nullptr;
        useLocalizations(AppLocalizationsEn());
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return shell;
    }

    // Fills the server dialog for the fixture's sshd, signing in with its key pasted from the
    // clipboard, and saves it; the saved server.
    std::optional<protocol::Server> addServerThroughDialog(AppShell& shell, const QString& name)
    {
        if (!waitShown(QStringLiteral("server.dialog")))
            return std::nullopt;
        EXPECT_TRUE(typeInto(QStringLiteral("server.host"), QStringLiteral("127.0.0.1")));
        EXPECT_TRUE(typeInto(QStringLiteral("server.port"), QString::number(sshd.port())));
        EXPECT_TRUE(typeInto(QStringLiteral("server.name"), name));
        // "Private key" among the ways to sign in.
        auto* auth = waitShown(QStringLiteral("server.auth"));
        if (!auth)
            return std::nullopt;
        for (auto* option : auth->findChildren<QAbstractButton*>())
            if (option->text() == u"Private key" && reachable(option))
                QTest::mouseClick(option, Qt::LeftButton, {}, option->rect().center());
        EXPECT_TRUE(typeInto(QStringLiteral("server.username"),
            QString::fromStdString(test::SshdServer::currentUser())));
        QApplication::clipboard()->setText(QString::fromStdString(sshd.userKey().privateKey));
        EXPECT_TRUE(click(QStringLiteral("server.pasteKey")));
        if (!waitShown(QStringLiteral("server.keyCard.new")))
            return std::nullopt;
        EXPECT_TRUE(click(QStringLiteral("server.save")));
        const protocol::Server* saved = nullptr;
        spinUntil(
            [&] {
                for (const auto& s : shell.state().servers())
                    if (QString::fromStdString(s.name) == name)
                        saved = shell.state().server(s.id);
                return saved && !shown(QStringLiteral("server.dialog"));
            },
            kWait);
        if (!saved)
            return std::nullopt;
        return *saved;
    }

    // Connects the server from its sidebar row by keyboard (Enter on the row).
    void connectFromSidebar(const protocol::Server& server)
    {
        ASSERT_TRUE(click(QStringLiteral("nav.servers")) || shown(QStringLiteral("sidebar.list")));
        auto* row = waitShown(QStringLiteral("server-%1").arg(server.id));
        ASSERT_TRUE(row);
        row->setFocus();
        QTest::keyClick(row, Qt::Key_Return);
    }

    // The files list once it shows an entry of that name, or null.
    FilesListView* waitFileRow(const QString& name)
    {
        FilesListView* list = nullptr;
        const auto shows = [&] {
            list = shown<FilesListView>(QStringLiteral("files.list"));
            return list && list->rowOf(name.toStdString()) >= 0;
        };
        return spinUntil(shows, kWait) ? list : nullptr;
    }

    // Goes to a remote folder by typing it in the files view's path field.
    void openRemoteFolder(const QString& path, const QString& expectRow)
    {
        ASSERT_TRUE(typeInto(QStringLiteral("files.path"), path));
        QTest::keyClick(shown(QStringLiteral("files.path")), Qt::Key_Return);
        ASSERT_TRUE(waitFileRow(expectRow)) << "no row " << expectRow.toStdString();
    }

    // Opens a text file of the folder shown in the editor: a click on its row, then Enter.
    FileEditor* openInEditor(const QString& name)
    {
        FilesListView* list = waitFileRow(name);
        if (!list)
            return nullptr;
        const int row = list->rowOf(name.toStdString());
        list->scrollToRow(row);
        const QRect box = list->rowRect(row).translated(-list->viewport()->geometry().topLeft());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(40, box.center().y()));
        QTest::keyClick(waitShown(QStringLiteral("files.list")), Qt::Key_Return);
        FileEditor* editor = nullptr;
        spinUntil(
            [&] {
                for (auto* e : window->findChildren<FileEditor*>())
                    if (e->isVisible())
                        editor = e;
                return editor && waitShown(QStringLiteral("editor.save"), 0);
            },
            kWait);
        return editor;
    }

    test::PrivateSessionBus bus;
    test::SshdServer sshd;
    QTemporaryDir home; // The program's data folder and window geometry.
    QTemporaryDir remote; // The folder the files view opens on the server.
    QTemporaryDir local; // Files uploaded from this device.
    HostChannels channels;
    std::unique_ptr<AppRuntime> runtime; // Outlives the window's views, as in main().
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowChannelHost> windowHost;
};

TEST_F(MainRoadTest, FromAnEmptyProfileToQuittingWithUnsavedText)
{
    AppShell* shell = startProgram();
    ASSERT_TRUE(shell) << "the window never showed the shell";
    AppState& state = shell->state();
    ASSERT_TRUE(state.servers().empty());

    // Add a server from the start page.
    ASSERT_TRUE(click(QStringLiteral("start.add")));
    const auto server = addServerThroughDialog(*shell, QStringLiteral("road"));
    ASSERT_TRUE(server) << "the server was not saved";
    EXPECT_EQ(server->port, sshd.port());

    // Connect: the first time, the server's key is asked about and trusted.
    connectFromSidebar(*server);
    ASSERT_TRUE(click(QStringLiteral("hostKey.trust")));
    SessionRegistry& sessions = state.sessions();
    ASSERT_TRUE(spinUntil([&] { return sessions.sessionsOf(server->id).size() == 1; }, kWait));
    TerminalSession* tab = sessions.sessionsOf(server->id).front();
    ASSERT_TRUE(spinUntil([&] { return tab->status() == SessionStatus::connected; }, kWait))
        << screenText(*tab).toStdString();
    TerminalPane* pane = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (pane = shell->findChild<TerminalPane*>()) && pane->screenOf(tab); }, kWait));

    // Split beside (Ctrl+Shift+D): a second shell of the server, with the keyboard.
    pane->screenOf(tab)->setFocus();
    QTest::keyClick(pane->screenOf(tab), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    const PaneLayout* layout = sessions.panesOf(tab);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->count(), 2);
    TerminalSession* right = layout->focused();
    ASSERT_NE(right, tab);
    ASSERT_TRUE(spinUntil([&] { return right->status() == SessionStatus::connected; }, kWait))
        << screenText(*right).toStdString();
    ASSERT_TRUE(
        spinUntil([&] { return QApplication::focusWidget() == pane->screenOf(right); }, kWait));

    // Type a command; its output shows in that pane only.
    QTest::keyClicks(pane->screenOf(right), QStringLiteral("echo road-$((6*7))-split"));
    QTest::keyClick(pane->screenOf(right), Qt::Key_Return);
    ASSERT_TRUE(spinUntil(
        [&] { return screenText(*right).contains(QStringLiteral("road-42-split")); }, kWait))
        << screenText(*right).toStdString();
    EXPECT_FALSE(screenText(*tab).contains(QStringLiteral("road-42-split")));

    // The files view, on a folder of the server's.
    writeFile(remote.filePath("notes.txt"), "first line\n");
    ASSERT_TRUE(showView(WorkspaceView::files));
    ASSERT_TRUE(waitShown(QStringLiteral("files.path"))) << "the files view did not connect";
    openRemoteFolder(remote.path(), QStringLiteral("notes.txt"));

    // Upload a file picked in the file dialog.
    QByteArray payload;
    for (int i = 0; i < 200'000; ++i)
        payload.append(char('a' + (i * 7) % 26));
    writeFile(local.filePath("payload.bin"), payload);
    ASSERT_TRUE(click(QStringLiteral("files.upload")));
    ASSERT_TRUE(chooseInMenu(QStringLiteral("Upload files…")));
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QWidget* w : QApplication::allWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    picker = d;
            return picker != nullptr;
        },
        kWait));
    auto* fileName = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(fileName);
    fileName->setFocus();
    QTest::keyClicks(fileName, local.filePath("payload.bin"));
    QTest::keyClick(fileName, Qt::Key_Return);
    ASSERT_TRUE(
        spinUntil([&] { return readFile(remote.filePath("payload.bin")) == payload; }, kWait));
    ASSERT_TRUE(waitFileRow(QStringLiteral("payload.bin")));
    // The picker's window had the keyboard; the main window takes it back, as the window manager
    // gives it back when a dialog closes (the offscreen platform may leave no window active).
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), kWait));

    // Open the text file in the editor, add a line and save with Ctrl+S: the server has it.
    FileEditor* editor = openInEditor(QStringLiteral("notes.txt"));
    ASSERT_TRUE(editor);
    QPlainTextEdit* text = editor->textArea();
    ASSERT_TRUE(spinUntil([&] { return text->hasFocus(); }, kWait));
    QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(text, QStringLiteral("second line"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(editor->dirty());
    QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return !editor->dirty(); }, kWait));
    EXPECT_EQ(readFile(remote.filePath("notes.txt")), "first line\nsecond line\n");
    QPointer<FileEditor> closing(editor);
    ASSERT_TRUE(click(QStringLiteral("editor.close")));
    ASSERT_TRUE(spinUntil([&] { return !closing || !closing->isVisible(); }, kWait));

    // A forward from a port of this device to a service on the server's side.
    EchoService service;
    const uint16_t localPort = test::freePort();
    ASSERT_TRUE(showView(WorkspaceView::forwards));
    ASSERT_TRUE(click(QStringLiteral("forward.add")));
    ASSERT_TRUE(typeInto(QStringLiteral("forward.localPort"), QString::number(localPort)));
    ASSERT_TRUE(typeInto(QStringLiteral("forward.targetPort"), QString::number(service.port())));
    ASSERT_TRUE(typeInto(QStringLiteral("forward.name"), QStringLiteral("echo")));
    ASSERT_TRUE(click(QStringLiteral("forward.saveStart")));
    ForwardSession* forwards = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (forwards = sessions.forwardOf(server->id)) && forwards->running() == 1; },
        kWait));
    EXPECT_EQ(roundTripWhileSpinning(localPort, "through the road"), "through the road");
    const QString ruleId = forwards->rules().front().id;
    // Stop: the port closes.
    ASSERT_TRUE(click(QStringLiteral("forward.toggle-") + ruleId));
    ASSERT_TRUE(spinUntil([&] { return forwards->running() == 0; }, kWait));
    EXPECT_EQ(roundTripWhileSpinning(localPort, "stopped"), "<refused>");
    // Started again, it is open when the server is deleted below.
    ASSERT_TRUE(click(QStringLiteral("forward.toggle-") + ruleId));
    ASSERT_TRUE(spinUntil([&] { return forwards->running() == 1; }, kWait));

    // A note from the cloud list, saved with Ctrl+S.
    ASSERT_TRUE(click(QStringLiteral("nav.cloud")));
    ASSERT_TRUE(click(QStringLiteral("cloud.section-note.add")));
    ASSERT_TRUE(chooseInMenu(QStringLiteral("New note")));
    NotePage* page = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (page = shell->notes().notePage()) && page->isVisible(); }, kWait));
    ASSERT_TRUE(spinUntil([&] { return page->titleField()->hasFocus(); }, kWait));
    QTest::keyClicks(page->titleField(), QStringLiteral("Road"));
    QTest::keyClick(page->titleField(), Qt::Key_Return);
    ASSERT_TRUE(page->editor()->hasFocus());
    QTest::keyClicks(page->editor(), QStringLiteral("echo through the road"));
    QTest::keyClick(page->editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return page->statusText().startsWith(u"Saved"); }, kWait));
    ASSERT_EQ(state.notes().items().size(), 1u);
    EXPECT_EQ(state.notes().items().front().title, "Road");

    // Delete the server from its row's menu while its two terminals, its files and its forward
    // are open: all of them end, and the forward's port closes.
    ASSERT_TRUE(click(QStringLiteral("nav.servers")));
    auto* row = waitShown(QStringLiteral("server-%1").arg(server->id));
    ASSERT_TRUE(row);
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Menu);
    ASSERT_TRUE(chooseInMenu(QStringLiteral("Delete")));
    ASSERT_TRUE(click(QStringLiteral("alert.confirm")));
    ASSERT_TRUE(spinUntil([&] { return state.server(server->id) == nullptr; }, kWait));
    EXPECT_TRUE(sessions.terminalsOf(server->id).empty());
    EXPECT_EQ(sessions.filesOf(server->id), nullptr);
    EXPECT_TRUE(spinUntil([&] { return sessions.forwardOf(server->id) == nullptr; }, kWait));
    EXPECT_EQ(roundTripWhileSpinning(localPort, "deleted"), "<refused>");
    // The sidebar drops the row when it next draws its list.
    EXPECT_TRUE(
        spinUntil([&] { return !shown(QStringLiteral("server-%1").arg(server->id)); }, kWait));

    // A second server, its file opened in the editor and changed without saving.
    ASSERT_TRUE(click(QStringLiteral("sidebar.add")));
    const auto spare = addServerThroughDialog(*shell, QStringLiteral("spare"));
    ASSERT_TRUE(spare);
    connectFromSidebar(*spare); // Its address is trusted already: no question.
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto& tabs = sessions.sessionsOf(spare->id);
            return tabs.size() == 1 && tabs.front()->status() == SessionStatus::connected;
        },
        kWait));
    ASSERT_TRUE(showView(WorkspaceView::files));
    ASSERT_TRUE(waitShown(QStringLiteral("files.path"))) << "the files view did not connect";
    openRemoteFolder(remote.path(), QStringLiteral("notes.txt"));
    editor = openInEditor(QStringLiteral("notes.txt"));
    ASSERT_TRUE(editor);
    ASSERT_TRUE(spinUntil([&] { return editor->textArea()->hasFocus(); }, kWait));
    QTest::keyClicks(editor->textArea(), QStringLiteral("unsaved "));
    ASSERT_TRUE(editor->dirty());

    // Close the window: the question lists the unsaved file. Cancel keeps everything open.
    QSignalSpy cancelled(window.get(), &MainWindow::quitCancelled);
    window->close();
    auto* list = waitShown<QLabel>(QStringLiteral("quit.unsaved"));
    ASSERT_TRUE(list) << "no question before quitting over unsaved text";
    EXPECT_EQ(list->text(), remote.filePath("notes.txt"));
    ASSERT_TRUE(click(QStringLiteral("alert.cancel")));
    ASSERT_TRUE(spinUntil([&] { return cancelled.size() == 1; }, kWait));
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->dirty());

    // Asked again, Discard quits: the program drains the profile and the window goes; the
    // unsaved text never reaches the server.
    window->close();
    ASSERT_TRUE(waitShown(QStringLiteral("quit.unsaved")));
    ASSERT_TRUE(click(QStringLiteral("alert.confirm")));
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }, kWait));
    EXPECT_EQ(readFile(remote.filePath("notes.txt")), "first line\nsecond line\n");
}

} // namespace
} // namespace tarnwick
