// Two computers on one account, each the real program with its own home folder, runtime folder,
// display and session bus with its own keyring (both keep the vault key under the same name),
// driven over AT-SPI as a user reaches the controls: by their accessible roles and names.
// Against the reference service over HTTPS with the test CA. Both sign in by mailed code; the
// first sets the master password and the second enters it; then the first changes it, and the
// second, at its next pass, shows the card that asks for the new one.
#include "support/atspi_tree.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"
#include "support/service_server.h"
#include "support/xvfb_display.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick {
namespace {

using test::spinUntil;

// How long a step may take before the test gives up. Sanitized builds of two programs beside
// other tests take well over a minute for a step at times; nothing here waits on a fixed time.
constexpr int kWait = 180000;

test::ServiceServer& service()
{
    return test::ServiceServer::shared({.https = true});
}

using test::AtspiTree;
using test::XvfbDisplay;

// What the steps here press: the roles a press looks among.
const QStringList kButtons {QStringLiteral("push button"), QStringLiteral("check box")};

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
        ui = AtspiTree::ofSession(m_bus, m_name, 30000);
        if (!ui.connected())
            return "no accessibility bus";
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
            return "the shell did not show";
        return {};
    }

    // Signs in by mailed code through the rail's account card and the sign-in dialog; the
    // step that failed, or "".
    std::string signIn(const std::string& email)
    {
        const std::string earlier = service().lastCode(email);
        if (!press("Account") || !press("Sign in"))
            return "no sign-in in the account card";
        if (!type("Email", QString::fromStdString(email)))
            return "no address field";
        if (!press("Send code"))
            return "no send button";
        std::string code;
        if (!spinUntil(
                [&] {
                    code = service().lastCode(email);
                    return !code.empty() && code != earlier;
                },
                kWait))
            return "no code mailed";
        return type("Code", QString::fromStdString(code)) ? "" : "no code field";
    }

    // Waits for the button or box to show and be enabled, then presses it.
    bool press(const QString& name) { return ui.press(name, kWait, kButtons); }
    // Waits for the text field and puts `text` in it.
    bool type(const QString& name, const QString& text) { return ui.type(name, text, kWait); }

    // Opens the settings at their sync page.
    bool openSyncSettings() { return press("Settings") && press("Sync"); }

    [[nodiscard]] std::string output() const { return m_output.toStdString(); }

    AtspiTree ui;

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
    ASSERT_TRUE(first.type("Master password", "harbour lights 42")) << first.output();
    ASSERT_TRUE(first.type("Repeat", "harbour lights 42"));
    ASSERT_TRUE(first.press("Turn on sync"));
    ASSERT_TRUE(first.press("I have saved it")) << first.output();

    // The second signs in to the same account and enters it.
    service().advanceClock(61); // One code a minute per address.
    ASSERT_EQ(second.signIn(email), "") << second.output() << second.ui.dump();
    ASSERT_TRUE(second.type("Master password", "harbour lights 42")) << second.output();
    ASSERT_TRUE(second.press("Unlock"));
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
    ASSERT_TRUE(first.press("Change master password"));
    ASSERT_TRUE(first.type("Current master password", "harbour lights 42"));
    ASSERT_TRUE(first.type("New master password", "tide tables 77"));
    ASSERT_TRUE(first.type("Repeat", "tide tables 77"));
    ASSERT_TRUE(first.press("Change"));
    ASSERT_TRUE(first.press("I have saved it")) << first.output();

    // At its next pass the second shows the card asking for the new one.
    ASSERT_TRUE(second.press("Sync now"));
    EXPECT_TRUE(spinUntil(
        [&] { return second.ui.shows(QStringLiteral("push button"), "Enter master password"); },
        kWait))
        << second.output();
    EXPECT_FALSE(second.ui.shows(QStringLiteral("push button"), "Change master password"));
}

} // namespace
} // namespace tarnwick
