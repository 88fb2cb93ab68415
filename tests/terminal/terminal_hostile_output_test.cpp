// Output that libvterm cannot take as it comes (too many CSI parameters, huge numbers, strings
// ended in odd ways or across two chunks, REP after a zero-width character, C1 controls in
// UTF-8): the model must neither crash nor hang, and must show the text around it, however the
// bytes are cut into chunks.
#include "terminal/terminal_input_filter.h"
#include "terminal/terminal_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

struct Shown {
    QStringList rows; // the screen, trailing blank rows left out
    QByteArray replies; // what the terminal answered the program
};

// Feeds `pieces` one after the other into a fresh 20×4 model, each parsed before the next.
Shown feedPieces(const std::vector<QByteArray>& pieces)
{
    TerminalModel t(20, 4);
    Shown shown;
    t.onOutput = [&](const QByteArray& bytes) { shown.replies += bytes; };
    for (const QByteArray& piece : pieces) {
        t.feed(piece);
        t.drain();
    }
    for (int r = 0; r < t.rows(); ++r)
        shown.rows.append(t.lineText(t.scrollbackRows() + r));
    while (!shown.rows.isEmpty() && shown.rows.back().isEmpty())
        shown.rows.removeLast();
    return shown;
}

// Every way of cutting `bytes` into two chunks, then one byte a chunk.
std::vector<std::vector<QByteArray>> cuttings(const QByteArray& bytes)
{
    std::vector<std::vector<QByteArray>> all;
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
        all.push_back({bytes.left(cut), bytes.mid(cut)});
    std::vector<QByteArray> single;
    for (const char c : bytes)
        single.emplace_back(1, c);
    all.push_back(single);
    return all;
}

QByteArray parameters(int count, const char* each)
{
    QByteArrayList list;
    for (int i = 0; i < count; ++i)
        list.append(each);
    return list.join(';');
}

TEST(TerminalHostileOutputTest, TextAroundBadSequencesShowsHoweverTheChunksFall)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        QString shown; // rows joined by '|'
        QByteArray replies = {};
    };
    const Case cases[] = {
        {"SGR of 17 parameters", "a\x1b[0;1;3;4;9;38;2;255;0;0;48;2;0;0;255;53;21mb", "ab"},
        {"SGR of 200 parameters", "a\x1b[" + parameters(200, "1") + "mb", "ab"},
        {"SGR of sub-parameters", "a\x1b[4" + QByteArray(40, ':').replace(":", ":1") + "mb", "ab"},
        {"cursor position of 30 parameters", "ab\x1b[" + parameters(30, "1") + "Hc", "cb"},
        {"private mode of 20 parameters", "a\x1b[?" + parameters(20, "25") + "lb", "ab"},
        {"erase past the end of the row", "abcdef\x1b[3G\x1b[2147483646Xg", "abg"},
        {"a number of 30 digits", "abcdef\x1b[3G\x1b[" + QByteArray(30, '9') + "Xg", "abg"},
        {"cursor moves of huge counts",
            "\x1b[3;3H\x1b[2147483646A\x1b[2147483646Dx\x1b[99999999999999Cy",
            "x                  y"},
        {"OSC ended by ESC, a control, backslash", "a\x1b]\x1b\x05\\b", "ab"},
        {"OSC with controls ended by ST", "a\x1b]0;ti\x05tle\x1b\\b", "ab"},
        {"OSC title ended by BEL",
            "a\x1b]2;title\x07"
            "b",
            "ab"},
        {"OSC longer than the limit",
            "a\x1b]0;" + QByteArray(5000, 't')
                + "\x07"
                  "b",
            "ab"},
        {"DCS with a NUL before ST", QByteArray("a\x1bP$q\x1b\x00\\b", 9), "ab"},
        {"APC is not shown", "a\x1b_Gf=100;AAAA\x1b\\b", "ab"},
        {"PM and SOS are not shown",
            "a\x1b^pm\x1b\\\x1bXsos\x07"
            "b",
            "ab"},
        {"CAN ends a string", "a\x1b]0;x\x18zb", "azb"},
        {"private marker after a parameter", "a\x1b[1;?5hb", "ab"},
        {"parameter after an intermediate", "a\x1b[1 2qb", "ab"},
        {"CSI too long to hold", "a\x1b[" + QByteArray(300, '0') + "mb", "ab"},
        {"DEL inside an escape sequence", "a\x1b\x7f[" + parameters(20, "1") + "mb", "ab"},
        {"a control inside a CSI still runs", "a\x1b[" + parameters(20, "1") + "\nmb", "a| b"},
        {"a CSI introducer after an intermediate", "a\x1b$[3bc", "a3bc"},
        {"an OSC introducer after an intermediate",
            "a\x1b ]0;x\x07"
            "b",
            "a0;xb"},
        {"ESC followed by a non-ASCII character", "a\x1b\xc3\xa9z", "a\u00e9z"},
        {"C1 controls in UTF-8", "a\xc2\x80\xc2\x9f\x1bHb", "a\ufffd\ufffdb"},
        {"REP before any character", "\x1b[5bab", "ab"},
        {"REP after a zero-width character", "a\x1b[5G\xcc\x81\x1b[3b", "a   \u0301"},
        {"REP repeats the last character", "ab\x1b[3bc", "abbbbc"},
        {"REP repeats a character with its marks", "e\xcc\x81\x1b[2b", "e\u0301e\u0301e\u0301"},
        {"REP stops at the margin", "x\x1b[65535b", "xxxxxxxxxxxxxxxxxxxx"},
        {"DCS request split anywhere", "a\x1bP$q\"q\x1b\\b", "ab", "\x1bP1$r2\"q\x1b\\"},
        {"DCS request for an unknown setting", "a\x1bP$qx\x1b\\b", "ab", "\x1bP0$r\x1b\\"},
        {"DCS request with a control in it", "\x1bP$q\x05\"q\x1b\\", "", "\x1bP1$r2\"q\x1b\\"},
    };
    for (const Case& c : cases) {
        for (const auto& pieces : cuttings(c.bytes)) {
            const Shown shown = feedPieces(pieces);
            QString cut;
            for (const QByteArray& piece : pieces)
                cut += QString::number(piece.size()) + u' ';
            EXPECT_EQ(shown.rows.join(u'|'), c.shown)
                << c.what << ", chunks of " << cut.toStdString();
            EXPECT_EQ(shown.replies, c.replies) << c.what << ", chunks of " << cut.toStdString();
            if (HasFailure())
                return;
        }
    }
}

TEST(TerminalHostileOutputTest, LongSgrIsSplitWithItsMeaning)
{
    for (const auto& pieces :
        cuttings("a\x1b[0;1;3;4;9;38;2;255;0;0;48;2;0;0;255;53;21mb\x1b[38;2;1;2;3;38mc")) {
        TerminalModel t(20, 2);
        for (const QByteArray& piece : pieces)
            t.write(QByteArrayView(piece));
        std::vector<Cell> c(20);
        t.readLine(0, c.data());
        ASSERT_EQ(t.lineText(0), QStringLiteral("abc"));
        EXPECT_EQ(c[0].attrs, CellAttrs {});
        EXPECT_EQ(c[1].attrs.flags, cellBold | cellItalic | cellStrike | cellDoubleUnderline);
        EXPECT_EQ(c[1].attrs.fg, TerminalColor::ofRgb(255, 0, 0));
        EXPECT_EQ(c[1].attrs.bg, TerminalColor::ofRgb(0, 0, 255));
        // A colour without its value at the end is left out, not read from past the end.
        EXPECT_EQ(c[2].attrs.fg, TerminalColor::ofRgb(1, 2, 3));
    }
}

TEST(TerminalHostileOutputTest, ModesAndRequestsStillWorkAfterTheFilter)
{
    TerminalModel t(20, 4);
    t.write(QByteArrayView("\x1b[?2004h\x1b[5 q\x1b[?1049h"));
    EXPECT_TRUE(t.bracketedPaste());
    EXPECT_EQ(t.requestedCursorType(), TerminalCursorShape::bar);
    EXPECT_TRUE(t.isAlternate());
    t.write(QByteArrayView("\x1b[?1049l\x1b[?2004l"));
    EXPECT_FALSE(t.isAlternate());
    EXPECT_FALSE(t.bracketedPaste());
}

// What reaches libvterm, and in how many writes.
struct Passed {
    QByteArray bytes;
    std::vector<QByteArray> writes;
    int repeats = 0;
};

Passed filterPieces(const std::vector<QByteArray>& pieces)
{
    TerminalInputFilter filter;
    Passed passed;
    for (const QByteArray& piece : pieces)
        filter.filter(
            piece,
            [&](const char* b, size_t n) {
                passed.bytes.append(b, qsizetype(n));
                passed.writes.emplace_back(b, qsizetype(n));
            },
            [&](const TerminalFilterEvent& e) {
                if (e.kind == TerminalFilterEvent::Kind::repeat)
                    passed.repeats += e.count;
            });
    return passed;
}

struct FilterCase {
    QByteArray in;
    QByteArray out;
};

// libvterm joins marks to the character before them across SGRs and carriage returns.
FilterCase marksAcrossSequences()
{
    FilterCase c {"e", "e"};
    for (int i = 0; i < 20; ++i) {
        c.in += "\xcc\x81\x1b[m\r";
        c.out += i < 16 ? "\xcc\x81\x1b[m\r" : "\x1b[m\r";
    }
    c.in += "a\xcc\x81";
    c.out += "a\xcc\x81";
    return c;
}

TEST(TerminalInputFilterTest, SequencesReachLibvtermWholeAndMended)
{
    using Case = FilterCase;
    const Case cases[] = {
        {"a\x1b[1;31mb\x1b]0;t\x07", "a\x1b[1;31mb\x1b]0;t\x07"}, // unchanged
        {"\x1b[" + parameters(17, "1") + "m",
            "\x1b[" + parameters(16, "1") + "m\x1b[1m"}, // SGR split
        {"\x1b[0;38;2;1;2;3;" + parameters(12, "1") + ";48;5;9m",
            "\x1b[0;38;2;1;2;3;" + parameters(10, "1") + "m\x1b[1;1;48;5;9m"}, // colours kept whole
        {"\x1b[1;38m", "\x1b[1m"}, // a colour without its value left out
        {"\x1b[?" + parameters(20, "7") + "h", "\x1b[?" + parameters(16, "7") + "h"},
        {"\x1b[" + QByteArray(12, '9') + ";0099H", "\x1b[65535;99H"},
        {"\x1b]0;a\x01"
         "b\x7f\x1b\\",
            "\x1b]0;ab\x1b\\"}, // controls out of a string
        {"\x1b[1\n;2H", "\x1b[1\n;2H"}, // a control inside a CSI runs where it stands
        {"\x1b[" + parameters(20, "1") + "\nH",
            "\n\x1b[" + parameters(16, "1") + "H"}, // and before a mended one
        {"\x1b[1\n" + parameters(20, "1") + "?m", "\n"}, // and in a dropped one too
        {"\x1b_x\x1b\\\x1b^x\x07\x1bXx\x1b\\", ""},
        {"e" + QByteArray(40, ' ').replace(" ", "\xcc\x81"),
            "e" + QByteArray(16, ' ').replace(" ", "\xcc\x81")}, // marks cut after 16
        marksAcrossSequences(), // and not counted afresh after an escape sequence or a control
    };
    for (const Case& c : cases) {
        for (const auto& pieces : cuttings(c.in)) {
            const Passed passed = filterPieces(pieces);
            EXPECT_EQ(passed.bytes, c.out) << c.in.toPercentEncoding().constData();
            // Each write is whole: a filter of its own passes it unchanged.
            for (const QByteArray& write : passed.writes)
                EXPECT_EQ(filterPieces({write}).bytes, write)
                    << write.toPercentEncoding().constData();
            if (HasFailure())
                return;
        }
    }
}

TEST(TerminalInputFilterTest, RepeatIsReportedNotPassed)
{
    const Passed passed = filterPieces({"a\x1b[", "3b\x1b[b\x1b[0b"});
    EXPECT_EQ(passed.bytes, QByteArray("a"));
    EXPECT_EQ(passed.repeats, 5);
}

} // namespace
} // namespace tarnwick
