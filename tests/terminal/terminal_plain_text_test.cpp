// Plain text written into the grid without libvterm's parser must leave the terminal exactly as
// libvterm would: the same bytes go to two models, one with the shortcut and one without, and
// their screens, scroll-back, wrap flags, cursors and damage are compared.
#include "terminal/terminal_model.h"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick {
namespace {

// Compares two terminals that get the same bytes, one writing plain runs straight into the grid
// and one sending everything through libvterm. Pair owns both models and the answers they send
// back; its difference() checks the answers first, then state, cells, wraps and damage, and
// returns a text that is empty when all agree. Random output covers mixtures nobody would write by
// hand, while the cut and case tests aim at known borders. Since comparing consumes the damage,
// each comparison covers what was written since the last complete one. plainTextBytes() proves
// that the shortcut really ran.
QString describe(const Cell& cell)
{
    return QStringLiteral("U+%1 fg %2 bg %3 flags %4")
        .arg(uint(cell.ch), 0, 16)
        .arg(cell.attrs.fg.value, 0, 16)
        .arg(cell.attrs.bg.value, 0, 16)
        .arg(cell.attrs.flags, 0, 16);
}

// Where the two terminals differ, or empty when they do not. Takes the damage of both.
QString difference(TerminalModel& fast, TerminalModel& slow)
{
    const auto field = [](const char* name, auto a, auto b) {
        return QStringLiteral("%1: %2 with the shortcut, %3 without")
            .arg(QLatin1String(name))
            .arg(a)
            .arg(b);
    };
    // Sizes and line counts have to match before the cells are read, because the loop below uses
    // the fast model's columns and line count for both.
    if (fast.columns() != slow.columns() || fast.rows() != slow.rows())
        return QStringLiteral("sizes differ");
    if (fast.isAlternate() != slow.isAlternate())
        return field("alternate", fast.isAlternate(), slow.isAlternate());
    if (fast.lineCount() != slow.lineCount())
        return field("lines", fast.lineCount(), slow.lineCount());
    if (fast.firstLineNumber() != slow.firstLineNumber())
        return field("first line", fast.firstLineNumber(), slow.firstLineNumber());
    if (fast.rowsScrolledOff() != slow.rowsScrolledOff())
        return field("rows scrolled off", fast.rowsScrolledOff(), slow.rowsScrolledOff());
    if (fast.cursorRow() != slow.cursorRow() || fast.cursorColumn() != slow.cursorColumn())
        return QStringLiteral("cursor: %1,%2 with the shortcut, %3,%4 without")
            .arg(fast.cursorRow())
            .arg(fast.cursorColumn())
            .arg(slow.cursorRow())
            .arg(slow.cursorColumn());
    const int columns = fast.columns();
    // readLine() fills a whole row, so the buffers need room for all columns.
    auto a = std::vector<Cell>(size_t(columns));
    auto b = std::vector<Cell>(size_t(columns));
    for (int line = 0; line < fast.lineCount(); ++line) {
        fast.readLine(line, a.data());
        slow.readLine(line, b.data());
        // The four texts go into one arg() call, which replaces them in a single pass. The lines
        // hold random characters, and with chained calls a "%6" inside one of them would be taken
        // for a placeholder.
        for (int c = 0; c < columns; ++c)
            if (!(a[size_t(c)] == b[size_t(c)]))
                return QStringLiteral("line %1 column %2: %3 with the shortcut, %4 without "
                                      "(lines \"%5\" and \"%6\")")
                    .arg(line)
                    .arg(c)
                    .arg(describe(a[size_t(c)]), describe(b[size_t(c)]), fast.lineText(line),
                        slow.lineText(line));
        // Equal cells are not enough: the wrap flag decides whether two rows are one line of text,
        // and a run written directly has to set it itself.
        if (fast.lineWraps(line) != slow.lineWraps(line))
            return QStringLiteral("line %1 wraps: %2 with the shortcut, %3 without")
                .arg(line)
                .arg(fast.lineWraps(line))
                .arg(slow.lineWraps(line));
    }
    // Taken last, so a mismatch found earlier returns with the damage still in place. Where both
    // are equal, both start afresh for the next comparison.
    const auto fastDamage = fast.takeDamage();
    const auto slowDamage = slow.takeDamage();
    if (fastDamage.all != slowDamage.all || fastDamage.scrolled != slowDamage.scrolled
        || fastDamage.rows != slowDamage.rows)
        return QStringLiteral("damage differs");
    return {};
}

// Two models of the same size, fed and resized in step. The output callbacks capture this, so a
// Pair has to stay where it was built; a copied or moved one would add its answers to the old
// object.
struct Pair {
    Pair(int columns, int rows, int scrollback)
        : fast(columns, rows, scrollback)
        , slow(columns, rows, scrollback)
    {
        slow.setPlainTextShortcut(false);
        fast.onOutput = [this](const QByteArray& b) { fastAnswers += b; };
        slow.onOutput = [this](const QByteArray& b) { slowAnswers += b; };
    }
    void write(QByteArrayView bytes)
    {
        fast.write(bytes);
        slow.write(bytes);
    }
    void resize(int columns, int rows)
    {
        fast.resize(columns, rows);
        slow.resize(columns, rows);
    }
    QString difference()
    {
        // Answers, such as a cursor report, are sent back and leave no trace in the grid, so they
        // need their own check. Percent-encoding keeps their escape bytes readable in the message.
        if (fastAnswers != slowAnswers)
            return QStringLiteral("answers differ: %1 and %2")
                .arg(QString::fromLatin1(fastAnswers.toPercentEncoding()),
                    QString::fromLatin1(slowAnswers.toPercentEncoding()));
        // Qualified, because the member of the same name hides the free function here.
        return tarnwick::difference(fast, slow);
    }
    TerminalModel fast;
    TerminalModel slow;
    QByteArray fastAnswers;
    QByteArray slowAnswers;
};

QByteArray printable(std::mt19937& random, int length)
{
    QByteArray text(length, ' ');
    // Space to tilde, the 95 printable ASCII characters. The distribution works on int because the
    // standard does not allow char as its type.
    std::uniform_int_distribution<int> ch(0x20, 0x7e);
    for (char& c : text)
        c = char(ch(random));
    return text;
}

// What programs write, a piece at a time: text of every length around the screen's width,
// line ends, wide characters and marks, and the sequences that change how text lands.
QByteArray randomOutput(std::mt19937& random, int columns, int pieces)
{
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\x1b" followed directly by 7, 8, D or E would be read as one larger number. M, N and "["
    // are not hex digits and can follow at once.
    static const char* const sequences[] = {
        "\x1b[1;31m",
        "\x1b[0m",
        "\x1b[44m",
        "\x1b[7;4m",
        "\x1b[38;5;200m",
        "\x1b[H",
        "\x1b[3;2H",
        "\x1b[A",
        "\x1b[2C",
        "\x1b[7G",
        "\x1b[K",
        "\x1b[1K",
        "\x1b[2J",
        "\x1b[J",
        "\x1b[2;4r",
        "\x1b[r",
        "\x1b[3r",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[20h",
        "\x1b[20l",
        "\x1b[?6h",
        "\x1b[?6l",
        "\x1b[?69h\x1b[2;6s",
        "\x1b[?69l",
        "\x1b[?1049h",
        "\x1b[?1049l",
        "\x1b[?1047h",
        "\x1b[?1047l",
        "\x1b(0",
        "\x1b(B",
        "\x1b)0",
        "\x0e",
        "\x0f",
        "\x1bN",
        "\x1b#6",
        "\x1b#5",
        "\x1b#3",
        "\x1b[3b",
        "\x1b"
        "7",
        "\x1b"
        "8",
        "\x1b[2@",
        "\x1b[P",
        "\x1b[L",
        "\x1b[M",
        "\x1b[S",
        "\x1b[T",
        "\x1bM",
        "\x1b"
        "D",
        "\x1b"
        "E",
        "\t",
        "\b",
        "\x1b]0;title\x07",
        "\x1b[3J",
        "\x1b[6n",
        "\x1b[?7$p",
        "\x1bP$qr\x1b\\",
        "\x0b",
        "\x1b[!p",
        "\x1b[5X",
    };
    // Two wide ideographs and an emoji that take two columns, an "e" with a combining accent, the
    // accent alone, which joins whatever came before it, and a two-byte letter that takes one
    // column.
    static const char* const characters[] = {
        "\xe4\xbd\xa0",
        "\xe7\x95\x8c",
        "\xf0\x9f\x98\x80",
        "e\xcc\x81",
        "\xcc\x81",
        "\xc3\xa9",
    };
    // Percentages: 25 short text, 10 long text, 10 whole lines, 10 line ends, 8 characters outside
    // ASCII, 1 full reset and 36 control sequences. The reset is rare but needed, as it ends modes
    // that would otherwise stay on.
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> sequence(0, int(std::size(sequences)) - 1);
    std::uniform_int_distribution<int> character(0, int(std::size(characters)) - 1);
    std::uniform_int_distribution<int> shortText(1, 3 * columns);
    std::uniform_int_distribution<int> longText(1, 300);
    std::uniform_int_distribution<int> around(-2, 2);
    QByteArray out;
    for (int i = 0; i < pieces; ++i) {
        const int k = kind(random);
        if (k < 25) {
            out += printable(random, shortText(random));
        } else if (k < 35) {
            out += printable(random, longText(random));
        } else if (k < 45) {
            // Whole lines of about the screen's width, as cat shows a file.
            const int lines = 1 + kind(random) % 6;
            // Ten columns give widths of 8 to 12, so lines end short of the margin, exactly at it
            // and past it. Exactly at it is the delicate case, since the wrap is then still
            // pending.
            const int width = std::max(1, columns + around(random));
            // Three lines in four end with CR LF. A bare LF leaves the column alone, so the next
            // line starts where the last one stopped.
            const char* end = kind(random) % 4 ? "\r\n" : "\n";
            for (int l = 0; l < lines; ++l)
                out += printable(random, width) + end;
        } else if (k < 55) {
            // k runs from 45 to 54 here, which makes four values for CR LF and three each for LF
            // and CR.
            out += (k % 3 == 0) ? "\r\n" : (k % 3 == 1) ? "\n" : "\r";
        } else if (k < 63) {
            out += characters[character(random)];
        } else if (k < 64) {
            out += "\x1b"
                   "c";
        } else {
            out += sequences[sequence(random)];
        }
    }
    return out;
}

TEST(TerminalPlainTextTest, RandomOutputLandsAsLibvtermPutsIt)
{
    struct Size {
        int columns;
        int rows;
        int scrollback;
    };
    const Size sizes[] = {{10, 4, 30}, {37, 7, 50}, {80, 24, 100}};
    qsizetype bytes = 0;
    int64_t shortcut = 0;
    for (const Size& size : sizes) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            // The seed differs for all 18 runs and fixes the output, the cuts and the resizes, so
            // a failure can be repeated. All of them draw from this one generator: an extra draw
            // anywhere changes everything after it.
            std::mt19937 random(seed * 7919 + unsigned(size.columns));
            Pair pair(size.columns, size.rows, size.scrollback);
            const QByteArray output = randomOutput(random, size.columns, 1500);
            std::uniform_int_distribution<int> chunk(1, 700);
            std::uniform_int_distribution<int> resize(0, 40);
            qsizetype at = 0;
            int chunks = 0;
            while (at < output.size()) {
                // A cut may fall inside an escape sequence or a multi-byte character, so the
                // shortcut must not take the rest of a split sequence for plain text.
                const qsizetype n = std::min<qsizetype>(chunk(random), output.size() - at);
                pair.write(QByteArrayView(output).sliced(at, n));
                at += n;
                ++chunks;
                // About one chunk in 41 is followed by a resize. The new size is worked out from
                // the starting one, so it does not drift: 10x4 stays within 7 to 13 columns and 4
                // to 6 rows.
                if (resize(random) == 0)
                    pair.resize(
                        size.columns + resize(random) % 7 - 3, size.rows + resize(random) % 3);
                // Compared after every chunk, so a failure names the bytes that caused it. It
                // stops the test, because two models that have parted would go on differing.
                const QString diff = pair.difference();
                ASSERT_TRUE(diff.isEmpty())
                    << size.columns << "x" << size.rows << " seed " << seed << " after chunk "
                    << chunks << " (byte " << at << "): " << diff.toStdString();
            }
            bytes += output.size();
            shortcut += pair.fast.plainTextBytes();
            EXPECT_EQ(pair.slow.plainTextBytes(), 0);
        }
    }
    // Modes that rule the shortcut out stay on for a while at random; still, a good part of the
    // text took it.
    EXPECT_GT(shortcut, bytes / 10);
}

// Runs one text through every possible cut. Both ends are included: at 0 and at the full size one
// write is empty and the other gets the whole text. The model keeps its parser state between
// writes, so where the cut falls must not show.
TEST(TerminalPlainTextTest, SequencesSplitAnywhereAroundPlainText)
{
    const QByteArray text = QByteArray(40, 'a') + "\x1b[1;32m" + QByteArray(30, 'b') + "\x1b(0"
        + QByteArray(30, 'q') + "\x1b(B\x1b[2;3r\x1b[3;1H" + QByteArray(50, 'c')
        + "\r\n\xe4\xbd\xa0" + QByteArray(26, 'd') + "\xcc\x81\x1b[4h" + QByteArray(30, 'e')
        + "\x1b[4l\x1b]0;t\x07" + QByteArray(33, 'f') + "\n\n\n";
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        Pair pair(12, 4, 20);
        pair.write(QByteArrayView(text).first(cut));
        pair.write(QByteArrayView(text).sliced(cut));
        const QString diff = pair.difference();
        ASSERT_TRUE(diff.isEmpty()) << "cut at " << cut << ": " << diff.toStdString();
    }
}

// Cases where a plain run meets what libvterm keeps to itself: a wrap pending at the margin, a
// mark joining the run's last character, the character a repeat repeats, the line a scroll
// region or its absence scrolls, modes and character sets under which the run must not be
// written the simple way.
TEST(TerminalPlainTextTest, RunsMeetLibvtermsOwnStateAsItExpects)
{
    // On the 12 columns used below, 30 characters fill two rows and half of a third, while full
    // ends exactly at the margin with the wrap pending.
    const QByteArray line(30, 'x');
    const QByteArray full(12, 'y');
    struct Case {
        const char* name;
        QByteArray bytes;
        bool shortcut; // the run is written without libvterm
    };
    // Examples of how the bytes are chosen: 30 + 6 characters fill three rows exactly and leave
    // the wrap pending for the colour change. In the orphan case "a" is in column 0, the wide
    // character in 1 and 2 and "b" in 3; deleting the cell at column 1 leaves only the right half
    // for the run to overwrite. A single shift covers one character, so the rest may still take
    // the shortcut.
    const Case cases[] = {
        {"run of several screens", line + line + line + line + line + line, true},
        {"lines of exactly the width, CR LF", (full + "\r\n").repeated(8) + line, true},
        {"lines of exactly the width, LF alone", (full + "\n").repeated(8) + line, true},
        {"pending wrap, then a colour", line + QByteArray(6, 'z') + "\x1b[31m" + line, true},
        {"pending wrap kept over a line feed at the bottom", "\x1b[4;1H" + full + "\n" + line,
            true},
        {"mark after the run", line + "\xcc\x81" + line + "e", true},
        {"mark after a run ending at the margin", QByteArray(36, 'm') + "\xcc\x81", true},
        {"repeat after the run", line + "\x1b[5b" + line, true},
        {"inside a scroll region", "\x1b[2;3r\x1b[2;1H" + line + "\r\n" + line + "\n" + line, true},
        {"below a scroll region", "\x1b[1;2r\x1b[4;1H" + line + line, true},
        {"alternate screen", "\x1b[?1049h" + line + "\r\n" + line + "\x1b[?1049l" + line, true},
        {"wide characters under the run", "\xe4\xbd\xa0\xe7\x95\x8c\xe4\xbd\xa0\x1b[1;2H" + line,
            true},
        {"orphaned right half under the run",
            "a\xe4\xbd\xa0"
            "b\x1b[1;2H\x1b[P\x1b[1;1H"
                + line,
            true},
        {"auto-wrap off", "\x1b[?7l" + line + "\r\n" + line, false},
        {"insert mode", "abc\x1b[1;1H\x1b[4h" + line, false},
        {"new-line mode", "\x1b[20h" + line + "\n" + line, false},
        {"origin mode", "\x1b[2;3r\x1b[?6h" + line + line, false},
        {"left and right margins", "\x1b[?69h\x1b[3;8s" + line + line, false},
        {"DEC drawing set", "\x1b(0" + line + "lqqk", false},
        {"DEC drawing set shifted in", "\x1b)0\x0e" + line, false},
        {"back to ASCII", "\x1b(0\x1b(B" + line, true},
        {"single shift", "\x1b*0\x1bN" + line, true},
        // libvterm keeps no line sizes for a terminal without a line-info callback.
        {"double-width line", "\x1b#6" + line + line, true},
        {"double-width line made single again", "\x1b#6\x1b#5" + line + line, true},
        {"full reset",
            "\x1b[?7l\x1b(0\x1b"
            "c" + line,
            true},
    };
    for (const Case& c : cases) {
        Pair pair(12, 4, 20);
        pair.write(QByteArrayView(c.bytes));
        const QString diff = pair.difference();
        EXPECT_TRUE(diff.isEmpty()) << c.name << ": " << diff.toStdString();
        // For the false cases the count has to be exactly zero. The "abc" of the insert mode case
        // comes before the mode is on, so a run that short must go through libvterm as well.
        EXPECT_EQ(pair.fast.plainTextBytes() > 0, c.shortcut) << c.name;
        // What comes after the run lands alike too.
        pair.write(QByteArrayView("\xcc\x81"
                                  "b\x1b[2b"
            + line));
        // The accent needs to know the last cell written, and the repeat the last character. Both
        // fail here if the run left libvterm's own state behind, even where the first comparison
        // found equal grids.
        const QString after = pair.difference();
        EXPECT_TRUE(after.isEmpty()) << c.name << ", then more: " << after.toStdString();
    }
}

} // namespace
} // namespace tarnwick
