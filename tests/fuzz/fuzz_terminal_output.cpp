// Feeds arbitrary program output to the terminal model (its input filter, then libvterm) in
// chunks cut where the input says, with resizes, clears and reads of the screen between them.
// Each command starts with one byte:
//   0-2  a chunk of output: the next byte is its length; 0-1 parse it at once, 2 queue it and
//        parse the queue
//   3    an escape sequence built from the next bytes (a CSI of up to 40 parameters, or a
//        string), cut in two where they say: the shapes a random byte string rarely takes
//   4    resize: the next two bytes give the columns (2-161) and rows (1-60)
//   5    clear: the next byte picks the scroll-back, the main buffer or some leading lines
//   6    read the screen back (text, wraps, a selection's text, damage)
//   7    the stream ends, or the cursor is moved
#include "terminal/terminal_model.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace tarnwick;

namespace {

// Builds a CSI or a string from the input's next bytes.
QByteArray buildSequence(const std::function<uint8_t()>& next)
{
    static const char* const kNumbers[] = {"", "0", "1", "2", "3", "4", "5", "38", "48", "255",
        "2004", "1049", "65535", "65536", "2147483646", "99999999999999999999"};
    const uint8_t kind = next();
    QByteArray out = "\x1b";
    if (kind % 4 != 0) {
        out += '[';
        const uint8_t leader = next();
        if (leader % 4 == 1)
            out += '?';
        else if (leader % 4 == 2)
            out += '>';
        const int count = next() % 41;
        for (int i = 0; i < count; ++i) {
            const uint8_t v = next();
            out += kNumbers[v % 16];
            if (i + 1 < count)
                out += v & 0x80 ? ':' : ';';
        }
        const uint8_t tail = next();
        if (tail & 0x80)
            out += char(0x20 + tail % 16); // an intermediate
        out += char(0x40 + next() % 63);
        return out;
    }
    static const char kTypes[] = {']', 'P', '_', '^', 'X'};
    out += kTypes[next() % 5];
    const int length = next();
    for (int i = 0; i < length; ++i)
        out += char(next());
    const uint8_t end = next();
    out += end % 3 == 0 ? QByteArray("\x07") : end % 3 == 1 ? QByteArray("\x1b\\") : QByteArray();
    return out;
}

void checkCursor(const TerminalModel& t)
{
    if (t.cursorRow() < 0 || t.cursorRow() >= t.rows() || t.cursorColumn() < 0
        || t.cursorColumn() >= t.columns())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The model's timers need an event dispatcher; no event loop runs.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TerminalModel t(40, 12, 64);
    t.onOutput = [](const QByteArray&) {};
    size_t at = 0;
    const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    std::vector<Cell> cells;
    while (at < size) {
        const uint8_t op = next() % 8;
        switch (op) {
        case 0:
        case 1:
        case 2: {
            const size_t length = std::min<size_t>(next(), size - at);
            // A copy of its own, so that a read past the chunk is seen.
            const std::vector<char> chunk(data + at, data + at + length);
            at += length;
            if (op < 2) {
                t.write(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
            } else {
                t.feed(QByteArrayView(chunk.data(), qsizetype(chunk.size())));
                t.drain();
            }
            break;
        }
        case 3: {
            const QByteArray sequence = buildSequence(next);
            const qsizetype cut = std::min<qsizetype>(next(), sequence.size());
            t.feed(sequence.left(cut));
            t.drain();
            t.feed(sequence.mid(cut));
            t.drain();
            break;
        }
        case 4: {
            const int columns = 2 + next() % 160;
            const int rows = 1 + next() % 60;
            t.resize(columns, rows);
            break;
        }
        case 5: {
            const uint8_t which = next();
            if (which % 3 == 0)
                t.clearScrollback();
            else if (which % 3 == 1)
                t.clearMain();
            else
                t.removeLeadingLines(which / 3);
            break;
        }
        case 6: {
            (void)t.rowsAsText();
            cells.resize(size_t(t.columns()));
            for (int line = 0; line < t.lineCount(); ++line) {
                t.readLine(line, cells.data());
                (void)t.lineWraps(line);
            }
            const int64_t first = t.firstLineNumber();
            (void)t.textBetween(first, next() % 50, first + next() % 80, next() % 50);
            (void)t.takeDamage();
            break;
        }
        default:
            if (next() % 2)
                t.finishInput();
            else
                t.setCursor(next() % 64, next() % 170);
            break;
        }
        checkCursor(t);
    }
    return 0;
}
