// The remote-desktop session over a scripted desktop: the screen copy, decodes, back-off,
// certificate questions, clipboard rules and the size cap.
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "platform/next_signal.h"
#include "rdp/rdp_keys.h"
#include "rdp/rdp_pane.h"
#include "rdp/rdp_session.h"
#include "support/run_task.h"
#include "widgets/app_button.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <deque>

namespace tarnwick::test {

namespace {

using protocol::ConnectFailureKind;
using protocol::DesktopEvent;
using protocol::DesktopEventKind;

// Drives a real RdpSession, and in the later tests a real RdpPane on top of it, against a desktop
// that lives only in memory. The fixture's make() builds the session from fake services, and
// starting it calls the fake connect, which either throws the next queued failure or hands out a
// new ScriptedDesktop. Tests then push events into that desktop's stream and read back what the
// session recorded on it or now reports about itself. make() has to come before any start or pane.
// It replaces only the session, so queued outcomes, prompts and counters carry over within a test.
class ScriptedDesktop final : public RemoteDesktop {
public:
    ScriptedDesktop(int w, int h)
        : m_w(w)
        , m_h(h)
    {
    }
    int width() override { return m_w; }
    int height() override { return m_h; }
    bindings::Stream<DesktopEvent> events() override
    {
        return bindings::Stream<DesktopEvent>(state);
    }
    // Keeps each call as its own entry, so a test can tell one batch of three inputs from three
    // batches of one.
    void send(std::vector<protocol::DesktopInput> inputs) override { sent.push_back(inputs); }
    void setClipboard(std::string text) override { clipboard.push_back(text); }
    void resize(int w, int h, uint32_t scale) override { resizes.push_back({w, h, scale}); }
    void close() override { ++closes; }

    // Shared with the stream that events() returns, so a test can go on pushing events after the
    // session has taken that stream.
    std::shared_ptr<bindings::StreamState<DesktopEvent>> state
        = std::make_shared<bindings::StreamState<DesktopEvent>>();
    std::vector<std::vector<protocol::DesktopInput>> sent;
    std::vector<std::string> clipboard;
    std::vector<RdpSession::StartSize> resizes;
    // Shows that a desktop the session refuses after connecting is closed again and not just
    // dropped.
    int closes = 0;

private:
    int m_w, m_h;
};

// Returns the failure as an exception pointer so that it can wait in the outcomes queue until the
// fake connect rethrows it. The key details are filled in only on request, for the failures that
// lead to a certificate question.
std::exception_ptr failure(ConnectFailureKind kind, bool withKey = false)
{
    protocol::ConnectFailure f;
    f.kind = kind;
    f.message = "failure " + std::to_string(int(kind));
    if (withKey)
        f.hostKey = protocol::HostKeyInfo {"x509-cert", "key", "fp"};
    return std::make_exception_ptr(bindings::TypedError<protocol::ConnectFailure>(f));
}

// Builds a frame event whose buffer fits its size unless told otherwise: with bytes at 0, a 4 × 3
// frame gets 4 * 3 * 4 = 48 bytes. Any other value sets the buffer length regardless of the size,
// which is how a short frame is made.
DesktopEvent frame(int x, int y, int w, int h, size_t bytes = 0)
{
    DesktopEvent e;
    e.kind = DesktopEventKind::frame;
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.width = uint16_t(w);
    e.height = uint16_t(h);
    // The same value in every byte means the expected colour does not depend on the channel order.
    e.pixels.assign(bytes ? bytes : size_t(w) * h * 4, 0xAB);
    return e;
}

class RdpSessionTest : public testing::Test {
protected:
    // Without a clipboard rule the server has no RDP options at all, which is a different case
    // from options that say both directions.
    void make(std::optional<protocol::RdpClipboard> clipboard = std::nullopt)
    {
        protocol::Server server;
        server.id = 5;
        server.host = "desk";
        server.port = 3389;
        if (clipboard) {
            server.rdp = protocol::RdpOptions {};
            server.rdp->clipboard = *clipboard;
        }
        RdpSession::Services s;
        // One attempt uses up at most one queued outcome: a failure at the front is thrown, and an
        // empty queue means success. A failed attempt leaves desktop pointing at the previous one.
        s.connect = [this](protocol::Server, int w, int h,
                        uint32_t) -> QCoro::Task<std::shared_ptr<RemoteDesktop>> {
            ++connects;
            // The wait comes before the queue is read, so an outcome added while the attempt hangs
            // still decides how it ends.
            if (holdConnect) // Until the test lets it go: an attempt under way.
                co_await NextSignal(holdConnect.get(), &QObject::destroyed);
            std::exception_ptr e;
            if (!outcomes.empty()) {
                e = outcomes.front();
                outcomes.pop_front();
            }
            if (e)
                std::rethrow_exception(e);
            // A zero screen size means the server grants what was asked for; any other value plays
            // a server that insists on its own size.
            auto made
                = std::make_shared<ScriptedDesktop>(screenW ? screenW : w, screenH ? screenH : h);
            desktop = made; // co_return moves from what it is given.
            co_return made;
        };
        // Counts the call but remembers no key, so the next attempt can fail over the same
        // certificate again.
        s.trust = [this](std::string, uint16_t, protocol::HostKeyInfo) -> QCoro::Task<void> {
            ++trusts;
            co_return;
        };
        // The 4 here is the latency the first test expects the session to report.
        s.probe = [](int64_t) -> QCoro::Task<protocol::ProbeResult> {
            co_return protocol::ProbeResult {true, 4, ""};
        };
        s.readClipboard = [this] { return localClipboard; };
        s.writeClipboard = [this](const QString& t) { localClipboard = t; };
        session = std::make_unique<RdpSession>(
            [this](protocol::Server, protocol::HostKeyInfo, bool changed) -> QCoro::Task<bool> {
                // Records which question was asked: false for an unknown key, true for a changed
                // one.
                prompts.push_back(changed);
                co_return acceptKeys;
            },
            server, s);
    }
    void startAndSettle(int w = 64, int h = 32)
    {
        run(session->start(w, h));
        test::settle();
    }
    // Ends the connection with a stated reason, which sends a connected session into reconnecting.
    // Finishing the stream without such an event ends the session instead.
    void lose()
    {
        DesktopEvent closed;
        closed.kind = DesktopEventKind::closed;
        closed.message = "network dropped";
        desktop->state->push(closed);
    }

    std::unique_ptr<RdpSession> session;
    std::unique_ptr<QObject> holdConnect; // While set, a connect waits until it is deleted.
    std::shared_ptr<ScriptedDesktop> desktop;
    // Taken from the front, one per connect attempt; when it is empty the attempt succeeds.
    std::deque<std::exception_ptr> outcomes;
    std::vector<bool> prompts;
    bool acceptKeys = true;
    int connects = 0;
    int trusts = 0;
    // Zero leaves the size to the request made by the session.
    int screenW = 0, screenH = 0;
    std::optional<QString> localClipboard;
};

TEST_F(RdpSessionTest, FramesPatchTheScreenAndDecodesCoalesce)
{
    make();
    startAndSettle(64, 32);
    ASSERT_EQ(session->status(), SessionStatus::connected);
    EXPECT_EQ(session->width(), 64);
    EXPECT_EQ(session->latency(), 4);
    // Connecting may already have caused decodes, so the checks below count from here.
    const int before = session->decodes();

    desktop->state->push(frame(1, 0, 64, 1)); // One pixel past the right edge.
    // A 2 × 2 frame needs 16 bytes, so 15 is one short. Both bad frames must be dropped without
    // starting a decode.
    desktop->state->push(frame(0, 0, 2, 2, 15)); // Too few bytes.
    EXPECT_EQ(session->decodes(), before);

    // This one starts a decode at once. The three after it arrive while that decode is running and
    // have to share the next one.
    desktop->state->push(frame(10, 5, 4, 3));
    desktop->state->push(frame(0, 0, 1, 1));
    desktop->state->push(frame(0, 0, 1, 1));
    desktop->state->push(frame(0, 0, 1, 1));
    EXPECT_EQ(session->decodes(), before + 1);
    spinUntil([&] { return session->decodes() == before + 2; }, 1000);
    // Gives a surplus third decode the chance to show up before the count is checked again.
    test::settle();
    EXPECT_EQ(session->decodes(), before + 2); // The three frames during one decode: one more.
    ASSERT_EQ(session->frame().size(), QSize(64, 32));
    EXPECT_EQ(session->frame().pixelColor(10, 5), QColor(0xAB, 0xAB, 0xAB, 0xAB));
    // The patch covers x from 10 to 13, so 14 is the first pixel to its right and must still be
    // transparent.
    EXPECT_EQ(session->frame().pixelColor(14, 5).alpha(), 0);

    // A new size: a new screen of that size; the picture stays until the next decode lands.
    DesktopEvent resized;
    resized.kind = DesktopEventKind::resized;
    resized.width = 100;
    resized.height = 50;
    desktop->state->push(resized);
    EXPECT_EQ(session->width(), 100);
    spinUntil([&] { return session->frame().width() == 100; }, 1000);
    EXPECT_EQ(session->frame().size(), QSize(100, 50));
}

// The cap is checked both when connecting and when the server changes the size later, and a side
// of exactly 8192 is still allowed.
TEST_F(RdpSessionTest, ScreensLargerThanTheCapAreRefused)
{
    make();
    screenW = 65535;
    screenH = 65535;
    startAndSettle();
    EXPECT_EQ(session->status(), SessionStatus::failed);
    // The size is known only once the desktop exists, so refusing it must also close the
    // connection that was just made.
    EXPECT_EQ(desktop->closes, 1);
    EXPECT_EQ(session->failure(),
        tx(u"The remote screen is larger than 8192 × 8192 pixels",
            u"远程屏幕大于 8192 × 8192 像素"));

    screenW = 8192;
    screenH = 8192;
    startAndSettle();
    ASSERT_EQ(session->status(), SessionStatus::connected);
    DesktopEvent resized;
    resized.kind = DesktopEventKind::resized;
    resized.width = 60000;
    resized.height = 60000;
    desktop->state->push(resized);
    // The oversized change is ignored and the session keeps the screen it had.
    EXPECT_EQ(session->width(), 8192);
    // The pixel buffer has the right length for 5000 × 1, so only the position can rule this frame
    // out: 8190 + 5000 = 13190 lies past the right edge at 8192.
    desktop->state->push(frame(8190, 0, 5000, 1));
    EXPECT_EQ(session->height(), 8192);
}

// Follows the delay from the first loss through repeated failures, then shows which endings stop
// the retries.
TEST_F(RdpSessionTest, ReconnectBacksOffUntilAFailureNeedsTheUser)
{
    make();
    startAndSettle();
    lose();
    EXPECT_EQ(session->status(), SessionStatus::reconnecting);
    EXPECT_EQ(session->reconnectIn(), 1);
    EXPECT_EQ(session->attempt(), 1);
    // A latency measured on the lost connection must not be shown while there is none.
    EXPECT_FALSE(session->latency());
    // The wait after each further failure, following the 1 second after the loss itself. The
    // repeated 30 shows that the delay stops growing there.
    const int expected[] = {2, 5, 10, 30, 30};
    for (int i = 0; i < 5; ++i) {
        outcomes.push_back(
            failure(i % 2 ? ConnectFailureKind::timeout : ConnectFailureKind::unreachable));
        // Skips the wait, so the queued failure is met right away and the session moves to the
        // next delay. With i = 0 that gives 2 seconds and attempt 2; with i = 4 it gives 30
        // seconds and attempt 6.
        session->retryNow();
        EXPECT_EQ(session->reconnectIn(), expected[i]) << i;
        EXPECT_EQ(session->attempt(), i + 2);
    }
    // Wrong credentials will not mend by waiting, so this kind ends the retries where timeout and
    // unreachable kept them going.
    outcomes.push_back(failure(ConnectFailureKind::authFailed));
    session->retryNow();
    EXPECT_EQ(session->status(), SessionStatus::failed);
    EXPECT_EQ(session->failureKind(), ConnectFailureKind::authFailed);

    // A first attempt fails at once, whatever the kind; a retry starts over.
    outcomes.push_back(failure(ConnectFailureKind::timeout));
    startAndSettle();
    EXPECT_EQ(session->status(), SessionStatus::failed);
    startAndSettle();
    EXPECT_EQ(session->status(), SessionStatus::connected);
    // A successful connect clears the count, so a later loss would start again from the shortest
    // delay.
    EXPECT_EQ(session->attempt(), 0);
    // An end without a reason is the end.
    desktop->state->finish();
    EXPECT_EQ(session->status(), SessionStatus::ended);
}

TEST_F(RdpSessionTest, StartResizeAndReconnectRules)
{
    make();
    // There is nothing to reconnect to before the first start, and the return value says so.
    EXPECT_FALSE(session->reconnect());
    session->resize(10, 10, 100); // Before any start: ignored.
    startAndSettle(64, 32);
    run(session->start(800, 600)); // Connected: nothing happens.
    EXPECT_EQ(connects, 1);
    // This is the size the session started with, so no request goes out.
    session->resize(64, 32, 100);
    EXPECT_TRUE(desktop->resizes.empty());
    session->resize(80, 40, 200);
    ASSERT_EQ(desktop->resizes.size(), 1u);
    EXPECT_EQ(desktop->resizes[0], (RdpSession::StartSize {80, 40, 200}));
    // An empty batch is not passed on; only the next call, with one input, reaches the desktop.
    session->send({});
    session->send({protocol::DesktopInput {}});
    EXPECT_EQ(desktop->sent.size(), 1u);
}

// Each accepted question leads to a trust call and a new attempt, and the limit of two keeps a
// server that fails the same way every time from asking without end.
TEST_F(RdpSessionTest, CertificateIsAskedAboutAtMostTwice)
{
    make();
    // The first attempt fails as unknown and asks with false, the second fails as changed and asks
    // with true, and the third finds the queue empty and connects.
    outcomes = {failure(ConnectFailureKind::hostKeyUnknown, true),
        failure(ConnectFailureKind::hostKeyChanged, true)};
    startAndSettle();
    EXPECT_EQ(prompts, (std::vector<bool> {false, true}));
    EXPECT_EQ(trusts, 2);
    EXPECT_EQ(session->status(), SessionStatus::connected);

    make();
    // The prompts outlive the session that make() replaces, so the count has to start again here.
    prompts.clear();
    outcomes = {failure(ConnectFailureKind::hostKeyUnknown, true),
        failure(ConnectFailureKind::hostKeyUnknown, true),
        failure(ConnectFailureKind::hostKeyUnknown, true)};
    startAndSettle();
    // The third failure comes after two accepted questions, so it is reported as it stands and not
    // asked about.
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(session->status(), SessionStatus::failed);
    EXPECT_EQ(session->failureKind(), ConnectFailureKind::hostKeyUnknown);

    make();
    acceptKeys = false;
    outcomes = {failure(ConnectFailureKind::hostKeyUnknown, true)};
    startAndSettle();
    // Saying no is the user's own decision, so the session counts as ended and not as failed.
    EXPECT_EQ(session->status(), SessionStatus::ended);
}

// Runs every rule in both directions, with a new session for each so that no remembered text
// carries over.
TEST_F(RdpSessionTest, ClipboardFollowsTheServersRule)
{
    struct Case {
        // No value means a server without RDP options, which must behave like the rule for both
        // directions.
        std::optional<protocol::RdpClipboard> rule;
        bool remoteToLocal;
        bool localToRemote;
    };
    const Case cases[] = {
        {std::nullopt, true, true},
        {protocol::RdpClipboard::both, true, true},
        {protocol::RdpClipboard::localToRemote, false, true},
        {protocol::RdpClipboard::remoteToLocal, true, false},
        {protocol::RdpClipboard::disabled, false, false},
    };
    for (const Case& c : cases) {
        make(c.rule);
        // Set anew for each case, since the previous one left its own text here.
        localClipboard = "local";
        startAndSettle();
        DesktopEvent copied;
        copied.kind = DesktopEventKind::clipboard;
        copied.clipboardText = "from remote";
        desktop->state->push(copied);
        EXPECT_EQ(localClipboard, c.remoteToLocal ? "from remote" : "local");
        // At this point only the rule localToRemote has something to send. Where the remote text
        // was taken over, the local clipboard holds that very text and would only echo it; the
        // other rules forbid sending.
        run(session->syncClipboard());
        // A text that came from the remote side is not sent back.
        EXPECT_EQ(desktop->clipboard.size(), size_t(!c.remoteToLocal && c.localToRemote));
        localClipboard = "typed here";
        run(session->syncClipboard());
        // Syncing again with the text unchanged must leave the same last text on the remote side.
        run(session->syncClipboard());
        EXPECT_EQ(desktop->clipboard.empty() ? "" : desktop->clipboard.back(),
            c.localToRemote ? "typed here" : "");
    }
}

TEST(RdpKeys, ScanCodeMap)
{
    struct Case {
        uint32_t evdev;
        std::optional<RdpKey> key;
    };
    // Some keys share a scan code and differ only in the flag: 55 and 99 both give 0x37, so
    // dropping the flag would turn Print Screen into the numpad's multiply key.
    const Case cases[] = {
        {1, RdpKey {0x01, false}}, // Escape
        {41, RdpKey {0x29, false}}, // Backquote
        {30, RdpKey {0x1E, false}}, // A
        {55, RdpKey {0x37, false}}, // Numpad multiply
        {86, RdpKey {0x56, false}}, // the ISO key beside left Shift
        {87, RdpKey {0x57, false}},
        {88, RdpKey {0x58, false}}, // F11, F12
        {96, RdpKey {0x1C, true}}, // Numpad Enter
        {99, RdpKey {0x37, true}}, // Print Screen
        {102, RdpKey {0x47, true}},
        {111, RdpKey {0x53, true}}, // Home, Delete
        {125, RdpKey {0x5B, true}},
        {127, RdpKey {0x5D, true}}, // Meta, context menu
        {119, std::nullopt}, // Pause
        {117, std::nullopt}, // Numpad equal
        {183, std::nullopt}, // F13
        {0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rdpKeyFor(c.evdev), c.key) << c.evdev;
    // Counts the mapped codes from 0 to 255, so an entry added or lost outside the samples above
    // also fails the test.
    int mapped = 0;
    for (uint32_t code = 0; code < 256; ++code)
        mapped += rdpKeyFor(code).has_value();
    EXPECT_EQ(mapped, 104);
    // Native codes on X11 and Wayland are the evdev code plus 8, so 38 stands for 30, the A key.
    EXPECT_EQ(rdpKeyForNative(38), (RdpKey {0x1E, false}));
}

// Adds a visible pane to the session fixture. The pane is given a plain pointer to the session,
// and as a member of the derived class it is destroyed before the session in the base.
class RdpPaneTest : public RdpSessionTest {
protected:
    // The pane starts the session by itself once shown, so any queued outcome or server change
    // must be in place before this call. If the attempt is made to fail, the wait for connected
    // just runs out after 2 seconds. A remote size of 0 lets the desktop take the size the pane
    // asks for.
    void showPane(int w, int h, int remoteW = 1600, int remoteH = 900)
    {
        screenW = remoteW;
        screenH = remoteH;
        pane = std::make_unique<RdpPane>(session.get(), [] {});
        pane->resize(w, h);
        pane->show();
        spinUntil([&] { return session->status() == SessionStatus::connected; }, 2000);
        test::settle();
    }
    // Returns an empty batch when nothing was sent, so a size check fails cleanly instead of
    // reading the back of an empty list.
    std::vector<protocol::DesktopInput> lastBatch() const
    {
        return desktop->sent.empty() ? std::vector<protocol::DesktopInput> {}
                                     : desktop->sent.back();
    }
    // The button is the one that changed, while buttons lists all that are held; a move changes
    // none. The event is delivered before this returns, so its batch can be read straight away.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
        Qt::MouseButton button = Qt::NoButton)
    {
        QMouseEvent e(type, at, pane->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(pane.get(), &e);
    }
    // The texts of the state view on show (its title and message).
    QStringList stateTexts() const
    {
        QStringList texts;
        // Looks only inside the reconnecting view, so the list is empty while any other state is
        // showing.
        if (auto* view = pane->findChild<QWidget*>("rdp.reconnecting"))
            for (auto* label : view->findChildren<QLabel*>())
                if (label->isVisibleTo(pane.get()))
                    texts << label->text();
        return texts;
    }
    std::unique_ptr<RdpPane> pane;
};

TEST_F(RdpPaneTest, LetterboxesAndMapsThePointer)
{
    make();
    showPane(800, 600);
    ASSERT_EQ(session->status(), SessionStatus::connected);
    EXPECT_EQ(desktop->width(), 1600);
    // The 1600 × 900 screen fits the width at half scale, giving 800 × 450. The 150 pixels of
    // height left over are split into bars of 75 above and below.
    EXPECT_EQ(pane->shownRect(), QRectF(0, 75, 800, 450));
    // Taking off the upper bar gives (400, 225), and undoing the half scale gives (800, 450).
    EXPECT_EQ(pane->remotePoint({400, 300}), QPoint(800, 450));
    // A point in the upper bar is held to the nearest remote row, and one beyond the far corner to
    // the last pixel, not to the width and height themselves.
    EXPECT_EQ(pane->remotePoint({400, 10}), QPoint(800, 0));
    EXPECT_EQ(pane->remotePoint({900, 700}), QPoint(1599, 899));
}

TEST_F(RdpPaneTest, ButtonsWheelAndReleasingEverything)
{
    make();
    showPane(800, 600);
    using protocol::DesktopInputKind;
    mouse(QEvent::MouseMove, {400, 300}, Qt::LeftButton); // A move does not sync buttons.
    ASSERT_EQ(lastBatch().size(), 1u);
    EXPECT_EQ(lastBatch()[0].kind, DesktopInputKind::mouseMove);
    // The event names only the right button, but the left is also held and the remote side was
    // never told, so the press has to bring both up to date.
    mouse(QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton | Qt::RightButton, Qt::RightButton);
    auto batch = lastBatch();
    ASSERT_EQ(batch.size(), 2u); // Left and right went down, in that order.
    EXPECT_EQ(batch[0].button, protocol::DesktopButton::left);
    EXPECT_EQ(batch[1].button, protocol::DesktopButton::right);
    EXPECT_TRUE(batch[0].down && batch[1].down);

    struct Wheel {
        QPoint angle;
        std::vector<std::pair<int16_t, bool>> expected; // (amount, horizontal)
    };
    // A notch (120) counts as 20 pixels: 24 after the 1.2 factor; down is negative.
    const Wheel wheels[] = {
        {{0, -120}, {{-24, false}}},
        {{0, -12000}, {{-255, false}}},
        {{120, 120}, {{24, false}, {24, true}}},
        {{1, 0}, {}},
    };
    for (const Wheel& w : wheels) {
        // Tells a turn that sent nothing from one that did; otherwise the last batch would still
        // be the one from the previous case.
        const size_t before = desktop->sent.size();
        QWheelEvent e({400, 300}, pane->mapToGlobal(QPointF(400, 300)), {}, w.angle, Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(pane.get(), &e);
        std::vector<std::pair<int16_t, bool>> got;
        if (desktop->sent.size() > before)
            for (const auto& in : lastBatch())
                got.push_back({int16_t(in.delta), in.horizontal});
        EXPECT_EQ(got, w.expected) << w.angle.x() << "," << w.angle.y();
    }

    // A key held and both buttons: losing focus releases all of it in one batch.
    pane->setFocus();
    // The native code 38 is evdev 30, which maps to scan code 0x1E.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, "a");
    QCoreApplication::sendEvent(pane.get(), &press);
    ASSERT_TRUE(press.isAccepted());
    EXPECT_EQ(lastBatch()[0].scancode, 0x1E);
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(pane.get(), &out);
    // The real releases would go to whichever window has the focus next, so without this batch the
    // remote side would keep the key and both buttons held down.
    batch = lastBatch();
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].kind, DesktopInputKind::key);
    EXPECT_FALSE(batch[0].down);
    EXPECT_EQ(batch[1].button, protocol::DesktopButton::left);
    EXPECT_EQ(batch[2].button, protocol::DesktopButton::right);
    EXPECT_FALSE(batch[1].down || batch[2].down);
}

TEST_F(RdpPaneTest, MappedKeysWinOverShortcutsAndOthersAreLeftAlone)
{
    make();
    showPane(800, 600);
    // Ctrl+Shift+T: the T key (evdev 20) is claimed before any window shortcut sees it.
    QKeyEvent override(
        QEvent::ShortcutOverride, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, 20 + 8, 0, 0);
    // Qt creates events as accepted, so the flag is cleared first; otherwise the check below would
    // pass even if the pane did nothing.
    override.ignore();
    QCoreApplication::sendEvent(pane.get(), &override);
    EXPECT_TRUE(override.isAccepted());
    // Pause has no entry: not sent, not claimed.
    const size_t before = desktop->sent.size();
    QKeyEvent pause(QEvent::ShortcutOverride, Qt::Key_Pause, Qt::NoModifier, 119 + 8, 0, 0);
    pause.ignore();
    QCoreApplication::sendEvent(pane.get(), &pause);
    EXPECT_FALSE(pause.isAccepted());
    // Claiming and sending are separate steps, so the key press itself is delivered too and must
    // add no batch.
    QKeyEvent pausePress(QEvent::KeyPress, Qt::Key_Pause, Qt::NoModifier, 119 + 8, 0, 0);
    QCoreApplication::sendEvent(pane.get(), &pausePress);
    EXPECT_EQ(desktop->sent.size(), before);
}

TEST_F(RdpPaneTest, SizeFollowsThePaneUnlessTheServerFixesIt)
{
    make();
    showPane(640, 480, 0, 0);
    ASSERT_EQ(desktop->width(), 640);
    pane->resize(700, 500);
    // Follows the first resize at once, as when an edge is dragged. Nothing may go out yet, and
    // later only this last size is sent.
    pane->resize(720, 540);
    EXPECT_TRUE(desktop->resizes.empty());
    spinUntil([&] { return !desktop->resizes.empty(); }, 3000);
    // Leaves room for a second request, which would mean the two resizes had not been merged.
    test::settle();
    ASSERT_EQ(desktop->resizes.size(), 1u);
    EXPECT_EQ(desktop->resizes[0], (RdpSession::StartSize {720, 540, 100}));

    // The rule is given only so that the server has RDP options; the fixed size below is written
    // into them.
    make(protocol::RdpClipboard::both);
    protocol::Server fixed = session->server();
    fixed.rdp->width = 1280;
    fixed.rdp->height = 720;
    // Must come before the pane is shown, because the pane then starts the session with whatever
    // server it holds.
    session->setServer(fixed);
    showPane(640, 480, 0, 0);
    EXPECT_EQ(desktop->width(), 1280);
    pane->resize(900, 700);
    // A condition that is never true turns this into a plain 700 ms pause, in which a delayed
    // resize request would have time to arrive.
    spinUntil([] { return false; }, 700);
    EXPECT_TRUE(desktop->resizes.empty());
}

TEST_F(RdpPaneTest, StateViewsAndTheirActions)
{
    make();
    outcomes.push_back(failure(ConnectFailureKind::authFailed));
    showPane(800, 600);
    auto* failed = pane->findChild<QWidget*>("rdp.failed");
    ASSERT_NE(failed, nullptr);
    auto* retry = pane->findChild<AppButton*>("rdp.retry");
    ASSERT_NE(retry, nullptr);
    auto* edit = pane->findChild<AppButton*>("rdp.edit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->kind(), AppButton::Kind::outlined);
    EXPECT_EQ(retry->kind(), AppButton::Kind::filled);
    // The queued failure is used up, so this attempt connects. The failed view is taken down
    // afterwards, so its pointers must not be used again.
    retry->click();
    test::settle();
    EXPECT_EQ(session->status(), SessionStatus::connected);
    EXPECT_EQ(pane->findChild<QWidget*>("rdp.failed"), nullptr);
    lose();
    test::settle();
    ASSERT_NE(pane->findChild<QWidget*>("rdp.reconnecting"), nullptr);
    const QString counting = tx(u"Reconnecting in 1 s (attempt 1)", u"1 秒后第 1 次重连");
    EXPECT_TRUE(stateTexts().contains(counting)) << stateTexts().join(u'|').toStdString();
    auto* now = pane->findChild<QAbstractButton*>("rdp.reconnectNow");
    ASSERT_NE(now, nullptr);

    // The delay is over and the attempt hangs: the pane says it is reconnecting, not counting.
    holdConnect = std::make_unique<QObject>();
    now->click();
    test::settle();
    EXPECT_EQ(session->status(), SessionStatus::reconnecting);
    EXPECT_TRUE(stateTexts().contains(tx(u"Reconnecting…", u"正在重连…")))
        << stateTexts().join(u'|').toStdString();
    EXPECT_FALSE(stateTexts().contains(counting));
    // With an attempt already under way there is nothing left to hurry, so the button goes with
    // the countdown.
    EXPECT_EQ(pane->findChild<QAbstractButton*>("rdp.reconnectNow"), nullptr);
    // Deleting the object emits destroyed, which wakes the waiting connect; with no failure queued
    // it succeeds.
    holdConnect.reset();
    EXPECT_TRUE(spinUntil([&] { return session->status() == SessionStatus::connected; }, 2000));
}

} // namespace

} // namespace tarnwick::test
