// Feeds arbitrary program output to the terminal model (its input filter, then libvterm) in
// chunks cut where the input says, with resizes, clears and reads of the screen between them.
// Each command starts with one byte:
//   0-3  a chunk of output: the next byte is its length; 0-1 parse it at once, 2-3 queue it and
//        parse the queue
//   4    resize: the next two bytes give the columns (2-161) and rows (1-60)
//   5    clear: the next byte picks the scroll-back, the main buffer or some leading lines
//   6    read the screen back (text, wraps, a selection's text, damage)
//   7    the stream ends, or the cursor is moved
#include "terminal/terminal_model.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace tarnwick;

namespace {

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
        case 2:
        case 3: {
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
