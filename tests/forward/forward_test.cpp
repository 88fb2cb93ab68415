// Forwards over plain TCP: the listener, the proxy protocols of dynamic forwards and the
// bookkeeping the forward list reads, against a real echo server on 127.0.0.1.
#include "bridge/core_error.h"
#include "forward/accept_back_off.h"
#include "forward/forward_handle.h"
#include "forward/tcp_stream_opener.h"
#include "forward_sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick::core;
using namespace tarnwick::test;

namespace {

// These tests send bytes from a client socket through a ForwardHandle to an EchoServer in the same
// process, so a correct forward returns just what was sent. A target makes listenTo build a fixed
// forward; nullopt makes a dynamic one that takes the destination from the client's SOCKS5 or HTTP
// request. Connections are handled on other threads, so the tests poll with waitFor before relying
// on a count or an error that settles after a close. The external forward is driven by hand
// through its callbacks, and the back-off by computed times, with no sockets or sleeping.
std::shared_ptr<ForwardHandle> listenTo(std::optional<ForwardHandle::Target> target)
{
    // Port 0 lets the system pick a free port, which the tests read back from port().
    return ForwardHandle::listen(false, 0, std::move(target), std::make_shared<TcpStreamOpener>());
}

} // namespace

TEST(Forward, LocalForwardCarriesTrafficAndCountsConnections)
{
    EchoServer echo;
    auto forward = listenTo(ForwardHandle::Target {"127.0.0.1", echo.port()});
    EXPECT_EQ(forward->active(), 0u);

    const int a = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    const int b = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(a, "hello");
    sendText(b, "world");
    EXPECT_EQ(receive(a, 5), "hello");
    EXPECT_EQ(receive(b, 5), "world");
    // Checked only after both echoes: a connect can succeed while still queued for accept, but a
    // reply proves that the forward has taken the connection. Both clients are still open, so the
    // count is exactly 2.
    EXPECT_EQ(forward->active(), 2u);
    ::close(a);
    ::close(b);
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    EXPECT_EQ(forward->lastError(), std::nullopt);
    EXPECT_FALSE(forward->isStopped());
}

TEST(Forward, DynamicForwardSpeaksSocks5AndHttp)
{
    EchoServer echo;
    auto forward = listenTo(std::nullopt);

    // The same destination is asked for twice, first as four address bytes, then as the
    // length-prefixed name "localhost".
    for (const bool byName : {false, true}) {
        const int c = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
        sendText(c, std::string {5, 1, 0}); // Version 5, one method: no authentication.
        EXPECT_EQ(receive(c, 2), (std::string {5, 0}));
        sendText(c, socksConnect(echo.port(), byName));
        // A reply with an IPv4 address is 4 header bytes, 4 address bytes and 2 port bytes.
        // Reading exactly 10 leaves nothing in the stream to mix with the echoed text.
        const auto reply = receive(c, 10);
        ASSERT_EQ(reply.size(), 10u);
        EXPECT_EQ(reply[1], 0) << "SOCKS reply code";
        sendText(c, "through socks");
        EXPECT_EQ(receive(c, 13), "through socks");
        ::close(c);
    }

    {
        // Bytes sent right behind the CONNECT request are not lost.
        const int c = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
        const std::string connected = "HTTP/1.1 200 Connection established\r\n\r\n";
        sendText(c,
            "CONNECT 127.0.0.1:" + std::to_string(echo.port())
                + " HTTP/1.1\r\nHost: x\r\n\r\nearly");
        // Reading only the length of the header block stops right before the echoed "early", which
        // the next read must find.
        EXPECT_EQ(receive(c, connected.size()), connected);
        EXPECT_EQ(receive(c, 5), "early");
        sendText(c, "through http");
        EXPECT_EQ(receive(c, 12), "through http");
        ::close(c);
    }
    {
        // A plain request reaches the origin server in origin form, for this one exchange.
        const int c = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
        sendText(c,
            "GET http://127.0.0.1:" + std::to_string(echo.port())
                + "/path?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n"
                  "Connection: keep-alive\r\nAccept: */*\r\n\r\n");
        ::shutdown(c, SHUT_WR);
        // The echo server returns the request as it received it, so this reply shows the proxy's
        // rewriting: the URL is cut to its path and query, both keep-alive headers are gone and
        // "Connection: close" is added last. receiveAll has no timeout and returns only once the
        // connection ends.
        EXPECT_EQ(receiveAll(c),
            "GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
            "Connection: close\r\n\r\n");
        ::close(c);
    }
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    EXPECT_EQ(forward->lastError(), std::nullopt);
}

TEST(Forward, AFailedConnectionIsRememberedAndTheForwardGoesOn)
{
    EchoServer echo;
    const ClosedPort closed;
    const uint16_t nowhere = closed.port();
    auto forward = listenTo(std::nullopt);

    const int s = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(s, std::string {5, 1, 0});
    // The method reply is read and dropped, so that the next 10 bytes are the answer to the
    // connect request.
    receive(s, 2);
    sendText(s, socksConnect(nowhere, false));
    const auto reply = receive(s, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_NE(reply[1], 0);
    ::close(s);

    const int h = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(h, "CONNECT 127.0.0.1:" + std::to_string(nowhere) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(receiveAll(h).starts_with("HTTP/1.1 502 "));
    ::close(h);

    // A client that speaks neither protocol.
    const int g = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    // The first byte is neither the SOCKS version 5 nor a letter that could begin an HTTP method.
    // The client gets no reply, only a close.
    sendText(g, std::string("\x16\x03\x01", 3));
    EXPECT_EQ(receiveAll(g), "");
    ::close(g);

    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
    ASSERT_TRUE(forward->lastError());
    EXPECT_FALSE(forward->isStopped());

    // Still serving.
    const int c = TcpStreamOpener::connectTo("127.0.0.1", forward->port());
    sendText(c, "CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n");
    // 39 is the length of the whole "200 Connection established" header block, blank line
    // included.
    EXPECT_TRUE(receive(c, 39).starts_with("HTTP/1.1 200"));
    ::close(c);

    // A local forward to nowhere records why, too.
    auto local = listenTo(ForwardHandle::Target {"127.0.0.1", nowhere});
    const int l = TcpStreamOpener::connectTo("127.0.0.1", local->port());
    EXPECT_EQ(receiveAll(l), "");
    ::close(l);
    // The client may see the close before the error is stored, so this waits instead of reading
    // once.
    EXPECT_TRUE(waitFor([&] { return local->lastError().has_value(); }));
    EXPECT_NE(local->lastError()->find(std::to_string(nowhere)), std::string::npos);
}

TEST(Forward, StopReleasesThePortAndABusyPortIsRefused)
{
    // No client gets through to this target; the test needs only the listener and its port.
    auto forward = listenTo(ForwardHandle::Target {"127.0.0.1", 9});
    const uint16_t port = forward->port();
    try {
        ForwardHandle::listen(false, port, std::nullopt, std::make_shared<TcpStreamOpener>());
        FAIL() << "expected a busy port to be refused";
    } catch (const CoreError& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos);
    }
    forward->stop();
    forward->stop(); // Harmless.
    EXPECT_FALSE(forward->isStopped()); // Stopped on request, not by itself.
    EXPECT_THROW(TcpStreamOpener::connectTo("127.0.0.1", port), CoreError);
    // The first handle still exists here, so binding its port again shows that stop() itself
    // released it, not the destructor.
    auto again
        = ForwardHandle::listen(false, port, std::nullopt, std::make_shared<TcpStreamOpener>());
    EXPECT_EQ(again->port(), port);
}

TEST(Forward, ExternalForwardEndsWithItsConnection)
{
    // Declared before the handle because its callbacks hold references to these locals, which must
    // outlive it.
    bool closed = false;
    int undone = 0;
    auto forward = ForwardHandle::external([&] { ++undone; });
    forward->setEndedCheck([&] { return closed; });
    forward->connectionStarted();
    forward->connectionStarted();
    forward->connectionEnded();
    forward->connectionFailed(CoreText("被拒绝", "refused"));
    // Two started, one ended and one failed: 2 - 1 - 1 = 0, so a failure also takes its connection
    // off the count.
    EXPECT_EQ(forward->active(), 0u);
    // Kept in both languages, read in the one asked for when it is read.
    CoreLanguage::setEnglish(true);
    EXPECT_EQ(forward->lastError(), std::optional<std::string>("refused"));
    CoreLanguage::setEnglish(false);
    EXPECT_EQ(forward->lastError(), std::optional<std::string>("被拒绝"));
    EXPECT_FALSE(forward->isStopped());
    closed = true;
    // Nothing notifies the handle of the change; isStopped() finds it through the ended check.
    EXPECT_TRUE(forward->isStopped());
    forward->stop();
    forward->stop();
    EXPECT_EQ(undone, 1);
}

TEST(Forward, LoopbackForwardAnswersOnIpv6Too)
{
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 any6 {};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_loopback;
    // Creating an IPv6 socket can work where ::1 is not configured, so only a successful bind
    // counts as support.
    const bool ipv6
        = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0;
    if (probe >= 0)
        ::close(probe);
    if (!ipv6)
        GTEST_SKIP() << "no IPv6 loopback here";

    EchoServer echo;
    auto forward = listenTo(ForwardHandle::Target {"127.0.0.1", echo.port()});
    // Both families must answer on the one port number that port() gives, while the target stays
    // IPv4.
    for (const char* host : {"127.0.0.1", "::1"}) {
        const int c = TcpStreamOpener::connectTo(host, forward->port());
        sendText(c, "both");
        EXPECT_EQ(receive(c, 4), "both") << host;
        ::close(c);
    }
}

TEST(Forward, AcceptBackOffDoublesUpToASecondAndAWorkingAcceptClearsIt)
{
    using std::chrono::milliseconds;
    AcceptBackOff backOff;
    // Any fixed start will do, since the times are passed in and moved by hand.
    auto now = AcceptBackOff::Clock::time_point {} + std::chrono::hours(1);
    EXPECT_EQ(backOff.waitMs(now), -1);

    // Failure after failure, each once its pause has passed.
    for (const int pause : {50, 100, 200, 400, 800, 1000, 1000, 1000}) {
        // The pause doubles from 50 to 800; the next doubling would give 1600 and is held at 1000.
        EXPECT_EQ(backOff.failed(now), milliseconds(pause));
        EXPECT_EQ(backOff.waitMs(now), pause);
        EXPECT_EQ(backOff.waitMs(now + milliseconds(pause - 1)), 1);
        EXPECT_EQ(backOff.waitMs(now + std::chrono::microseconds(pause * 1000 - 1)), 1)
            << "rounded up, so that waiting that long ends the pause";
        // Moves exactly to the end of the pause, where waitMs must already give -1, meaning no
        // pause is left.
        now += milliseconds(pause);
        EXPECT_EQ(backOff.waitMs(now), -1) << pause;
    }

    // Asked again part way (the acceptor was woken), the pause still ends when it would have.
    backOff.failed(now);
    // 1000 - 400 = 600: asking does not restart the pause.
    EXPECT_EQ(backOff.waitMs(now + milliseconds(400)), 600);
    EXPECT_EQ(backOff.waitMs(now + milliseconds(999)), 1);

    // An accept that works: accepting at once, and the next failure starts small again.
    backOff.succeeded();
    EXPECT_EQ(backOff.waitMs(now), -1);
    EXPECT_EQ(backOff.failed(now), milliseconds(50));

    // Out of threads: the longest pause at once, and no longer after it.
    backOff.succeeded();
    EXPECT_EQ(backOff.failed(now, true), milliseconds(1000));
    // The jump to the longest pause also sets the level for later failures, so an ordinary one
    // stays at 1000 instead of going back to 50.
    EXPECT_EQ(backOff.failed(now), milliseconds(1000));
}
