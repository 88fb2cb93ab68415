// What the sessions, menus and the assistant do to a terminal: clearing, pasting, the selected
// text and the rows as text.
#include "terminal/terminal_controller.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_resize_throttle.h"
#include "terminal/terminal_theme.h"
#include "theme/app_palette.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Checks how the terminal model, its controller, the resize throttle and the theme behave when
// clearing, pasting, selecting, resizing and resolving colours. The terminal tests write raw bytes
// into a model, run one operation, then read back rows, cursor or captured output. lineText()
// counts from the oldest kept row, so this helper adds scrollbackRows() to reach the screen.
// Selections name lines by number instead, counted from firstLineNumber(), and so still hold when
// rows scroll away. The throttle tests call fire() themselves rather than wait for a timer.
QStringList screenText(const TerminalModel& t)
{
    QStringList rows;
    for (int r = 0; r < t.rows(); ++r)
        rows.append(t.lineText(t.scrollbackRows() + r));
    return rows;
}

// --- Clearing ---

TEST(TerminalClearTest, PromptMovesToTheTopWithTheCursorInItsColumn)
{
    TerminalModel t(40, 10);
    TerminalController controller;
    for (int i = 0; i < 500; ++i)
        t.write(QStringLiteral("output %1\r\n").arg(i));
    t.write(QByteArrayView("\x1b[2J\x1b[1;1Hfirst\r\nsecond\r\n$ ls"));
    ASSERT_EQ(t.cursorRow(), 2);
    // 500 lines and the empty row after them push 491 rows off a 10-row screen, so 400 is a loose
    // bound that only proves there is scroll-back to lose.
    ASSERT_GT(t.scrollbackRows(), 400);
    controller.setSelection(TerminalSelection {{t.firstLineNumber(), 0}, {t.firstLineNumber(), 3}});

    clearTerminalScreen(t, controller);

    EXPECT_FALSE(controller.selection());
    EXPECT_EQ(t.scrollbackRows(), 0);
    EXPECT_EQ(screenText(t).mid(0, 2), (QStringList {"$ ls", ""}));
    EXPECT_EQ(t.cursorRow(), 0);
    // Column 4 is just behind "$ ls". The cursor has to keep it, or the " -l" written next would
    // not continue the command.
    EXPECT_EQ(t.cursorColumn(), 4);
    t.write(QByteArrayView(" -l"));
    EXPECT_EQ(t.lineText(0), QStringLiteral("$ ls -l"));
}

// "$ 0123456789xyz" is 15 characters, which ten columns wrap as 10 and 5. Keeping the cursor's row
// alone would cut the command in half, so the clear has to take the row it wrapped from as well.
// The cursor goes from row 3 to row 1 and stays in column 5.
TEST(TerminalClearTest, PromptWrappedOverTwoRowsKeepsBoth)
{
    TerminalModel t(10, 5);
    t.write(QByteArrayView("old\r\nolder\r\n$ 0123456789xyz"));
    ASSERT_EQ(t.cursorRow(), 3);
    TerminalController controller;
    clearTerminalScreen(t, controller);
    EXPECT_EQ(screenText(t), (QStringList {"$ 01234567", "89xyz", "", "", ""}));
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.cursorColumn(), 5);
}

TEST(TerminalClearTest, WithAFullScreenProgramOnlyTheScrollbackGoes)
{
    TerminalModel t(20, 3);
    for (int i = 0; i < 10; ++i)
        t.write(QStringLiteral("line %1\r\n").arg(i));
    t.write(QByteArrayView("\x1b[?1049h\x1b[Htop\r\nscreen"));
    TerminalController controller;
    clearTerminalScreen(t, controller);
    EXPECT_TRUE(t.isAlternate());
    EXPECT_EQ(t.rowsAsText(), (QStringList {"top", "screen", ""}));
    EXPECT_EQ(t.scrollbackRows(), 0);
    t.write(QByteArrayView("\x1b[?1049l"));
    EXPECT_EQ(t.rowsAsText(), (QStringList {"line 8", "line 9", ""}));
}

TEST(TerminalClearTest, ProgramCanClearTheScrollback)
{
    // What `clear` sends: home, erase the screen, erase the scroll-back.
    TerminalModel t(20, 3);
    for (int i = 0; i < 10; ++i)
        t.write(QStringLiteral("line %1\r\n").arg(i));
    ASSERT_GT(t.scrollbackRows(), 0);
    t.write(QByteArrayView("\x1b[H\x1b[2J\x1b[3J$ "));
    EXPECT_EQ(t.scrollbackRows(), 0);
    EXPECT_EQ(t.rowsAsText(), (QStringList {"$", "", ""}));
}

// Unlike clearTerminalScreen(), which keeps the line with the cursor, clearMain() drops
// "Connecting" too. Two of the five lines had scrolled off, so three rows in total also means an
// empty scroll-back.
TEST(TerminalClearTest, ClearMainEmptiesEverythingAndHomesTheCursor)
{
    TerminalModel t(20, 3);
    t.write(QByteArrayView("a\r\nb\r\nc\r\nd\r\nConnecting"));
    t.clearMain();
    EXPECT_EQ(t.rowsAsText(), (QStringList {"", "", ""}));
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 0);
}

// --- Pasting ---

TEST(TerminalPasteTest, LineEndsBecomeCarriageReturnsAndBracketsCannotBeClosedEarly)
{
    struct Case {
        bool bracketed;
        QString text;
        QByteArray sent;
    };
    // CR LF has to become one CR, not two. In the nested case, removing the inner ESC[201~ joins
    // "ESC[20" and "1~" into a new end marker, so one pass is not enough.
    const Case cases[] = {
        {false, QStringLiteral("ls\n"), "ls\r"}, {false, QStringLiteral("a\r\nb\nc"), "a\rb\rc"},
        {true, QStringLiteral("echo hi\n"), "\x1b[200~echo hi\r\x1b[201~"},
        {true, QStringLiteral("a\x1b[201~b"), "\x1b[200~ab\x1b[201~"},
        // Taking out one marker must not leave another behind.
        {true, QStringLiteral("x\x1b[20\x1b[201~1~y"), "\x1b[200~xy\x1b[201~"},
        {true, QStringLiteral("中文"), "\x1b[200~\xe4\xb8\xad\xe6\x96\x87\x1b[201~"},
        {true, QString(), ""}, // nothing to paste sends nothing, not even the brackets
    };
    for (const Case& c : cases) {
        TerminalModel t(20, 3);
        if (c.bracketed)
            t.write(QByteArrayView("\x1b[?2004h"));
        QByteArray sent;
        // Connected after the mode switch, so only what paste() sends is collected.
        t.onOutput = [&](const QByteArray& b) { sent += b; };
        t.paste(c.text);
        EXPECT_EQ(sent, c.sent) << c.text.toStdString();
    }
}

// --- Selection and text ---

TEST(TerminalTextTest, SelectedTextJoinsWrappedRowsAndSurvivesScrolling)
{
    TerminalModel t(10, 3);
    TerminalController controller;
    t.write(QByteArrayView("hello\r\n0123456789abc\r\n"));
    const int64_t first = t.firstLineNumber();
    // From "llo" to the "b" of the wrapped line.
    controller.setSelection(TerminalSelection {{first + 2, 2}, {first, 2}});
    // The selection is given end first and has to be put in order. Its end column is exclusive:
    // column 2 of "abc" yields "ab". No line end goes between "0123456789" and "ab" because that
    // row wrapped, while "hello" ended with a real one.
    EXPECT_EQ(selectedTextOf(t, controller), QStringLiteral("llo\n0123456789ab"));
    t.write(QByteArrayView("more\r\nand more\r\n"));
    ASSERT_GT(t.scrollbackRows(), 0);
    EXPECT_EQ(selectedTextOf(t, controller), QStringLiteral("llo\n0123456789ab"));
}

// Columns 1 to 4 hold only spaces, so there is no text to return. Once the range reaches the "b"
// in column 6, the five spaces before it are kept.
TEST(TerminalTextTest, BlankSelectionCountsAsNone)
{
    TerminalModel t(10, 3);
    TerminalController controller;
    t.write(QByteArrayView("a     b"));
    EXPECT_FALSE(selectedTextOf(t, controller));
    controller.setSelection(TerminalSelection {{0, 1}, {0, 5}});
    EXPECT_FALSE(selectedTextOf(t, controller));
    controller.setSelection(TerminalSelection {{0, 1}, {0, 7}});
    EXPECT_EQ(selectedTextOf(t, controller), QStringLiteral("     b"));
}

// Three lines on two rows leave "one" in the scroll-back, and its trailing spaces are cut.
TEST(TerminalTextTest, RowsAsTextCoverScrollbackAndScreen)
{
    TerminalModel t(10, 2);
    t.write(QByteArrayView("one  \r\ntwo\r\nthree"));
    EXPECT_EQ(t.rowsAsText(), (QStringList {"one", "two", "three"}));
    EXPECT_EQ(t.cursorColumn(), 5);
}

// --- Telling the program the size ---

TEST(TerminalResizeThrottleTest, FirstAtOnceLastAfterTheBurstNeverTheSameTwice)
{
    QList<std::pair<int, int>> sent;
    TerminalResizeThrottle throttle([&](int c, int r) { sent.append({c, r}); });
    throttle.setLastSent(80, 24);
    throttle.request(81, 24);
    throttle.request(82, 24);
    throttle.request(83, 25);
    // 81x24 went out at once. The two sizes after it wait, and the later replaces the earlier, so
    // 82x24 is not sent at all.
    EXPECT_EQ(sent, (QList<std::pair<int, int>> {{81, 24}}));
    EXPECT_TRUE(throttle.timerRunning());
    throttle.fire();
    EXPECT_EQ(sent, (QList<std::pair<int, int>> {{81, 24}, {83, 25}}));
    throttle.request(83, 25); // unchanged: nothing
    throttle.fire();
    EXPECT_EQ(sent.size(), 2);
    // A burst that comes back to the size last sent sends nothing at its end.
    throttle.request(90, 30);
    // The fire() before had nothing waiting, so 90x30 went out at once and became the size last
    // sent. 83x25 therefore counts as a change again and goes out with the next fire().
    throttle.request(83, 25);
    throttle.fire();
    EXPECT_EQ(sent, (QList<std::pair<int, int>> {{81, 24}, {83, 25}, {90, 30}, {83, 25}}));
}

TEST(TerminalResizeThrottleTest, ModelTellsItsNewSizeThroughTheThrottle)
{
    TerminalModel t(80, 24);
    QList<std::pair<int, int>> sent;
    t.onResize = [&](int c, int r) { sent.append({c, r}); };
    // The size given to the constructor counts as known, so resizing to it reports nothing.
    t.resize(80, 24);
    EXPECT_TRUE(sent.isEmpty());
    t.resize(100, 30);
    t.resize(101, 30);
    EXPECT_EQ(sent, (QList<std::pair<int, int>> {{100, 30}}));
    t.resizeThrottle().fire();
    EXPECT_EQ(sent.back(), (std::pair {101, 30}));
}

// --- Colours ---

TEST(TerminalThemeTest, IndexedColoursComeFromTheThemeTheCubeAndTheGreyRamp)
{
    TerminalTheme theme;
    for (int i = 0; i < 16; ++i)
        theme.ansi[size_t(i)] = QColor(i, i, i);
    theme.foreground = Qt::white;
    theme.background = Qt::black;
    struct Case {
        TerminalColor color;
        bool foreground;
        QColor expected;
    };
    // Indexes 16 to 231 form a 6x6x6 cube: 67 - 16 = 51 = 1*36 + 2*6 + 3, and levels 1, 2 and 3
    // are 95, 135 and 175. From 232 the greys rise from 8 in steps of 10, so 255 gives 8 + 23*10 =
    // 238. A default-made colour falls back to the theme's foreground or background, as the flag
    // says.
    const Case cases[] = {
        {TerminalColor::ofIndex(9), true, QColor(9, 9, 9)},
        {TerminalColor::ofIndex(16), true, QColor(0, 0, 0)},
        {TerminalColor::ofIndex(196), true, QColor(255, 0, 0)},
        {TerminalColor::ofIndex(67), true, QColor(95, 135, 175)},
        {TerminalColor::ofIndex(231), true, QColor(255, 255, 255)},
        {TerminalColor::ofIndex(232), true, QColor(8, 8, 8)},
        {TerminalColor::ofIndex(255), true, QColor(238, 238, 238)},
        {TerminalColor::ofRgb(1, 2, 3), false, QColor(1, 2, 3)},
        {TerminalColor {}, true, Qt::white},
        {TerminalColor {}, false, Qt::black},
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme.resolve(c.color, c.foreground), c.expected) << c.color.value;
}

TEST(TerminalThemeTest, ThemeTokensFillTheTerminalColours)
{
    const AppPalette palette(builtInDark());
    const TerminalTheme theme = terminalThemeOf(palette);
    EXPECT_EQ(theme.background, palette.token(ThemeToken::termBackground));
    EXPECT_EQ(theme.cursor, palette.token(ThemeToken::termCursor));
    // Entries 1, 8 and 15 sit in both halves of the table, so a shifted or swapped half would
    // show.
    EXPECT_EQ(theme.ansi[1], palette.token(ThemeToken::termRed));
    EXPECT_EQ(theme.ansi[8], palette.token(ThemeToken::termBrightBlack));
    EXPECT_EQ(theme.ansi[15], palette.token(ThemeToken::termBrightWhite));
    EXPECT_EQ(theme.searchHitBackground, palette.warningSurface());
    EXPECT_EQ(theme.currentSearchHitBackground, palette.token(ThemeToken::warning));
}

} // namespace
} // namespace tarnwick
