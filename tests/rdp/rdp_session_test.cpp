// The remote-desktop session over a scripted desktop: the screen copy, decodes, back-off,
// certificate questions, clipboard rules and the size cap.
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "rdp/rdp_session.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <deque>

namespace tarnwick::test {

namespace {

using protocol::ConnectFailureKind;
using protocol::DesktopEvent;
using protocol::DesktopEventKind;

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
    void send(std::vector<protocol::DesktopInput> inputs) override { sent.push_back(inputs); }
    void setClipboard(std::string text) override { clipboard.push_back(text); }
    void resize(int w, int h, uint32_t scale) override { resizes.push_back({w, h, scale}); }
    void close() override { ++closes; }

    std::shared_ptr<bindings::StreamState<DesktopEvent>> state
        = std::make_shared<bindings::StreamState<DesktopEvent>>();
    std::vector<std::vector<protocol::DesktopInput>> sent;
    std::vector<std::string> clipboard;
    std::vector<RdpSession::StartSize> resizes;
    int closes = 0;

private:
    int m_w, m_h;
};

std::exception_ptr failure(ConnectFailureKind kind, bool withKey = false)
{
    protocol::ConnectFailure f;
    f.kind = kind;
    f.message = "failure " + std::to_string(int(kind));
    if (withKey)
        f.hostKey = protocol::HostKeyInfo {"x509-cert", "key", "fp"};
    return std::make_exception_ptr(bindings::TypedError<protocol::ConnectFailure>(f));
}

DesktopEvent frame(int x, int y, int w, int h, size_t bytes = 0)
{
    DesktopEvent e;
    e.kind = DesktopEventKind::frame;
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.width = uint16_t(w);
    e.height = uint16_t(h);
    e.pixels.assign(bytes ? bytes : size_t(w) * h * 4, 0xAB);
    return e;
}

class RdpSessionTest : public testing::Test {
protected:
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
        s.connect = [this](protocol::Server, int w, int h,
                        uint32_t) -> QCoro::Task<std::shared_ptr<RemoteDesktop>> {
            ++connects;
            std::exception_ptr e;
            if (!outcomes.empty()) {
                e = outcomes.front();
                outcomes.pop_front();
            }
            if (e)
                std::rethrow_exception(e);
            auto made
                = std::make_shared<ScriptedDesktop>(screenW ? screenW : w, screenH ? screenH : h);
            desktop = made; // co_return moves from what it is given.
            co_return made;
        };
        s.trust = [this](std::string, uint16_t, protocol::HostKeyInfo) -> QCoro::Task<void> {
            ++trusts;
            co_return;
        };
        s.probe = [](int64_t) -> QCoro::Task<protocol::ProbeResult> {
            co_return protocol::ProbeResult {true, 4, ""};
        };
        s.readClipboard = [this] { return localClipboard; };
        s.writeClipboard = [this](const QString& t) { localClipboard = t; };
        session = std::make_unique<RdpSession>(
            [this](protocol::Server, protocol::HostKeyInfo, bool changed) -> QCoro::Task<bool> {
                prompts.push_back(changed);
                co_return acceptKeys;
            },
            server, s);
    }
    void startAndSettle(int w = 64, int h = 32)
    {
        run(session->start(w, h));
        spinUntil([] { return false; }, 20);
    }
    void lose()
    {
        DesktopEvent closed;
        closed.kind = DesktopEventKind::closed;
        closed.message = "network dropped";
        desktop->state->push(closed);
    }

    std::unique_ptr<RdpSession> session;
    std::shared_ptr<ScriptedDesktop> desktop;
    std::deque<std::exception_ptr> outcomes;
    std::vector<bool> prompts;
    bool acceptKeys = true;
    int connects = 0;
    int trusts = 0;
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
    const int before = session->decodes();

    desktop->state->push(frame(1, 0, 64, 1)); // One pixel past the right edge.
    desktop->state->push(frame(0, 0, 2, 2, 15)); // Too few bytes.
    EXPECT_EQ(session->decodes(), before);

    desktop->state->push(frame(10, 5, 4, 3));
    desktop->state->push(frame(0, 0, 1, 1));
    desktop->state->push(frame(0, 0, 1, 1));
    desktop->state->push(frame(0, 0, 1, 1));
    EXPECT_EQ(session->decodes(), before + 1);
    spinUntil([&] { return session->decodes() == before + 2; }, 1000);
    spinUntil([] { return false; }, 20);
    EXPECT_EQ(session->decodes(), before + 2); // The three frames during one decode: one more.
    ASSERT_EQ(session->frame().size(), QSize(64, 32));
    EXPECT_EQ(session->frame().pixelColor(10, 5), QColor(0xAB, 0xAB, 0xAB, 0xAB));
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

TEST_F(RdpSessionTest, ScreensLargerThanTheCapAreRefused)
{
    make();
    screenW = 65535;
    screenH = 65535;
    startAndSettle();
    EXPECT_EQ(session->status(), SessionStatus::failed);
    EXPECT_EQ(desktop->closes, 1);
    EXPECT_EQ(session->failure(), "The remote screen is larger than 8192 × 8192 pixels");

    screenW = 8192;
    screenH = 8192;
    startAndSettle();
    ASSERT_EQ(session->status(), SessionStatus::connected);
    DesktopEvent resized;
    resized.kind = DesktopEventKind::resized;
    resized.width = 60000;
    resized.height = 60000;
    desktop->state->push(resized);
    EXPECT_EQ(session->width(), 8192);
    desktop->state->push(frame(8190, 0, 5000, 1));
    EXPECT_EQ(session->height(), 8192);
}

TEST_F(RdpSessionTest, ReconnectBacksOffUntilAFailureNeedsTheUser)
{
    make();
    startAndSettle();
    lose();
    EXPECT_EQ(session->status(), SessionStatus::reconnecting);
    EXPECT_EQ(session->reconnectIn(), 1);
    EXPECT_EQ(session->attempt(), 1);
    EXPECT_FALSE(session->latency());
    const int expected[] = {2, 5, 10, 30, 30};
    for (int i = 0; i < 5; ++i) {
        outcomes.push_back(
            failure(i % 2 ? ConnectFailureKind::timeout : ConnectFailureKind::unreachable));
        session->retryNow();
        EXPECT_EQ(session->reconnectIn(), expected[i]) << i;
        EXPECT_EQ(session->attempt(), i + 2);
    }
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
    EXPECT_EQ(session->attempt(), 0);
    // An end without a reason is the end.
    desktop->state->finish();
    EXPECT_EQ(session->status(), SessionStatus::ended);
}

TEST_F(RdpSessionTest, StartResizeAndReconnectRules)
{
    make();
    EXPECT_FALSE(session->reconnect());
    session->resize(10, 10, 100); // Before any start: ignored.
    startAndSettle(64, 32);
    run(session->start(800, 600)); // Connected: nothing happens.
    EXPECT_EQ(connects, 1);
    session->resize(64, 32, 100);
    EXPECT_TRUE(desktop->resizes.empty());
    session->resize(80, 40, 200);
    ASSERT_EQ(desktop->resizes.size(), 1u);
    EXPECT_EQ(desktop->resizes[0], (RdpSession::StartSize {80, 40, 200}));
    session->send({});
    session->send({protocol::DesktopInput {}});
    EXPECT_EQ(desktop->sent.size(), 1u);
}

TEST_F(RdpSessionTest, CertificateIsAskedAboutAtMostTwice)
{
    make();
    outcomes = {failure(ConnectFailureKind::hostKeyUnknown, true),
        failure(ConnectFailureKind::hostKeyChanged, true)};
    startAndSettle();
    EXPECT_EQ(prompts, (std::vector<bool> {false, true}));
    EXPECT_EQ(trusts, 2);
    EXPECT_EQ(session->status(), SessionStatus::connected);

    make();
    prompts.clear();
    outcomes = {failure(ConnectFailureKind::hostKeyUnknown, true),
        failure(ConnectFailureKind::hostKeyUnknown, true),
        failure(ConnectFailureKind::hostKeyUnknown, true)};
    startAndSettle();
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(session->status(), SessionStatus::failed);
    EXPECT_EQ(session->failureKind(), ConnectFailureKind::hostKeyUnknown);

    make();
    acceptKeys = false;
    outcomes = {failure(ConnectFailureKind::hostKeyUnknown, true)};
    startAndSettle();
    EXPECT_EQ(session->status(), SessionStatus::ended);
}

TEST_F(RdpSessionTest, ClipboardFollowsTheServersRule)
{
    struct Case {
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
        localClipboard = "local";
        startAndSettle();
        DesktopEvent copied;
        copied.kind = DesktopEventKind::clipboard;
        copied.clipboardText = "from remote";
        desktop->state->push(copied);
        EXPECT_EQ(localClipboard, c.remoteToLocal ? "from remote" : "local");
        run(session->syncClipboard());
        // A text that came from the remote side is not sent back.
        EXPECT_EQ(desktop->clipboard.size(), size_t(!c.remoteToLocal && c.localToRemote));
        localClipboard = "typed here";
        run(session->syncClipboard());
        run(session->syncClipboard());
        EXPECT_EQ(desktop->clipboard.empty() ? "" : desktop->clipboard.back(),
            c.localToRemote ? "typed here" : "");
    }
}

} // namespace

} // namespace tarnwick::test
