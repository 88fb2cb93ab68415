// The activity log's settings over the backend's own log: the retention read once and stored,
// and clearing behind its question.
#include "activity/activity_settings.h"
#include "app_api.h"
#include "backend/core_backend.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/shell_fixture.h"
#include "widgets/app_segmented.h"
#include "widgets/toast_host.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Presses the retention control and the clear button as a user would, then reads the outcome back
// from the backend's log and not just from the widgets. The fixture puts the settings in a shown
// window next to a ShellFixture. Backend calls are run to their end with test::run, while effects
// that follow a click are awaited with test::spinUntil. The last test uses no settings widget: it
// follows recorded entries through the activity change stream to a listener, until the
// subscription is cancelled.
class ActivitySettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        window.resize(800, 600);
        // The window owns the settings and deletes them. Created before window.show(), they become
        // visible along with it.
        settings = new ActivitySettings(&window);
        settings->resize(700, 400);
        window.show();
    }

    // Presses the question's button (`alert.confirm` or `alert.cancel`) once it is up.
    void answer(const char* key)
    {
        QAbstractButton* button = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            // Searched afresh on each turn, since the question may come up some time after the
            // click. A hidden button of the same name doesn't count, so an earlier question can't
            // be answered by mistake.
            for (auto* b : window.findChildren<QAbstractButton*>(QString::fromUtf8(key)))
                if (b->isVisible())
                    button = b;
            return button != nullptr;
        }));
        button->click();
    }

    QString message() const
    {
        // Gives an empty string both when no toast is up and when the current one isn't a QLabel,
        // as qobject_cast passes null through.
        QWidget* shown = ToastHost::of(const_cast<QWidget*>(&window))->current();
        auto* label = qobject_cast<QLabel*>(shown);
        return label ? label->text() : QString();
    }

    size_t logSize() const
    {
        return test::run(bindings::api::activity::listActivity({}, {}, {}, 1000)).size();
    }

    // Declared before the window, so it is constructed first and outlives the window and the
    // settings in it.
    test::ShellFixture f;
    QWidget window;
    ActivitySettings* settings = nullptr;
};

} // namespace

TEST_F(ActivitySettingsTest, TheRetentionIsReadOnceAndStored)
{
    AppSegmented* control = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (control = settings->findChild<AppSegmented*>("activity.retention")); }));
    const uint32_t stored = test::run(bindings::api::activity::activityRetentionDays());
    EXPECT_EQ(control->value().toLongLong(), int64_t(stored));
    const std::vector<int64_t> choices = CoreBackend::instance().activityRetentionChoices();
    ASSERT_EQ(control->accessiblePartCount(), int(choices.size()));
    // The step below needs a choice that differs from the stored one.
    ASSERT_GE(choices.size(), 2u);
    for (size_t i = 0; i < choices.size(); ++i)
        EXPECT_EQ(control->accessiblePart(int(i)).name, ActivitySettings::daysLabel(choices[i]));
    // Index 1 if the first choice is the stored one, otherwise index 0. Pressing the value already
    // stored would prove nothing about storing.
    const size_t other = choices[0] == int64_t(stored) ? 1 : 0;
    control->pressAccessiblePart(int(other));
    EXPECT_EQ(settings->retentionDays(), choices[other]);
    // The widget shows the new value at once, but the backend is polled until it has it too.
    ASSERT_TRUE(test::spinUntil([&] {
        return test::run(bindings::api::activity::activityRetentionDays())
            == uint32_t(choices[other]);
    }));
    EXPECT_EQ(ActivitySettings::daysLabel(1), "1 day");
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(ActivitySettings::daysLabel(7), "7 天");
    useLocalizations(AppLocalizationsEn());
}

TEST_F(ActivitySettingsTest, ClearingAsksFirstAndSaysHowManyWent)
{
    for (int i = 0; i < 2; ++i)
        test::run(bindings::api::activity::recordActivityConnect(
            0, std::nullopt, std::nullopt, std::nullopt, "", ""));
    ASSERT_EQ(logSize(), 2u);
    auto* clear = settings->findChild<QAbstractButton*>("activity.clear");
    ASSERT_TRUE(clear);

    // Cancelled: nothing deleted, nothing said.
    clear->click();
    answer("alert.cancel");
    // Waits until the question has gone before looking at the log, so that the checks below see
    // the state after the answer was handled.
    ASSERT_TRUE(test::spinUntil([&] {
        for (auto* b : window.findChildren<QAbstractButton*>("alert.cancel"))
            if (b->isVisible())
                return false;
        return true;
    }));
    EXPECT_EQ(logSize(), 2u);
    EXPECT_EQ(message(), QString());

    clear->click();
    answer("alert.confirm");
    // The toast is the sign that clearing has finished, so the log is counted only after it.
    ASSERT_TRUE(test::spinUntil([&] { return !message().isEmpty(); }));
    EXPECT_EQ(message(), "Deleted 2 entries");
    EXPECT_EQ(logSize(), 0u);

    // Takes the first toast away so that the second clearing is judged by its own message. An
    // empty log still asks, and reports zero.
    ToastHost::of(&window)->hideCurrent();
    clear->click();
    answer("alert.confirm");
    ASSERT_TRUE(test::spinUntil([&] { return message() == "Deleted 0 entries"; }))
        << message().toStdString();
}

// Takes the stream by reference, so the stream must outlive the task. False means that next() gave
// no value.
QCoro::Task<bool> nextOf(bindings::Stream<protocol::ActivityChange>& stream)
{
    co_return (co_await stream.next()).has_value();
}

// A reader of the backend's activity changes that listens keeps only its subscription; the
// shared watch must hold the reader until that is cancelled, and hand it each later change.
TEST(ActivityChanges, AListenerGetsChangesMadeAfterItStarted)
{
    test::ShellFixture f;
    QObject context;
    std::vector<int64_t> servers;
    // The callback writes to servers by reference, so servers is declared first and outlives the
    // subscription.
    bindings::StreamSubscription subscription = CoreBackend::instance().activityChanges().listen(
        &context, [&](protocol::ActivityChange change) { servers.push_back(change.serverId); });
    // A first change, awaited through a stream of its own, passes the start of the listener.
    auto witness = CoreBackend::instance().activityChanges();
    test::run(bindings::api::activity::recordActivityConnect(
        0, std::nullopt, std::nullopt, std::nullopt, "", ""));
    ASSERT_TRUE(test::run(nextOf(witness)));
    test::run(bindings::api::activity::recordActivityConnect(
        7, std::nullopt, std::nullopt, std::nullopt, "", ""));
    // The witness having a change doesn't prove that the listener has had it, hence the separate
    // wait for both ids below.
    ASSERT_TRUE(test::run(nextOf(witness)));
    ASSERT_TRUE(test::spinUntil([&] { return servers.size() == 2; }, 5000)) << servers.size();
    EXPECT_EQ(servers, (std::vector<int64_t> {0, 7}));
    subscription.cancel();
    test::run(bindings::api::activity::recordActivityConnect(
        8, std::nullopt, std::nullopt, std::nullopt, "", ""));
    // Once the witness has the third change, it has been published. Events are then processed once
    // more, so a delivery still queued for the cancelled listener would show up in the count.
    ASSERT_TRUE(test::run(nextOf(witness)));
    QCoreApplication::processEvents();
    EXPECT_EQ(servers.size(), 2u);
}
