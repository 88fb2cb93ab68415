// Model text sent into a real local shell: control characters cannot run it, a block with a line
// break goes only as a bracketed paste, and nothing runs before the user's Enter. Plus what the
// assistant reads of a terminal.
#include "ai/ai_terminal_send.h"
#include "support/shell_fixture.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {

TEST(AiTerminalSendTest, WhatIsOfferedAndWhatIsPasted)
{
    TerminalModel plain;
    TerminalModel bracketed;
    bracketed.feed(QByteArrayLiteral("\x1b[?2004h"));
    bracketed.drain();
    ASSERT_TRUE(bracketed.bracketedPaste());
    // Offered: a shell language or none. What the terminal cannot take now is still offered,
    // and refused with its reason when sent.
    using R = TerminalSendRefusal;
    struct Case {
        QString code;
        QString language;
        bool offered;
        R plainRefusal;
        R bracketedRefusal;
    };
    const std::vector<Case> cases = {
        {"ls -la", "sh", true, R::none, R::none},
        {"ls -la", "", true, R::none, R::none},
        {"ls -la", "Bash", true, R::none, R::none},
        {"ls -la", "python", false, R::none, R::none},
        {"echo a\necho b", "bash", true, R::lineBreaks, R::none},
        {"printf x\rtouch PWNED", "", true, R::lineBreaks, R::none}, // CR is a line break
        {"echo a\r\n", "", true, R::none, R::none}, // a trailing line end is dropped
        {"\x1b\x03\x7f", "", true, R::nothingLeft, R::nothingLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.toStdString() + " / " + c.language.toStdString());
        EXPECT_EQ(canSendToTerminal(&plain, c.language), c.offered);
        EXPECT_EQ(canSendToTerminal(&bracketed, c.language), c.offered);
        EXPECT_EQ(terminalSendRefusal(&plain, c.code), c.plainRefusal);
        EXPECT_EQ(terminalSendRefusal(&bracketed, c.code), c.bracketedRefusal);
    }
    EXPECT_FALSE(canSendToTerminal(nullptr, ""));
    EXPECT_EQ(terminalSendRefusal(nullptr, "ls"), R::noTerminal);
    EXPECT_EQ(terminalSafeCode(QStringLiteral("ls\x0f -l\x1b[201~ \x85x\tz\x7f  \n\n")),
        QStringLiteral("ls -l[201~ xz"));

    QByteArray sent;
    plain.onOutput = [&](const QByteArray& bytes) { sent += bytes; };
    EXPECT_FALSE(sendToTerminal(&plain, "printf x\rtouch PWNED"));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(sendToTerminal(&plain, "echo hi\x15\n"));
    EXPECT_EQ(sent, "echo hi"); // typed, without a line end
    sent.clear();
    bracketed.onOutput = [&](const QByteArray& bytes) { sent += bytes; };
    EXPECT_TRUE(sendToTerminal(&bracketed, "echo a\x1b[201~\necho b\n"));
    EXPECT_EQ(sent, "\x1b[200~echo a[201~\recho b\x1b[201~");
}

TEST(AiTerminalSendTest, RecentOutput)
{
    TerminalModel terminal(40, 10, 200);
    EXPECT_EQ(recentTerminalOutput(terminal), std::nullopt);
    terminal.feed(QByteArrayLiteral("   \r\n\r\n"));
    terminal.drain();
    EXPECT_EQ(recentTerminalOutput(terminal), std::nullopt);
    QByteArray lines;
    for (int i = 1; i <= 61; ++i)
        lines += "row " + QByteArray::number(i) + (i == 30 ? "\r\n\r\n" : "   \r\n");
    lines += "\r\n\r\n";
    terminal.feed(lines);
    terminal.drain();
    const auto text = recentTerminalOutput(terminal);
    ASSERT_TRUE(text);
    const QStringList rows = text->split(u'\n');
    EXPECT_EQ(rows.size(), 60);
    EXPECT_EQ(rows.back(), "row 61");
    EXPECT_TRUE(rows.contains(QString())); // the empty row inside stays
    EXPECT_EQ(rows.front(), "row 3");
}

// Rows the terminal wrapped into one another make one line of the output, so that what crossed
// the right edge (a token, a "password: value") reaches the redactor whole.
TEST(AiTerminalSendTest, RecentOutputJoinsWrappedRows)
{
    struct Case {
        const char* what;
        QByteArray printed;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"three rows", "abcdefghijklmnopqrstuvw\r\nnext", "abcdefghijklmnopqrstuvw\nnext"},
        {"a space at the edge stays", "abcd efgh ijkl", "abcd efgh ijkl"},
        {"exactly the width", "abcdefghij\r\nk", "abcdefghij\nk"},
        {"a wide character that did not fit",
            "abcdefghi\xe4\xb8\xad"
            "x",
            QStringLiteral("abcdefghi\u4e2dx")},
        {"trailing blanks of the line", "abcdefghijkl   \r\n\r\n", "abcdefghijkl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalModel terminal(10, 6, 200);
        terminal.feed(c.printed);
        terminal.drain();
        EXPECT_EQ(recentTerminalOutput(terminal), c.expected);
    }

    // The window of the last 60 rows starts inside a line begun above it: that line's rows are
    // left out rather than sent without their start.
    TerminalModel terminal(10, 6, 200);
    QByteArray printed = "aaaaaaaaaabbbbbbbbbbcc\r\n";
    for (int i = 1; i <= 58; ++i)
        printed += "r" + QByteArray::number(i) + "\r\n";
    terminal.feed(printed);
    terminal.drain();
    const auto text = recentTerminalOutput(terminal);
    ASSERT_TRUE(text);
    const QStringList lines = text->split(u'\n');
    EXPECT_EQ(lines.size(), 58);
    EXPECT_EQ(lines.front(), "r1");
    EXPECT_FALSE(text->contains(u'b'));
    EXPECT_FALSE(text->contains(QStringLiteral("cc")));
}

TEST(AiTerminalSendTest, NothingRunsBeforeEnterInARealShell)
{
    ShellFixture backend;
    QTemporaryDir home;
    LocalTerminals terminals;
    terminals.homeOf = [&] { return home.path(); };
    terminals.environmentOf = [&] {
        return EnvironmentAdditions {{QStringLiteral("HOME"), home.path()}};
    };
    LocalTerminalSession* session = terminals.open();
    TerminalModel& terminal = session->terminal();
    const auto screen = [&] {
        terminal.drain();
        return terminal.rowsAsText().join(u'\n');
    };
    const auto atPrompt = [&] {
        terminal.drain();
        const QString line
            = terminal.rowsAsText().value(terminal.scrollbackRows() + terminal.cursorRow());
        return line.trimmed().endsWith(u'$') || line.trimmed().endsWith(u'#');
    };
    ASSERT_TRUE(spinUntil(atPrompt, 60000)) << screen().toStdString();
    const QString pwned = home.filePath(QStringLiteral("PWNED"));
    session->sendInput(QStringLiteral("cd '%1'\r").arg(home.path()));

    // Without bracketed paste the CR block is refused, for its line break.
    session->sendInput(QStringLiteral("bind 'set enable-bracketed-paste off'\r"));
    ASSERT_TRUE(spinUntil([&] { return atPrompt() && !terminal.bracketedPaste(); }, 20000));
    const QString sneaky = QStringLiteral("printf x\rtouch PWNED");
    EXPECT_EQ(terminalSendRefusal(&terminal, sneaky), TerminalSendRefusal::lineBreaks);
    EXPECT_FALSE(sendToTerminal(&terminal, sneaky));
    // A one-line block with controls in it arrives without them and waits at the prompt.
    EXPECT_TRUE(sendToTerminal(&terminal, QStringLiteral("echo one\x0f\x03; touch PWNED\n")));
    ASSERT_TRUE(spinUntil([&] { return screen().contains("echo one; touch PWNED"); }, 20000))
        << screen().toStdString();
    EXPECT_FALSE(QFile::exists(pwned));
    session->sendInput(QStringLiteral("\x15")); // clear the line

    // With bracketed paste on, a two-line block arrives wrapped and waits for Enter.
    session->sendInput(QStringLiteral("bind 'set enable-bracketed-paste on'\r"));
    ASSERT_TRUE(spinUntil([&] { return terminal.bracketedPaste(); }, 20000))
        << screen().toStdString();
    ASSERT_TRUE(spinUntil(atPrompt, 20000));
    EXPECT_EQ(terminalSendRefusal(&terminal, sneaky), TerminalSendRefusal::none);
    EXPECT_TRUE(sendToTerminal(&terminal, QStringLiteral("printf pasted-x\rtouch PWNED")));
    ASSERT_TRUE(spinUntil([&] { return screen().contains("touch PWNED"); }, 20000))
        << screen().toStdString();
    EXPECT_FALSE(QFile::exists(pwned)) << screen().toStdString();
    // The user's Enter runs it.
    session->sendInput(QStringLiteral("\r"));
    EXPECT_TRUE(spinUntil([&] { return QFile::exists(pwned); }, 20000)) << screen().toStdString();
    terminals.dispose();
}

} // namespace tarnwick::test
