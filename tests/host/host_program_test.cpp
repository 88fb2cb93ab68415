#include "host_program.h"
#include "platform/method_channel.h"
#include "support/run_task.h"
#include "theme/print_qstring.h"

#include <QAction>
#include <QDBusConnection>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using tarnwick::MethodChannelError;
using tarnwick::host::AppDelegate;
using tarnwick::host::HostProgram;

namespace {

struct Host {
    QMainWindow window;
    std::unique_ptr<HostProgram> host;
    QStringList sent;

    Host()
    {
        AppDelegate::Options options;
        options.trayAvailable = [] { return true; };
        options.bus = std::make_shared<QDBusConnection>(QStringLiteral("no-bus"));
        host = std::make_unique<HostProgram>(&window, options);
        host->sendToApp = [this](const QString& method, const QVariant&) { sent << method; };
    }

    // The reply, or the error's code.
    QString call(const QString& method, const QVariant& argument)
    {
        try {
            const auto reply = host->handleWindowCall(method, argument);
            if (!reply)
                return "not mine";
            return reply->isValid() ? reply->toString() : "null";
        } catch (const MethodChannelError& e) {
            return e.code();
        }
    }
};

} // namespace

TEST(HostProgram, WindowCallsWithArgumentsOfTheWrongKindAreUnknown)
{
    Host h;
    const QVariantMap on {{"on", true}, {"show", "Show"}, {"quit", 7}};
    struct Case {
        const char* method;
        QVariant argument;
        QString reply;
    };
    const Case cases[] = {
        {"setKeepRunning", "on", "unimplemented"},
        {"notify", QVariantMap {{"title", "T"}, {"body", 3}}, "unimplemented"},
        {"notify", "hello", "unimplemented"},
        {"setLanguage", QVariantMap {}, "unimplemented"},
        {"setLanguage", "zh", "null"},
        {"notify", QVariantMap {{"body", "only a body"}}, "null"},
        {"requestAttention", QVariant(), "null"},
        {"setKeepRunning", on, "null"},
        {"setWidthLimits", QVariantMap {}, "not mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(h.call(c.method, c.argument), c.reply);
    }
    // Labels that are not texts are left out; "on" made keep-running mode start.
    ASSERT_TRUE(h.host->delegate().keepRunning());
    EXPECT_EQ(h.host->delegate().statusLabels(), (QHash<QString, QString> {{"show", "Show"}}));

    // "on" that is not a boolean counts as off.
    EXPECT_EQ(h.call("setKeepRunning", QVariantMap {{"on", "true"}}), "null");
    EXPECT_FALSE(h.host->delegate().keepRunning());
}

TEST(HostProgram, MenuAndTrayCommandsReachTheApplication)
{
    Host h;
    EXPECT_EQ(h.window.menuBar(), h.host->menu().menuBar());
    h.window.menuBar()->findChild<QAction*>("menu.settings")->trigger();
    h.call("setKeepRunning", QVariantMap {{"on", true}, {"pauseAll", "Pause"}});
    h.host->delegate().statusItem()->contextMenu()->findChild<QAction*>("tray.pauseAll")->trigger();
    EXPECT_EQ(h.sent, QStringList({"openSettings", "mcpPauseAll"}));

    // The language reaches the menu bar.
    h.call("setLanguage", "zh");
    EXPECT_EQ(h.window.menuBar()->findChild<QMenu*>("menu.edit")->title(), "编辑");
}
