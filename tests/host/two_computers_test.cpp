// Two computers on one account, each the real program with its own home folder, runtime folder,
// display and session bus with its own keyring (both keep the vault key under the same name),
// driven over AT-SPI as a user reaches the controls: by their accessible roles and names.
// Against the reference service over HTTPS with the test CA. Both sign in by mailed code; the
// first sets the master password and the second enters it; then the first changes it, and the
// second, at its next pass, shows the card that asks for the new one.
#include "support/private_session_bus.h"
#include "support/run_task.h"
#include "support/xvfb_display.h"
#include "support/service_server.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tarnwick {
namespace {

using test::spinUntil;

// How long a step may take before the test gives up. Sanitized builds of two programs beside
// other tests take well over a minute for a step at times; nothing here waits on a fixed time.
constexpr int kWait = 180000;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr int kShowing = 25; // ATSPI_STATE_SHOWING
constexpr int kEnabled = 8; // ATSPI_STATE_ENABLED

test::ServiceServer& service()
{
    return test::ServiceServer::shared({.https = true});
}

using test::XvfbDisplay;

struct Node {
    QString service;
    QString path;
};

// One program's accessibility tree, read and operated over its accessibility bus.
class Accessibility {
public:
    Accessibility() = default;
    explicit Accessibility(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    // The first showing object below the registry with `name` whose role is one of `roles`.
    std::optional<Node> find(const QStringList& roles, const QString& name)
    {
        std::optional<Node> found;
        walk({QStringLiteral("org.a11y.atspi.Registry"),
                 QStringLiteral("/org/a11y/atspi/accessible/root")},
            0, [&](const Node& node, const QString& role) {
                if (!roles.contains(role) || this->name(node) != name)
                    return false;
                found = node;
                return true;
            });
        return found;
    }

    // Waits for the object to show and be enabled, then presses it.
    bool press(const QString& name)
    {
        std::optional<Node> button;
        const bool ready = spinUntil(
            [&] {
                button = find({QStringLiteral("push button"), QStringLiteral("check box")}, name);
                return button && (states(*button) & (1ull << kEnabled));
            },
            kWait);
        if (!ready)
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(button->service, button->path,
            QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
        call << 0;
        return m_bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    // Waits for the text field and puts `text` in it.
    bool type(const QString& name, const QString& text)
    {
        std::optional<Node> field;
        if (!spinUntil(
                [&] {
                    return (field = find({QStringLiteral("text"), QStringLiteral("password text"),
                                             QStringLiteral("entry")},
                                name))
                        .has_value();
                },
                kWait))
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(field->service, field->path,
            QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"));
        call << text;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().front().toBool();
    }

    bool shows(const QString& role, const QString& name) { return find({role}, name).has_value(); }

    bool registryAnswers()
    {
        return m_bus
                   .call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                             QStringLiteral("/org/a11y/atspi/accessible/root"),
                             QString::fromLatin1(kAccessible), QStringLiteral("GetChildren")),
                       QDBus::Block, 5000)
                   .type()
            == QDBusMessage::ReplyMessage;
    }

    // Every showing object as "role: name", for a failure's message.
    std::string dump()
    {
        std::string out;
        walk({QStringLiteral("org.a11y.atspi.Registry"),
                 QStringLiteral("/org/a11y/atspi/accessible/root")},
            0, [&](const Node& node, const QString& role) {
                out += (role + QStringLiteral(": ") + name(node) + QLatin1Char('\n')).toStdString();
                return false;
            });
        return out;
    }

private:
    template <class Visit> bool walk(const Node& node, int depth, const Visit& visit)
    {
        if (depth > 40)
            return false;
        for (const Node& child : children(node)) {
            const QString role = roleOf(child);
            // Hidden parts hide everything below them.
            if (role != QStringLiteral("application") && !(states(child) & (1ull << kShowing)))
                continue;
            if (visit(child, role) || walk(child, depth + 1, visit))
                return true;
        }
        return false;
    }

    std::vector<Node> children(const Node& node)
    {
        const QDBusMessage reply
            = m_bus.call(QDBusMessage::createMethodCall(node.service, node.path,
                             QString::fromLatin1(kAccessible), QStringLiteral("GetChildren")),
                QDBus::Block, 5000);
        std::vector<Node> out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const auto list = reply.arguments().front().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            out.push_back({service, path.path()});
        }
        list.endArray();
        return out;
    }

    QString roleOf(const Node& node)
    {
        const QDBusReply<QString> reply
            = m_bus.call(QDBusMessage::createMethodCall(node.service, node.path,
                             QString::fromLatin1(kAccessible), QStringLiteral("GetRoleName")),
                QDBus::Block, 5000);
        return reply.isValid() ? reply.value() : QString();
    }

    QString name(const Node& node)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QString::fromLatin1(kAccessible) << QStringLiteral("Name");
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().front().value<QDBusVariant>().variant().toString();
    }

    quint64 states(const Node& node)
    {
        const QDBusMessage reply
            = m_bus.call(QDBusMessage::createMethodCall(node.service, node.path,
                             QString::fromLatin1(kAccessible), QStringLiteral("GetState")),
                QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        const auto words = qdbus_cast<QList<quint32>>(reply.arguments().front());
        quint64 bits = 0;
        for (int i = 0; i < words.size() && i < 2; ++i)
            bits |= quint64(words[i]) << (32 * i);
        return bits;
    }

    QDBusConnection m_bus {QString()};
};

// One computer: the program in a home of its own, on a display, session bus and keyring of its
// own.
class Computer {
public:
    explicit Computer(const QString& name)
        : m_name(name)
    {
    }
    ~Computer()
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.terminate();
            if (!m_program.waitForFinished(10000))
                m_program.kill();
            m_program.waitForFinished(5000);
        }
    }
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;

    // Starts the program; an empty text when it is up on its accessibility bus, else why not.
    std::string start()
    {
        if (m_display.name().isEmpty())
            return "Xvfb did not start";
        if (!m_bus.isUp() || !m_bus.startKeyring())
            return "no session bus with a keyring";
        const QString home = m_home.path();
        // The single-instance socket and the accessibility bus live in the runtime folder.
        QDir(home).mkpath("run");
        QFile::setPermissions(
            home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                 "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("DISPLAY", m_display.name());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("LANGUAGE", "en");
        env.insert("TARNWICK_NO_ANIMATIONS", "1");
        env.insert("TARNWICK_SERVICE_URL", QString::fromStdString(service().url()));
        env.insert("TARNWICK_SERVICE_CA_FILE", QString::fromStdString(service().caFile()));
        env.insert("TARNWICK_TEST_ARGON2", "light");
        // The accessibility bus, through the session bus (which starts its launcher on demand).
        QDBusConnection session = m_bus.connect(m_name + QStringLiteral("-session"));
        QString address;
        spinUntil(
            [&] {
                const QDBusReply<QString> reply = session.call(
                    QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                        QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                        QStringLiteral("GetAddress")),
                    QDBus::Block, 5000);
                address = reply.isValid() ? reply.value() : QString();
                return !address.isEmpty();
            },
            30000);
        if (address.isEmpty())
            return "no accessibility bus";
        QDBusConnection a11y = QDBusConnection::connectToBus(address, m_name + "-a11y");
        if (!a11y.isConnected())
            return "cannot reach the accessibility bus";
        ui = Accessibility(a11y);
        // The registry answers before the program starts: a program that comes up while the
        // registry is still being started on a loaded machine may never be listed by it.
        if (!spinUntil([&] { return ui.registryAnswers(); }, kWait))
            return "the accessibility registry does not answer";
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(
            &m_program, &QProcess::readyRead, [this] { m_output += m_program.readAll(); });
        m_program.start(QStringLiteral(TARNWICK_PROGRAM), {});
        if (!m_program.waitForStarted(10000))
            return "the program did not start";

        // The shell is up once the rail's account button shows.
        if (!spinUntil([&] { return ui.shows(QStringLiteral("push button"), "Account"); }, kWait))
            return "the shell did not show; the accessibility tree holds:\n" + ui.dump();
        return {};
    }

    // Signs in by mailed code through the rail's account card and the sign-in dialog; the
    // step that failed, or "".
    std::string signIn(const std::string& email)
    {
        const std::string earlier = service().lastCode(email);
        if (!ui.press("Account") || !ui.press("Sign in"))
            return "no sign-in in the account card";
        if (!ui.type("Email", QString::fromStdString(email)))
            return "no address field";
        if (!ui.press("Send code"))
            return "no send button";
        std::string code;
        if (!spinUntil(
                [&] {
                    code = service().lastCode(email);
                    return !code.empty() && code != earlier;
                },
                kWait))
            return "no code mailed";
        return ui.type("Code", QString::fromStdString(code)) ? "" : "no code field";
    }

    // Opens the settings at their sync page.
    bool openSyncSettings() { return ui.press("Settings") && ui.press("Sync"); }

    [[nodiscard]] std::string output() const { return m_output.toStdString(); }

    Accessibility ui;

private:
    QString m_name;
    QTemporaryDir m_home;
    XvfbDisplay m_display {QStringLiteral("1280x900x24")};
    test::PrivateSessionBus m_bus;
    QProcess m_program;
    QByteArray m_output;
};

TEST(TwoComputers, APasswordChangedOnOneAsksTheOtherForTheNewOne)
{
    service().reset();
    const std::string email = "two.computers@example.com";
    Computer first("first");
    Computer second("second");
    const std::string firstUp = first.start();
    ASSERT_EQ(firstUp, "") << first.output();
    const std::string secondUp = second.start();
    ASSERT_EQ(secondUp, "") << second.output();

    // The first one signs in and sets the master password it is asked for.
    ASSERT_EQ(first.signIn(email), "") << first.output() << first.ui.dump();
    ASSERT_TRUE(first.ui.type("Master password", "harbour lights 42")) << first.output();
    ASSERT_TRUE(first.ui.type("Repeat", "harbour lights 42"));
    ASSERT_TRUE(first.ui.press("Turn on sync"));
    ASSERT_TRUE(first.ui.press("I have saved it")) << first.output();

    // The second signs in to the same account and enters it.
    service().advanceClock(61); // One code a minute per address.
    ASSERT_EQ(second.signIn(email), "") << second.output() << second.ui.dump();
    ASSERT_TRUE(second.ui.type("Master password", "harbour lights 42")) << second.output();
    ASSERT_TRUE(second.ui.press("Unlock"));
    // The rail takes no press while the dialog is still on view.
    ASSERT_TRUE(
        spinUntil([&] { return !second.ui.shows(QStringLiteral("push button"), "Unlock"); }, kWait))
        << second.output() << second.ui.dump();
    ASSERT_TRUE(second.openSyncSettings()) << second.output() << second.ui.dump();
    ASSERT_TRUE(spinUntil(
        [&] { return second.ui.shows(QStringLiteral("push button"), "Change master password"); },
        kWait))
        << "the second computer is not unlocked\n"
        << second.output();

    // The first changes it.
    ASSERT_TRUE(first.openSyncSettings());
    ASSERT_TRUE(first.ui.press("Change master password"));
    ASSERT_TRUE(first.ui.type("Current master password", "harbour lights 42"));
    ASSERT_TRUE(first.ui.type("New master password", "tide tables 77"));
    ASSERT_TRUE(first.ui.type("Repeat", "tide tables 77"));
    ASSERT_TRUE(first.ui.press("Change"));
    ASSERT_TRUE(first.ui.press("I have saved it")) << first.output();

    // At its next pass the second shows the card asking for the new one.
    ASSERT_TRUE(second.ui.press("Sync now"));
    EXPECT_TRUE(spinUntil(
        [&] { return second.ui.shows(QStringLiteral("push button"), "Enter master password"); },
        kWait))
        << second.output();
    EXPECT_FALSE(second.ui.shows(QStringLiteral("push button"), "Change master password"));
}

} // namespace
} // namespace tarnwick
