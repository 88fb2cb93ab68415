// The remote-desktop operations as the app calls them, through the backend's dispatcher: a new
// certificate fails the connect, ssh.trustHostKey records it, and the session then serves.
#include "support/dispatch_calls.h"
#include "support/desktop_threads.h"
#include "support/memory_server_directory.h"
#include "support/rdp_shadow_server.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::HandleType;

// Drives a session purely with encoded calls and decodes the replies by hand, so the argument
// order and the reply bytes are checked along with the behaviour. The first connect returns a
// failure holding the certificate, the trust call sends that certificate back, and the second
// connect returns a handle that the later calls carry. The handle's count and the current
// directory outlive the calls, so both are released before the final check that no session is
// left.
TEST(DesktopOperations, ConnectTrustAndUseThroughTheDispatcher)
{
    test::RdpShadowServer server;
    server.start();
    auto directory = std::make_shared<test::MemoryServerDirectory>();
    core::ConnectTarget target;
    target.server.id = 9;
    target.server.host = "127.0.0.1";
    target.server.port = server.port();
    target.server.rdp = protocol::RdpOptions {};
    directory->targets[9] = target;
    // The connect call carries only the id 9, so the backend has to look up the host and port in
    // the directory set here.
    core::ServerDirectory::setCurrent(directory);

    // Arguments are written in the order they are read: id, width, height, then a 32-bit 100. Each
    // use builds a new call, so the second connect does not append to the first one's bytes.
    auto connect = [] {
        test::DispatchCall call;
        call.w.i64(9);
        call.w.u16(1280);
        call.w.u16(720);
        call.w.u32(100);
        return call.async(core::ops::RdpConnectDesktop::kId);
    };
    auto reply = connect();
    ASSERT_FALSE(reply.empty());
    // A leading 1 marks a typed failure, and the ConnectFailure follows from byte 1.
    ASSERT_EQ(reply[0], 1);
    wire::Reader r(reply.data() + 1, reply.size() - 1);
    const auto failure = wire::read<protocol::ConnectFailure>(r);
    EXPECT_EQ(failure.kind, protocol::ConnectFailureKind::hostKeyUnknown);
    ASSERT_TRUE(failure.hostKey);
    EXPECT_EQ(failure.hostKey->algorithm, "x509-cert");

    test::DispatchCall trust;
    trust.w.string("127.0.0.1");
    trust.w.u16(server.port());
    wire::write(trust.w, *failure.hostKey);
    // A lone 0 is success with no value after it.
    ASSERT_EQ(trust.async(core::ops::SshTrustHostKey::kId), wire::Bytes {0});

    const uint64_t desktop = test::replyHandle(connect());
    ASSERT_NE(desktop, 0u);
    test::DispatchCall width;
    width.handle(HandleType::DesktopHandle, desktop);
    // The size comes back as 16 bits, low byte first: 0x20 + 3 * 256 = 800. It is the server's
    // size and not the 1280 asked for.
    EXPECT_EQ(width.sync(core::ops::DesktopHandleWidth::kId), (wire::Bytes {0, 0x20, 0x03})); // 800
    test::DispatchCall height;
    height.handle(HandleType::DesktopHandle, desktop);
    EXPECT_EQ(
        height.sync(core::ops::DesktopHandleHeight::kId), (wire::Bytes {0, 0x58, 0x02})); // 600

    test::DispatchCall events;
    events.handle(HandleType::DesktopHandle, desktop);
    const int64_t sink = events.stream(core::ops::DesktopHandleEvents::kId);
    const auto first = test::CorePostBox::instance().next(sink);
    ASSERT_TRUE(first && !first->empty() && (*first)[0] == 0);
    wire::Reader er(first->data() + 1, first->size() - 1);
    EXPECT_EQ(wire::read<protocol::DesktopEvent>(er).kind, protocol::DesktopEventKind::resized);

    test::DispatchCall close;
    close.handle(HandleType::DesktopHandle, desktop);
    EXPECT_EQ(close.sync(core::ops::DesktopHandleClose::kId), wire::Bytes {0});
    // The stream ends with the closed event.
    bool closed = false;
    // The sink may still hold frames from before the close, so messages are read until one that is
    // not an event. Once closed is true, later events are no longer decoded.
    while (auto m = test::CorePostBox::instance().next(sink)) {
        if ((*m)[0] != 0)
            break;
        wire::Reader mr(m->data() + 1, m->size() - 1);
        closed = closed
            || wire::read<protocol::DesktopEvent>(mr).kind == protocol::DesktopEventKind::closed;
    }
    EXPECT_TRUE(closed);
    core::HandleRegistry::instance().decrement(HandleType::DesktopHandle, desktop);
    core::ServerDirectory::setCurrent(nullptr);
    EXPECT_TRUE(test::desktopSessionsEnded());
}
