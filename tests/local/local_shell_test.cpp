// Local shells through the app's bindings and the real backend: a real pseudo-terminal and a
// real shell.
#include "app_api.h"
#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "support/run_task.h"
#include "support/shell_output.h"

#include <QDir>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::bindings;

namespace {

// One open shell and everything its stream has delivered.
struct Session {
    std::shared_ptr<LocalShellHandle> shell;
    QObject context;
    StreamSubscription subscription;
    std::string output;
    bool closed = false;
    bool ended = false;
    std::optional<uint32_t> exitCode;

    explicit Session(std::shared_ptr<LocalShellHandle> s)
        : shell(std::move(s))
    {
        subscription = shell->events().listen(
            &context,
            [this](ShellEvent e) {
                if (e.kind == ShellEventKind::output)
                    output.append(e.data.begin(), e.data.end());
                else {
                    closed = true;
                    exitCode = e.exitCode;
                }
            },
            [this](std::exception_ptr) { ended = true; }, [this] { ended = true; });
    }

    void type(const std::string& text)
    {
        test::run(shell->write(wire::Bytes(text.begin(), text.end())));
    }
    // Waits until the output holds `text`.
    bool shows(const std::string& text)
    {
        return test::spinUntil([&] { return output.find(text) != std::string::npos; });
    }
};

std::unique_ptr<Session> openShell(uint16_t columns = 80, uint16_t rows = 24,
    std::string home = "/", std::vector<LocalShellEnv> env = {})
{
    return std::make_unique<Session>(
        test::run(api::local::openLocalShell(columns, rows, std::move(home), std::move(env))));
}

class LocalShell : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A plain POSIX shell keeps the output free of a user's start-up files.
        setenv("SHELL", "/bin/sh", 1);
        setenv("ENV", "", 1);
        // Launch tokens meant for the program's own window, there when the backend loads.
        setenv("XDG_ACTIVATION_TOKEN", "launch-token", 1);
        setenv("DESKTOP_STARTUP_ID", "launch-id", 1);
        setenv("TARNWICK_AT_START", "start", 1);
        if (!CoreLib::instance().isReady())
            test::run(CoreLib::init());
    }
};

} // namespace

TEST_F(LocalShell, ReportsTheExitStatus)
{
    for (const uint32_t status : {0u, 3u}) {
        auto s = openShell();
        s->type("exit " + std::to_string(status) + "\n");
        ASSERT_TRUE(test::spinUntil([&] { return s->ended; }));
        EXPECT_TRUE(s->closed);
        EXPECT_EQ(s->exitCode, std::optional<uint32_t>(status));
    }
}

TEST_F(LocalShell, StartsInTheHomeFolderWithTheGivenEnvironment)
{
    // A folder of this run's own, with spaces in its name.
    const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tarnwick local home-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path home = dir.path().toStdString();
    auto s = openShell(
        80, 24, home.string(), {{"LANG", "en_US.UTF-8"}, {"TARNWICK_PROBE", "a 'b' $c"}});
    s->type("printf '[%s|%s|%s|%s]\\n' \"$PWD\" \"$HOME\" \"$LANG\" \"$TARNWICK_PROBE\"\n");
    EXPECT_TRUE(s->shows("[" + home.string() + "|" + home.string() + "|en_US.UTF-8|a 'b' $c]"));
    s->type("exit\n");
    EXPECT_TRUE(test::spinUntil([&] { return s->ended; }));
}

TEST_F(LocalShell, TheShellGetsTheStartEnvironmentNeverOneChangedLater)
{
    // Changed after the backend loaded (as a thread of the program might have): the shell does
    // not see it, nor the launch tokens; what the open names, it does.
    setenv("TARNWICK_AT_START", "changed later", 1);
    setenv("TARNWICK_LATE", "late", 1);
    auto s = openShell(80, 24, "/", {{"TARNWICK_PROBE", "given"}});
    s->type("printf '[%s|%s|%s|%s|%s]\\n' \"${TARNWICK_AT_START-unset}\" "
            "\"${TARNWICK_LATE-unset}\" \"${XDG_ACTIVATION_TOKEN-unset}\" "
            "\"${DESKTOP_STARTUP_ID-unset}\" \"$TARNWICK_PROBE\"\n");
    EXPECT_TRUE(s->shows("[start|unset|unset|unset|given]")) << s->output;
    s->type("exit\n");
    EXPECT_TRUE(test::spinUntil([&] { return s->ended; }));
    unsetenv("TARNWICK_LATE");
    setenv("TARNWICK_AT_START", "start", 1);
}

TEST_F(LocalShell, EarlyOutputWaitsForTheStream)
{
    auto shell = test::run(api::local::openLocalShell(80, 24, "/", {}));
    const std::string command = "echo ear\"\"ly\n";
    test::run(shell->write(wire::Bytes(command.begin(), command.end())));
    Session s(shell);
    EXPECT_TRUE(s.shows("early"));
}

TEST_F(LocalShell, EarlyOutputStopsAtAboutOneMegabyteUntilTheStream)
{
    auto shell = test::run(api::local::openLocalShell(80, 24, "/", {}));
    const std::string command = "head -c 3000000 /dev/zero | base64 -w 0; printf 'DO''NE'\n";
    test::run(shell->write(wire::Bytes(command.begin(), command.end())));
    // Four MB of output could come meanwhile; what waits is held to about 1 MiB.
    test::spinUntil([] { return false; }, 1000);
    test::ShellOutput out(shell->events());
    ASSERT_TRUE(out.shows("DONE"));
    ASSERT_FALSE(out.sizes.empty());
    EXPECT_LE(out.sizes.front(), (1u << 20) + (64u << 10));
    EXPECT_NE(out.text.find(std::string(4000000, 'A') + "DONE"), std::string::npos);
    test::run(shell->close());
}

TEST_F(LocalShell, ResizeReachesTheTerminal)
{
    auto s = openShell(80, 24);
    s->type("stty size\n");
    EXPECT_TRUE(s->shows("24 80"));
    test::run(s->shell->resize(132, 43));
    s->type("stty size\n");
    EXPECT_TRUE(s->shows("43 132"));
}

TEST_F(LocalShell, BusyWhileAProgramRuns)
{
    auto s = openShell();
    s->type("echo rea\"\"dy\n");
    ASSERT_TRUE(s->shows("ready"));
    EXPECT_TRUE(test::spinUntil([&] { return !s->shell->busy(); }));

    s->type("sleep 60\n");
    EXPECT_TRUE(test::spinUntil([&] { return s->shell->busy(); }));
    s->type("\x03"); // Ctrl+C back to the prompt.
    EXPECT_TRUE(test::spinUntil([&] { return !s->shell->busy(); }));

    // Closing ends the shell and what runs in it; a shell ended that way has no exit status.
    s->type("sleep 60\n");
    ASSERT_TRUE(test::spinUntil([&] { return s->shell->busy(); }));
    test::run(s->shell->close());
    ASSERT_TRUE(test::spinUntil([&] { return s->ended; }));
    EXPECT_TRUE(s->closed);
    EXPECT_EQ(s->exitCode, std::nullopt);
    EXPECT_FALSE(s->shell->busy());
    EXPECT_THROW(s->type("echo late\n"), BackendError);
}

TEST_F(LocalShell, RefusesAnInvalidEnvironment)
{
    EXPECT_THROW(openShell(80, 24, "/", {{"A=B", "c"}}), BackendError);
    EXPECT_THROW(openShell(80, 24, "/", {{"", "c"}}), BackendError);
}

TEST_F(LocalShell, InputArrivesInTheOrderSent)
{
    auto shell = test::run(api::local::openLocalShell(80, 24, "/", {}));
    test::ShellOutput out(shell->events());
    test::expectInputInOrder([shell](wire::Bytes b) { return shell->write(std::move(b)); }, out);
    test::run(shell->close());
}

TEST_F(LocalShell, OutputWaitsForASlowReader)
{
    auto shell = test::run(api::local::openLocalShell(80, 24, "/", {}));
    test::ShellOutput out(shell->events());
    // 256 KiB unreported, plus one read of the terminal (what is read still shows after
    // Ctrl+C, so a terminal here holds little).
    test::expectOutputHeldBack([shell](wire::Bytes b) { return shell->write(std::move(b)); }, out,
        (256u << 10) + (128u << 10), 200u << 10);
    test::run(shell->close());
}

TEST_F(LocalShell, InputTheTerminalRefusesDoesNotHoldUpClose)
{
    auto s = openShell();
    s->type("sleep 60\n");
    ASSERT_TRUE(test::spinUntil([&] { return s->shell->busy(); }));
    // Nobody reads the terminal, so most of this waits in the queue.
    test::run(s->shell->write(wire::Bytes(1 << 20, 'x')));
    test::run(s->shell->close());
    EXPECT_TRUE(test::spinUntil([&] { return s->ended; }));
    EXPECT_TRUE(s->closed);
}
