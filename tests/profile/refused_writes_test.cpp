// The one path every write the profile refuses is told through: a write made anywhere, by a
// caller that does nothing about its failure, reaches the user in the window where they act;
// a screen that words the failure itself is not repeated; the message waits while something
// still holds the failure; and a later write that lands takes it away.
#include "unwritable_profile.h"

#include "mcp/mcp_controller.h"

namespace tarnwick::test {
namespace {

namespace api = bindings::api;

// Awaits `write` and keeps its failure in `*held`.
QCoro::Task<void> holdFailure(std::exception_ptr* held, QCoro::Task<void> write)
{
    try {
        co_await std::move(write);
    } catch (...) {
        *held = std::current_exception();
    }
}

// Awaits `write` and shows its failure on `label`, as a dialog's error line does.
QCoro::Task<void> showFailureOn(QPointer<QLabel> label, QCoro::Task<void> write)
{
    try {
        co_await std::move(write);
    } catch (...) {
        if (label)
            label->setText(failureText(std::current_exception()));
    }
}

class RefusedWriteReports : public UnwritableProfile {
protected:
    void SetUp() override
    {
        UnwritableProfile::SetUp();
        if (IsSkipped())
            return;
        profile.open();
        window.resize(800, 600);
        window.show();
    }
    void TearDown() override
    {
        profile.unlock();
        profile.close();
    }

    Profile profile {tmp.path() + "/profile", keychain};
    QWidget window;
};

TEST_F(RefusedWriteReports, AWriteWhoseCallerDoesNothingIsToldInTheWindowAndALaterWriteTakesItAway)
{
    protocol::McpTokenInput in;
    in.name = "kept";
    in.allServers = true;
    const int64_t token = run(profile.state->mcp().createToken(in)).info.id;
    ASSERT_TRUE(profile.lock());

    // A setting through the profile's write queue, its task let go at once.
    {
        QCoro::Task<void> dropped = profile.settings->set("test.refused", "1");
    }
    EXPECT_TRUE(spinUntil([&] { return toastText(&window) == kCannotWrite; }))
        << toastText(&window).toStdString();
    EXPECT_EQ(timesSaid(), 1);
    ToastHost::of(&window)->hideCurrent();

    // A write of the backend's own, the same.
    {
        QCoro::Task<void> dropped = api::mcp::mcpSetTokenEnabled(token, false);
    }
    EXPECT_TRUE(spinUntil([&] { return toastText(&window) == kCannotWrite; }));

    // Several refused together are said once.
    {
        QCoro::Task<void> first = profile.settings->set("test.first", "1");
        QCoro::Task<void> second = profile.settings->set("test.second", "1");
    }
    run(profile.settings->drain());
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(timesSaid(), 1);
    EXPECT_EQ(ToastHost::of(&window)->waiting(), 0);

    profile.unlock();
    run(profile.settings->set("test.landed", "1"));
    EXPECT_TRUE(spinUntil([&] { return toastText(&window).isEmpty(); }))
        << toastText(&window).toStdString();
}

TEST_F(RefusedWriteReports, TheMessageIsInTheLanguageInForce)
{
    ASSERT_TRUE(profile.lock());
    useLocalizations(AppLocalizationsZh());
    {
        QCoro::Task<void> dropped = profile.settings->set("test.refused", "1");
    }
    EXPECT_TRUE(spinUntil([&] {
        return toastText(&window) == QStringLiteral("这个配置的数据无法写入,所以没有保存。");
    })) << toastText(&window).toStdString();
    useLocalizations(AppLocalizationsEn());
}

TEST_F(RefusedWriteReports, AFailureTheScreenWordsItselfIsNotToldAgain)
{
    ASSERT_TRUE(profile.lock());
    auto* error = new QLabel(&window);
    error->show();
    QCoro::Task<void> showing
        = showFailureOn(QPointer<QLabel>(error), profile.settings->set("test.refused", "1"));
    ASSERT_TRUE(spinUntil([&] { return error->text() == kCannotWrite; }));
    run(std::move(showing));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(toastText(&window), QString());
    EXPECT_EQ(timesSaid(), 1);
}

TEST_F(RefusedWriteReports, AFailureIsToldOnceNothingHoldsItAnyMore)
{
    ASSERT_TRUE(profile.lock());
    std::exception_ptr held;
    QCoro::Task<void> holding = holdFailure(&held, profile.settings->set("test.refused", "1"));
    ASSERT_TRUE(spinUntil([&] { return held != nullptr; }));
    run(std::move(holding));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(toastText(&window), QString()) << "whoever holds it may still show it";
    held = nullptr;
    EXPECT_TRUE(spinUntil([&] { return toastText(&window) == kCannotWrite; }));
}

} // namespace
} // namespace tarnwick::test
