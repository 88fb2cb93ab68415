// What a terminal session writes into its own terminal and the connect-failed dialog's choice
// of fix, without a server.
#include "l10n/localization.h"
#include "terminal/connect_failed_dialog.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_session.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::ConnectFailureKind;

// Each control character is swapped one for one for U+FFFD, so a host name or server message can't
// start an escape sequence. Printable text passes unchanged, and what followed an ESC stays as
// plain text: "evil", ESC, "]0;owned", BEL keeps "]0;owned" between two marks. CR, LF and tab
// count as controls too, as do DEL and the C1 range, where U+009B alone can open a sequence.
TEST(TerminalSessionText, OutsideTextCannotSteerTheTerminal)
{
    struct Case {
        QString in;
        QString out;
    };
    const QChar r(0xFFFD);
    const Case cases[] {
        {QStringLiteral("web-1 (127.10.0.1)"), QStringLiteral("web-1 (127.10.0.1)")},
        {QStringLiteral("evil\x1b]0;owned\x07"), QStringLiteral("evil") + r + "]0;owned" + r},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a") + r + r + "b" + r + "c"},
        {QStringLiteral("del\u007f c1\u009b31m"), QStringLiteral("del") + r + " c1" + r + "31m"},
        {QStringLiteral("中文 ok \u00a0"), QStringLiteral("中文 ok \u00a0")}, // U+00A0 is printable
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalSession::inert(c.in), c.out) << c.in.toStdString();
}

TEST(TerminalSessionText, NotesStartOnAFreshLineInOneColour)
{
    TerminalModel terminal(40, 5, 100);
    terminal.write(QByteArrayView(TerminalSession::noteBytes(QStringLiteral("first"), 36, false)));
    terminal.write(QByteArrayView("prompt$ "));
    // The cursor stands at column 8 after the prompt, so passing true has to move the note to a
    // new row. The ESC in its text must come out inert, or "[2J" would clear the rows checked
    // below.
    terminal.write(
        QByteArrayView(TerminalSession::noteBytes(QStringLiteral("second\x1b[2J"), 31, true)));
    const QStringList rows = terminal.rowsAsText();
    EXPECT_EQ(rows.value(0), QStringLiteral("* first"));
    EXPECT_EQ(rows.value(1), QStringLiteral("prompt$"));
    EXPECT_EQ(rows.value(2), QStringLiteral("* second") + QChar(0xFFFD) + "[2J");
    EXPECT_EQ(terminal.cursorColumn(), 0);
    // The notes and the prompt fill rows 0 to 2, and the closing line break leaves the cursor on
    // row 3.
    EXPECT_EQ(terminal.cursorRow(), 3);
    EXPECT_EQ(TerminalSession::noteBytes(QStringLiteral("x"), 33, false),
        QByteArray("\x1b[33m* x\x1b[0m\r\n"));
}

TEST(ConnectFailedDialog, FixByKind)
{
    useLocalizations(AppLocalizationsEn());
    struct Case {
        // An empty kind stands for a failure with no known cause, which offers no fix.
        std::optional<ConnectFailureKind> kind;
        QString label;
        bool hint;
    };
    const Case cases[] {
        {ConnectFailureKind::authFailed, QStringLiteral("Edit credentials"), false},
        {ConnectFailureKind::invalidKey, QStringLiteral("Choose another key"), true},
        {ConnectFailureKind::proxyFailed, QStringLiteral("Edit proxy settings"), true},
        {ConnectFailureKind::unreachable, QStringLiteral("Edit address"), true},
        {ConnectFailureKind::timeout, QStringLiteral("Edit address"), true},
        {ConnectFailureKind::hostKeyChanged, QString(), false},
        {ConnectFailureKind::cancelled, QString(), false},
        {std::nullopt, QString(), false},
    };
    for (const Case& c : cases) {
        const auto fix = connectFix(c.kind);
        EXPECT_EQ(fix.has_value(), !c.label.isEmpty());
        // EXPECT_EQ doesn't stop the test, so this guard keeps a missing fix from being
        // dereferenced.
        if (fix) {
            EXPECT_EQ(fix->label, c.label);
            EXPECT_EQ(fix->hint.has_value(), c.hint);
        }
    }
}
