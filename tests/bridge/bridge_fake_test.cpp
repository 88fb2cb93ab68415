// The bridge against a stand-in backend: scripted replies the real one never sends, callbacks,
// streams and shared handle references.
#include "app_api.h"
#include "bindings/call_support.h"
#include "bindings/core_lib.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace tarnwick;
using namespace tarnwick::bindings;

namespace {

// Looks up an entry point in the backend the bridge has already loaded. The path comes from the
// bridge's ready state, so initialisation has to come first.
template <class F> F backendEntry(const char* name)
{
    // RTLD_NOLOAD yields a handle only if the library is already resident. The hooks therefore act
    // on the same copy, with the same scripted replies and counters, as the calls under test.
    void* handle
        = dlopen(CoreLib::instance().ready().binding.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    return reinterpret_cast<F>(dlsym(handle, name));
}

// Sets the raw reply for one operation, just ahead of the call it is meant for. The first byte is
// the status and the rest is the payload, so a test can send bytes a proper encoder would not
// produce.
void script(int32_t op, std::vector<uint8_t> bytes)
{
    backendEntry<void (*)(int32_t, const uint8_t*, int32_t)>("test_backend_script_reply")(
        op, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Counts backend objects, not the references to them: three references to one connection still add
// just one.
int liveConnections()
{
    return backendEntry<int (*)()>("test_backend_live_connections")();
}

class FakeBridge : public testing::Test {
protected:
    // CoreLib is shared by the whole process and is initialised once, so a suite that finds it
    // ready must leave it alone.
    static void SetUpTestSuite()
    {
        if (!CoreLib::instance().isReady())
            test::run(CoreLib::init());
    }

    std::shared_ptr<SshConnection> connect()
    {
        return test::run(api::ssh::connect(
            1, [](AuthChallenge) -> QCoro::Task<std::optional<std::vector<std::string>>> {
                co_return std::vector<std::string> {"secret", "123"};
            }));
    }
};

// Runs f and returns the error as text, so that one comparison checks both type and wording. An
// exception of another type comes back marked "wrong error: " and a normal return as "no error";
// either then shows up in the failed comparison.
template <class E, class F> std::string failure(F&& f)
{
    // E has to be caught ahead of std::exception, or the general handler would take it and report
    // the wrong type.
    try {
        f();
    } catch (const E& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return std::string("wrong error: ") + errorText(e);
    }
    return "no error";
}

} // namespace

TEST_F(FakeBridge, ReplyStatuses)
{
    // Status 0: a value; bytes after it are ignored.
    script(op::kActivityActivityRetentionChoices, {0, 1, 0, 0, 0, 5, 0, 0, 0, 99, 99});
    // After the status, 1, 0, 0, 0 is the little-endian element count and 5, 0, 0, 0 the single
    // element. The two 99s are the ignored tail.
    EXPECT_EQ(api::activity::activityRetentionChoices(), std::vector<uint32_t> {5});

    // A single 0 completes a unit operation.
    script(op::kAppInitApp, {0});
    EXPECT_NO_THROW(test::run(api::app::initApp()));

    // Status 1 without an error decoder: the raw bytes in a generic exception.
    script(op::kActivityActivityRetentionChoices, {1, 2, 0, 0, 0, 'n', 'o'});
    // The text must start right behind the 13 characters of "BackendPanic(", so find has to return
    // 13. This shows that a synchronous call wraps the generic exception in a panic.
    EXPECT_EQ(failure<BackendPanic>([] {
        api::activity::activityRetentionChoices();
    }).find("EXECUTE_SYNC_ABORT Exception: Received an error reply"),
        std::string("BackendPanic(").size());
    script(op::kAppInitApp, {1, 2, 0, 0, 0, 'n', 'o'});
    // The same bytes in an asynchronous call keep their GenericException type. The printed list
    // leaves out the status byte, and 110 and 111 are 'n' and 'o'.
    EXPECT_EQ(failure<GenericException>([] { test::run(api::app::initApp()); }),
        "Exception: Received an error reply, but the operation has no error decoder: "
        "[2, 0, 0, 0, 110, 111]");

    // Status 3: a panic with the backend's message.
    script(op::kServersListServers, {3, 4, 0, 0, 0, 'o', 'o', 'p', 's'});
    EXPECT_EQ(failure<BackendPanic>([] { test::run(api::servers::listServers()); }),
        "BackendPanic(oops)");

    // Any other status.
    script(op::kServersListServers, {7});
    EXPECT_EQ(failure<GenericException>([] { test::run(api::servers::listServers()); }),
        "Exception: Unsupported message (action=7)");

    // A reply that is not a byte string.
    backendEntry<void (*)(int32_t)>("test_backend_script_non_bytes_reply")(op::kServersListServers);
    // rfind with position 0 tries only the start of the text, so a result of 0 means that the
    // message has this prefix; what follows it is left open.
    EXPECT_EQ(failure<UnimplementedError>([] {
        test::run(api::servers::listServers());
    }).rfind("UnimplementedError: Reply is not a byte string", 0),
        0u);
}

TEST_F(FakeBridge, MalformedPayloads)
{
    // The count promises five servers but no bytes follow, so the reader must stop at the end of
    // the reply.
    script(op::kServersListServers, {0, 5, 0, 0, 0});
    EXPECT_THROW(test::run(api::servers::listServers()), RangeError);
    // Status 0, then 1 for a value that is present, then a length of 2 and two bytes that are not
    // valid UTF-8. The lengths are right, so the failure is about format and not range.
    script(op::kSettingsGetSetting, {0, 1, 2, 0, 0, 0, 0xff, 0xfe});
    EXPECT_THROW(test::run(api::settings::getSetting("k")), FormatError);
    script(op::kCloudStationRead, {0, 2, 0, 0, 0, 0xff, 0xfe});
    // The same two bytes are fine here, because this operation returns raw bytes and does no UTF-8
    // check.
    EXPECT_EQ(test::run(api::cloud::stationRead("id", 10)), (wire::Bytes {0xff, 0xfe}));
    script(op::kSshProbeServer, {0, 1, 1, 0x10, 0}); // ProbeResult cut short.
    EXPECT_THROW(test::run(api::ssh::probeServer(1)), RangeError);

    // In a synchronous call, a decoding failure is wrapped as an aborted call.
    script(op::kDockerDockerShellCommand, {0, 2, 0, 0, 0, 0xff, 0xfe});
    EXPECT_EQ(failure<BackendPanic>([] {
        api::docker::dockerShellCommand("x");
    }).rfind("BackendPanic(EXECUTE_SYNC_ABORT FormatException", 0),
        0u);
}

TEST_F(FakeBridge, ValuesAndBackendErrors)
{
    const auto servers = test::run(api::servers::listServers());
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[1].name, "β");
    ASSERT_TRUE(servers[1].rdp);
    EXPECT_EQ(servers[1].rdp->clipboard, RdpClipboard::both);

    EXPECT_EQ(api::docker::dockerShellCommand("web"), "docker exec -it web sh");
    // An error the operation can decode keeps its own type even in a synchronous call, unlike the
    // decoding failures above, which become a BackendPanic.
    EXPECT_EQ(failure<BackendError>([] { api::docker::dockerShellCommand(""); }),
        "BackendError(No container named)");

    // A missing key is an empty optional, not an error; only the backend's own failure throws.
    EXPECT_EQ(test::run(api::settings::getSetting("missing")), std::nullopt);
    try {
        test::run(api::settings::getSetting("fail"));
        FAIL();
    } catch (const BackendError& e) {
        EXPECT_EQ(describeError(e), "Disk full");
    }
}

TEST_F(FakeBridge, CallbacksAreAnsweredFromTheBackendThread)
{
    // The callback writes to this local by reference, which works because run() returns only after
    // the connection attempt has finished.
    std::optional<AuthChallenge> seen;
    auto connection = test::run(api::ssh::connect(
        9, [&](AuthChallenge c) -> QCoro::Task<std::optional<std::vector<std::string>>> {
            seen = c;
            co_return std::vector<std::string> {"secret", "123"};
        }));
    ASSERT_TRUE(connection);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->serverId, 9);
    EXPECT_EQ(seen->instruction, "Answer, please");
    ASSERT_EQ(seen->prompts.size(), 2u);
    EXPECT_EQ(seen->prompts[1].text, "Code:");
    EXPECT_TRUE(seen->prompts[1].echo);
    EXPECT_FALSE(connection->isClosed());

    // No answer means cancel; a typed failure comes back as the record.
    try {
        test::run(api::ssh::connect(
            1, [](AuthChallenge) -> QCoro::Task<std::optional<std::vector<std::string>>> {
                co_return std::nullopt;
            }));
        FAIL();
    } catch (const TypedError<ConnectFailure>& e) {
        EXPECT_EQ(e.value().kind, ConnectFailureKind::cancelled);
    }
    try {
        test::run(api::ssh::connect(
            1, [](AuthChallenge) -> QCoro::Task<std::optional<std::vector<std::string>>> {
                co_return std::vector<std::string> {"wrong"};
            }));
        FAIL();
    } catch (const TypedError<ConnectFailure>& e) {
        EXPECT_EQ(e.value().kind, ConnectFailureKind::authFailed);
        ASSERT_TRUE(e.value().hostKey);
        EXPECT_EQ(e.value().hostKey->fingerprint, "SHA256:abc");
        EXPECT_EQ(e.value().jumpHop->port, 22);
    }

    // A throwing app function answers with its text, two line feeds and a stack trace.
    try {
        test::run(api::ssh::connect(
            1, [](AuthChallenge) -> QCoro::Task<std::optional<std::vector<std::string>>> {
                // The co_return after the throw is never reached, but it makes the lambda a
                // coroutine. Without it the exception would leave the call itself instead of
                // travelling through the returned task.
                throw StateError("no prompt available");
                co_return std::nullopt;
            }));
        FAIL();
    } catch (const TypedError<ConnectFailure>& e) {
        EXPECT_EQ(e.value().kind, ConnectFailureKind::other);
        // Only the start is compared, since the stack trace after the two line feeds can vary.
        EXPECT_EQ(e.value().message.rfind("Bad state: no prompt available\n\n", 0), 0u);
    }

    // Every adapter is released once the backend drops it.
    EXPECT_TRUE(test::spinUntil([] { return coreApi().callbacks().liveCount() == 0; }));
}

TEST_F(FakeBridge, StreamItemsWaitForTheListener)
{
    auto stream = api::activity::watchActivity();
    // Every message arrives, the end included, before anyone listens.
    ASSERT_TRUE(test::spinUntil([&] { return stream.state()->ended; }));
    // All three items are still buffered although the stream has already ended, so an early end
    // must not discard them.
    EXPECT_EQ(stream.state()->items.size(), 3u);
    std::vector<int64_t> ids;
    bool done = false;
    QObject context;
    // Listening uses up the stream, hence the move. The end callback sets done after the buffered
    // items were delivered, which makes ids complete once the wait is over.
    auto subscription = std::move(stream).listen(
        &context, [&](ActivityChange c) { ids.push_back(c.id); }, {}, [&] { done = true; });
    ASSERT_TRUE(test::spinUntil([&] { return done; }));
    EXPECT_EQ(ids, (std::vector<int64_t> {1, 2, 3}));
}

TEST_F(FakeBridge, StreamsReadWithNext)
{
    auto stream = api::activity::watchActivity();
    const auto ids = test::run([&]() -> QCoro::Task<std::vector<int64_t>> {
        std::vector<int64_t> out;
        // An empty optional marks the end of the stream and stops the loop. The lambda's captures
        // live in a temporary closure, so the coroutine has to finish within this one statement.
        while (auto item = co_await stream.next())
            out.push_back(item->serverId);
        co_return out;
    }());
    EXPECT_EQ(ids, (std::vector<int64_t> {10, 20, 30}));

    // Starting the fetch does not throw even though the file is unknown; the error comes out of
    // next().
    auto failing = api::sync::syncFetchFile("f1", TransferCancel::create());
    EXPECT_EQ(failure<BackendError>([&] {
        test::run([&]() -> QCoro::Task<void> {
            while (co_await failing.next()) { }
        }());
    }),
        "BackendError(No such file: f1)");
}

TEST_F(FakeBridge, StreamOperationCallsBackIntoTheApp)
{
    // The port number returns in the first event. For the second the backend calls this function
    // with 7 and true, giving "connected 7 trusting"; with false the suffix would be missing.
    auto stream
        = api::mcp::mcpStart(4567, [](int64_t serverId, bool trust) -> QCoro::Task<std::string> {
              co_return "connected " + std::to_string(serverId) + (trust ? " trusting" : "");
          });
    const auto events = test::run([&]() -> QCoro::Task<std::vector<McpEvent>> {
        std::vector<McpEvent> out;
        while (auto e = co_await stream.next())
            out.push_back(*e);
        co_return out;
    }());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].detail, "4567");
    EXPECT_EQ(events[1].detail, "connected 7 trusting");
}

TEST_F(FakeBridge, CallsHoldTheirOwnReferences)
{
    // Counts are compared with this starting value, so connections left by other tests do not
    // matter.
    const int before = liveConnections();
    auto connection = connect();
    EXPECT_EQ(liveConnections(), before + 1);
    // Both pings stay pending until the gate is opened, which leaves time to drop the app's handle
    // while they are under way.
    auto first = connection->pingMs();
    auto second = connection->pingMs();
    // dispose() belongs to CoreOpaque and not to the public SshConnection interface, hence the
    // cast.
    dynamic_cast<CoreOpaque*>(connection.get())->dispose();
    connection.reset();
    // Both calls still hold the backend object.
    test::settle();
    EXPECT_EQ(liveConnections(), before + 1);
    backendEntry<void (*)()>("test_backend_open_gate")();
    EXPECT_EQ(test::run(std::move(first)), 42u);
    EXPECT_EQ(test::run(std::move(second)), 42u);
    // The last reference may go a little after the replies arrive, so the count is polled.
    EXPECT_TRUE(test::spinUntil([&] { return liveConnections() == before; }));
}

TEST_F(FakeBridge, DroppingTheLastReferenceReleasesTheObject)
{
    const int before = liveConnections();
    {
        auto connection = connect();
        EXPECT_EQ(liveConnections(), before + 1);
    }
    // No call is pending here, so the count must be back as soon as the handle leaves its scope,
    // without waiting.
    EXPECT_EQ(liveConnections(), before);
}
