/*
 * Checks how AppDelegate keeps the program running behind a tray icon, what closing the main
 * window then does, and how a notification goes out over D-Bus or falls back to a tray message.
 * The delegates are built from withTray(), which fixes the answer about the tray and supplies a
 * bus that is not connected. The notification tests put a connection to a private bus in its place
 * before they construct the delegate. Replies and signals arrive through the event loop, so those
 * tests wait with spinUntil() before they look at a result.
 */
#include "app_delegate.h"
#include "fake_notification_service.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

using tarnwick::host::AppDelegate;
using tarnwick::test::ClicksRead;
using tarnwick::test::FakeNotificationService;
using tarnwick::test::PrivateSessionBus;
using tarnwick::test::settle;
using tarnwick::test::spinUntil;

namespace {

// "running" ends up as the disabled first entry of the menu; the other three become entries that
// can be triggered.
const QHash<QString, QString> kLabels {{"running", "MCP service running"},
    {"show", "Show Tarnwick"}, {"pauseAll", "Pause All"}, {"quit", "Quit"}};

AppDelegate::Options withTray(bool available)
{
    AppDelegate::Options options;
    // Captured by value: the lambda is called long after this function has returned.
    options.trayAvailable = [available] { return available; };
    // Never the desktop's own notification service.
    options.bus = std::make_shared<QDBusConnection>(QStringLiteral("no-bus"));
    return options;
}

// Connection names are process-wide; each test's bus gets its own.
QDBusConnection connectTo(const PrivateSessionBus& bus, const char* role)
{
    // Both roles share the counter, so a first "service-1" is followed by "program-2".
    static int serial = 0;
    return bus.connect(QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(++serial));
}

// Flattens a menu to text so that order, separators and disabled entries are compared in one step.
// A disabled entry without a label therefore reads " (off)".
QStringList entries(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("--")
                                 : a->text() + (a->isEnabled() ? "" : " (off)"));
    return out;
}

} // namespace

TEST(AppDelegate, KeepRunningShowsTheTrayMenuAndRebuildsItInPlace)
{
    AppDelegate delegate(withTray(true));
    EXPECT_EQ(delegate.statusItem(), nullptr);

    delegate.setStatusLabels(kLabels);
    delegate.setKeepRunning(true);
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_EQ(entries(delegate.statusItem()->contextMenu()),
        QStringList(
            {"MCP service running (off)", "--", "Show Tarnwick", "Pause All", "--", "Quit"}));

    // A second call in the same mode relabels the menu and keeps the icon; missing labels are
    // empty.
    QSystemTrayIcon* item = delegate.statusItem();
    delegate.setStatusLabels({{"show", "显示"}, {"quit", "退出"}});
    delegate.updateStatusItem();
    delegate.setKeepRunning(true);
    EXPECT_EQ(delegate.statusItem(), item);
    // "running" and "pauseAll" were left out of the new labels, hence the bare " (off)" and the
    // empty string in their places.
    EXPECT_EQ(
        entries(item->contextMenu()), QStringList({" (off)", "--", "显示", "", "--", "退出"}));

    int paused = 0;
    // Set after the menu was built, so the handler has to be looked up when the entry is
    // triggered.
    delegate.onPauseAll = [&] { ++paused; };
    // Found by object name, since the entry's text is empty by now.
    delegate.statusItem()->contextMenu()->findChild<QAction*>("tray.pauseAll")->trigger();
    EXPECT_EQ(paused, 1);

    delegate.setKeepRunning(false);
    EXPECT_EQ(delegate.statusItem(), nullptr);
}

TEST(AppDelegate, QuitFromTheTrayLeavesKeepRunningModeFirst)
{
    AppDelegate::Options options = withTray(true);
    // Empty until terminate runs, which keeps "never called" apart from "called with the mode
    // still on".
    std::optional<bool> keepRunningAtQuit;
    // The options are needed before the delegate exists, so the lambda reaches it through this
    // pointer, which must be set before Quit is triggered.
    AppDelegate* self = nullptr;
    options.terminate = [&] { keepRunningAtQuit = self->keepRunning(); };
    AppDelegate delegate(options);
    self = &delegate;
    delegate.setStatusLabels(kLabels);
    delegate.setKeepRunning(true);
    delegate.statusItem()->contextMenu()->findChild<QAction*>("tray.quit")->trigger();
    // An empty optional does not equal false, so this also proves that terminate was called.
    EXPECT_EQ(keepRunningAtQuit, false);
    EXPECT_EQ(delegate.statusItem(), nullptr);
}

TEST(AppDelegate, ClosingHidesWithATrayMinimisesWithoutOneAndClosesWhenOff)
{
    struct Case {
        bool keepRunning;
        bool tray;
        bool visibleAfter;
        bool minimisedAfter;
    };
    const Case cases[] = {
        {true, true, false, false}, // hidden: the tray brings it back
        {true, false, true, true}, // no tray: it goes to the task bar
        {false, true, false, false}, // mode off: an ordinary close
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keepRunning " << c.keepRunning << " tray " << c.tray);
        AppDelegate delegate(withTray(c.tray));
        QWidget window;
        delegate.setMainWindow(&window);
        delegate.setKeepRunning(c.keepRunning);
        window.show();
        const bool closed = window.close();
        // QWidget::close() returns false when the close event is refused, which is what
        // keep-running mode has to do with or without a tray.
        EXPECT_EQ(closed, !c.keepRunning);
        // Qt counts a minimised window as visible, so the second row expects both flags to be
        // true.
        EXPECT_EQ(window.isVisible(), c.visibleAfter);
        EXPECT_EQ(window.isMinimized(), c.minimisedAfter);

        // The tray's Show brings it back in every case where the program still runs.
        if (c.keepRunning) {
            // The menu must exist in the row without a tray too: its entry is triggered directly
            // here.
            delegate.statusItem()->contextMenu()->findChild<QAction*>("tray.show")->trigger();
            EXPECT_TRUE(window.isVisible());
            EXPECT_FALSE(window.isMinimized());
        }
    }
}

TEST(AppDelegate, ANotificationClickRaisesTheWindow)
{
    PrivateSessionBus bus;
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon is not available";
    // "body-markup" is the capability that makes the delegate escape the body; the next test
    // leaves it out.
    FakeNotificationService service(connectTo(bus, "service"), {"body", "body-markup", "actions"});
    ASSERT_TRUE(service.registerOnBus());

    AppDelegate::Options options = withTray(true);
    // The program gets a connection of its own, so its messages cross the bus as they would
    // between two processes.
    options.bus = std::make_shared<QDBusConnection>(connectTo(bus, "program"));
    AppDelegate delegate(options);
    QWidget window;
    delegate.setMainWindow(&window);
    delegate.setKeepRunning(true);
    window.show();
    window.close();
    ASSERT_FALSE(window.isVisible());

    // Must stay false: the tray message is only the fallback for when no service takes the
    // notification.
    bool trayMessage = false;
    QObject::connect(
        &delegate, &AppDelegate::trayMessageShown, &delegate, [&] { trayMessage = true; });
    delegate.notify("Server <b>web-1</b>", "Disk 91% & rising <i>fast</i>");
    ASSERT_TRUE(spinUntil([&] { return service.posted().size() == 1; }));
    const auto& posted = service.posted().first();
    EXPECT_EQ(posted.appName, "Tarnwick");
    // Only the body is escaped; the summary keeps its angle brackets as they are.
    EXPECT_EQ(posted.summary, "Server <b>web-1</b>");
    // The server reads markup in bodies, so ours arrives escaped and shows as written.
    EXPECT_EQ(posted.body, "Disk 91% &amp; rising &lt;i&gt;fast&lt;/i&gt;");
    // "default" is the action a notification server reports when the notification itself is
    // clicked.
    EXPECT_EQ(posted.actions.value(0), "default");
    EXPECT_EQ(posted.hints.value("desktop-entry").toString(), "io.tarnwick.Tarnwick");
    EXPECT_FALSE(trayMessage);

    // Another program's notification, or another action, leaves the window alone.
    ClicksRead read(*options.bus);
    // 7 is not the id of the posted notification. 101 is, as the last click shows, but "other" is
    // not its action.
    service.click(7);
    service.click(101, "other");
    // Waiting until both clicks have been read on the program's connection gives the check below
    // its meaning; otherwise the window might be hidden only because nothing had arrived yet.
    ASSERT_TRUE(spinUntil([&] { return read.count == 2; }));
    settle();
    EXPECT_FALSE(window.isVisible());

    service.click(101, "default", "token-1");
    ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
}

TEST(AppDelegate, ABodyIsSentAsWrittenWhereTheServerShowsNoMarkup)
{
    PrivateSessionBus bus;
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon is not available";
    FakeNotificationService service(connectTo(bus, "service"), {"body", "actions"});
    ASSERT_TRUE(service.registerOnBus());
    AppDelegate::Options options = withTray(true);
    options.bus = std::make_shared<QDBusConnection>(connectTo(bus, "program"));
    AppDelegate delegate(options);
    delegate.notify("", "a < b & c");
    ASSERT_TRUE(spinUntil([&] { return service.posted().size() == 1; }));
    EXPECT_EQ(service.posted().first().body, "a < b & c");
}

TEST(AppDelegate, WithoutANotificationServiceATrayMessageIsShown)
{
    // This bus runs but no service is registered on it, so the connection works and the
    // notification itself finds no taker.
    PrivateSessionBus bus;
    if (!bus.isUp())
        GTEST_SKIP() << "dbus-daemon is not available";
    AppDelegate::Options options = withTray(true);
    options.bus = std::make_shared<QDBusConnection>(connectTo(bus, "program"));
    AppDelegate delegate(options);
    QStringList shown;
    QObject::connect(&delegate, &AppDelegate::trayMessageShown, &delegate,
        [&](const QString& title, const QString& body) { shown << title << body; });
    delegate.notify("Forward stopped", "Port 8080");
    ASSERT_TRUE(spinUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList({"Forward stopped", "Port 8080"}));
}
