// The terminal read over AT-SPI, as a screen reader or an acceptance check reads it: a real
// program with a local terminal on an Xvfb display, on a D-Bus session of the test's own with
// the accessibility bus; after `echo` printed a line there, the terminal object (role
// "terminal", named after its tab) holds that line in its text.
#include "support/private_session_bus.h"
#include "support/run_task.h"
#include "support/xvfb_display.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tarnwick {
namespace {

using test::spinUntil;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

using test::XvfbDisplay;

struct Object {
    QString service;
    QString path;
};

QVariant property(
    const QDBusConnection& bus, const Object& object, const char* interface, const char* name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QString::fromLatin1(interface) << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
}

std::vector<Object> childrenOf(const QDBusConnection& bus, const Object& object)
{
    const QDBusMessage reply
        = bus.call(QDBusMessage::createMethodCall(object.service, object.path,
                       QString::fromLatin1(kAccessible), QStringLiteral("GetChildren")),
            QDBus::Block, 5000);
    std::vector<Object> children;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return children;
    const auto list = reply.arguments().front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        children.push_back({service, path.path()});
    }
    list.endArray();
    return children;
}

QString roleNameOf(const QDBusConnection& bus, const Object& object)
{
    const QDBusReply<QString> reply
        = bus.call(QDBusMessage::createMethodCall(object.service, object.path,
                       QString::fromLatin1(kAccessible), QStringLiteral("GetRoleName")),
            QDBus::Block, 5000);
    return reply.isValid() ? reply.value() : QString();
}

// The first object with role "terminal" below `root`, depth first.
std::optional<Object> findTerminal(const QDBusConnection& bus, const Object& root, int depth = 0)
{
    if (depth > 12)
        return std::nullopt;
    for (const Object& child : childrenOf(bus, root)) {
        if (roleNameOf(bus, child) == QStringLiteral("terminal"))
            return child;
        if (auto found = findTerminal(bus, child, depth + 1))
            return found;
    }
    return std::nullopt;
}

QString textOf(const QDBusConnection& bus, const Object& object)
{
    QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path,
        QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
    call << 0 << -1;
    const QDBusReply<QString> reply = bus.call(call, QDBus::Block, 5000);
    return reply.isValid() ? reply.value() : QString();
}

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
    QDBusConnection sessionBus = session.connect(QStringLiteral("atspi-test-session"));
    QString address;
    ASSERT_TRUE(spinUntil(
        [&] {
            const QDBusReply<QString> reply
                = sessionBus.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                      QStringLiteral("/org/a11y/bus"),
                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                    QDBus::Block, 5000);
            address = reply.isValid() ? reply.value() : QString();
            return !address.isEmpty();
        },
        30000))
        << "no accessibility bus";
    QDBusConnection a11y = QDBusConnection::connectToBus(address, QStringLiteral("atspi-test"));
    ASSERT_TRUE(a11y.isConnected()) << address.toStdString();

    const Object registry {QStringLiteral("org.a11y.atspi.Registry"),
        QStringLiteral("/org/a11y/atspi/accessible/root")};
    std::optional<Object> terminal;
    QString text;
    const bool read = spinUntil(
        [&] {
            if (!terminal)
                terminal = findTerminal(a11y, registry);
            if (!terminal)
                return false;
            text = textOf(a11y, *terminal);
            return text.split(u'\n').contains(QStringLiteral("tarnwick-42"));
        },
        60000);
    ASSERT_TRUE(terminal) << "no terminal on the accessibility bus; the program said: "
                          << output.toStdString();
    EXPECT_TRUE(read) << "the terminal's text: " << text.toStdString()
                      << "\nthe program said: " << output.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("echo tarnwick-$((40+2))"))) << text.toStdString();
    EXPECT_EQ(property(a11y, *terminal, kAccessible, "Name").toString(), QStringLiteral("Local"));
    // The caret is on the new prompt, after the line echo printed.
    const int caret = property(a11y, *terminal, "org.a11y.atspi.Text", "CaretOffset").toInt();
    EXPECT_GT(caret, text.indexOf(QStringLiteral("\ntarnwick-42")));
}

} // namespace
} // namespace tarnwick
