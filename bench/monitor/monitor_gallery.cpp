// Renders the monitor pane over an hour of synthetic samples (fed through the real session on a
// scripted clock) and the remote-desktop pane connected to FreeRDP's shadow server on Xvfb.
#include "../gallery.h"
#include "app_api.h"
#include "bindings/core_lib.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "monitor/line_chart.h"
#include "monitor/monitor_pane.h"
#include "monitor/scripted_monitor.h"
#include "rdp/rdp_pane.h"
#include "support/rdp_shadow_server.h"
#include "support/run_task.h"
#include "theme/app_fonts.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <qpa/qwindowsysteminterface.h>

#include <cmath>

// Last: Xlib defines macros (None, Bool) that clash with other headers.
#include <X11/Xlib.h>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// Every value comes from i alone, with no random numbers, so each look draws the same curves and
// pictures from two runs can be compared. One step of i stands for three seconds.
protocol::MetricsSample syntheticSample(int i)
{
    // Runs from 0 to 1 over the hour, as 1200 steps of three seconds make 3600. The divisor is a
    // double, since whole-number division would give 0 almost throughout.
    const double t = i / 1200.0;
    protocol::MetricsSample s;
    // Two waves around 18, plus 55 for i from 901 to 959, about three minutes of heavy load. The
    // peak stays below 18 + 14 + 6 + 55 = 93 percent, within the scale.
    s.cpuPercent
        = 18 + 14 * std::sin(t * 9) + 6 * std::sin(i * 1.7) + (i > 900 && i < 960 ? 55 : 0);
    // Also true for i = 0, so the series opens with a gap. The next ones fall at 97, 194 and so on
    // up to 1164.
    if (i % 97 == 0)
        s.cpuPercent.reset(); // A gap now and then.
    s.cores = 8;
    // The load jumps together with the CPU but holds until i = 979, a minute longer.
    s.load1 = 1.2 + 0.8 * std::sin(t * 5) + (i > 900 && i < 980 ? 4 : 0);
    s.load5 = 1.4;
    s.load15 = 1.1;
    s.memTotal = 16LL << 30;
    // The share climbs from about 0.42 to 0.52 with a ripple of 0.02. 16LL << 30 does not fit in
    // 32 bits, hence the LL and the int64_t.
    s.memUsed = int64_t((0.42 + 0.1 * t + 0.02 * std::sin(i * 0.3)) * double(16LL << 30));
    s.swapTotal = 2LL << 30;
    s.swapUsed = 180LL << 20;
    // Five samples in every fifty get the extra 600000: a burst of 15 seconds every 150. The wave
    // underneath stays between 10000 and 70000.
    s.netDown = 40000 + 30000 * std::sin(t * 13) + (i % 50 < 5 ? 600000 : 0);
    s.netUp = 9000 + 5000 * std::cos(t * 11);
    // Three days and five hours are 277,200 seconds. The i * 3 keeps uptime in step with the
    // spacing at which the samples are fed.
    s.uptime = 3 * 86400 + 5 * 3600 + i * 3;
    // Three levels of fullness: about 45 percent on /, 93 percent on /boot (950 of 1024 MiB) and
    // 78 percent on /srv/data.
    s.disks = {{"/dev/nvme0n1p2", "/", 474LL << 30, 212LL << 30},
        {"/dev/nvme0n1p1", "/boot", 1LL << 30, 950LL << 20},
        {"/dev/sdb1", "/srv/data", 3726LL << 30, 2900LL << 30}};
    s.processes = {{812, "www-data", 3.2, 1.5, 118LL << 20, "nginx: worker process"},
        {1204, "postgres", 2.1, 6.3, 1LL << 30, "postgres: checkpointer"},
        {977, "root", 0.9, 0.4, 42LL << 20, "/usr/sbin/sshd -D"},
        {1, "root", 0.0, 0.1, 12LL << 20, "/sbin/init"}};
    s.specs.hostname = "web-01";
    s.specs.os = "Debian GNU/Linux 12 (bookworm)";
    s.specs.kernel = "6.1.0-18-amd64";
    s.specs.arch = "x86_64";
    s.specs.cpuModel = "AMD EPYC 7543P";
    s.specs.diskModels = {"Samsung SSD 980 PRO", "WDC WD40EFRX"};
    return s;
}

void renderMonitor(const QString& dir, const QString& tag)
{
    {
        // Before the first sample: the waiting view while the connection is being made.
        test::Gate gate;
        // The connect function stops at the gate, so the session stays without a connection while
        // the picture is taken. It holds the gate by reference, which is why the gate is declared
        // first and outlives the session.
        MonitorSession waiting(
            [&gate](protocol::Server) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
                co_await gate.wait();
                co_return {};
            },
            std::make_unique<test::FakeClock>(), [] {}, protocol::Server {});
        {
            // The pane has a raw pointer to the session, so this inner scope destroys it before
            // the session is disposed.
            MonitorPane pane(&waiting);
            pane.resize(700, 420);
            pane.show();
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            pane.grab().save(dir + "/monitor-waiting-" + tag + ".png");
        }
        // Opening the gate lets the suspended connect resume and return an empty connection,
        // instead of staying parked on a gate about to be destroyed.
        gate.release();
        waiting.dispose();
    }
    test::FedMonitor m;
    const MonitorTime start = MonitorTime(std::chrono::seconds(1'773'000'000));
    // Both ends are included: 1201 samples three seconds apart span exactly 3600 seconds, the full
    // one-hour range chosen below.
    for (int i = 0; i <= 1200; ++i)
        m.feed(start + std::chrono::seconds(i * 3), syntheticSample(i));
    MonitorPane pane(m.session.get());
    pane.resize(1100, 1800);
    pane.setRange(MonitorRange::oneHour);
    pane.show();
    // One pass can post further layout and paint events, so a few more are made to handle those
    // before the grab.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    if (auto charts = pane.findChildren<LineChart*>(); !charts.isEmpty())
        charts.front()->setHoverX(charts.front()->width() * 0.62);
    pane.grab().save(dir + "/monitor-" + tag + ".png");
    pane.resize(480, 1800);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    pane.grab().save(dir + "/monitor-narrow-" + tag + ".png");

    // A window shorter than the content, the wheel turned over the CPU chart, then the next
    // sample: the page stays where the wheel took it.
    pane.resize(1100, 620);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    if (auto charts = pane.findChildren<LineChart*>(); !charts.isEmpty()) {
        // As the window system reports it, so the chart passes it on to the page.
        const QPoint at = charts.front()->mapTo(&pane, charts.front()->rect().center());
        for (int turn = 0; turn < 3; ++turn) {
            // A delta of -120 is one notch downwards, so the loop turns the wheel three notches.
            // windowHandle() is valid because the pane has been shown as a top-level window.
            QWindowSystemInterface::handleWheelEvent(
                pane.windowHandle(), at, pane.mapToGlobal(at), QPoint(), QPoint(0, -120));
            // Delivers the queued wheel event now, so each notch is handled before the next is
            // sent.
            QWindowSystemInterface::flushWindowSystemEvents();
        }
    }
    m.feed(start + std::chrono::seconds(1201 * 3), syntheticSample(1201));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    pane.grab().save(dir + "/monitor-scrolled-" + tag + ".png");
}

// Connects once and repaints the same live session for each tag. Returns false when the shadow
// server does not start.
bool renderDesktop(const QString& dir, const QStringList& tags)
{
    test::RdpShadowServer shadow;
    try {
        shadow.start();
    } catch (const std::exception& e) {
        QTextStream(stderr) << "no shadow server: " << e.what() << "\n";
        return false;
    }
    // Something on the shadowed screen: coloured bands and a line of text on the root window.
    if (Display* x = XOpenDisplay(shadow.display().c_str())) {
        const Window root = DefaultRootWindow(x);
        GC gc = XCreateGC(x, root, 0, nullptr);
        const unsigned long colours[] = {0x1f6feb, 0x2da44e, 0xbf8700, 0xcf222e, 0x8250df};
        for (int i = 0; i < 5; ++i) {
            // The number goes to X as a raw pixel value, so it reads as red, green, blue only on a
            // true-colour screen with that layout. Five bands of 120 cover 600 rows.
            XSetForeground(x, gc, colours[i]);
            XFillRectangle(x, root, gc, 0, i * 120, 800, 120);
        }
        XSetForeground(x, gc, 0xffffff);
        const char text[] = "Xvfb screen shadowed over RDP";
        // sizeof counts the closing zero byte, which must not be drawn, so 29 of 30 characters are
        // passed. The second 300 is the text's baseline, inside the third band (240 to 360).
        XDrawString(x, root, gc, 300, 300, text, int(sizeof text - 1));
        XFlush(x);
        XFreeGC(x, gc);
        XCloseDisplay(x);
    }
    // Its folder is deleted when this object is destroyed. Declared ahead of the session and the
    // pane, it goes after them.
    QTemporaryDir store;
    test::run(bindings::api::app::openStore((store.path() + "/tarnwick.db").toStdString()));
    test::run(bindings::api::app::openVault(std::nullopt));
    protocol::Server s;
    s.name = "desktop";
    s.host = "127.0.0.1";
    s.port = shadow.port();
    s.username = "tester";
    s.auth = protocol::AuthMethod::password;
    s.rdp = protocol::RdpOptions {};
    protocol::Credentials c;
    c.password = "not-checked";
    const auto server = test::run(bindings::api::servers::saveServer(s, c));
    // Answers yes to any host key, so no question holds up a connection that has nobody to answer
    // it.
    RdpSession session(
        [](protocol::Server, protocol::HostKeyInfo, bool) -> QCoro::Task<bool> { co_return true; },
        server);
    RdpPane pane(&session, {});
    pane.resize(1000, 640);
    pane.show();
    test::spinUntil([&] { return !session.frame().isNull(); }, 60000);
    // The condition is never true, so this waits out the full 1500 to let more of the screen
    // arrive after the first frame.
    test::spinUntil([] { return false; }, 1500);
    for (const QString& tag : tags) {
        // Only the start of the tag counts: "dark" selects the dark theme and anything else the
        // light one.
        applyThemeData(buildThemeData(tag.startsWith("dark") ? builtInDark() : builtInLight()));
        pane.update();
        QCoreApplication::processEvents();
        pane.grab().save(dir + "/desktop-" + tag + ".png");
    }
    session.dispose();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareGallery(TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir = bench::galleryDir(argc, argv, "monitor-gallery");
    loadAppFonts();
    test::run(bindings::CoreLib::init());
    for (bool dark : {false, true}) {
        applyThemeData(buildThemeData(dark ? builtInDark() : builtInLight()));
        for (bool zh : {false, true}) {
            if (zh)
                useLocalizations(AppLocalizationsZh());
            else
                useLocalizations(AppLocalizationsEn());
            renderMonitor(dir, QString(dark ? "dark" : "light") + (zh ? "-zh" : "-en"));
        }
    }
    // The loop ends in Chinese, so English is put back; the desktop file names carry just the
    // theme.
    useLocalizations(AppLocalizationsEn());
    // The monitor pictures are already written by now, so an exit code of 1 means only that the
    // desktop ones are absent.
    return renderDesktop(dir, {"light", "dark"}) ? 0 : 1;
}
