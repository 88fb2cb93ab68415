/*
 * Drives HostProgram against real Qt windows, menus and a tray menu, with no desktop session
 * needed. Commands go in by triggering menu and tray actions found by object name, or by invoking
 * a channel, and come out as calls the window channel's handler records, updater replies, or
 * changes in the window's visibility. The last two tests use a MainWindow whose before-quit hook
 * counts its runs, which tells hiding to the tray from a real quit. Each test builds its own
 * settings folder, channels and window before the HostProgram that takes them.
 */
#include "host_program.h"
#include "main_window.h"
#include "files/file_editor.h"
#include "platform/host_channels.h"
#include "support/run_task.h"
#include "theme/print_qstring.h"

#include <QAbstractButton>
#include <QAction>
#include <QDBusConnection>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tarnwick::HostChannels;
using tarnwick::MethodChannelError;
using tarnwick::host::HostProgram;
using tarnwick::test::run;

namespace {

// The fixture of the tests that need only a plain QMainWindow. Members are destroyed in reverse
// order, so `host` goes before the window and channels it was given, and the settings folder goes
// last.
struct Host {
    QTemporaryDir dir;
    HostChannels channels;
    QMainWindow window;
    std::unique_ptr<HostProgram> host;
    QStringList windowEvents;
    QStringList updaterEvents;

    Host()
    {
        HostProgram::Options options;
        // Answers for the desktop, so a status item is made even where no tray is running.
        options.delegate.trayAvailable = [] { return true; };
        // Attaches to a connection name that is not opened here, which leaves the bus disconnected
        // and keeps the test off the session's real one.
        options.delegate.bus = std::make_shared<QDBusConnection>(QStringLiteral("no-bus"));
        options.updater.publicKey = QByteArray(32, 'k');
        options.updater.settingsFile = dir.filePath("settings.ini");
        host = std::make_unique<HostProgram>(&window, channels, options);
        // Keeps only the method's name and answers with an empty value. The lambda holds `this`,
        // so a Host must stay where it was built.
        channels.window.setAppHandler([this](QString method, QVariant) -> QCoro::Task<QVariant> {
            windowEvents << method;
            co_return QVariant();
        });
    }
};

} // namespace

TEST(HostProgram, MenuAndTrayCommandsReachTheApplication)
{
    Host h;
    EXPECT_EQ(h.window.menuBar(), h.host->menu().menuBar());
    h.window.menuBar()->findChild<QAction*>("menu.settings")->trigger();
    // The label for "quit" is a number, not text: it is dropped, and statusLabels() below holds
    // "pauseAll" alone.
    h.host->setKeepRunning(true, {{"pauseAll", "Pause"}, {"quit", 3}});
    ASSERT_NE(h.host->delegate().statusItem(), nullptr);
    EXPECT_EQ(h.host->delegate().statusLabels(), (QHash<QString, QString> {{"pauseAll", "Pause"}}));
    // The tray's "pauseAll" reaches the application under another name, "mcpPauseAll", after the
    // menu's "openSettings".
    h.host->delegate().statusItem()->contextMenu()->findChild<QAction*>("tray.pauseAll")->trigger();
    EXPECT_EQ(h.windowEvents, QStringList({"openSettings", "mcpPauseAll"}));

    h.host->setLanguage("zh");
    // Object names do not change with the language, so the same lookup finds the menu and only its
    // title differs.
    EXPECT_EQ(h.window.menuBar()->findChild<QMenu*>("menu.edit")->title(), "编辑");
    h.host->setKeepRunning(false, {});
    EXPECT_EQ(h.host->delegate().statusItem(), nullptr);
}

TEST(HostProgram, TheUpdaterServesItsChannelAndAddsItsMenuItemOnce)
{
    Host h;
    try {
        run(h.channels.updater.invoke("start", QVariantMap {}));
        ADD_FAILURE() << "a start without a feed was taken";
    } catch (const MethodChannelError& e) {
        EXPECT_EQ(e.code(), "bad_args");
        EXPECT_EQ(e.message(), "feed is required");
    }
    // The refused start must leave the menu as it was.
    EXPECT_EQ(h.window.menuBar()->findChild<QAction*>("menu.checkForUpdates"), nullptr);

    // The second start replaces the feed but must not add a second menu item: after two starts
    // there is one action, and the feed is b.example's.
    for (const char* feed : {"https://a.example/feed.json", "https://b.example/feed.json"}) {
        const QVariant state
            = run(h.channels.updater.invoke("start", QVariantMap {{"feed", feed}}));
        EXPECT_EQ(state.toMap().value("automaticChecks"), true);
    }
    EXPECT_EQ(h.window.menuBar()->findChildren<QAction*>("menu.checkForUpdates").size(), 1);
    EXPECT_EQ(h.host->updater().feed(), "https://b.example/feed.json");

    try {
        run(h.channels.updater.invoke("reinstall"));
        ADD_FAILURE() << "an unknown call was answered";
    } catch (const MethodChannelError& e) {
        EXPECT_TRUE(e.isNotImplemented());
    }
}

TEST(HostProgram, WithKeepRunningTheMainWindowHidesInsteadOfQuitting)
{
    QTemporaryDir dir;
    HostChannels channels;
    tarnwick::MainWindow window(channels, dir.filePath("window.ini"));
    int drained = 0;
    window.setBeforeQuit([&]() -> QCoro::Task<void> {
        ++drained;
        co_return;
    });
    HostProgram::Options options;
    options.delegate.trayAvailable = [] { return true; };
    options.delegate.bus = std::make_shared<QDBusConnection>(QStringLiteral("no-bus"));
    options.delegate.terminate = [] {};
    options.updater.settingsFile = dir.filePath("settings.ini");
    HostProgram host(&window, channels, options);
    host.setKeepRunning(true, {{"show", "Show"}});
    window.show();

    // close() returns false when the window refuses the close event, yet the window is hidden: the
    // before-quit hook has not run, so `drained` stays 0.
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(drained, 0);

    host.delegate().statusItem()->contextMenu()->findChild<QAction*>("tray.show")->trigger();
    EXPECT_TRUE(window.isVisible());
}

TEST(HostProgram, TheTraysQuitAsksOverTheWindowAndCancelKeepsTheProgramInTheTray)
{
    QTemporaryDir dir;
    HostChannels channels;
    tarnwick::MainWindow window(channels, dir.filePath("window.ini"));
    window.setCentralWidget(new QWidget);
    int drained = 0;
    window.setBeforeQuit([&]() -> QCoro::Task<void> {
        ++drained;
        co_return;
    });
    HostProgram::Options options;
    options.delegate.trayAvailable = [] { return true; };
    options.delegate.bus = std::make_shared<QDBusConnection>(QStringLiteral("no-bus"));
    options.updater.settingsFile = dir.filePath("settings.ini");
    HostProgram host(&window, channels, options);
    host.setKeepRunning(true, {{"quit", "Quit"}});
    window.show();
    tarnwick::protocol::TextFile file;
    file.content = "a\n";
    auto* editor = new tarnwick::FileEditor(window.centralWidget(), file, "/srv/a.txt", nullptr);
    editor->open();
    // Makes the text differ from the "a\n" the editor was opened with, so quitting has an unsaved
    // change to ask about.
    editor->textArea()->insertPlainText("b");

    // Closing to the tray is not quitting: nothing is asked and nothing drains.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(drained, 0);
    EXPECT_EQ(window.findChild<QAbstractButton*>("alert.cancel"), nullptr);

    // Waits for a visible button of that name and returns null if none shows in time. Hidden ones
    // are passed over, since a name may also match a button that is not on show.
    auto question = [&](const char* name) {
        QAbstractButton* found = nullptr;
        tarnwick::test::spinUntil([&] {
            for (auto* button : window.findChildren<QAbstractButton*>(name))
                if (button->isVisible())
                    found = button;
            return found != nullptr;
        });
        return found;
    };
    // Looks the status item and its action up afresh on each call, so no pointer is kept across
    // the cancelled quit.
    auto trayQuit = [&] {
        host.delegate().statusItem()->contextMenu()->findChild<QAction*>("tray.quit")->trigger();
    };
    // The tray's Quit brings the window back to ask; Cancel leaves the program in the tray.
    trayQuit();
    QAbstractButton* cancel = question("alert.cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(window.isVisible());
    cancel->click();
    // Waited for, because the answer to the question may be handled only after click() has
    // returned.
    ASSERT_TRUE(tarnwick::test::spinUntil([&] { return host.delegate().keepRunning(); }));
    EXPECT_NE(host.delegate().statusItem(), nullptr);
    EXPECT_EQ(drained, 0);

    trayQuit();
    QAbstractButton* discard = question("alert.confirm");
    ASSERT_NE(discard, nullptr);
    discard->click();
    // Exactly one run in all: the close to the tray and the cancelled quit added none, and the
    // confirmed quit adds the first.
    ASSERT_TRUE(tarnwick::test::spinUntil([&] { return drained == 1; }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(host.delegate().keepRunning());
}
