// The activity log through the bridge: paging, filters, the watch stream and retention.
#include "store_fixture.h"

using namespace tarnwick;
using namespace tarnwick::bindings;
using tarnwick::test::run;

namespace {

class Activity : public test::StoreTest { };

TEST_F(Activity, PagesNewestFirst)
{
    for (int i = 0; i < 450; ++i)
        run(api::activity::recordActivityConnect(
            7, std::nullopt, std::nullopt, std::nullopt, "", ""));
    run(api::activity::recordActivityConnect(
        0, std::string("token"), 3, 11, "review", "SHA256:abc"));

    std::vector<size_t> sizes;
    std::optional<int64_t> before;
    int64_t previous = INT64_MAX;
    for (;;) {
        const auto page = run(api::activity::listActivity(7, std::nullopt, before, 200));
        sizes.push_back(page.size());
        if (page.empty())
            break;
        for (const auto& item : page) {
            EXPECT_LT(item.id, previous);
            previous = item.id;
            EXPECT_EQ(item.serverId, 7);
        }
        before = page.back().id;
    }
    EXPECT_EQ(sizes, (std::vector<size_t> {200, 200, 50, 0}));

    EXPECT_EQ(
        run(api::activity::listActivity(std::nullopt, std::nullopt, std::nullopt, 1000)).size(),
        451u);
    const auto chat = run(api::activity::listActivity(std::nullopt, 11, std::nullopt, 10));
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].type, ActivityType::connect);
    EXPECT_EQ(chat[0].status, ActivityStatus::done);
    EXPECT_EQ(chat[0].text, "SHA256:abc");
    EXPECT_EQ(chat[0].detail, "review");
    EXPECT_EQ(chat[0].source, "token");
    EXPECT_EQ(chat[0].tokenId, 3);
    EXPECT_GT(chat[0].startedAt, 0);

    EXPECT_EQ(run(api::activity::clearActivity()), 451u);
    EXPECT_TRUE(
        run(api::activity::listActivity(std::nullopt, std::nullopt, std::nullopt, 10)).empty());
}

TEST_F(Activity, WatchAnnouncesChanges)
{
    auto stream = api::activity::watchActivity();
    auto next
        = [&]() -> QCoro::Task<std::optional<ActivityChange>> { co_return co_await stream.next(); };
    // The watch is set up on a worker of its own, so a change made at once may come before it
    // listens: a change is made again until one is announced.
    auto first = std::make_shared<test::detail::RunState<std::optional<ActivityChange>>>();
    auto waiting = test::detail::awaitInto<std::optional<ActivityChange>>(next(), first);
    for (int tries = 0; tries < 10 && !first->finished; ++tries) {
        run(api::activity::recordActivityConnect(
            5, std::nullopt, std::nullopt, std::nullopt, "", ""));
        test::spinUntil([&] { return first->finished; }, 1000);
    }
    ASSERT_TRUE(first->finished);
    ASSERT_FALSE(first->error);
    const auto change = *first->value;
    ASSERT_TRUE(change);
    EXPECT_EQ(change->serverId, 5);
    EXPECT_GT(change->id, 0);
    run(api::activity::clearActivity());
    // Changes made while the first was awaited may still be on their way before the clearing.
    std::optional<ActivityChange> cleared;
    do {
        cleared = run(next());
        ASSERT_TRUE(cleared);
    } while (cleared->serverId == 5);
    EXPECT_EQ(cleared->serverId, 0);
}

TEST_F(Activity, Retention)
{
    const auto choices = api::activity::activityRetentionChoices();
    ASSERT_FALSE(choices.empty());
    const auto days = run(api::activity::activityRetentionDays());
    EXPECT_NE(std::find(choices.begin(), choices.end(), days), choices.end());
    run(api::activity::setActivityRetentionDays(choices.front()));
    EXPECT_EQ(run(api::activity::activityRetentionDays()), choices.front());
    EXPECT_FALSE(failureOf(api::activity::setActivityRetentionDays(12345)).empty());
    EXPECT_EQ(run(api::activity::activityRetentionDays()), choices.front());

    run(api::activity::recordActivityConnect(1, std::nullopt, std::nullopt, std::nullopt, "", ""));
    EXPECT_EQ(run(api::activity::pruneActivity()), 0u); // Nothing is old yet.
}

} // namespace
