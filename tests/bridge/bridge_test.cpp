// The bridge against the real backend library, opened the way the program opens it.
#include "app_api.h"
#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::bindings;

namespace {

class Bridge : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!CoreLib::instance().isReady())
            test::run(CoreLib::init());
    }
};

}  // namespace

TEST_F(Bridge, InitialisesOnce)
{
    ASSERT_TRUE(CoreLib::instance().isReady());
    const auto* state = &CoreLib::instance().ready();
    EXPECT_THROW(test::run(CoreLib::init()), StateError);
    EXPECT_EQ(&CoreLib::instance().ready(), state);
    EXPECT_NE(state->binding.debugText().find("by open("), std::string::npos);
}

TEST_F(Bridge, SynchronousCallsAndHandleLifetimes)
{
    auto cancel = TransferCancel::create();
    ASSERT_TRUE(cancel);
    cancel->cancel();

    auto* opaque = dynamic_cast<CoreOpaque*>(cancel.get());
    ASSERT_TRUE(opaque);
    opaque->dispose();
    opaque->dispose();  // Drops one reference only.
    EXPECT_TRUE(opaque->isDisposed());
    // A disposed handle passes through the synchronous guard unchanged.
    try {
        cancel->cancel();
        FAIL() << "expected HandleDisposedError";
    } catch (const HandleDisposedError& e) {
        EXPECT_EQ(e.toString(),
                  "HandleDisposedError: Try to use `CoreArc` after it has been disposed");
    }
}

TEST_F(Bridge, AsynchronousFailureCarriesTheBackendMessage)
{
    try {
        test::run(api::servers::getSavedSecret(-1, SavedSecretKind::password));
        FAIL() << "expected BackendError";
    } catch (const BackendError& e) {
        EXPECT_FALSE(describeError(e).empty());
    }
}

TEST_F(Bridge, StreamSetUpFailureEndsTheStream)
{
    auto cancel = TransferCancel::create();
    auto stream = api::sync::syncFetchFile("no-such-file", cancel);
    EXPECT_THROW(test::run([&]() -> QCoro::Task<void> {
        while (co_await stream.next()) {
        }
    }()),
                 BackendError);
}

TEST(DescribeError, GivesOneLine)
{
    struct Case {
        std::function<void()> raise;
        std::string expected;
    };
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
            EXPECT_EQ(describeError(std::current_exception()), c.expected);
        }
    }
}
