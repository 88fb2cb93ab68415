// A flood of output in a terminal on this computer: the shell waits while the terminal parses,
// nothing is lost or reordered.
#include "support/shell_fixture.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_model.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(LocalTerminalFlood, WaitsForTheParserAndLosesNothing)
{
    test::ShellFixture f; // the backend
    QTemporaryDir home; // no start-up files: the account's own may be slow
    LocalTerminals terminals;
    terminals.homeOf = [&] { return home.path(); };
    terminals.environmentOf = [&] {
        return EnvironmentAdditions {{QStringLiteral("HOME"), home.path()}};
    };
    LocalTerminalSession* session = terminals.open();
    TerminalModel& terminal = session->terminal();
    auto text = [&] {
        terminal.drain();
        return terminal.rowsAsText().join(u'\n');
    };
    // A prompt ends the cursor's line.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            terminal.drain();
            const QString line = terminal.rowsAsText()
                                     .value(terminal.scrollbackRows() + terminal.cursorRow())
                                     .trimmed();
            return line.endsWith(u'$') || line.endsWith(u'#');
        },
        60000))
        << text().toStdString();

    qsizetype parsed = 0;
    qsizetype mostPending = 0;
    auto report = terminal.onConsumed;
    terminal.onConsumed = [&, report](qsizetype bytes) {
        parsed += bytes;
        mostPending = std::max(mostPending, terminal.pendingBytes() + bytes);
        report(bytes);
    };
    session->sendInput(QStringLiteral("seq -w 1 1000000; echo flood-$((1+1))-over\r"));
    ASSERT_TRUE(
        test::spinUntil([&] { return text().contains(QStringLiteral("flood-2-over")); }, 120000))
        << text().toStdString();
    // The backend stops reading above 1 MiB not yet handled; one more read may be on its way.
    EXPECT_LT(mostPending, 1536 * 1024);
    EXPECT_GE(parsed, 9'000'000);

    std::vector<int> numbers;
    for (const QString& row : terminal.rowsAsText()) {
        bool ok = false;
        const int n = row.trimmed().toInt(&ok);
        if (ok && row.trimmed().size() == 7)
            numbers.push_back(n);
    }
    ASSERT_GT(numbers.size(), 5000u);
    EXPECT_EQ(numbers.back(), 1000000);
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "at row " << i;
    terminals.dispose();
}
