// The bridge against the real backend library, opened the way the program opens it.
#include "app_api.h"
#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "support/run_task.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::bindings;

namespace {

class Bridge : public testing::Test {
protected:
    // Another suite in the same process may have initialised the bridge already, and a second
    // init() throws.
    static void SetUpTestSuite()
    {
        if (!CoreLib::instance().isReady())
            test::run(CoreLib::init());
    }
};

} // namespace

TEST_F(Bridge, InitialisesOnce)
{
    ASSERT_TRUE(CoreLib::instance().isReady());
    // The address is kept to show that the refused second init() leaves the existing state in
    // place instead of building a new one.
    const auto* state = &CoreLib::instance().ready();
    EXPECT_THROW(test::run(CoreLib::init()), StateError);
    EXPECT_EQ(&CoreLib::instance().ready(), state);
    // The debug text records how the library was found; this part shows that it was opened as a
    // library file.
    EXPECT_NE(state->binding.debugText().find("by open("), std::string::npos);
}

TEST_F(Bridge, SynchronousCallsAndHandleLifetimes)
{
    auto cancel = TransferCancel::create();
    ASSERT_TRUE(cancel);
    cancel->cancel();

    // The public interface has no dispose(), so the test goes through the handle's base class.
    auto* opaque = dynamic_cast<CoreOpaque*>(cancel.get());
    ASSERT_TRUE(opaque);
    opaque->dispose();
    opaque->dispose(); // Drops one reference only.
    // The handle object outlives its backend reference: it can still be asked about its state, but
    // a call through it must throw.
    EXPECT_TRUE(opaque->isDisposed());
    // A disposed handle passes through the synchronous guard unchanged.
    try {
        cancel->cancel();
        FAIL() << "expected HandleDisposedError";
    } catch (const HandleDisposedError& e) {
        EXPECT_EQ(
            e.toString(), "HandleDisposedError: Try to use `CoreArc` after it has been disposed");
    }
}

TEST_F(Bridge, AsynchronousFailureCarriesTheBackendMessage)
{
    try {
        // No server has the id -1, so the lookup fails in the backend. The wording is the
        // backend's own, so the test asks only for some text.
        test::run(api::servers::getSavedSecret(-1, SavedSecretKind::password));
        FAIL() << "expected BackendError";
    } catch (const BackendError& e) {
        EXPECT_FALSE(describeError(e).empty());
    }
}

TEST_F(Bridge, StreamSetUpFailureEndsTheStream)
{
    auto cancel = TransferCancel::create();
    // The call returns a stream even for an unknown file. The error is raised while reading, and
    // the loop below would otherwise end quietly.
    auto stream = api::sync::syncFetchFile("no-such-file", cancel);
    EXPECT_THROW(test::run([&]() -> QCoro::Task<void> {
        while (co_await stream.next()) { }
    }()),
        BackendError);
}

TEST(DescribeError, GivesOneLine)
{
    struct Case {
        std::function<void()> raise;
        std::string expected;
    };
    // BackendError and GenericException give their bare message, while BackendPanic and StateError
    // keep their prefix. The cut before a backtrace is made on the finished text, so
    // "BackendPanic(boom" loses its closing bracket along with the frames.
    const std::vector<Case> cases = {
        {[] { throw BackendError("Host unreachable\n\nStack backtrace:\n   0: a\n   1: b"); },
            "Host unreachable"},
        {[] { throw BackendError("Bad key (expected ed25519)"); }, "Bad key (expected ed25519)"},
        {[] { throw BackendError("  padded  "); }, "padded"},
        {[] { throw GenericException("Unsupported message (action=7)"); },
            "Unsupported message (action=7)"},
        {[] { throw BackendPanic("index out of bounds"); }, "BackendPanic(index out of bounds)"},
        {[] { throw BackendPanic("boom\nStack backtrace:\nframes"); }, "BackendPanic(boom"},
        {[] { throw StateError("The vault is locked."); }, "Bad state: The vault is locked."},
        {[] { throw std::runtime_error("plain"); }, "plain"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            EXPECT_EQ(describeError(e), c.expected);
            // Both overloads must agree. This one has to be called inside the handler, because
            // std::current_exception() is null outside it.
            EXPECT_EQ(describeError(std::current_exception()), c.expected);
        }
    }
}

// Each way of taking an item reports its bytes as handled once, when the item is done with.
TEST(StreamConsumption, ReportsWhatTheReaderHasHandled)
{
    // Makes a stream state that logs each report of handled bytes. The log is captured by
    // reference, so it is declared before the state in every block.
    const auto fresh = [](std::vector<size_t>& reported) {
        auto state = std::make_shared<StreamState<int>>();
        state->onConsumed = [&reported](size_t bytes) { reported.push_back(bytes); };
        return state;
    };
    // Declared outside the blocks so that it outlives the subscriptions tied to it.
    QObject context;

    { // next(): when the item is handed out.
        std::vector<size_t> reported;
        auto state = fresh(reported);
        // The first argument is the item and the second its size in bytes; only the size turns up
        // in the reports.
        state->push(1, 10);
        Stream<int> stream(state);
        EXPECT_EQ(test::run([&]() -> QCoro::Task<std::optional<int>> {
            co_return co_await stream.next();
        }()),
            1);
        EXPECT_EQ(reported, std::vector<size_t> {10});
    }
    { // listen(): once the callback has returned.
        std::vector<size_t> reported;
        auto state = fresh(reported);
        // Each callback copies the log as it stands on entry. After the second item the copy holds
        // just 10: the first item was reported by then, the second not yet.
        std::vector<size_t> seenBefore;
        auto subscription
            = Stream<int>(state).listen(&context, [&](int) { seenBefore = reported; });
        state->push(1, 10);
        state->push(2, 20);
        ASSERT_TRUE(test::spinUntil([&] { return reported.size() == 2; }));
        EXPECT_EQ(seenBefore, std::vector<size_t> {10});
        EXPECT_EQ(reported, (std::vector<size_t> {10, 20}));
    }
    { // listenPaced(): when the listener lets go of the ticket.
        std::vector<size_t> reported;
        auto state = fresh(reported);
        std::vector<StreamTicket> held;
        auto subscription = Stream<int>(state).listenPaced(
            &context, [&](int, StreamTicket ticket) { held.push_back(std::move(ticket)); });
        state->push(1, 10);
        state->push(2, 20);
        ASSERT_TRUE(test::spinUntil([&] { return held.size() == 2; }));
        // Both items have been delivered, but their tickets are still held, so nothing counts as
        // handled.
        EXPECT_TRUE(reported.empty());
        held.front().done();
        EXPECT_EQ(reported, std::vector<size_t> {10});
        // Destroying a ticket reports its item as well. The first was already settled by done()
        // and adds nothing, so only 20 is new.
        held.clear();
        EXPECT_EQ(reported, (std::vector<size_t> {10, 20}));
    }
    { // Cancelled with items still buffered: they count as handled, so the producer goes on.
        std::vector<size_t> reported;
        auto state = fresh(reported);
        state->push(1, 10);
        state->push(2, 20);
        Stream<int>(state).cancel();
        // The buffered items are reported together, as one entry of 10 + 20 = 30.
        EXPECT_EQ(reported, std::vector<size_t> {30});
    }
}
