// The facade over a stand-in backend library: keyboard-interactive answers of a direct connect
// and the shared activity watch.
#include "backend/core_backend.h"
#include "backend/core_connection.h"
#include "bindings/call_support.h"
#include "bindings/core_lib.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::protocol;

namespace {

class CoreBackendTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!bindings::CoreLib::instance().isReady())
            test::run(bindings::CoreLib::init());
    }

    // The kind the connect failed with, or nothing when it connected.
    static std::optional<ConnectFailureKind> connectWith(AuthPromptHandler onPrompt)
    {
        try {
            auto connection = test::run(CoreBackend::instance().connect(1, std::move(onPrompt)));
            EXPECT_NE(std::dynamic_pointer_cast<CoreConnection>(connection), nullptr);
            return std::nullopt;
        } catch (const bindings::TypedError<ConnectFailure>& e) {
            return e.value().kind;
        }
    }
};

TEST_F(CoreBackendTest, PromptsAreAnsweredOrCancelled)
{
    // The stand-in server wants "secret" and "123"; it reports an answer of nothing as cancelled.
    EXPECT_EQ(connectWith({}), ConnectFailureKind::cancelled);
    EXPECT_EQ(connectWith([](AuthChallenge) -> QCoro::Task<PromptAnswers> {
                  throw std::runtime_error("dialog gone");
                  co_return std::nullopt;
              }),
              ConnectFailureKind::cancelled);
    EXPECT_EQ(connectWith([](AuthChallenge c) -> QCoro::Task<PromptAnswers> {
                  EXPECT_EQ(c.prompts.size(), 2u);
                  co_return std::vector<std::string>{"secret", "123"};
              }),
              std::nullopt);
}

TEST_F(CoreBackendTest, ActivityChangesReachEveryReader)
{
    const auto& backend = CoreBackend::instance();
    auto first = backend.activityChanges();
    auto second = backend.activityChanges();
    auto collect = [](bindings::Stream<ActivityChange>& stream) -> QCoro::Task<std::vector<int64_t>> {
        std::vector<int64_t> ids;
        while (auto change = co_await stream.next())
            ids.push_back(change->id);
        co_return ids;
    };
    EXPECT_EQ(test::run(collect(first)), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(test::run(collect(second)), (std::vector<int64_t>{1, 2, 3}));
}

}  // namespace
