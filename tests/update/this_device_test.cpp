// This computer's name and system label, and the channels' two directions.
#include "platform/method_channel.h"
#include "support/run_task.h"
#include "sync/this_device.h"

#include <QSysInfo>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::run;

TEST(ThisDevice, TakesTheHostsTrimmedNameElseTheHostName)
{
    // The channel starts without a handler, so the first read must fall back to the host name
    // instead of passing on the channel's error.
    MethodChannel device {QStringLiteral("tarnwick/device")};
    const QString fallback = ThisDevice::hostName();
    EXPECT_EQ(run(ThisDevice::read(device)).name, fallback) << "no host handler";

    QVariant reply;
    // The handler captures reply by reference, so each case below changes the answer without
    // installing a new handler.
    device.setHandler([&](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method != u"info")
            throw MethodChannelError::notImplemented("tarnwick/device", method);
        co_return reply;
    });
    const struct {
        QVariant reply;
        QString name;
    } cases[] = {
        {QVariantMap {{"name", "  studio  "}}, "studio"},
        {QVariantMap {{"name", ""}}, fallback},
        {QVariantMap {{"name", 7}}, fallback},
        {QVariant(), fallback},
    };
    for (const auto& c : cases) {
        reply = c.reply;
        EXPECT_EQ(run(ThisDevice::read(device)).name, c.name);
    }
    // The last case left a null reply, so the label does not depend on the host's answer. The
    // check expects to run on Linux.
    EXPECT_TRUE(run(ThisDevice::read(device)).os.startsWith("Linux"));
}

TEST(ThisDevice, HostNameAndSystemLabelRules)
{
    // Only a final ".local" is cut off, which leaves nothing of a bare ".local".
    EXPECT_EQ(ThisDevice::hostName("box.local"), "box");
    EXPECT_EQ(ThisDevice::hostName("box.lan"), "box.lan");
    EXPECT_EQ(ThisDevice::hostName(".local"), "");
    // The distribution's name and any suffix are dropped and the version is kept. Without a
    // version the label is plain "Linux", with no trailing space.
    EXPECT_EQ(ThisDevice::osLabel("Debian GNU/Linux 12 (bookworm)"), "Linux 12");
    EXPECT_EQ(ThisDevice::osLabel("Ubuntu 24.04.1 LTS"), "Linux 24.04.1");
    EXPECT_EQ(ThisDevice::osLabel("Arch Linux"), "Linux");
}

TEST(MethodChannel, CallsGoBothWaysAndUnansweredOnesFail)
{
    MethodChannel channel {QStringLiteral("tarnwick/window")};
    try {
        run(channel.invokeApp("fullScreenChanged", true));
        ADD_FAILURE() << "no app handler";
    } catch (const MethodChannelError& e) {
        // The exception is caught by hand because its kind matters, not just that it was thrown.
        EXPECT_TRUE(e.isNotImplemented());
    }
    QVariant seen;
    channel.setAppHandler([&](QString, QVariant argument) -> QCoro::Task<QVariant> {
        seen = argument;
        co_return true;
    });
    // The two handlers serve opposite directions: invokeApp reaches the app handler, invoke this
    // one.
    channel.setHandler([](QString method, QVariant) -> QCoro::Task<QVariant> {
        co_return QStringLiteral("host answered ") + method;
    });
    EXPECT_EQ(run(channel.invokeApp("titleBarDoubleClick", QVariantList {1, 2})), true);
    EXPECT_EQ(seen, (QVariantList {1, 2}));
    EXPECT_EQ(run(channel.invoke("lanNetwork")), "host answered lanNetwork");
    channel.sendToApp("fullScreenChanged", false);
    // sendToApp gives nothing to wait for, yet the handler, which never suspends, must already
    // have run.
    EXPECT_EQ(seen, false);
}

} // namespace
} // namespace tarnwick
