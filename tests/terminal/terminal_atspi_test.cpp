// The terminal read over AT-SPI, as a screen reader or an acceptance check reads it: a real
// program with a local terminal on an Xvfb display, on a D-Bus session of the test's own with
// the accessibility bus; after `echo` printed a line there, the terminal object (role
// "terminal", named after its tab) holds that line in its text.
#include "support/atspi_tree.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"
#include "support/xvfb_display.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tarnwick {
namespace {

using test::AtspiNode;
using test::AtspiTree;
using test::spinUntil;
using test::XvfbDisplay;

TEST(TerminalAtSpi, ALinePrintedByEchoIsReadBackOverAtSpi)
{
    // The accessibility bus launcher keeps its socket in the runtime folder: a private one.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    XvfbDisplay display {QStringLiteral("1024x768x24")};
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    qputenv("DISPLAY", display.name().toLocal8Bit());
    test::PrivateSessionBus session;
    ASSERT_TRUE(session.isUp());

    QProcess app;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display.name());
    env.insert("DBUS_SESSION_BUS_ADDRESS", session.address());
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("HOME", runtime.path());
    env.insert("SHELL", "/bin/sh"); // a plain prompt, no start-up files of the user's
    env.insert("ENV", "");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&app, &QProcess::readyRead, [&] { output += app.readAll(); });
    // What is typed differs from what it prints: the printed line is found only once echo ran.
    app.start(QStringLiteral(TERMINAL_ATSPI_APP), {QStringLiteral("echo tarnwick-$((40+2))")});
    ASSERT_TRUE(app.waitForStarted(10000));
    const auto cleanup = qScopeGuard([&] {
        app.terminate();
        if (!app.waitForFinished(5000))
            app.kill();
        app.waitForFinished(5000);
    });

    // The accessibility bus, through the session bus (which starts its launcher on demand).
    AtspiTree ui = AtspiTree::ofSession(session, QStringLiteral("atspi-test"), 30000);
    ASSERT_TRUE(ui.connected()) << "no accessibility bus";

    std::optional<AtspiNode> terminal;
    QString text;
    const bool read = spinUntil(
        [&] {
            if (!terminal)
                terminal
                    = ui.find({QStringLiteral("terminal")}, [](const QString&) { return true; });
            if (!terminal)
                return false;
            text = ui.text(*terminal);
            return text.split(u'\n').contains(QStringLiteral("tarnwick-42"));
        },
        60000);
    ASSERT_TRUE(terminal) << "no terminal on the accessibility bus; the program said: "
                          << output.toStdString();
    EXPECT_TRUE(read) << "the terminal's text: " << text.toStdString()
                      << "\nthe program said: " << output.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("echo tarnwick-$((40+2))"))) << text.toStdString();
    EXPECT_EQ(ui.name(*terminal), QStringLiteral("Local"));
    // The caret is on the new prompt, after the line echo printed.
    const int caret = ui.caretOffset(*terminal);
    EXPECT_GT(caret, text.indexOf(QStringLiteral("\ntarnwick-42")));
}

} // namespace
} // namespace tarnwick
