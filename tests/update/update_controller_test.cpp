// The update controller and its channel client against a scripted host updater.
#include "platform/method_channel.h"
#include "support/run_task.h"
#include "update/update_controller.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::run;

// The host's side of "tarnwick/updater", scripted: records calls, answers a state map or fails.
struct FakeHostUpdater {
    explicit FakeHostUpdater(MethodChannel& channel)
    {
        // The handler keeps a pointer to this object, so the object must stay at its address and
        // outlive every call made on the channel.
        channel.setHandler([this](QString method, QVariant argument) -> QCoro::Task<QVariant> {
            // Calls are recorded before the failure check, so refused ones are counted too. The
            // two lists run in parallel, one argument per call.
            calls.push_back(method);
            arguments.push_back(argument);
            if (fail)
                throw MethodChannelError(failCode, failMessage);
            if (method == u"check")
                co_return QVariant();
            // The setters update the state and then fall through to the common return, so the
            // caller gets the whole new state back, just as "start" does.
            if (method == u"setAutomaticChecks")
                state[QStringLiteral("automaticChecks")] = argument;
            if (method == u"setAutomaticDownloads")
                state[QStringLiteral("automaticDownloads")] = argument;
            co_return state;
        });
    }

    QStringList calls;
    QVariantList arguments;
    QVariantMap state {{"automaticChecks", false}, {"automaticDownloads", true},
        {"lastCheck", qint64(1700000000000)}};
    bool fail = false;
    QString failCode;
    QString failMessage;
};

// The order of the members matters: the host and the updater are both built on the channel, so it
// has to come first.
struct Updates {
    MethodChannel channel {QStringLiteral("tarnwick/updater")};
    FakeHostUpdater host {channel};
    SparkleUpdater updater {channel};
};

TEST(UpdateController, AnEmptyFeedNeverStartsAndSendsNothing)
{
    Updates u;
    // An empty feed switches updating off. Starting is then no error either, so neither a message
    // nor a change notice may appear.
    UpdateController controller(u.updater, QString());
    QSignalSpy changed(&controller, &UpdateController::changed);
    run(controller.start());
    run(controller.check());
    run(controller.setAutomaticChecks(false));
    EXPECT_FALSE(controller.started());
    EXPECT_FALSE(controller.startError());
    EXPECT_TRUE(u.host.calls.isEmpty());
    EXPECT_EQ(changed.count(), 0);
}

TEST(UpdateController, StartsOnceWithTheFeedAndTakesTheHostsState)
{
    Updates u;
    UpdateController controller(u.updater, "https://updates.example/linux/appcast.xml");
    QSignalSpy changed(&controller, &UpdateController::changed);
    run(controller.start());
    // The second start must send nothing and raise no further notice.
    run(controller.start());
    EXPECT_EQ(u.host.calls, QStringList {"start"});
    EXPECT_EQ(u.host.arguments.first().toMap().value("feed"),
        "https://updates.example/linux/appcast.xml");
    EXPECT_TRUE(controller.started());
    EXPECT_FALSE(controller.settings().automaticChecks);
    EXPECT_TRUE(controller.settings().automaticDownloads);
    ASSERT_TRUE(controller.settings().lastCheck);
    EXPECT_EQ(controller.settings().lastCheck->toMSecsSinceEpoch(), 1700000000000);
    EXPECT_EQ(changed.count(), 1);

    // The new value arrives through the state the host returns.
    run(controller.setAutomaticChecks(true));
    EXPECT_TRUE(controller.settings().automaticChecks);
    run(controller.check());
    EXPECT_EQ(u.host.calls.last(), "check");
}

TEST(UpdateController, AStartTheHostRefusesKeepsItsMessage)
{
    // The shown text is the host's message, or its code when the message is empty, as with
    // "bad_args".
    const struct {
        QString code, message, shown;
    } cases[] = {
        {"start_failed", "The feed could not be read.", "The feed could not be read."},
        {"bad_args", "", "bad_args"},
    };
    for (const auto& c : cases) {
        Updates u;
        u.host.fail = true;
        u.host.failCode = c.code;
        u.host.failMessage = c.message;
        UpdateController controller(u.updater, "https://updates.example/a.xml");
        QSignalSpy changed(&controller, &UpdateController::changed);
        run(controller.start());
        EXPECT_FALSE(controller.started());
        EXPECT_EQ(controller.startError(), c.shown);
        EXPECT_EQ(changed.count(), 1);
        // After a refused start, check must finish quietly without reaching the host.
        run(controller.check());
        EXPECT_EQ(u.host.calls, QStringList {"start"}) << "nothing more is sent";
    }
}

TEST(UpdateController, HostEventsCountOnlyOnceStarted)
{
    Updates u;
    UpdateController controller(u.updater, "https://updates.example/a.xml");
    QSignalSpy changed(&controller, &UpdateController::changed);
    const QVariantMap found {{"version", "2.0"}, {"build", "200"}, {"downloaded", true}};
    // The event is answered with a null value rather than an error, even though the controller
    // drops it.
    EXPECT_EQ(run(u.channel.invokeApp("updateFound", found)), QVariant());
    EXPECT_FALSE(controller.pending()) << "ignored before the start";

    run(controller.start());
    // Removes the notice raised by the start, so the count of 3 below is made up of two finds and
    // one clear.
    changed.clear();
    // QVariant would convert the string "yes" to true, but only a real boolean may count as
    // downloaded. The missing version becomes an empty string, and the update is still pending.
    run(u.channel.invokeApp("updateFound", QVariantMap {{"downloaded", "yes"}}));
    ASSERT_TRUE(controller.pending());
    EXPECT_EQ(controller.pending()->version, "");
    EXPECT_FALSE(controller.pending()->downloaded);
    run(u.channel.invokeApp("updateFound", found));
    EXPECT_EQ(controller.pending(), (PendingUpdate {"2.0", true}));
    run(u.channel.invokeApp("updateCleared"));
    EXPECT_FALSE(controller.pending());
    EXPECT_EQ(changed.count(), 3);
    // Clearing again changes nothing, so it must raise no notice.
    run(u.channel.invokeApp("updateCleared"));
    run(u.channel.invokeApp("updateFound", QStringLiteral("not a map")));
    run(u.channel.invokeApp("somethingElse"));
    EXPECT_EQ(changed.count(), 3) << "nothing pending, wrong shapes and unknown calls: no notice";
    // The event replaces the settings as a whole. Automatic downloads were on after the start, but
    // since the key is absent here they drop to false instead of keeping their old value.
    run(u.channel.invokeApp(
        "checked", QVariantMap {{"automaticChecks", true}, {"lastCheck", "x"}}));
    EXPECT_TRUE(controller.settings().automaticChecks);
    EXPECT_FALSE(controller.settings().automaticDownloads) << "absent: the default";
    EXPECT_FALSE(controller.settings().lastCheck) << "not an integer";
}

TEST(UpdateController, AFailedSwitchReachesTheCallerAndChangesNothing)
{
    Updates u;
    UpdateController controller(u.updater, "https://updates.example/a.xml");
    run(controller.start());
    // Set only after the start has succeeded, so that it is the switch that fails.
    u.host.fail = true;
    u.host.failCode = "error";
    // A failed switch throws to its caller, unlike a failed start, which is kept in startError.
    EXPECT_THROW(run(controller.setAutomaticDownloads(false)), MethodChannelError);
    // Still the value from the start, so the setting must not be changed ahead of the host's
    // answer.
    EXPECT_TRUE(controller.settings().automaticDownloads);
}

} // namespace
} // namespace tarnwick
