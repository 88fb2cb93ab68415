// Remote-desktop sessions against FreeRDP's shadow server on an Xvfb display: the certificate
// check, frames, input that reaches the X server, and the end of a session.
#include "app/core_language.h"
#include "bridge/core_error.h"
#include "rdp/desktop_handle.h"
#include "support/memory_server_directory.h"
#include "support/core_post_box.h"
#include "support/desktop_threads.h"
#include "support/rdp_shadow_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

// Last: Xlib defines macros (None, Bool) that clash with other headers.
#include <X11/Xlib.h>

using namespace tarnwick;
using namespace tarnwick::core;
using protocol::ConnectFailure;
using protocol::ConnectFailureKind;
using protocol::DesktopEvent;
using protocol::DesktopEventKind;
using protocol::DesktopInput;
using protocol::DesktopInputKind;

namespace {

// Runs sessions against one shadow server shared by the whole suite, while each test has its own
// directory and its own X connection to the server's display. No certificate is trusted when a
// test starts, so a session first needs a failed connect to learn the key. Events are read from a
// post box port given to listen(); input goes out through the session and is checked by asking the
// X server directly. Sessions have to be closed by the end of a test, because TearDown expects
// none to be running.
constexpr int64_t kServerId = 7;

// Polls because input reaches the X server some time after send() returns. The condition is tested
// before the deadline, so it runs at least once even with a limit of zero.
bool eventually(
    const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class DesktopSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new test::RdpShadowServer;
        try {
            s_server->start();
        } catch (const std::exception& e) {
            // Kept as text so that SetUp can fail each test with the reason.
            s_startError = e.what();
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        // A failed assertion here leaves m_display null. TearDown still runs after that, which is
        // why it tests the pointer before closing the display.
        ASSERT_EQ(s_startError, "");
        m_posted = &test::CorePostBox::instance();
        ConnectTarget target;
        target.server.id = kServerId;
        target.server.name = "Shadow";
        target.server.host = "127.0.0.1";
        target.server.port = s_server->port();
        target.server.rdp = protocol::RdpOptions {};
        target.username = "tester";
        target.secrets.password = "not-checked";
        m_directory.targets[kServerId] = target;
        m_display = XOpenDisplay(s_server->display().c_str());
        ASSERT_NE(m_display, nullptr);
    }
    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
        EXPECT_TRUE(test::desktopSessionsEnded()) << "a desktop session is still running";
    }

    // Returns the failure of a connect that is expected to fail. ADD_FAILURE is used because
    // FAIL() cannot return from a function with a result; the caller then gets a default failure
    // with no host key. Exceptions of other types pass through and fail the test.
    ConnectFailure connectFails()
    {
        try {
            DesktopHandle::connect(m_directory.resolve(kServerId), {1024, 768, 100}, m_directory);
        } catch (const TypedFailure<ConnectFailure>& f) {
            return f.value();
        }
        ADD_FAILURE() << "the connect succeeded";
        return {};
    }

    // Makes the first connect fail, records the certificate it reports, and connects again.
    // Returns null if the failure carried no certificate, so callers check the result before using
    // it.
    std::shared_ptr<DesktopHandle> connectTrusted()
    {
        const ConnectFailure first = connectFails();
        if (!first.hostKey)
            return nullptr;
        m_directory.trustHost("127.0.0.1", s_server->port(),
            {first.hostKey->algorithm, first.hostKey->keyText, first.hostKey->fingerprint});
        return DesktopHandle::connect(
            m_directory.resolve(kServerId), {1024, 768, 100}, m_directory);
    }

    // The next event of the stream; nothing at its end or the deadline.
    std::optional<DesktopEvent> nextEvent(int64_t port)
    {
        const auto m = m_posted->next(port);
        // Only a message starting with 0 holds an event. The end mark starts with 2 and so reads
        // as nothing here; tests that want to see it call next() themselves.
        if (!m || m->empty() || (*m)[0] != 0)
            return std::nullopt;
        wire::Reader r(m->data() + 1, m->size() - 1);
        return wire::read<DesktopEvent>(r);
    }

    // Events up to the first one of `kind`.
    std::optional<DesktopEvent> nextOfKind(int64_t port, DesktopEventKind kind)
    {
        // Events of other kinds are consumed and lost, so a test has to ask for kinds in the order
        // they arrive.
        for (;;) {
            auto e = nextEvent(port);
            if (!e || e->kind == kind)
                return e;
        }
    }

    struct Pointer {
        // -1 is not a position on the screen, so an unfilled Pointer cannot match an expected one.
        int x = -1;
        int y = -1;
        unsigned mask = 0;
    };
    Pointer pointer()
    {
        Window root, child;
        int wx, wy;
        Pointer p;
        // Asked of the root window, so x and y are screen coordinates. The mask holds the buttons
        // and modifier keys that are down at that same moment.
        XQueryPointer(
            m_display, DefaultRootWindow(m_display), &root, &child, &p.x, &p.y, &wx, &wy, &p.mask);
        return p;
    }
    bool keyIsDown(int keycode)
    {
        // 256 bits, one for each key code. Key code 38 is in byte 4 (38 / 8), bit 6 (38 % 8).
        char keys[32];
        XQueryKeymap(m_display, keys);
        return (keys[keycode / 8] >> (keycode % 8)) & 1;
    }

    // Created once for the suite and deleted after its last test, so what a test leaves on the
    // display is there for the next one.
    static test::RdpShadowServer* s_server;
    static std::string s_startError;
    test::MemoryServerDirectory m_directory;
    test::CorePostBox* m_posted = nullptr;
    Display* m_display = nullptr;
};

test::RdpShadowServer* DesktopSession::s_server = nullptr;
std::string DesktopSession::s_startError;

// The button keeps its default value, which the click test relies on being the left one.
DesktopInput mouse(DesktopInputKind kind, uint16_t x, uint16_t y, bool down = false)
{
    DesktopInput in;
    in.kind = kind;
    in.x = x;
    in.y = y;
    in.down = down;
    return in;
}

DesktopInput keyInput(uint16_t scancode, bool down)
{
    DesktopInput in;
    in.kind = DesktopInputKind::key;
    in.scancode = scancode;
    in.down = down;
    return in;
}

} // namespace

TEST_F(DesktopSession, NewCertificateFailsUntilTrustedAndChangedOneFailsAgain)
{
    const ConnectFailure first = connectFails();
    EXPECT_EQ(first.kind, ConnectFailureKind::hostKeyUnknown);
    ASSERT_TRUE(first.hostKey);
    EXPECT_EQ(first.hostKey->algorithm, "x509-cert");
    // A SHA-256 digest is 32 bytes: 64 hex digits and 31 colons make 95 characters.
    EXPECT_EQ(first.hostKey->fingerprint.size(), 32u * 3 - 1);
    EXPECT_NE(first.hostKey->keyText.find("BEGIN CERTIFICATE"), std::string::npos);

    // The same certificate again: still unknown, and the same one.
    const ConnectFailure again = connectFails();
    EXPECT_EQ(again.kind, ConnectFailureKind::hostKeyUnknown);
    EXPECT_EQ(again.hostKey, first.hostKey);

    // Another certificate on record for this host and port: changed.
    m_directory.trustHost("127.0.0.1", s_server->port(), {"x509-cert", "other", "00:11"});
    const ConnectFailure changed = connectFails();
    EXPECT_EQ(changed.kind, ConnectFailureKind::hostKeyChanged);
    // The failure carries the certificate the server presented, not the one on record, so it can
    // be stored to replace the old record.
    EXPECT_EQ(changed.hostKey, first.hostKey);

    m_directory.trustHost("127.0.0.1", s_server->port(),
        {first.hostKey->algorithm, first.hostKey->keyText, first.hostKey->fingerprint});
    auto desktop
        = DesktopHandle::connect(m_directory.resolve(kServerId), {1024, 768, 100}, m_directory);
    ASSERT_TRUE(desktop);
    desktop->close();
}

TEST_F(DesktopSession, FramesShowTheScreenAndInputReachesIt)
{
    auto desktop = connectTrusted();
    ASSERT_TRUE(desktop);
    // The shadowed screen decides the size, whatever the client asked for.
    EXPECT_EQ(desktop->width(), test::RdpShadowServer::kWidth);
    EXPECT_EQ(desktop->height(), test::RdpShadowServer::kHeight);

    const int64_t port = m_posted->newPort();
    desktop->listen(Sink<DesktopEvent>(port));
    // Reads the very next event instead of searching by kind, so the size has to come before any
    // frame.
    const auto size = nextEvent(port);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->kind, DesktopEventKind::resized);
    EXPECT_EQ(size->width, test::RdpShadowServer::kWidth);
    EXPECT_EQ(size->height, test::RdpShadowServer::kHeight);

    // A window of a known colour on the shadowed screen; the frames, put together, show it
    // with its red, green and blue in that order.
    const Window window = XCreateSimpleWindow(
        m_display, DefaultRootWindow(m_display), 0, 0, 100, 100, 0, 0, 0xC01040);
    XMapRaised(m_display, window);
    // Waits until the X server has handled the requests; without it they could still sit in Xlib's
    // buffer while the loop below waits for frames.
    XSync(m_display, False);
    // Starts as zeros, so the alpha check below cannot pass until a frame has covered the pixel.
    std::vector<uint8_t> screen(
        size_t(test::RdpShadowServer::kWidth) * test::RdpShadowServer::kHeight * 4);
    auto pixel = [&](int x, int y) {
        // Pixel (20, 20) on an 800-wide screen starts at byte (20 * 800 + 20) * 4 = 64080.
        return &screen[(size_t(y) * test::RdpShadowServer::kWidth + x) * 4];
    };
    bool whole = false;
    bool coloured = false;
    // One frame may cover only part of the screen, so frames are laid over each other until both
    // conditions hold. The limit of 500 ends the loop if they never do.
    for (int i = 0; i < 500 && !(whole && coloured); ++i) {
        const auto frame = nextOfKind(port, DesktopEventKind::frame);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->pixels.size(), size_t(frame->width) * frame->height * 4);
        // These bounds have to hold before the copy, which would otherwise write past the end of
        // screen.
        ASSERT_LE(frame->x + frame->width, test::RdpShadowServer::kWidth);
        ASSERT_LE(frame->y + frame->height, test::RdpShadowServer::kHeight);
        // Copied row by row because a frame can be narrower than the screen, so its rows lie
        // closer together than the screen's.
        for (int row = 0; row < frame->height; ++row)
            std::memcpy(pixel(frame->x, frame->y + row),
                &frame->pixels[size_t(row) * frame->width * 4], size_t(frame->width) * 4);
        whole = whole
            || (frame->x == 0 && frame->y == 0 && frame->width == test::RdpShadowServer::kWidth
                && frame->height == test::RdpShadowServer::kHeight);
        // Inside the 100 x 100 window at the origin. 0xC01040 should read as C0, 10, 40 and then a
        // full alpha byte.
        const uint8_t* p = pixel(20, 20);
        coloured = p[0] == 0xC0 && p[1] == 0x10 && p[2] == 0x40 && p[3] == 0xFF;
    }
    EXPECT_TRUE(whole);
    EXPECT_TRUE(coloured);
    // The display is shared by the suite, so the window is removed for the tests that follow.
    XDestroyWindow(m_display, window);
    XSync(m_display, False);

    // A pointer move, then a left click, in one batch and in order.
    desktop->send({mouse(DesktopInputKind::mouseMove, 123, 45),
        mouse(DesktopInputKind::mouseButton, 123, 45, true)});
    EXPECT_TRUE(eventually([&] {
        // One query gives both position and button, so the press must be seen while the pointer is
        // at the target.
        const auto p = pointer();
        return p.x == 123 && p.y == 45 && (p.mask & Button1Mask);
    }));
    desktop->send({mouse(DesktopInputKind::mouseButton, 123, 45, false)});
    EXPECT_TRUE(eventually([&] { return !(pointer().mask & Button1Mask); }));

    // The A key (scan code 0x1E) is X key code 38.
    desktop->send({keyInput(0x1E, true)});
    EXPECT_TRUE(eventually([&] { return keyIsDown(38); }));
    // Without the release the key would stay down on the shared display.
    desktop->send({keyInput(0x1E, false)});
    EXPECT_TRUE(eventually([&] { return !keyIsDown(38); }));

    desktop->close();
    const auto closed = nextOfKind(port, DesktopEventKind::closed);
    ASSERT_TRUE(closed);
    // A close asked for by this side is not an error, so it carries no message.
    EXPECT_FALSE(closed->message);
    const auto end = m_posted->next(port);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->at(0), 2); // The end of the stream.

    // A listener after the end hears of it at once.
    const int64_t late = m_posted->newPort();
    desktop->listen(Sink<DesktopEvent>(late));
    const auto lateClosed = nextEvent(late);
    ASSERT_TRUE(lateClosed);
    EXPECT_EQ(lateClosed->kind, DesktopEventKind::closed);
    // Calls on an ended session are harmless.
    desktop->send({keyInput(0x1E, true)});
    desktop->setClipboard("late");
    desktop->resize(640, 480, 100);
}

TEST_F(DesktopSession, AListenerJustBeforeTheCloseHearsTheEnd)
{
    auto desktop = connectTrusted();
    ASSERT_TRUE(desktop);
    // The session thread sees the close before it has handed the listener its first events:
    // the stream still ends, with the closed event.
    const int64_t port = m_posted->newPort();
    desktop->listen(Sink<DesktopEvent>(port));
    desktop->close();
    // Skips a size or frames that came first, so the result does not depend on which thread was
    // faster.
    const auto closed = nextOfKind(port, DesktopEventKind::closed);
    ASSERT_TRUE(closed);
    const auto end = m_posted->next(port);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->at(0), 2); // The end of the stream.
}

TEST_F(DesktopSession, NobodyListeningIsUnreachable)
{
    const test::ClosedPort closed;
    auto target = m_directory.resolve(kServerId);
    target.server.port = closed.port();
    // target is a copy, so it has to be written back: connectFails() looks the server up again by
    // its id.
    m_directory.targets[kServerId] = target;
    // Said as a terminal to the same address says it, never as FreeRDP's own phrase.
    const std::string where = "127.0.0.1:" + std::to_string(closed.port());
    // Each pair holds the language switch and the exact message expected with it.
    for (const auto& [english, message] : {std::pair {true, where + ": Connection refused"},
             std::pair {false, "无法连接 " + where + ": 连接被拒绝"}}) {
        CoreLanguage::setEnglish(english);
        const ConnectFailure f = connectFails();
        // The language is a process-wide setting, so it is put back before any check and before
        // the next test.
        CoreLanguage::setEnglish(false);
        EXPECT_EQ(f.kind, ConnectFailureKind::unreachable);
        // The connection is refused before any certificate is exchanged, so there is none to
        // report.
        EXPECT_FALSE(f.hostKey);
        EXPECT_EQ(f.message, message);
    }
}
