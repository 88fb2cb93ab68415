// The screen model: what the program's bytes do to the grids, the scroll-back, wrap flags and
// reflow, the cursor request and the modes the terminal tracks for itself.
#include "terminal/terminal_clusters.h"
#include "terminal/terminal_controller.h"
#include "terminal/terminal_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

QStringList screenText(const TerminalModel& t)
{
    QStringList rows;
    for (int r = 0; r < t.rows(); ++r)
        rows.append(t.lineText(t.scrollbackRows() + r));
    return rows;
}

QString allText(const TerminalModel& t)
{
    return t.rowsAsText().join(u'|');
}

// --- Cursor-shape requests and the full reset ---

TEST(TerminalCursorRequestTest, ShapeRequestsFollowTheTable)
{
    using S = TerminalCursorShape;
    struct Case {
        const char* bytes;
        std::optional<S> shape;
        std::optional<bool> blink;
    };
    // Each case starts from a steady bar request, so "unchanged" shows as a steady bar.
    const Case cases[] = {
        {"\x1b[0 q", std::nullopt, std::nullopt}, {"\x1b[ q", std::nullopt, std::nullopt},
        {"\x1b[1 q", S::block, true}, {"\x1b[2 q", S::block, false},
        {"\x1b[3 q", S::underline, true}, {"\x1b[4 q", S::underline, false},
        {"\x1b[5 q", S::bar, true}, {"\x1b[7 q", S::bar, false}, // unknown value: unchanged
        {"\x1b[?5 q", S::bar, false}, // private prefix: ignored
        {"\x1b[>1 q", S::bar, false}, {"\x1b[1;2 q", S::bar, false}, // two parameters: ignored
        {"\x1b[5q", S::bar, false}, // no SP: another sequence
        {"\x1b"
         "c",
            std::nullopt, std::nullopt}, // full reset
    };
    for (const Case& c : cases) {
        TerminalModel t(20, 4);
        t.write(QByteArrayView("\x1b[6 q"));
        t.write(QByteArrayView(c.bytes));
        EXPECT_EQ(t.requestedCursorType(), c.shape)
            << QByteArray(c.bytes).toPercentEncoding().constData();
        EXPECT_EQ(t.requestedCursorBlink(), c.blink)
            << QByteArray(c.bytes).toPercentEncoding().constData();
    }
}

TEST(TerminalCursorRequestTest, RequestSplitAcrossChunksStillCounts)
{
    TerminalModel t(20, 4);
    t.write(QByteArrayView("\x1b[5"));
    t.write(QByteArrayView(" q"));
    EXPECT_EQ(t.requestedCursorType(), TerminalCursorShape::bar);
    EXPECT_EQ(t.requestedCursorBlink(), true);
}

TEST(TerminalCursorRequestTest, ClearingNotifiesOnlyWhenThereWasARequest)
{
    TerminalModel t(20, 4);
    t.write(QByteArrayView("\x1b[3 q"));
    QSignalSpy spy(&t, &TerminalModel::changed);
    t.clearRequestedCursor();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(t.requestedCursorType());
    t.clearRequestedCursor();
    EXPECT_EQ(spy.count(), 1);
}

TEST(TerminalModesTest, BracketedPasteIsTrackedAndResetByRis)
{
    TerminalModel t(20, 4);
    EXPECT_FALSE(t.bracketedPaste());
    t.write(QByteArrayView("\x1b[?1049;2004h"));
    EXPECT_TRUE(t.bracketedPaste());
    t.write(QByteArrayView("\x1b[?2004l"));
    EXPECT_FALSE(t.bracketedPaste());
    t.write(QByteArrayView("\x1b[?2004h\x1b"
                           "c"));
    EXPECT_FALSE(t.bracketedPaste());
    EXPECT_FALSE(t.isAlternate());
}

TEST(TerminalModesTest, TitlesAndClipboardRequestsChangeNothing)
{
    TerminalModel t(20, 4);
    QByteArray sent;
    t.onOutput = [&](const QByteArray& b) { sent += b; };
    t.write(QByteArrayView("\x1b]0;new title\x07\x1b]52;c;aGVsbG8=\x07\x1b]52;c;?\x1b\\ok"));
    EXPECT_TRUE(sent.isEmpty()); // a clipboard query gets no answer
    EXPECT_EQ(screenText(t).front(), QStringLiteral("ok"));
}

// --- UTF-8 ---

TEST(TerminalUtf8Test, CharacterSplitAtAnyPointArrivesWhole)
{
    const QByteArray text = QStringLiteral("a中😀b").toUtf8();
    for (int cut = 0; cut <= text.size(); ++cut) {
        TerminalModel t(20, 4);
        t.feed(text.left(cut));
        t.drain();
        t.feed(text.mid(cut));
        t.drain();
        EXPECT_EQ(screenText(t).front(), QStringLiteral("a中😀b")) << cut;
    }
}

TEST(TerminalUtf8Test, InvalidBytesBecomeReplacementCharacters)
{
    struct Case {
        QByteArray bytes;
        QString shown;
    };
    const Case cases[] = {
        {QByteArray("a\xff"
                    "b"),
            QStringLiteral("a\ufffdb")},
        {QByteArray("a\xc0\xaf"
                    "b"),
            QStringLiteral("a\ufffd\ufffdb")}, // overlong
        {QByteArray("a\xed\xa0\x80"
                    "b"),
            QStringLiteral("a\ufffd\ufffd\ufffdb")}, // surrogate
        {QByteArray("a\xe4\xb8"
                    "b"),
            QStringLiteral("a\ufffdb")}, // cut short by ASCII
        {QByteArray("\x80\x80"), QStringLiteral("\ufffd\ufffd")},
    };
    for (const Case& c : cases) {
        TerminalModel t(20, 4);
        t.write(QByteArrayView(c.bytes));
        EXPECT_EQ(screenText(t).front(), c.shown) << c.bytes.toHex().constData();
    }
}

TEST(TerminalUtf8Test, UnfinishedCharacterAtTheEndOfTheStreamIsReplaced)
{
    TerminalModel t(20, 4);
    t.write(QByteArrayView("x\xf0\x9f\x98"));
    EXPECT_EQ(screenText(t).front(), QStringLiteral("x"));
    t.finishInput();
    EXPECT_EQ(screenText(t).front(), QStringLiteral("x\ufffd"));
}

TEST(TerminalFeedTest, ConsumedBytesAreReportedAfterTheyWereParsed)
{
    TerminalModel t(20, 4);
    qsizetype consumed = 0;
    QString seenWhenReported;
    t.onConsumed = [&](qsizetype n) {
        consumed += n;
        seenWhenReported = screenText(t).front();
    };
    t.feed(QByteArrayView("hello"));
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(t.pendingBytes(), 5);
    t.drain();
    EXPECT_EQ(consumed, 5);
    EXPECT_EQ(seenWhenReported, QStringLiteral("hello"));
    EXPECT_EQ(t.pendingBytes(), 0);
}

// --- Wrap flags and reflow ---

TEST(TerminalReflowTest, NarrowingKeepsEveryCharacterAndWideningJoinsThemAgain)
{
    TerminalModel t(10, 4);
    t.write(QByteArrayView("0123456789ABCDE"));
    EXPECT_EQ(screenText(t), (QStringList {"0123456789", "ABCDE", "", ""}));
    EXPECT_TRUE(t.lineWraps(0));
    EXPECT_FALSE(t.lineWraps(1));

    t.resize(5, 4);
    EXPECT_EQ(screenText(t), (QStringList {"01234", "56789", "ABCDE", ""}));
    EXPECT_EQ(t.cursorRow(), 3); // after the E, which filled its row
    EXPECT_EQ(t.cursorColumn(), 0);

    t.resize(20, 4);
    EXPECT_EQ(screenText(t), (QStringList {"0123456789ABCDE", "", "", ""}));
    EXPECT_FALSE(t.lineWraps(0));
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 15);
    t.write(QByteArrayView("F"));
    EXPECT_EQ(screenText(t).front(), QStringLiteral("0123456789ABCDEF"));
}

TEST(TerminalReflowTest, CursorWaitingAtTheMarginKeepsItsPlace)
{
    TerminalModel t(10, 3);
    t.write(QByteArrayView("0123456789"));
    t.resize(20, 3);
    t.write(QByteArrayView("X"));
    EXPECT_EQ(screenText(t).front(), QStringLiteral("0123456789X"));
}

TEST(TerminalReflowTest, ShrinkingBelowASavedCursorOrAScrollRegionStaysInside)
{
    // A scroll region and a saved cursor from a taller screen must not reach past a smaller one.
    TerminalModel t(40, 12);
    t.write(QByteArrayView("\x1b[8;11r\x1b[11;30H\x1b"
                           "7"));
    t.resize(20, 5);
    t.write(QByteArrayView("\x1b"
                           "8"));
    EXPECT_LT(t.cursorRow(), 5);
    EXPECT_LT(t.cursorColumn(), 20);
    for (int i = 0; i < 8; ++i)
        t.write(QStringLiteral("line %1\r\n").arg(i));
    EXPECT_EQ(t.lineText(t.scrollbackRows() + t.cursorRow() - 1), QStringLiteral("line 7"));
    t.write(QByteArrayView("\x1b[?1049h\x1b[2;30r\x1b[30;1H\x1b"
                           "7"));
    t.resize(20, 4);
    t.write(QByteArrayView("\x1b"
                           "8x\r\n\r\n\x1b[?1049l"));
    EXPECT_LT(t.cursorRow(), 4);
}

TEST(TerminalReflowTest, ExplicitLineBreaksAreNotJoined)
{
    TerminalModel t(10, 4);
    t.write(QByteArrayView("0123456789\r\nABC"));
    EXPECT_FALSE(t.lineWraps(0)); // CR LF after a full row is a line end, not a wrap
    t.resize(20, 4);
    EXPECT_EQ(screenText(t), (QStringList {"0123456789", "ABC", "", ""}));
}

TEST(TerminalReflowTest, ScrollbackReflowsWithTheScreen)
{
    TerminalModel t(10, 3);
    t.write(QByteArrayView("aaaaabbbbbccccc\r\nline2\r\nline3\r\nline4\r\n$ "));
    // Six rows of text on a three-row screen: the first three went to the scroll-back.
    ASSERT_EQ(t.scrollbackRows(), 3);
    EXPECT_TRUE(t.lineWraps(0));
    t.resize(5, 3);
    EXPECT_EQ(allText(t), QStringLiteral("aaaaa|bbbbb|ccccc|line2|line3|line4|$"));
    EXPECT_EQ(t.cursorRow(), 2);
    EXPECT_EQ(t.cursorColumn(), 2);
    t.resize(30, 3);
    EXPECT_EQ(allText(t), QStringLiteral("aaaaabbbbbccccc|line2|line3|line4|$"));
    // A taller screen takes rows back from the scroll-back.
    t.resize(30, 6);
    EXPECT_EQ(t.scrollbackRows(), 0);
    EXPECT_EQ(allText(t), QStringLiteral("aaaaabbbbbccccc|line2|line3|line4|$|"));
    EXPECT_EQ(t.cursorRow(), 4);
}

TEST(TerminalReflowTest, WideCharacterThatDoesNotFitGoesToTheNextRow)
{
    TerminalModel t(10, 4);
    t.write(QStringLiteral("123456789中文"));
    EXPECT_EQ(screenText(t), (QStringList {"123456789", "中文", "", ""}));
    EXPECT_TRUE(t.lineWraps(0));
    std::vector<Cell> cells(10);
    t.readLine(1, cells.data());
    EXPECT_EQ(cells[0].ch, U'中');
    EXPECT_TRUE(cells[0].attrs.flags & cellWide);
    EXPECT_EQ(cells[1].ch, kWideTail);
    EXPECT_EQ(cells[2].ch, U'文');
    // Wider: the padding cell at the margin does not become a space.
    t.resize(20, 4);
    EXPECT_EQ(screenText(t).front(), QStringLiteral("123456789中文"));
    // Narrower: wide characters never straddle a row end.
    t.resize(4, 4);
    EXPECT_EQ(screenText(t), (QStringList {"1234", "5678", "9中", "文"}));
}

TEST(TerminalReflowTest, OverwritingHalfAWideCharacterBlanksTheOtherHalf)
{
    TerminalModel t(10, 2);
    t.write(QStringLiteral("中文\x1b[1;2Hx"));
    std::vector<Cell> cells(10);
    t.readLine(0, cells.data());
    EXPECT_EQ(cells[0].ch, 0u);
    EXPECT_EQ(cells[1].ch, U'x');
    EXPECT_EQ(cells[2].ch, U'文');
}

TEST(TerminalReflowTest, RandomTextSurvivesAnySequenceOfWidths)
{
    // Whatever the widths, the logical lines (wrapped rows joined) stay the same text, and the
    // cursor stays right after the last character written.
    const auto logical = [](const TerminalModel& t) {
        QString text = t.textBetween(
            t.firstLineNumber(), 0, t.firstLineNumber() + t.lineCount() - 1, t.columns());
        // Blanks at the end of a line are not text (how many show depends on the width).
        QStringList lines = text.split(u'\n');
        for (QString& line : lines)
            while (!line.isEmpty() && line.back().isSpace())
                line.chop(1);
        while (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines.join(u'\n');
    };
    const QString fragments[] = {"a", "bc", "def ", "  ", "中", "文字", "\r\n", "xyz", "0123456789",
        QStringLiteral("e\u0301"), QStringLiteral("x\u0302\u0323"), QStringLiteral("\U0001F600"),
        QStringLiteral("\u0938\u094D\u0924\u0947")};
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int round = 0; round < 200; ++round) {
        TerminalModel t(int(4 + next(30)), int(2 + next(8)), 100000);
        QString written;
        for (int i = 0; i < 60; ++i)
            written += fragments[next(std::size(fragments))];
        t.write(written);
        const QString before = logical(t);
        for (int step = 0; step < 6; ++step) {
            t.resize(int(4 + next(40)), int(2 + next(10)));
            EXPECT_EQ(logical(t).toStdString(), before.toStdString())
                << round << " step " << step << " " << t.columns();
        }
        // Writing on continues where the text ended, as in a terminal that never changed size.
        t.write(QByteArrayView("@"));
        TerminalModel fresh(t.columns(), t.rows(), 100000);
        fresh.write(written + QStringLiteral("@"));
        EXPECT_EQ(logical(t).toStdString(), logical(fresh).toStdString()) << round;
    }
}

// --- Characters with combining marks, and emoji ---

TEST(TerminalClusterTest, MarksStayWithTheirBaseInOneCellAndWidthComesFromTheBase)
{
    struct Case {
        QString text;
        int cells; // columns the text takes
        int firstCellChars; // code points the first cell holds
    };
    const Case cases[] = {
        {QStringLiteral("e\u0301"), 1, 2}, // e + combining acute, not composed into é
        {QStringLiteral("\u00e9"), 1, 1}, // a composed é stays one code point
        {QStringLiteral("Vie\u0323\u0302t"), 4, 1}, // Vietnamese, two marks on one base
        {QStringLiteral("\u0928\u092E\u0938\u094D\u0924\u0947"), 4, 1}, // Devanagari
        {QStringLiteral("a\u0300\u0301\u0302\u0303\u0304"), 1, 6}, // six code points in a cell
        {QStringLiteral("\u4E2D\u0301x"), 3, 2}, // a wide base keeps its width with a mark
        {QStringLiteral("\U0001F600x"), 3, 1}, // a wide emoji takes two cells
        {QStringLiteral("\U0001F44D\U0001F3FD"), 4, 1}, // a skin tone is a character of its own
    };
    for (const Case& c : cases) {
        TerminalModel t(20, 2);
        t.write(c.text);
        EXPECT_EQ(t.lineText(0), c.text) << c.text.toStdString();
        EXPECT_EQ(t.cursorColumn(), c.cells) << c.text.toStdString();
        std::vector<Cell> cells(20);
        t.readLine(0, cells.data());
        EXPECT_EQ(t.clusters().text(cells[0].ch).toUcs4().size(), size_t(c.firstCellChars))
            << c.text.toStdString();
        EXPECT_EQ(t.textBetween(0, 0, 0, c.cells), c.text) << c.text.toStdString();
    }
    // Marks keep arriving on the character before the cursor, even split across writes.
    TerminalModel t(20, 2);
    t.write(QStringLiteral("ne"));
    t.write(QByteArrayView("\xcc"));
    t.write(QByteArrayView("\x81\xcc\xa3!"));
    EXPECT_EQ(t.lineText(0), QStringLiteral("ne\u0301\u0323!"));
    EXPECT_EQ(t.cursorColumn(), 3);
}

TEST(TerminalClusterTest, MarksSurviveScrollbackReflowAndSelection)
{
    // Rows of marked text pushed into the scroll-back, reflowed narrower and wider, come back
    // with the same code points, and a selection across them copies exactly those.
    const QString word = QStringLiteral("Tie\u0302\u0301ng-e\u0301-\U0001F680-\u0915\u094D\u0937");
    TerminalModel t(12, 3, 1000);
    for (int i = 0; i < 6; ++i)
        t.write(word + QStringLiteral("%1\r\n").arg(i));
    ASSERT_GT(t.scrollbackRows(), 0);
    const auto logical = [&] {
        return t.textBetween(
            t.firstLineNumber(), 0, t.firstLineNumber() + t.lineCount() - 1, t.columns());
    };
    QString expected;
    for (int i = 0; i < 6; ++i)
        expected += word + QStringLiteral("%1\n").arg(i);
    EXPECT_EQ(logical().trimmed(), expected.trimmed());
    for (const int width : {5, 7, 40, 12}) {
        t.resize(width, 3);
        EXPECT_EQ(logical().trimmed(), expected.trimmed()) << width;
    }
    // At 12 columns each line takes two rows: select the first two lines.
    TerminalController controller;
    controller.setSelection(
        TerminalSelection {{t.firstLineNumber(), 0}, {t.firstLineNumber() + 3, t.columns()}});
    const auto selected = selectedTextOf(t, controller);
    ASSERT_TRUE(selected);
    EXPECT_EQ(
        selected->toUcs4(), (word + QStringLiteral("0\n") + word + QStringLiteral("1")).toUcs4());
}

TEST(TerminalClusterTest, ClustersNoCellHoldsAnyMoreAreGivenBack)
{
    // Thousands of different marked characters, each soon overwritten or dropped from a small
    // scroll-back: the store of clusters stays small, and what is on screen still reads right.
    TerminalModel t(16, 2, 20);
    QString last;
    for (int i = 0; i < 40005; ++i) {
        const QString cluster = QString(QChar(u'a' + i % 26))
            + QChar(char16_t(0x300 + (i / 26) % 112)) + QChar(char16_t(0x300 + (i / 2912) % 112));
        t.write(cluster);
        if (i % 16 == 15)
            t.write(QByteArrayView("\r\n"));
        last = cluster;
    }
    EXPECT_LT(t.clusters().size(), size_t(10000));
    std::vector<Cell> cells(16);
    t.readLine(t.scrollbackRows() + t.cursorRow(), cells.data());
    EXPECT_EQ(t.clusters().text(cells[size_t(t.cursorColumn() - 1)].ch), last);
    // Rows still in the scroll-back read right too.
    EXPECT_EQ(t.lineText(0).size(), 16 * 3);
}

// --- Scroll-back and the alternate screen ---

TEST(TerminalScrollbackTest, KeepsAtMostItsCapAndNumbersLinesAbsolutely)
{
    TerminalModel t(20, 5, 100);
    for (int i = 0; i < 300; ++i)
        t.write(QStringLiteral("line %1\r\n").arg(i));
    EXPECT_EQ(t.scrollbackRows(), 100);
    // 296 rows scrolled off (the screen holds 295..299 and the empty cursor row); 196 dropped.
    EXPECT_EQ(t.lineText(0), QStringLiteral("line 196"));
    EXPECT_EQ(t.firstLineNumber(), 196);
    EXPECT_EQ(t.rowsScrolledOff(), 296);
}

TEST(TerminalScrollbackTest, OneEndlessLineIsCutFromTheFrontAndStillReflows)
{
    TerminalModel t(20, 3, 50);
    for (int i = 0; i < 200; ++i)
        t.write(QByteArrayView("0123456789"));
    EXPECT_EQ(t.scrollbackRows(), 50);
    for (int line = 0; line < t.lineCount() - 1; ++line) {
        EXPECT_EQ(t.lineText(line), QStringLiteral("01234567890123456789")) << line;
        EXPECT_TRUE(t.lineWraps(line)) << line;
    }
    t.resize(15, 3);
    EXPECT_EQ(t.lineText(0).left(10), QStringLiteral("0123456789"));
    EXPECT_EQ(t.lineText(1).left(5), QStringLiteral("56789"));
    t.write(QByteArrayView("\r\nend"));
    EXPECT_EQ(t.lineText(t.scrollbackRows() + t.cursorRow()), QStringLiteral("end"));
}

TEST(TerminalScrollbackTest, AlternateScreenLeavesMainAndScrollbackAlone)
{
    TerminalModel t(20, 3);
    t.write(QByteArrayView("one\r\ntwo\r\nthree\r\nfour"));
    const int back = t.scrollbackRows();
    const QStringList mainRows = t.rowsAsText();
    t.write(QByteArrayView("\x1b[?1049h"));
    EXPECT_TRUE(t.isAlternate());
    EXPECT_EQ(t.lineCount(), 3);
    EXPECT_EQ(t.rowsAsText(), (QStringList {"", "", ""}));
    t.write(QByteArrayView("a\r\nb\r\nc\r\nd\r\ne"));
    EXPECT_EQ(t.rowsAsText(), (QStringList {"c", "d", "e"}));
    EXPECT_EQ(t.scrollbackRows(), back);
    t.write(QByteArrayView("\x1b[?1049l"));
    EXPECT_FALSE(t.isAlternate());
    EXPECT_EQ(t.rowsAsText(), mainRows);
    EXPECT_EQ(t.cursorRow(), 2);
    EXPECT_EQ(t.cursorColumn(), 4);
}

TEST(TerminalScrollbackTest, ResizeDuringAFullScreenProgramReflowsTheMainScreenBehindIt)
{
    TerminalModel t(10, 4);
    t.write(QByteArrayView("0123456789ABCDE\r\n$ "));
    t.write(QByteArrayView("\x1b[?1049h\x1b[Hvim"));
    t.resize(20, 4);
    EXPECT_EQ(t.rowsAsText(), (QStringList {"vim", "", "", ""}));
    t.write(QByteArrayView("\x1b[?1049l"));
    EXPECT_EQ(t.rowsAsText().mid(0, 2), (QStringList {"0123456789ABCDE", "$"}));
}

// A right half whose left half was deleted from under it (DCH moves cells as they are) shows as
// a blank; in the scroll-back it stays a blank and the characters after it keep their columns.
TEST(TerminalScrollbackTest, RowsWithALoneRightHalfKeepTheirColumns)
{
    TerminalModel t(10, 2);
    t.write(QStringLiteral("a\u4f60bc\x1b[1;2H\x1b[P"));
    std::vector<Cell> cells(10);
    t.readLine(0, cells.data());
    ASSERT_EQ(cells[1].ch, kWideTail);
    t.write(QByteArrayView("\r\n\r\n"));
    ASSERT_EQ(t.scrollbackRows(), 1);
    t.readLine(0, cells.data());
    EXPECT_EQ(cells[0].ch, U'a');
    EXPECT_TRUE(cells[1].isBlank());
    EXPECT_EQ(cells[2].ch, U'b');
    EXPECT_EQ(cells[3].ch, U'c');
    EXPECT_EQ(t.lineText(0), QStringLiteral("a bc"));
}

TEST(TerminalScrollbackTest, TenThousandRowsOfText120WideStayCompact)
{
    TerminalModel t(120, 30);
    const QByteArray row = QByteArray(118, 'x') + "\r\n";
    for (int i = 0; i < 10100; ++i)
        t.write(QByteArrayView(row));
    EXPECT_EQ(t.scrollbackRows(), TerminalModel::kDefaultScrollback);
    EXPECT_LT(t.scrollbackMemory(), size_t(5) * 1024 * 1024);
}

TEST(TerminalAttributesTest, ColoursAndStylesReachTheCells)
{
    TerminalModel t(20, 2);
    t.write(QByteArrayView(
        "\x1b[1;31mA\x1b[0;38;5;200mB\x1b[38;2;1;2;3;48;5;4mC\x1b[0;4;9;7mD\x1b[0mE"));
    std::vector<Cell> c(20);
    t.readLine(0, c.data());
    EXPECT_EQ(c[0].attrs.fg, TerminalColor::ofIndex(1));
    EXPECT_TRUE(c[0].attrs.flags & cellBold);
    EXPECT_EQ(c[1].attrs.fg, TerminalColor::ofIndex(200));
    EXPECT_FALSE(c[1].attrs.flags & cellBold);
    EXPECT_EQ(c[2].attrs.fg, TerminalColor::ofRgb(1, 2, 3));
    EXPECT_EQ(c[2].attrs.bg, TerminalColor::ofIndex(4));
    EXPECT_EQ(c[3].attrs.flags & (cellUnderline | cellStrike | cellReverse),
        cellUnderline | cellStrike | cellReverse);
    EXPECT_EQ(c[4].attrs, CellAttrs {});
}

} // namespace
} // namespace tarnwick
