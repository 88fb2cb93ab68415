// Two computers on one account, each the real program with its own home folder, runtime folder,
// display and session bus with its own keyring (both keep the vault key under the same name),
// driven over AT-SPI as a user reaches the controls: by their accessible roles and names.
// Against the reference service over HTTPS with the test CA. Both sign in by mailed code; the
// first sets the master password and the second enters it; then the first changes it, and the
// second, at its next pass, shows the card that asks for the new one.
#include "support/atspi_tree.h"
#include "support/desktop_program.h"
#include "support/run_task.h"
#include "support/service_server.h"

#include <QProcessEnvironment>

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

// What the steps here press: the roles a press looks among.
const QStringList kButtons {QStringLiteral("push button"), QStringLiteral("check box")};

// One computer: the program in a home of its own, on a display, session bus and keyring of its
// own.
class Computer : public test::DesktopProgram {
public:
    using DesktopProgram::DesktopProgram;

    // Starts the program on the reference service; an empty text when it is up on its
    // accessibility bus, else why not.
    std::string start()
    {
        QProcessEnvironment env;
        env.insert("TARNWICK_SERVICE_URL", QString::fromStdString(service().url()));
        env.insert("TARNWICK_SERVICE_CA_FILE", QString::fromStdString(service().caFile()));
        env.insert("TARNWICK_TEST_ARGON2", "light");
        return DesktopProgram::start(QStringLiteral(TARNWICK_PROGRAM), env, kWait);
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
