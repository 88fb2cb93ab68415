/*
 * Checks who gets to run when several programs are started on one lock folder. Most tests launch
 * the helper as separate processes, read its role from its first line or its exit code, and follow
 * hand-overs through the lines the first one prints. The first must have reported "primary" before
 * the next is launched, or the two could race for the lock. The empty-lock test calls the class
 * directly, and the last test starts the real program twice in a home of its own.
 */
#include "single_instance.h"

#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using tarnwick::test::spinUntil;

namespace {

// How long a launched program may take to come up or end: a build with the sanitizers on a busy
// machine takes seconds to start a Qt program. A deadline only; passing runs do not wait it out.
constexpr int kProgramMs = 60000;

// Starts the helper on `folder` with an activation token in its environment.
std::unique_ptr<QProcess> launch(
    const QString& folder, const QString& token = {}, QStringList extra = {})
{
    auto p = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    // Tokens inherited from the desktop that started the tests would otherwise be handed over too,
    // and the launch without a token would not be one.
    env.remove("XDG_ACTIVATION_TOKEN");
    env.remove("DESKTOP_STARTUP_ID");
    if (!token.isEmpty())
        env.insert("XDG_ACTIVATION_TOKEN", token);
    p->setProcessEnvironment(env);
    // What follows the folder is the helper's hand-over timeout in milliseconds.
    p->start(INSTANCE_HELPER, QStringList {folder} + extra);
    return p;
}

// Output is drained into `seen`, so calls for one process must share that buffer; a line that came
// earlier still counts. Only the line's end is anchored: "shown " matches a request with an empty
// token, but not "shown token-42".
bool waitForLine(QProcess& p, const QByteArray& line, QByteArray& seen)
{
    return spinUntil(
        [&] {
            p.waitForReadyRead(20);
            seen += p.readAll();
            return seen.contains(line + '\n');
        },
        kProgramMs);
}

void stop(QProcess& p)
{
    // A helper that ignores the polite request for five seconds is killed, so none outlives its
    // test.
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

TEST(SingleInstance, ASecondLaunchHandsOverAndExits)
{
    QTemporaryDir dir;
    auto first = launch(dir.path());
    QByteArray out;
    ASSERT_TRUE(waitForLine(*first, "primary", out));

    auto second = launch(dir.path(), "token-42");
    ASSERT_TRUE(second->waitForFinished(kProgramMs));
    EXPECT_EQ(second->exitCode(), 3);
    EXPECT_TRUE(waitForLine(*first, "shown token-42", out));

    // Without a token the request still comes through.
    auto third = launch(dir.path());
    ASSERT_TRUE(third->waitForFinished(kProgramMs));
    EXPECT_EQ(third->exitCode(), 3);
    EXPECT_TRUE(waitForLine(*first, "shown ", out));
    stop(*first);
}

TEST(SingleInstance, ALockLeftByAProgramThatDiedIsTakenOver)
{
    QTemporaryDir dir;
    auto first = launch(dir.path());
    QByteArray out;
    ASSERT_TRUE(waitForLine(*first, "primary", out));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    // A killed child keeps its process id until it is waited for, so it is reaped before the next
    // launch looks at the lock.
    first->waitForFinished(5000);

    auto next = launch(dir.path());
    QByteArray nextOut;
    EXPECT_TRUE(waitForLine(*next, "primary", nextOut));
    stop(*next);
}

TEST(SingleInstance, AnEmptyLockFileIsTakenOverOnceNoLaunchCanStillBeWritingIt)
{
    using tarnwick::host::SingleInstance;
    QTemporaryDir dir;
    const QString lock = dir.filePath("io.tarnwick.Tarnwick.lock");
    const auto leaveEmptyLock = [&](qint64 ageMs) {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.setFileTime(
            QDateTime::currentDateTime().addMSecs(-ageMs), QFileDevice::FileModificationTime));
    };

    // Just made: the launch that made it may still be writing it.
    leaveEmptyLock(0);
    {
        // In a block of its own, so this instance is gone before the lock file is written again.
        SingleInstance instance(dir.path());
        instance.setHandOverTimeout(300);
        EXPECT_EQ(instance.start(), SingleInstance::Role::noAnswer);
    }
    // Left by a launch that ended between making it and writing it.
    leaveEmptyLock(60000);
    // The file is as empty as before and only its age differs, 60000 ms instead of 0, so the age
    // alone turns noAnswer into primary.
    SingleInstance instance(dir.path());
    instance.setHandOverTimeout(300);
    EXPECT_EQ(instance.start(), SingleInstance::Role::primary);
    EXPECT_GT(QFileInfo(lock).size(), 0) << "the lock now names this program";
}

TEST(SingleInstance, ARunningProgramThatDoesNotAnswerKeepsASecondOneFromStarting)
{
    QTemporaryDir dir;
    auto first = launch(dir.path());
    QByteArray out;
    ASSERT_TRUE(waitForLine(*first, "primary", out));
    const auto pid = static_cast<pid_t>(first->processId());
    ::kill(pid, SIGSTOP);
    // The stopped process still exists and holds its lock but cannot reply, so this launch gives
    // up after 500 ms.
    auto second = launch(dir.path(), {}, {"500"});
    // Kept in a variable so that the first program is resumed before any assertion can leave the
    // test; while stopped it would not act on a request to end.
    const bool finished = second->waitForFinished(kProgramMs);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(finished);
    EXPECT_EQ(second->exitCode(), 5);
    stop(*first);
}

TEST(SingleInstance, TheProgramHandsOverToTheOneThatRuns)
{
    tarnwick::test::PrivateSessionBus bus;
    QTemporaryDir home;
    const QString runtime = home.filePath("run");
    QDir().mkpath(runtime);
    // A runtime folder is expected to be open to its owner only.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    // Without a private bus the address leads nowhere, so the programs cannot fall back on the
    // desktop's real session bus.
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.isUp() ? bus.address() : "unix:path=/nonexistent");

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(TARNWICK_PROGRAM, {});
    // The socket shows that the first program is ready to take requests; a second one started
    // earlier could meet it half-way through its start.
    ASSERT_TRUE(spinUntil(
        [&] { return QFile::exists(runtime + "/io.tarnwick.Tarnwick.socket"); }, kProgramMs))
        << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(TARNWICK_PROGRAM, {});
    ASSERT_TRUE(second.waitForFinished(kProgramMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Unlike the helper, which exits with 3, the program reports a hand-over as success. The first
    // one must still be running afterwards.
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    stop(first);
}
