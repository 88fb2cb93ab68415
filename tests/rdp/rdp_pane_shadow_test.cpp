// The remote-desktop pane and session as the window runs them, against FreeRDP's shadow server
// on an Xvfb display (input checked through Xlib) and against the clipboard server.
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "rdp/rdp_pane.h"
#include "rdp/rdp_session.h"
#include "store/store_fixture.h"
#include "support/desktop_threads.h"
#include "support/rdp_clipboard_server.h"
#include "support/rdp_shadow_server.h"
#include "widgets/app_button.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

// Last: Xlib defines macros (None, Bool) that clash with other headers.
#include <X11/Xlib.h>
#undef KeyPress
#undef KeyRelease

namespace tarnwick::test {

namespace {

class RdpPaneShadowTest : public StoreTest {
protected:
    // A session the test closed ends within the test.
    void TearDown() override
    {
        EXPECT_TRUE(spinUntil([] { return !desktopSessionRunning(); }, 30000))
            << "a desktop session is still running";
        StoreTest::TearDown();
    }

    Server saveDesktop(uint16_t port, protocol::RdpClipboard clipboard)
    {
        Server server = newServer("desktop", "127.0.0.1", AuthMethod::password);
        server.port = port;
        server.username = "tester";
        server.rdp = RdpOptions {};
        server.rdp->clipboard = clipboard;
        Credentials credentials;
        credentials.password = "not-checked";
        return save(server, credentials);
    }
    // A session that trusts the certificate it is asked about, and counts the questions.
    std::unique_ptr<RdpSession> sessionFor(const Server& server)
    {
        return std::make_unique<RdpSession>(
            [this](Server, HostKeyInfo, bool) -> QCoro::Task<bool> {
                ++questions;
                co_return true;
            },
            server);
    }
    int questions = 0;
};

TEST_F(RdpPaneShadowTest, ShowsTheScreenAndPassesAKeyAndAClick)
{
    RdpShadowServer shadow;
    try {
        shadow.start();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    Display* display = XOpenDisplay(shadow.display().c_str());
    ASSERT_NE(display, nullptr);
    const Server server = saveDesktop(shadow.port(), protocol::RdpClipboard::disabled);
    auto session = sessionFor(server);
    RdpPane pane(session.get(), {});
    pane.resize(RdpShadowServer::kWidth, RdpShadowServer::kHeight);
    pane.show();

    ASSERT_TRUE(spinUntil([&] { return session->status() == SessionStatus::connected; }, 60000))
        << session->failure().value_or("").toStdString();
    EXPECT_EQ(questions, 1);
    ASSERT_TRUE(spinUntil([&] { return !session->frame().isNull(); }, 30000));
    EXPECT_EQ(session->frame().size(), QSize(RdpShadowServer::kWidth, RdpShadowServer::kHeight));
    EXPECT_EQ(pane.shownRect(), QRectF(0, 0, RdpShadowServer::kWidth, RdpShadowServer::kHeight));

    // The A key (evdev 30, X keycode 38) goes down and up on the X server.
    auto keyDown = [&](int keycode) {
        char keys[32];
        XQueryKeymap(display, keys);
        return ((keys[keycode / 8] >> (keycode % 8)) & 1) != 0;
    };
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a");
    QCoreApplication::sendEvent(&pane, &press);
    EXPECT_TRUE(spinUntil([&] { return keyDown(38); }, 20000));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a");
    QCoreApplication::sendEvent(&pane, &release);
    EXPECT_TRUE(spinUntil([&] { return !keyDown(38); }, 20000));

    // A left click at (300, 200) of the pane lands at (300, 200) of the remote screen.
    auto pointer = [&] {
        Window root, child;
        int x, y, wx, wy;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
        return std::tuple {x, y, mask};
    };
    const QPointF at(300, 200);
    QMouseEvent down(QEvent::MouseButtonPress, at, pane.mapToGlobal(at), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&pane, &down);
    EXPECT_TRUE(spinUntil(
        [&] {
            return pointer() == std::tuple {300, 200, unsigned(Button1Mask)};
        },
        20000));
    QMouseEvent up(QEvent::MouseButtonRelease, at, pane.mapToGlobal(at), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&pane, &up);
    EXPECT_TRUE(spinUntil([&] { return std::get<2>(pointer()) == 0u; }, 20000));

    session->dispose();
    XCloseDisplay(display);
}

TEST_F(RdpPaneShadowTest, ClipboardTextBothWays)
{
    RdpClipboardServer remote("copied on the server");
    remote.start();
    const Server server = saveDesktop(remote.port(), protocol::RdpClipboard::both);
    auto session = sessionFor(server);
    QGuiApplication::clipboard()->setText("before");
    run(session->start(640, 480), 60000);
    ASSERT_EQ(session->status(), SessionStatus::connected)
        << session->failure().value_or("").toStdString();
    ASSERT_TRUE(spinUntil(
        [&] { return QGuiApplication::clipboard()->text() == "copied on the server"; }, 30000));

    // Unchanged since it came from the server: not sent back.
    run(session->syncClipboard());
    QGuiApplication::clipboard()->setText("copied here");
    run(session->syncClipboard());
    std::string received;
    spinUntil(
        [&] {
            received = remote.waitForClientText(50);
            return !received.empty();
        },
        30000);
    EXPECT_EQ(received, "copied here");
    session->dispose();
    remote.stop();
}

// While an AI tool uses the desktop the pane shows who over the screen, from the moment it
// connects; Stop revokes the tool's use once, and the bar goes when the service says so.
TEST_F(RdpPaneShadowTest, TheInUseBarNamesTheToolAndItsStopRevokes)
{
    RdpShadowServer shadow;
    try {
        shadow.start();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    useLocalizations(AppLocalizationsEn());
    const Server server = saveDesktop(shadow.port(), protocol::RdpClipboard::disabled);
    auto session = sessionFor(server);
    // As the MCP controller answers: the tool's name while it uses the desktop.
    std::optional<QString> user = QStringLiteral("claude-code");
    int revoked = 0;
    RdpPane* shown = nullptr;
    RdpPane::McpHooks hooks;
    hooks.desktopUser = [&] { return user; };
    hooks.revokeDesktop = [&] {
        ++revoked;
        user.reset();
        shown->refreshInUse(); // The controller notifies; the shell refreshes its panes.
    };
    RdpPane pane(session.get(), {}, hooks);
    shown = &pane;
    pane.resize(RdpShadowServer::kWidth, RdpShadowServer::kHeight);
    pane.show();
    const auto bar = [&] { return pane.findChild<QWidget*>(QStringLiteral("rdp.mcp")); };

    ASSERT_TRUE(spinUntil([&] { return session->status() == SessionStatus::connected; }, 60000))
        << session->failure().value_or("").toStdString();
    ASSERT_TRUE(spinUntil([&] { return bar() && bar()->isVisible(); }));
    QStringList texts;
    for (auto* label : bar()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("claude-code is using this desktop")))
        << texts.join('|').toStdString();
    EXPECT_LE(bar()->geometry().top(), 12 + 1);

    // A refresh with the tool still there keeps one bar.
    pane.refreshInUse();
    EXPECT_EQ(pane.findChildren<QWidget*>(QStringLiteral("rdp.mcp")).size(), 1);

    auto* stop = bar()->findChild<AppButton*>(QStringLiteral("rdp.mcp.stop"));
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
    stop->setFocus();
    QTest::keyClick(stop, Qt::Key_Space);
    EXPECT_EQ(revoked, 1);
    EXPECT_TRUE(spinUntil([&] { return bar() == nullptr; }));
    EXPECT_EQ(session->status(), SessionStatus::connected); // The user's own session stays.

    // The tool comes back: the bar with it.
    user = QStringLiteral("cursor");
    pane.refreshInUse();
    ASSERT_TRUE(bar());
    texts.clear();
    for (auto* label : bar()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("cursor is using this desktop")));

    session->dispose();
}

} // namespace

} // namespace tarnwick::test
