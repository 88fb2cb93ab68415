#include "support/run_task.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using tarnwick::test::spinUntil;

namespace {

// Starts the helper on `folder` with an activation token in its environment.
std::unique_ptr<QProcess> launch(const QString& folder, const QString& token = {})
{
    auto p = std::make_unique<QProcess>();
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_ACTIVATION_TOKEN");
    env.remove("DESKTOP_STARTUP_ID");
    if (!token.isEmpty())
        env.insert("XDG_ACTIVATION_TOKEN", token);
    p->setProcessEnvironment(env);
    p->start(INSTANCE_HELPER, {folder});
    return p;
}

bool waitForLine(QProcess& p, const QByteArray& line, QByteArray& seen)
{
    return spinUntil([&] {
        p.waitForReadyRead(20);
        seen += p.readAll();
        return seen.contains(line + '\n');
    });
}

void stop(QProcess& p)
{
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
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 3);
    EXPECT_TRUE(waitForLine(*first, "shown token-42", out));

    // Without a token the request still comes through.
    auto third = launch(dir.path());
    ASSERT_TRUE(third->waitForFinished(10000));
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
    first->waitForFinished(5000);

    auto next = launch(dir.path());
    QByteArray nextOut;
    EXPECT_TRUE(waitForLine(*next, "primary", nextOut));
    stop(*next);
}
