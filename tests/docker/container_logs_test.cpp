// The follow buffer of a container's log: line splitting, colour sequences, the line and
// length caps, and the end of the stream.
#include "docker/container_logs.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

TEST(ContainerLogs, SplitsLinesAcrossChunksAndKeepsTheLastPartialAtTheEnd)
{
    ContainerLogs logs(protocol::DockerContainer {});
    int notified = 0;
    QObject::connect(&logs, &ContainerLogs::changed, [&] { ++notified; });
    logs.append(QStringLiteral("ab\r\ncd"));
    logs.append(QStringLiteral("e\n"));
    logs.append(QStringLiteral("f"));
    logs.append(QString());
    EXPECT_EQ(logs.lines(), (QStringList {"ab", "cde"}));
    EXPECT_EQ(logs.partial(), "f");
    EXPECT_EQ(notified, 3);
    logs.finish();
    logs.finish();
    EXPECT_EQ(logs.lines(), (QStringList {"ab", "cde", "f"}));
    EXPECT_TRUE(logs.finished());
    EXPECT_EQ(notified, 4);
    logs.fail(WordedText::same(QStringLiteral("late")));
    EXPECT_EQ(logs.error(), std::nullopt);
}

TEST(ContainerLogs, RemovesWholeColourSequencesOnly)
{
    ContainerLogs logs(protocol::DockerContainer {});
    logs.append(QStringLiteral("\x1b[31mred\x1b[0m \x1b[?25lok\n"));
    logs.append(QStringLiteral("split \x1b["));
    logs.append(QStringLiteral("31m\n"));
    EXPECT_EQ(logs.lines(), (QStringList {"red ok", "split \x1b[31m"}));
}

TEST(ContainerLogs, KeepsTheNewest5000LinesAndCapsALineWithoutAnEnd)
{
    ContainerLogs logs(protocol::DockerContainer {});
    QString text;
    for (int i = 1; i <= 5003; ++i)
        text += QString::number(i) + QLatin1Char('\n');
    logs.append(text);
    ASSERT_EQ(logs.lines().size(), 5000);
    EXPECT_EQ(logs.lines().first(), "4");
    EXPECT_EQ(logs.lines().last(), "5003");
    EXPECT_TRUE(logs.truncated());

    ContainerLogs endless(protocol::DockerContainer {});
    const QString chunk(40 * 1024, QLatin1Char('x'));
    endless.append(chunk);
    EXPECT_TRUE(endless.lines().isEmpty());
    endless.append(chunk + chunk);
    ASSERT_EQ(endless.lines().size(), 1);
    EXPECT_EQ(endless.lines().first().size(), ContainerLogs::kMaxLineBytes);
    EXPECT_EQ(endless.partial().size(), 3 * chunk.size() - ContainerLogs::kMaxLineBytes);
    endless.append(QStringLiteral("\nnext\n"));
    EXPECT_EQ(endless.lines().last(), "next");
}

TEST(ContainerLogs, FailingEndsTheLogWithItsError)
{
    ContainerLogs logs(protocol::DockerContainer {});
    logs.append(QStringLiteral("half"));
    logs.fail(WordedText::same(QStringLiteral("gone")));
    EXPECT_TRUE(logs.finished());
    EXPECT_EQ(logs.error(), "gone");
    EXPECT_EQ(logs.lines(), (QStringList {"half"}));
    logs.dispose();
    logs.append(QStringLiteral("more\n"));
    EXPECT_EQ(logs.lines().size(), 1);
}

} // namespace tarnwick::test
