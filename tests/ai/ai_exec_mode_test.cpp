// The review-status view's polling under a hand-driven timer, the status line's warning state,
// and the risk dialog before running everything.
#include "ai/ai_controller.h"
#include "ai/ai_exec_mode.h"
#include "ai/ai_review_status.h"
#include "l10n/localization.h"
#include "support/run_task.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

class ManualTimer final : public AiPollTimer {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> t) override
    {
        this->interval = interval;
        tick = std::move(t);
    }
    void stop() override { tick = nullptr; }
    std::chrono::milliseconds interval {0};
    std::function<void()> tick;
};

// Fetches that the test answers one by one.
struct ManualFetches {
    struct Pending {
        bool retry = false;
        std::shared_ptr<AiSettled> settled = std::make_shared<AiSettled>();
        std::optional<protocol::AiReviewStatus> answer; // None: the fetch fails.
    };
    std::vector<std::shared_ptr<Pending>> calls;

    AiReviewStatusBuilder::Fetch fetch()
    {
        return [this](bool retry) { return wait(this, retry); };
    }
    static QCoro::Task<protocol::AiReviewStatus> wait(ManualFetches* self, bool retry)
    {
        auto p = std::make_shared<Pending>();
        p->retry = retry;
        self->calls.push_back(p);
        AiSettled::Awaiter joined {p->settled};
        co_await joined;
        if (!p->answer)
            throw std::runtime_error("unreachable");
        co_return *p->answer;
    }
    void answer(size_t index, std::optional<protocol::AiReviewStatus> status)
    {
        calls[index]->answer = std::move(status);
        calls[index]->settled->complete();
        test::settle();
    }
};

protocol::AiReviewStatus status(std::string message, bool available = true, bool checking = false)
{
    return {protocol::AiReviewRoute::builtin, std::move(message), checking, available};
}

} // namespace

TEST(AiReviewStatusTest, PollsOneFetchAtATimeAndDropsAnswersForAnOldKey)
{
    useLocalizations(lookupAppLocalizations(QStringLiteral("en")));
    ManualFetches fetches;
    auto timer = std::make_unique<ManualTimer>();
    ManualTimer* clock = timer.get();
    const auto keyA = std::make_shared<int>(0);
    const auto keyB = std::make_shared<int>(0);
    AiReviewStatusBuilder builder(keyA, nullptr, fetches.fetch(), std::move(timer));
    EXPECT_TRUE(fetches.calls.empty()); // Nothing until shown.
    builder.show();
    ASSERT_EQ(fetches.calls.size(), 1u);
    EXPECT_FALSE(fetches.calls[0]->retry);
    EXPECT_EQ(clock->interval, std::chrono::seconds(5));

    // A tick and a retry during the fetch are dropped.
    clock->tick();
    builder.retry();
    EXPECT_EQ(fetches.calls.size(), 1u);
    fetches.answer(0, status("ok"));
    ASSERT_TRUE(builder.status());
    EXPECT_EQ(builder.status()->message, "ok");

    // The next tick fetches; a failed fetch clears the status.
    clock->tick();
    ASSERT_EQ(fetches.calls.size(), 2u);
    fetches.answer(1, std::nullopt);
    EXPECT_FALSE(builder.status());

    // A retry asks with the flag; a key change during it clears the status, drops the stale
    // answer and fetches again for the new key.
    builder.retry();
    ASSERT_EQ(fetches.calls.size(), 3u);
    EXPECT_TRUE(fetches.calls[2]->retry);
    builder.setReloadKey(keyB);
    EXPECT_FALSE(builder.status());
    EXPECT_EQ(fetches.calls.size(), 3u);
    fetches.answer(2, status("old settings"));
    EXPECT_FALSE(builder.status());
    ASSERT_EQ(fetches.calls.size(), 4u);
    fetches.answer(3, status("new settings"));
    EXPECT_EQ(builder.status()->message, "new settings");
    // The same key object again changes nothing.
    builder.setReloadKey(keyB);
    EXPECT_EQ(fetches.calls.size(), 4u);
}

TEST(AiReviewStatusTest, TheLineWarnsUntilTheReviewIsConfirmed)
{
    useLocalizations(lookupAppLocalizations(QStringLiteral("en")));
    int retries = 0;
    AiReviewStatusSummary line([&] { ++retries; });
    auto* text = line.findChild<QLabel*>(QStringLiteral("ai.review.status"));
    EXPECT_TRUE(line.warning());
    EXPECT_EQ(text->text(),
        "Checking AI review status; it is not shown as active until availability is confirmed.");
    line.setStatus(status("Reviewed by built-in AI", true, true));
    EXPECT_TRUE(line.warning()); // Still checking.
    line.setStatus(status("Reviewed by built-in AI", false));
    EXPECT_TRUE(line.warning());
    line.setStatus(status("Reviewed by built-in AI"));
    EXPECT_FALSE(line.warning());
    EXPECT_EQ(text->text(), "Reviewed by built-in AI");
    line.findChild<AppButton*>(QStringLiteral("ai.review.retry"))->click();
    EXPECT_EQ(retries, 1);
}

TEST(AiRunAllTest, TurnOnNeedsTheRiskLineTicked)
{
    useLocalizations(lookupAppLocalizations(QStringLiteral("en")));
    QWidget window;
    window.resize(900, 700);
    window.show();
    for (const bool confirm : {true, false}) {
        auto answer = std::make_shared<std::optional<bool>>();
        auto ask = [](QWidget* w, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await confirmRunAll(w);
        };
        const auto earlier = window.findChildren<AppAlert*>();
        ask(&window, answer);
        AppAlert* alert = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (AppAlert* a : window.findChildren<AppAlert*>())
                if (!earlier.contains(a))
                    alert = a;
            return alert != nullptr;
        }));
        auto* turnOn = alert->findChild<AppButton*>(QStringLiteral("ai.runAllConfirm"));
        auto* line = alert->findChild<QAbstractButton*>(QStringLiteral("ai.runAllUnderstood"));
        ASSERT_TRUE(turnOn && line);
        EXPECT_FALSE(turnOn->isEnabled());
        QTest::mouseClick(turnOn, Qt::LeftButton);
        EXPECT_FALSE(answer->has_value());
        QTest::mouseClick(line, Qt::LeftButton);
        EXPECT_TRUE(turnOn->isEnabled());
        QTest::mouseClick(line, Qt::LeftButton);
        EXPECT_FALSE(turnOn->isEnabled());
        QTest::keyClick(line, Qt::Key_Space);
        EXPECT_TRUE(turnOn->isEnabled());
        if (confirm)
            QTest::mouseClick(turnOn, Qt::LeftButton);
        else
            alert->reject(); // Escape, Close and a click outside end here.
        ASSERT_TRUE(spinUntil([&] { return answer->has_value(); }));
        EXPECT_EQ(**answer, confirm);
    }
}

} // namespace tarnwick::test
