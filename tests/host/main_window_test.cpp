// The main window and the host's side of the window and device channels (offscreen).
#include "apple_sign_in_host.h"
#include "lan_network.h"
#include "main_window.h"
#include "quit_on_signal.h"
#include "window_channel_host.h"

#include "files/file_editor.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "platform/host_channels.h"
#include "support/run_task.h"
#include "sync/apple_sign_in.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSysInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace tarnwick {
namespace {

using test::run;
using test::spinUntil;

// Members are built top to bottom and destroyed in reverse, and that order is needed: the window
// and the host are both handed the channels, the host also the window, and the folder with
// window.ini has to outlast the window.
class WindowChannelTest : public testing::Test {
protected:
    // Runs the invoked task to its end, so a test reads the answer as a plain value. An error
    // answer comes out as a thrown MethodChannelError, which notImplemented relies on.
    QVariant call(const QString& method, const QVariant& argument = {})
    {
        return run(channels.window.invoke(method, argument));
    }
    // True only for the "not implemented" kind of error. A call that is answered gives false, and
    // so does a channel error of another kind, so an ordinary argument error would fail the test
    // too.
    bool notImplemented(const QString& method, const QVariant& argument)
    {
        try {
            call(method, argument);
            return false;
        } catch (const MethodChannelError& e) {
            return e.isNotImplemented();
        }
    }

    QTemporaryDir tmp;
    HostChannels channels;
    MainWindow window {channels, tmp.path() + "/window.ini"};
    WindowChannelHost host {channels, window};
};

TEST_F(WindowChannelTest, ArgumentsOfTheWrongKindAreAnsweredAsUnknownCalls)
{
    // The method names up to setLanguage also appear in the well-formed calls below, so there it
    // is the argument that gets the call refused. The notify row is a map as it should be, but its
    // body is a number: the check has to reach the values inside the map.
    const struct {
        const char* method;
        QVariant argument;
    } refused[] = {
        {"setWidthLimits", QStringLiteral("900")},
        {"setKeepRunning", QVariantList {}},
        {"notify", QVariantMap {{"title", "t"}, {"body", 3}}},
        {"setBrightness", 1},
        {"setLanguage", QVariant()},
        {"maximise", QVariant()},
    };
    QSignalSpy notified(&host, &WindowChannelHost::notificationRequested);
    for (const auto& r : refused)
        EXPECT_TRUE(notImplemented(r.method, r.argument)) << r.method;
    // The refused notify must not have emitted its signal on the way to the error.
    EXPECT_EQ(notified.count(), 0);
}

TEST_F(WindowChannelTest, WellFormedCallsAnswerNothingAndTakeEffect)
{
    QSignalSpy notified(&host, &WindowChannelHost::notificationRequested);
    QSignalSpy keep(&host, &WindowChannelHost::keepRunningChanged);
    // A missing title is allowed and reaches the signal as an empty string, unlike a body of the
    // wrong type, which the test above sees refused.
    EXPECT_EQ(call("notify", QVariantMap {{"body", "b"}}), QVariant());
    ASSERT_EQ(notified.count(), 1);
    EXPECT_EQ(notified.at(0).at(0), "");
    EXPECT_EQ(notified.at(0).at(1), "b");

    // Inside a map, wrong kinds are tolerated here: "yes" is no boolean and counts as off, and the
    // number under "quit" is dropped, so only the "show" label reaches the signal.
    call("setKeepRunning", QVariantMap {{"on", "yes"}, {"show", "Show"}, {"quit", 5}});
    EXPECT_FALSE(host.keepRunning()) << "not a boolean: off";
    EXPECT_EQ(keep.at(0).at(1).toMap(), (QVariantMap {{"show", "Show"}}));
    call("setKeepRunning", QVariantMap {{"on", true}});
    EXPECT_TRUE(host.keepRunning());

    // The name is matched with its case: "Light" does not select the light look, and the
    // brightness still reads dark until "light" is sent.
    call("setBrightness", "Light");
    EXPECT_EQ(host.brightness(), "dark");
    call("setBrightness", "light");
    EXPECT_EQ(host.brightness(), "light");
    call("setLanguage", "zh");
    EXPECT_EQ(host.language(), "zh");
    EXPECT_EQ(call("requestAttention"), QVariant());

    // Without animation the minimum width can be read straight after each call, with no waiting in
    // between.
    window.setAnimated(false);
    const int before = window.minimumWidth();
    EXPECT_EQ(call("setWidthLimits", QVariantMap {{"ensure", 2000.0}}), QVariant());
    EXPECT_EQ(window.minimumWidth(), before) << "no min: nothing happens";
    // Widths arrive as doubles and end up as whole pixels. Only the width's limit moves; the
    // minimum height stays at 600.
    call("setWidthLimits", QVariantMap {{"min", 762.0}});
    EXPECT_EQ(window.minimumWidth(), 762);
    EXPECT_EQ(window.minimumHeight(), 600);

    // What the report holds depends on the machine running the test, so only its type and its two
    // keys are checked. The values are tested below with made-up routing tables.
    const QVariant report = call("lanNetwork");
    ASSERT_EQ(report.typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(report.toMap().contains("interfaces"));
    EXPECT_TRUE(report.toMap().contains("primary"));
}

TEST_F(WindowChannelTest, DeviceInfoIsTheHostNameAndNothingElseIsServed)
{
    // The whole map is compared, so an extra key in the answer would fail as well as a wrong name.
    EXPECT_EQ(
        run(channels.device.invoke("info")), (QVariantMap {{"name", QSysInfo::machineHostName()}}));
    try {
        run(channels.device.invoke("serial"));
        ADD_FAILURE();
    } catch (const MethodChannelError& e) {
        EXPECT_TRUE(e.isNotImplemented());
    }
}

TEST(AppleSignIn, RefusesAnythingButAnHttpsAddressAndCannotStartHere)
{
    HostChannels channels;
    AppleSignInHost host(channels);
    // No browser opens here.
    host.setOpenBrowser([](const QUrl&) { return false; });
    // Folds the outcome into one string to compare: "code message" for a channel error, "answered"
    // when the call succeeds.
    const auto code = [&](const QVariant& argument) {
        try {
            run(nativeAppleAuthenticate(channels.appleSignIn, argument.toString()));
        } catch (const MethodChannelError& e) {
            return e.code() + " " + e.message();
        }
        return QStringLiteral("answered");
    };
    // The upper-case scheme and the empty string get the same answer as plain http and text that
    // is no address: the argument error, before anything is started.
    for (const char* bad :
        {"http://appleid.example/start", "HTTPS://appleid.example/start", "not a url", ""})
        EXPECT_EQ(code(QString::fromLatin1(bad)), "bad_args url is required") << bad;
    // This address passes the argument check, so the error is now about starting and carries
    // another code than the rows above.
    EXPECT_EQ(code(QStringLiteral("https://appleid.example/start?x=1")), "failed could not start");
    try {
        // Goes to the channel directly, since nativeAppleAuthenticate takes only the address and
        // leaves no way to send an argument of the wrong shape.
        run(channels.appleSignIn.invoke("authenticate", QStringLiteral("https://a.example")));
        ADD_FAILURE() << "not a map";
    } catch (const MethodChannelError& e) {
        EXPECT_EQ(e.code(), "bad_args");
    }
}

TEST(MainWindow, WidensWithinTheScreenToTheSideAsked)
{
    const QRect screen(0, 0, 1920, 1080);
    // The wanted width is the larger of min and ensure, and the frame grows by what the content
    // lacks. "grows left": content 800, wanted 900, so x goes from 500 to 400 and the right edge
    // stays. "kept on the screen": 1500 + 900 would pass 1920, so x becomes 1020. "left edge
    // kept": 50 - 100 is below zero, so x stops at 0.
    const struct {
        const char* what;
        QRect frame;
        int content;
        double min;
        std::optional<double> ensure;
        bool left;
        // Without a screen there is no cap: the last row gets its full 3000, while 2000 asked on
        // the 1920 screen gives 1920.
        std::optional<QRect> visible;
        // Empty means the window is left alone, as when content of 1000 already covers both 900
        // and 950.
        std::optional<QRect> result;
    } cases[] = {
        {"grows right", {100, 50, 800, 600}, 800, 900, {}, false, screen, QRect(100, 50, 900, 600)},
        {"grows left", {500, 50, 800, 600}, 800, 900, {}, true, screen, QRect(400, 50, 900, 600)},
        {"ensure beyond min", {100, 50, 1000, 600}, 1000, 700, 1200, false, screen,
            QRect(100, 50, 1200, 600)},
        {"only the room left", {0, 0, 1860, 600}, 1860, 2000, {}, false, screen,
            QRect(0, 0, 1920, 600)},
        {"kept on the screen", {1500, 0, 800, 600}, 800, 900, {}, false, screen,
            QRect(1020, 0, 900, 600)},
        {"left edge kept", {50, 0, 800, 600}, 800, 900, {}, true, screen, QRect(0, 0, 900, 600)},
        {"wide enough", {0, 0, 1000, 600}, 1000, 900, 950, false, screen, std::nullopt},
        {"no screen", {0, 0, 800, 600}, 800, 3000, {}, false, std::nullopt, QRect(0, 0, 3000, 600)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::widenedFrame(c.frame, c.content, c.min, c.ensure, c.left, c.visible),
            c.result)
            << c.what;
}

TEST(MainWindow, StartsAt1280By800AndKeepsItsGeometryAcrossRuns)
{
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/window.ini";
    HostChannels channels;
    {
        // The block ends the first window before the second is built, so the size can only come
        // back through the file.
        MainWindow first(channels, file);
        EXPECT_EQ(first.size(), QSize(1280, 800));
        EXPECT_EQ(first.minimumSize(), QSize(720, 600));
        first.show();
        // Both sides lie above the 720 by 600 minimum; a smaller size would be clamped and could
        // not be compared exactly.
        first.resize(1000, 700);
        first.close(); // Saves.
    }
    MainWindow second(channels, file);
    EXPECT_EQ(second.size(), QSize(1000, 700));
}

TEST(MainWindow, TellsTheApplicationAboutFullScreen)
{
    QTemporaryDir tmp;
    HostChannels channels;
    std::vector<bool> told;
    // The handler is set before the window exists, so no report can be missed. It receives every
    // call made to the application, so it picks out the one by name and answers the rest with
    // nothing. The parameters are taken by value because a coroutine keeps its own copies of them.
    channels.window.setAppHandler([&](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (method == u"fullScreenChanged")
            told.push_back(argument.toBool());
        co_return QVariant();
    });
    MainWindow window(channels, tmp.path() + "/window.ini");
    window.show();
    window.showFullScreen();
    // Waits for the first report before leaving full screen, so the two state changes cannot run
    // into one.
    ASSERT_TRUE(spinUntil([&] { return told.size() == 1; }));
    window.showNormal();
    ASSERT_TRUE(spinUntil([&] { return told.size() == 2; }));
    // The values matter as well as the count: a report sent merely because the window was shown
    // would put a false in front.
    EXPECT_EQ(told, (std::vector<bool> {true, false}));
}

TEST(MainWindow, ClosingWaitsForTheProfilesSettingsBeforeTheProgramEnds)
{
    QTemporaryDir tmp;
    HostChannels channels;
    MainWindow window(channels, tmp.path() + "/window.ini");
    int drained = 0;
    window.setBeforeQuit([&]() -> QCoro::Task<void> {
        ++drained;
        co_return;
    });
    window.show();
    window.close();
    window.close(); // A second close while quitting drains once.
    // The window goes away only after the event loop has run, so the count is read once it is
    // hidden.
    ASSERT_TRUE(spinUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(drained, 1);
    EXPECT_TRUE(QFile::exists(tmp.path() + "/window.ini"));
}

// A window with a remote file editor over it, and a count of the times quitting drained.
struct QuitWindow {
    QTemporaryDir tmp;
    HostChannels channels;
    MainWindow window {channels, tmp.path() + "/window.ini"};
    int drained = 0;
    // The editor is handed the central widget as its parent, so Qt may delete it with the window;
    // a QPointer then reads null instead of dangling.
    QPointer<FileEditor> editor;

    QuitWindow()
    {
        window.setAnimated(false);
        // Has to come before the editor is made, which takes this widget as its parent. The window
        // owns it from here on.
        window.setCentralWidget(new QWidget);
        window.setBeforeQuit([this]() -> QCoro::Task<void> {
            ++drained;
            co_return;
        });
        window.show();
        protocol::TextFile file;
        file.content = "port=80\n";
        editor = new FileEditor(window.centralWidget(), file, "/etc/app/app.conf", nullptr);
        editor->open();
    }

    // Inserts at the cursor as typing would, which leaves the document modified; setPlainText
    // would clear that mark and there would be no unsaved change to ask about.
    void typeInEditor(const QString& text) { editor->textArea()->insertPlainText(text); }

    // The quit question's button, once the question is up.
    QAbstractButton* questionButton(const char* name)
    {
        QAbstractButton* found = nullptr;
        // The result of the wait is not looked at: when the time runs out, `found` is still null
        // and the caller's ASSERT_NE reports it.
        spinUntil([&] {
            // Hidden matches are passed over, so a button of an already answered question that is
            // still in the widget tree is not returned.
            for (auto* button : window.findChildren<QAbstractButton*>(name))
                if (button->isVisible())
                    found = button;
            return found != nullptr;
        });
        return found;
    }
};

TEST(MainWindow, QuittingAsksWhileAnEditorHoldsUnsavedChanges)
{
    // The button's text is compared with "Discard" below, so the language must be fixed first.
    useLocalizations(AppLocalizationsEn());
    QuitWindow w;
    QSignalSpy cancelled(&w.window, &MainWindow::quitCancelled);
    w.typeInEditor("# changed\n");

    w.window.close();
    QAbstractButton* cancel = w.questionButton("alert.cancel");
    ASSERT_NE(cancel, nullptr);
    auto* list = w.window.findChild<QLabel*>("quit.unsaved");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(), "/etc/app/app.conf");
    w.window.close(); // Asked once while the question is up.
    cancel->click();
    ASSERT_TRUE(spinUntil([&] { return cancelled.size() == 1; }));
    // Lets queued work run first; otherwise a drain or a hide that came late would slip past the
    // checks below.
    test::settle();
    EXPECT_TRUE(w.window.isVisible());
    EXPECT_EQ(w.drained, 0);
    EXPECT_TRUE(w.editor->dirty()) << "Cancel keeps the editor and its text";

    // Cancelling must leave the window able to quit later: this close has to ask again instead of
    // being taken as part of the earlier one.
    w.window.close();
    QAbstractButton* discard = w.questionButton("alert.confirm");
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(discard->text(), "Discard");
    discard->click();
    ASSERT_TRUE(spinUntil([&] { return !w.window.isVisible(); }));
    EXPECT_EQ(w.drained, 1);
    // Still the one from the first round: discarding is not reported as a cancel.
    EXPECT_EQ(cancelled.size(), 1);
}

TEST(MainWindow, QuittingWithoutUnsavedWorkOrWithoutAskingDrainsAtOnce)
{
    // A clean editor: nothing is asked.
    {
        QuitWindow w;
        w.window.close();
        ASSERT_TRUE(spinUntil([&] { return !w.window.isVisible(); }));
        EXPECT_EQ(w.drained, 1);
        // findChild also finds hidden widgets, so null rules out a question that was built but not
        // showing.
        EXPECT_EQ(w.window.findChild<QAbstractButton*>("alert.cancel"), nullptr);
    }
    // A quit asked of the application (the session ending) never asks.
    {
        QuitWindow w;
        w.typeInEditor("x");
        QEvent quit(QEvent::Quit);
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack; postEvent would need one from the heap.
        QCoreApplication::sendEvent(qApp, &quit);
        ASSERT_TRUE(spinUntil([&] { return !w.window.isVisible(); }));
        EXPECT_EQ(w.drained, 1);
        EXPECT_EQ(w.window.findChild<QAbstractButton*>("alert.cancel"), nullptr);
    }
    // Nor does one that arrives while the question is up: it goes on past it.
    {
        QuitWindow w;
        w.typeInEditor("x");
        w.window.close();
        // Makes sure the question really is up; otherwise the next call would only repeat the case
        // above.
        ASSERT_NE(w.questionButton("alert.cancel"), nullptr);
        // The quit begun by close() is still waiting for its answer. This one overtakes it, and
        // together they must drain once, not twice.
        w.window.requestQuit(false);
        ASSERT_TRUE(spinUntil([&] { return !w.window.isVisible(); }));
        EXPECT_EQ(w.drained, 1);
    }
}

TEST(MainWindow, EndingSignalsQuitWithoutAskingEvenFromTheTray)
{
    QuitWindow w;
    w.typeInEditor("x");
    w.window.hide(); // Kept in the tray.
    int quits = 0;
    {
        // Lives in its own block so that its destructor has run before the signal's handler is
        // looked up at the end.
        QuitOnSignal onSignal([&] {
            ++quits;
            w.window.requestQuit(false);
        });
        // By default each of these signals ends the process, so the test itself would die here if
        // one were not handled.
        for (const int number : {SIGTERM, SIGHUP, SIGINT}) {
            const int before = quits;
            ASSERT_EQ(::raise(number), 0);
            // Each signal is waited for before the next is raised, so that none merges with
            // another and the count can be exactly 3.
            ASSERT_TRUE(spinUntil([&] { return quits > before; })) << number;
        }
    }
    // The window was hidden from the start, so its visibility tells nothing here; the drain count
    // shows that the quit went through. Three requests still drain once.
    ASSERT_TRUE(spinUntil([&] { return w.drained == 1; }));
    EXPECT_FALSE(w.window.isVisible());
    EXPECT_EQ(w.window.findChild<QAbstractButton*>("alert.cancel"), nullptr);
    EXPECT_EQ(quits, 3);
    EXPECT_TRUE(QFile::exists(w.tmp.path() + "/window.ini"));
    struct sigaction now { };
    // With a null new action sigaction changes nothing and only reads back the current one.
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the handlers go with the object";
}

TEST(LanNetwork, RoutersAndThePrimaryInterfaceFromTheRoutingTable)
{
    // Addresses are hexadecimal with the bytes reversed: 0101A8C0 reads from the end as
    // C0.A8.01.01, which is 192.168.1.1. The second eth0 row has no gateway and must not replace
    // the router found in the first.
    const QString table = QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t01000A0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "garbage line\n");
    const lan::Routes routes = lan::parseRoutes(table);
    EXPECT_EQ(routes.routers.value("wlan0"), "192.168.1.1");
    EXPECT_EQ(routes.routers.value("eth0"), "10.10.0.1");
    EXPECT_FALSE(routes.routers.contains("docker0"));
    // 100 beats wlan0's 600. docker0 has an even lower 0, but its destination is a subnet and not
    // the default 00000000, so it does not compete.
    EXPECT_EQ(routes.primary, "eth0") << "the lower metric";

    const QVariantMap report
        = lan::buildReport({{"wlan0", "wifi"}, {"enp3s0", "ethernet"}}, routes);
    const QVariantList interfaces = report.value("interfaces").toList();
    ASSERT_EQ(interfaces.size(), 2);
    EXPECT_EQ(interfaces[0].toMap().value("name"), "enp3s0") << "sorted by name";
    // An interface with no default route is still listed, with an empty router.
    EXPECT_EQ(interfaces[0].toMap().value("router"), "");
    EXPECT_EQ(interfaces[1].toMap().value("router"), "192.168.1.1");
    EXPECT_EQ(report.value("primary"), "eth0") << "the primary need not be listed";
    EXPECT_EQ(lan::buildReport({}, lan::parseRoutes("")).value("interfaces").toList().size(), 0);
}

// A small /sys/class/net of the test's own: interfaces with a device are hardware, the rest
// (bridges, veth, tunnels, loopback) virtual.
class FakeSysNet {
public:
    // Only the folder the device links point to is made here. The interface folder itself appears
    // with the first add().
    FakeSysNet() { QDir(m_dir.path()).mkpath(QStringLiteral("devices/pci0")); }

    // `device`: the interface has a `device` link; `type`: its link type; `wireless`: a
    // wireless folder.
    void add(const QString& name, bool device, int type, bool wireless = false)
    {
        QDir net(path());
        net.mkpath(name);
        const QString item = net.filePath(name);
        if (device)
            QFile::link(m_dir.filePath(QStringLiteral("devices/pci0")), item + "/device");
        if (wireless)
            QDir(item).mkpath(QStringLiteral("wireless"));
        // The file is closed, and so flushed, when it goes out of scope at the end of the method,
        // before a report can read it.
        QFile file(item + "/type");
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(type) + '\n');
    }
    void routes(const QString& table)
    {
        // Opening for writing truncates, so a second call replaces the table instead of adding to
        // it.
        QFile file(routeTable());
        file.open(QIODevice::WriteOnly);
        file.write(table.toLatin1());
    }
    [[nodiscard]] QString path() const { return m_dir.filePath(QStringLiteral("class/net")); }
    [[nodiscard]] QString routeTable() const { return m_dir.filePath(QStringLiteral("route")); }

private:
    QTemporaryDir m_dir;
};

// Flattens each interface to "name=kind@router" in the report's order, such as "wlp2s0=wifi@"
// where there is no router. An invalid report gives an empty list too, so a caller has to check
// validity separately.
QStringList names(const QVariant& report)
{
    QStringList out;
    for (const QVariant& i : report.toMap().value("interfaces").toList())
        out << i.toMap().value("name").toString() + "=" + i.toMap().value("kind").toString() + "@"
                + i.toMap().value("router").toString();
    return out;
}

TEST(LanNetwork, OnlyRealWifiAndEthernetInterfacesAreListed)
{
    const QString header = QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
    FakeSysNet mixed;
    mixed.add("lo", false, 772);
    mixed.add("enp3s0", true, 1);
    // Has the same link type as enp3s0; the wireless folder alone makes it Wi-Fi.
    mixed.add("wlp2s0", true, 1, true);
    // Shares its link type with the Ethernet card, so only the missing device link keeps it out of
    // the list.
    mixed.add("docker0", false, 1);
    mixed.add("br-5f2a", false, 1);
    mixed.add("veth1c2d", false, 1);
    mixed.add("ifb0", false, 1);
    mixed.add("tun0", false, 65534);
    mixed.add("ib0", true, 32); // a device, but neither Wi-Fi nor Ethernet
    // docker0's metric of 50 beats 100, so the primary is an interface the list leaves out:
    // filtering must not touch the choice of primary.
    mixed.routes(header + "docker0\t00000000\t010011AC\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
        + "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    const QVariant report = lan::report(mixed.path(), mixed.routeTable());
    EXPECT_EQ(names(report), (QStringList {"enp3s0=ethernet@192.168.1.1", "wlp2s0=wifi@"}));
    EXPECT_EQ(report.toMap().value("primary"), "docker0") << "the primary need not be listed";

    // Only virtual and loopback interfaces: an empty list, and still the primary interface.
    FakeSysNet virtualOnly;
    virtualOnly.add("lo", false, 772);
    virtualOnly.add("docker0", false, 1);
    virtualOnly.add("veth9", false, 1);
    virtualOnly.routes(header + "docker0\t00000000\t010011AC\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    const QVariant bare = lan::report(virtualOnly.path(), virtualOnly.routeTable());
    // Tells an empty list from no report at all, which names() would show alike.
    ASSERT_EQ(bare.typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(names(bare).isEmpty()) << names(bare).join(' ').toStdString();
    EXPECT_EQ(bare.toMap().value("primary"), "docker0");

    // No interface list at all: no report.
    EXPECT_FALSE(lan::report(virtualOnly.path() + "/missing", virtualOnly.routeTable()).isValid());
}

} // namespace
} // namespace tarnwick
