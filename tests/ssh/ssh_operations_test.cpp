// The SSH operations as the app calls them: arguments and replies in wire form through the
// backend's dispatcher, against a real sshd.
#include "ssh_test_servers.h"

#include "bridge/app_objects.h"
#include "bridge/dispatcher.h"
#include "bridge/handle_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::test {

namespace {

class SshOperationsTest : public SshTest {
protected:
    struct Call {
        wire::Writer w{&core::Sink<int>::heapGrow, 64};
    };

    // Runs an asynchronous operation and returns its reply (status byte first).
    // A handle argument for one call (each call consumes the reference it is handed).
    static uint64_t hand(uint64_t handle)
    {
        // Without the extra reference the first call would use up the only one, and the handle
        // could not be used again.
        core::HandleRegistry::instance().increment(protocol::HandleType::SshConnection, handle);
        return handle;
    }
    wire::Bytes async(int32_t op, Call& call)
    {
        // A new port for each call keeps its reply apart from those of other calls.
        const int64_t port = CorePostBox::instance().newPort();
        core::Dispatcher::instance().dispatchAsync(op, port, call.w.data(), call.w.length());
        // No reply gives an empty result, so callers check for that before they read the status
        // byte.
        return CorePostBox::instance().next(port).value_or(wire::Bytes{});
    }
    wire::Bytes sync(int32_t op, Call& call)
    {
        const CoreSyncReply reply =
            core::Dispatcher::instance().dispatchSync(op, call.w.data(), call.w.length());
        wire::Bytes out(reply.ptr, reply.ptr + reply.len);
        // The dispatcher returns a buffer from malloc that belongs to the caller; it is copied and
        // then freed here.
        std::free(reply.ptr);
        return out;
    }
    wire::Bytes connect(int64_t serverId)
    {
        Call c;
        // The wire form carries no field names, so values are written in the order the operation
        // reads them.
        c.w.i64(serverId);
        c.w.u64(core::AppObjects::instance().add(nullptr, 1));
        return async(core::ops::SshConnect::kId, c);
    }
};

TEST_F(SshOperationsTest, ConnectTrustAndUseThroughTheDispatcher)
{
    save(keyTarget(7, sshd()));

    // An unknown key: the typed failure with the presented key.
    auto reply = connect(7);
    ASSERT_FALSE(reply.empty());
    // Status 1 means that a typed failure follows, 0 that the result does. The readers start one
    // byte in to pass over it.
    ASSERT_EQ(reply[0], 1);
    wire::Reader r(reply.data() + 1, reply.size() - 1);
    const auto failure = wire::read<protocol::ConnectFailure>(r);
    EXPECT_EQ(failure.kind, protocol::ConnectFailureKind::hostKeyUnknown);
    ASSERT_TRUE(failure.hostKey.has_value());

    // Trusting it records it under the host and port.
    Call trustCall;
    trustCall.w.string("127.0.0.1");
    trustCall.w.u16(sshd().port());
    wire::write<protocol::HostKeyInfo>(trustCall.w, *failure.hostKey);
    reply = async(core::ops::SshTrustHostKey::kId, trustCall);
    ASSERT_EQ(reply, wire::Bytes{0});
    // The operation has to reach the same directory the fixture installed, which the next connect
    // then consults.
    ASSERT_TRUE(m_directory->knownHost("127.0.0.1", sshd().port()).has_value());

    reply = connect(7);
    // Thirteen bytes: the status, the 64-bit handle and four more that are not looked at here.
    ASSERT_EQ(reply.size(), 1u + 8u + 4u);
    ASSERT_EQ(reply[0], 0);
    wire::Reader handleReader(reply.data() + 1, reply.size() - 1);
    const uint64_t handle = handleReader.u64();

    Call run;
    run.w.u64(hand(handle));
    // The shell's printf turns \377 into the byte 0xFF, which is not valid UTF-8. It arrives as
    // U+FFFD, the bytes EF BF BD, between x and y. The rest checks that error output and exit code
    // are kept apart.
    run.w.string("printf 'x\\377y'; echo oops >&2; exit 5");
    run.w.u32(60);
    reply = async(core::ops::SshConnectionRunCommand::kId, run);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(reply[0], 0);
    wire::Reader outputReader(reply.data() + 1, reply.size() - 1);
    const auto output = wire::read<protocol::CommandOutput>(outputReader);
    EXPECT_EQ(output.stdout_, "x\xEF\xBF\xBDy");
    EXPECT_EQ(output.stderr_, "oops\n");
    EXPECT_EQ(output.exitCode, 5u);

    Call closed;
    closed.w.u64(hand(handle));
    // Status 0, then false: the connection is open.
    EXPECT_EQ(sync(core::ops::SshConnectionIsClosed::kId, closed), (wire::Bytes{0, 0}));
    Call label;
    label.w.u64(hand(handle));
    // Status 0, then no value, as the connection is direct.
    EXPECT_EQ(sync(core::ops::SshConnectionProxyLabel::kId, label), (wire::Bytes{0, 0}));

    Call disconnect;
    disconnect.w.u64(hand(handle));
    EXPECT_EQ(async(core::ops::SshConnectionDisconnect::kId, disconnect), wire::Bytes{0});
    Call closedAfter;
    closedAfter.w.u64(hand(handle));
    // The handle still works after the disconnect because the test holds a reference; the answer
    // is now true.
    EXPECT_EQ(sync(core::ops::SshConnectionIsClosed::kId, closedAfter), (wire::Bytes{0, 1}));
    // Gives back the reference that came with the connect reply. Those added by hand were used up
    // by the calls.
    core::HandleRegistry::instance().decrement(protocol::HandleType::SshConnection, handle);
}

}  // namespace

}  // namespace tarnwick::test
