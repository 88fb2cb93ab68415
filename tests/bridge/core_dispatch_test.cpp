// The backend's entry points driven directly, as the app does, with well-formed and hostile
// argument buffers.
#include "core_abi.h"
#include "protocol_types.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

using namespace tarnwick;
using namespace tarnwick::protocol;

extern "C" void tarnwick_core_arc_increment_strong_count_TransferCancel(uintptr_t);
extern "C" void tarnwick_core_arc_decrement_strong_count_TransferCancel(uintptr_t);

namespace {

// Messages from the backend, queued by port so that a test can wait for one reply without taking
// another's. The mutex guards the map and its queues.
struct Posted {
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<int64_t, std::deque<wire::Bytes>> byPort;
};

Posted& posted()
{
    static Posted p;
    return p;
}

// The backend calls this to deliver a message. The bytes are copied into the queue, so nothing
// points into the message after the return. A message that is not a byte string is refused with
// false.
bool capture(int64_t port, const CoreValue* message)
{
    if (message->type != CORE_VALUE_BYTES)
        return false;
    auto& p = posted();
    std::lock_guard lock(p.mutex);
    p.byPort[port].emplace_back(message->value.as_bytes.data,
        message->value.as_bytes.data + message->value.as_bytes.length);
    p.arrived.notify_all();
    return true;
}

// Takes the oldest message on a port, waiting up to ten seconds. An empty result means that none
// came, so a caller should check for it before looking at the status byte.
wire::Bytes next(int64_t port)
{
    auto& p = posted();
    std::unique_lock lock(p.mutex);
    const bool ok = p.arrived.wait_for(
        lock, std::chrono::seconds(10), [&] { return !p.byPort[port].empty(); });
    if (!ok)
        return {};
    auto b = std::move(p.byPort[port].front());
    p.byPort[port].pop_front();
    return b;
}

// The writer's first request comes with a null pointer and needs a new buffer; later ones resize
// the existing one.
uint8_t* grow(uint8_t* b, int32_t old, int32_t cap)
{
    return b ? core_buffer_resize(b, old, cap) : core_buffer_new(cap);
}

// Builds an argument buffer in backend memory.
struct Args {
    wire::Writer w {&grow};
};

// release() hands the argument buffer to the backend, so an Args serves a single call. The reply
// is backend memory too and is copied before it is freed.
wire::Bytes callSync(int32_t op, Args& a)
{
    const auto b = a.w.release();
    const CoreSyncReply reply = core_dispatch_sync(op, b.data, b.capacity, b.length);
    wire::Bytes out(reply.ptr, reply.ptr + reply.len);
    core_free_sync_result(reply);
    return out;
}

wire::Bytes callAsync(int32_t op, int64_t port, Args& a)
{
    const auto b = a.w.release();
    core_dispatch_async(op, port, b.data, b.capacity, b.length);
    return next(port);
}

// Skips the status byte and reads the string behind it. The reply must hold at least that byte, or
// the length would wrap around.
std::string messageOf(const wire::Bytes& reply)
{
    wire::Reader r(reply.data() + 1, reply.size() - 1);
    return r.string();
}

class CoreDispatch : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The delivery function is stored before the runtime starts, so that a message always has
        // somewhere to go.
        core_store_post_message(&capture);
        CoreRuntimeApi api {CORE_RUNTIME_API_VERSION};
        ASSERT_EQ(core_init_runtime_api(&api), 0);
        // The replies' texts are compared in English.
        Args english;
        english.w.boolean(true);
        ASSERT_EQ(callSync(op::kAppSetCoreLanguage, english), wire::Bytes {0});
    }
    int64_t port() { return m_nextPort++; }
    int64_t m_nextPort = 1000;
};

} // namespace

TEST_F(CoreDispatch, HandlesAreCountedAndChecked)
{
    Args create;
    const auto created = callSync(op::kTransferCancelCreate, create);
    // One status byte, the 8-byte address of the object, and four more bytes that are not looked
    // at here.
    ASSERT_EQ(created.size(), 1u + 8 + 4);
    ASSERT_EQ(created[0], 0);
    uint64_t address;
    // The address starts at offset 1 and is not aligned, so it is copied out and not read through
    // a pointer.
    std::memcpy(&address, created.data() + 1, 8);

    // A call consumes the reference it was handed.
    tarnwick_core_arc_increment_strong_count_TransferCancel(address);
    Args cancel;
    cancel.w.u64(address);
    // Creation left one reference and the increment made two; this call uses up one, and the test
    // still holds the other.
    EXPECT_EQ(callSync(op::kTransferCancelCancel, cancel), wire::Bytes {0});

    // A wrong or stale address is a plain error reply (status 1 with its message, also for
    // an operation the app has no error decoder for), never a crash.
    Args wrong;
    wrong.w.u64(address + 1);
    const auto refused = callSync(op::kTransferCancelCancel, wrong);
    EXPECT_EQ(refused[0], 1);
    EXPECT_NE(messageOf(refused).find("Unknown TransferCancel handle"), std::string::npos);

    // This drops the last reference, so the address that worked above is now stale.
    tarnwick_core_arc_decrement_strong_count_TransferCancel(address);
    Args stale;
    stale.w.u64(address);
    EXPECT_EQ(callSync(op::kTransferCancelCancel, stale)[0], 1);
}

TEST_F(CoreDispatch, HandlesAfterAnUnreadableArgumentAreGivenBack)
{
    Args create;
    const auto created = callSync(op::kTransferCancelCreate, create);
    ASSERT_EQ(created[0], 0);
    uint64_t address;
    std::memcpy(&address, created.data() + 1, 8);

    // The file id is not UTF-8, so the call fails before it reaches the handle after it.
    tarnwick_core_arc_increment_strong_count_TransferCancel(address);
    const int64_t sink = port();
    Args a;
    // The string is written by hand as a length of 2 and two invalid bytes, with the handle and
    // the sink port following it as usual.
    a.w.u32(2);
    a.w.u8(0xff);
    a.w.u8(0xfe);
    a.w.u64(address);
    a.w.string(std::to_string(sink));
    const auto b = a.w.release();
    core_dispatch_async(op::kSyncSyncFetchFile, port(), b.data, b.capacity, b.length);
    // The error arrives on the sink's port. at() throws if nothing came, where a plain index would
    // read past the end.
    ASSERT_EQ(next(sink).at(0), 1);

    // With the app's own reference dropped, nothing holds the object any more.
    tarnwick_core_arc_decrement_strong_count_TransferCancel(address);
    Args after;
    after.w.u64(address);
    // Had the failed call kept the reference it was given, the object would still be alive and
    // this would answer with status 0.
    const auto reply = callSync(op::kTransferCancelCancel, after);
    EXPECT_EQ(reply[0], 1);
    EXPECT_NE(messageOf(reply).find("Unknown TransferCancel handle"), std::string::npos);
}

TEST_F(CoreDispatch, HostileArgumentsGetErrorReplies)
{
    struct Case {
        const char* what;
        int32_t op;
        std::function<void(wire::Writer&)> write;
    };
    // A single byte is too short for a four-byte length, and a count of 1000000000 has no elements
    // behind it. Each case must be refused while reading the arguments, which the "Invalid
    // arguments" text confirms.
    const std::vector<Case> cases = {
        {"short buffer", op::kSettingsGetSetting, [](wire::Writer& w) { w.u8(3); }},
        {"bad UTF-8", op::kSettingsGetSetting,
            [](wire::Writer& w) {
                w.u32(2);
                w.u8(0xff);
                w.u8(0xfe);
            }},
        {"count beyond the buffer", op::kExchangeApplyServerImport,
            [](wire::Writer& w) {
                w.string("Host a");
                w.u32(1000000000);
            }},
        {"enum index out of range", op::kServersGetSavedSecret,
            [](wire::Writer& w) {
                w.i64(1);
                w.i32(7);
            }},
    };
    for (const auto& c : cases) {
        Args a;
        c.write(a.w);
        const auto reply = callAsync(c.op, port(), a);
        ASSERT_FALSE(reply.empty()) << c.what;
        EXPECT_EQ(reply[0], 1) << c.what;
        EXPECT_NE(messageOf(reply).find("Invalid arguments"), std::string::npos) << c.what;
    }
}

TEST_F(CoreDispatch, UnknownOperationsAreRefused)
{
    Args a;
    // Status 3 is the one the bridge turns into a BackendPanic.
    EXPECT_EQ(callSync(26, a)[0], 3); // A retired id.
    Args b;
    EXPECT_EQ(callAsync(9999, port(), b)[0], 3);
}

TEST_F(CoreDispatch, StreamSetUpFailureReachesTheStream)
{
    // The handle argument is bogus, so the arguments cannot be read; the sink still learns.
    const int64_t sink = port();
    // The stream's items and the call's own completion travel on separate ports, so both have to
    // be checked.
    const int64_t reply = port();
    Args a;
    a.w.string("file-1");
    a.w.u64(12345);
    a.w.string(std::to_string(sink));
    const auto b = a.w.release();
    core_dispatch_async(op::kSyncSyncFetchFile, reply, b.data, b.capacity, b.length);
    const auto item = next(sink);
    ASSERT_FALSE(item.empty());
    EXPECT_EQ(item[0], 1);
    // The call must be answered as well, or a caller waiting on it would hang. Its status is left
    // open here.
    EXPECT_FALSE(next(reply).empty());
}
