/*
 * Keeps rows as logical lines, so that a width change only rebuilds the row index. The characters
 * of all lines lie end to end in m_text and their attribute runs in m_runs; m_rows says which
 * characters of which line make up each row. pushRow() extends the back, dropFront() cuts the
 * front, and takeRowsFrom() cuts the back and returns the rows. Stored positions also count what
 * was removed from the front, and m_textBase, m_runBase and m_lineBase are subtracted to reach the
 * containers, so front removals leave them valid. pushRow() does not apply the cap; enforceCap()
 * does.
 */
#include "terminal/terminal_scrollback.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {
namespace {

constexpr size_t kCompactBytes = 64 * 1024;

} // namespace

// A width of at least 1 is needed by indexLine(), whose step through a line would otherwise never
// advance.
TerminalScrollback::TerminalScrollback(int width, int maxRows)
    : m_width(std::max(1, width))
    , m_maxRows(std::max(0, maxRows))
{
}

char32_t TerminalScrollback::charAt(const Line& line, uint32_t index) const
{
    // `index` counts from the line's original start, while line.text is the place of line.begin.
    // With begin 80, index 85 is 5 bytes in, or 20 when characters take four.
    const size_t offset = size_t(line.text - m_textBase);
    if (!line.wideChars)
        return m_text[offset + (index - line.begin)];
    char32_t ch;
    std::memcpy(&ch, m_text.data() + offset + size_t(index - line.begin) * 4, 4);
    return ch;
}

void TerminalScrollback::widenLastLine()
{
    Line& line = m_lines.back();
    // Works only for the last line, whose text reaches the end of m_text; for another one the
    // resize below would cut off the lines after it. Its start does not move, so line.text stays
    // right.
    const size_t offset = size_t(line.text - m_textBase);
    const size_t count = line.end - line.begin;
    std::vector<uint8_t> wide(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const char32_t ch = m_text[offset + i];
        std::memcpy(wide.data() + i * 4, &ch, 4);
    }
    m_text.resize(offset);
    m_text.insert(m_text.end(), wide.begin(), wide.end());
    line.wideChars = true;
}

void TerminalScrollback::pushRow(const Cell* cells, int count, bool continues, int keep)
{
    int n = std::min(count, m_width);
    if (continues) {
        // A wide character that did not fit leaves its row's last cell unwritten.
        while (n > 0 && cells[n - 1].ch == 0)
            --n;
    } else {
        // Only blanks that also have plain attributes go. In a row that continues, written blanks
        // stay, as they are text in the middle of the line.
        while (n > 0 && cells[n - 1].isBlank() && cells[n - 1].attrs.isPlainBlank())
            --n;
    }
    n = std::max(n, std::min({keep, count, m_width}));
    if (n > 0 && n < count && cells[n].ch == kWideTail)
        ++n; // never split a wide character from its right half
    const bool append = !m_lines.empty() && m_lines.back().open;
    if (!append) {
        Line line;
        line.text = m_textBase + m_text.size();
        line.runs = m_runBase + m_runs.size();
        m_lines.push_back(line);
    }
    Line& line = m_lines.back();
    const uint32_t firstNew = line.end;
    // Characters and attribute runs in one pass, one byte a character while the line holds only
    // Latin-1; a character beyond it makes the line four bytes a character and the pass start
    // over. The right half of a wide character is skipped; one whose left half is gone (cells
    // moved by a delete) is a blank, so the characters after it keep their columns.
    size_t textAt = m_text.size();
    const size_t runsAt = m_runs.size();
    const uint32_t runCountAt = line.runCount;
    const bool wideCellsAt = line.hasWideCells;
    for (;;) {
        const size_t charBytes = line.wideChars ? 4 : 1;
        m_text.resize(textAt + size_t(n) * charBytes);
        uint8_t* out = m_text.data() + textAt;
        // A new row goes on with the line's last run if the attributes match, so one run can span
        // many rows. They are copied because push_back() may move the runs.
        const CellAttrs* previous = line.runCount ? &m_runs.back().attrs : nullptr;
        CellAttrs lastAttrs = previous ? *previous : CellAttrs {};
        bool haveRun = previous != nullptr;
        bool widen = false;
        for (int i = 0; i < n; ++i) {
            const Cell& cell = cells[i];
            char32_t ch = cell.ch;
            CellAttrs attrs = cell.attrs;
            if (ch == kWideTail) {
                if (i > 0 && cells[i - 1].ch != kWideTail && (cells[i - 1].attrs.flags & cellWide))
                    continue;
                ch = U' ';
                attrs.flags &= uint16_t(~cellWide);
            } else if (ch == 0) {
                ch = U' ';
            }
            if (charBytes == 1) {
                if (ch > 0xff) {
                    widen = true;
                    break;
                }
                *out++ = uint8_t(ch);
            } else {
                std::memcpy(out, &ch, 4);
                out += 4;
            }
            if (!haveRun || !(lastAttrs == attrs)) {
                m_runs.push_back({line.end, attrs});
                ++line.runCount;
                lastAttrs = attrs;
                haveRun = true;
                if (attrs.flags & cellWide)
                    line.hasWideCells = true;
            }
            ++line.end;
        }
        if (!widen) {
            m_text.resize(size_t(out - m_text.data()));
            break;
        }
        // Undoes the pass before widening: widenLastLine() converts the characters from begin to
        // end, so the text and line.end must be back at their old state. Ten old characters grow
        // from 10 to 40 bytes, so textAt is taken anew. The second pass writes four bytes each and
        // cannot ask for widening again.
        m_text.resize(textAt);
        m_runs.resize(runsAt);
        line.runCount = runCountAt;
        line.hasWideCells = wideCellsAt;
        line.end = firstNew;
        widenLastLine();
        textAt = m_text.size();
    }
    line.open = continues;
    const uint64_t virtualLine = m_lineBase + m_lines.size() - 1;
    uint32_t from = firstNew;
    // The line's last row may have space left, so it is indexed again together with the new text.
    // After a change of width from 80 to 100, 80 old characters and 30 new ones give rows 0 to 100
    // and 100 to 110.
    if (append && !m_rows.empty() && m_rows.back().line == virtualLine) {
        from = m_rows.back().begin;
        m_rows.pop_back();
    }
    indexLine(m_lines.size() - 1, from);
}

void TerminalScrollback::indexLine(size_t index, uint32_t from)
{
    const uint64_t virtualLine = m_lineBase + index;
    const Line& line = m_lines[index];
    // An empty line still gets a row, so each line in m_lines has at least one, which dropFront()
    // relies on.
    if (from >= line.end) {
        m_rows.push_back({virtualLine, from, from});
        return;
    }
    if (!line.hasWideCells) {
        uint32_t start = from;
        for (; start < line.end; start += uint32_t(m_width))
            m_rows.push_back(
                {virtualLine, start, std::min<uint32_t>(start + uint32_t(m_width), line.end)});
        return;
    }
    const uint64_t lastRun = line.runs + line.runCount;
    uint64_t run = line.runs;
    int column = 0;
    uint32_t rowStart = from;
    for (uint32_t i = from; i < line.end; ++i) {
        while (run + 1 < lastRun && runAt(run + 1).at <= i)
            ++run;
        const int w = (runAt(run).attrs.flags & cellWide) ? 2 : 1;
        // A wide character that does not fit moves whole to the next row: at width 4, after three
        // columns, it leaves the fourth empty. The test on `column` prevents an empty row when the
        // width is 1.
        if (column + w > m_width && column > 0) {
            m_rows.push_back({virtualLine, rowStart, i});
            rowStart = i;
            column = 0;
        }
        column += w;
    }
    m_rows.push_back({virtualLine, rowStart, line.end});
}

void TerminalScrollback::enforceCap()
{
    if (rowCount() > m_maxRows)
        dropFront(rowCount() - m_maxRows);
}

void TerminalScrollback::dropFront(int count)
{
    count = std::min(count, rowCount());
    if (count <= 0)
        return;
    m_droppedRows += count;
    while (count > 0 && !m_rows.empty()) {
        const uint64_t virtualLine = m_rows.front().line;
        // The row after the dropped ones tells whether the front line survives in part. Dropping 2
        // of its 5 rows, at 80 characters each, moves begin from 0 to 160; character numbers do
        // not change, so the remaining rows and runs stay valid.
        if (size_t(count) < m_rows.size() && m_rows[size_t(count)].line == virtualLine) {
            // Cut the front off a line longer than what is dropped.
            Line& line = m_lines.front();
            const uint32_t newBegin = m_rows[size_t(count)].begin;
            line.text += uint64_t(newBegin - line.begin) * (line.wideChars ? 4 : 1);
            // A run goes once the next one starts at or before the new beginning. The run that
            // covers the first character stays, even if it starts earlier.
            while (line.runCount > 1 && runAt(line.runs + 1).at <= newBegin) {
                ++line.runs;
                --line.runCount;
            }
            line.begin = newBegin;
            m_rows.erase(m_rows.begin(), m_rows.begin() + count);
            break;
        }
        while (!m_rows.empty() && m_rows.front().line == virtualLine) {
            m_rows.pop_front();
            --count;
        }
        m_lines.pop_front();
        ++m_lineBase;
    }
    compact();
}

void TerminalScrollback::compact()
{
    if (m_lines.empty()) {
        m_textBase += m_text.size();
        m_text.clear();
        m_runBase += m_runs.size();
        m_runs.clear();
        return;
    }
    const size_t deadText = size_t(m_lines.front().text - m_textBase);
    // Erasing moves all that remains, so it waits until the dead part is both over the threshold
    // and larger than the live part: 100 KiB of 150 goes, 100 KiB of 300 stays.
    if (deadText > kCompactBytes && deadText > m_text.size() / 2) {
        m_text.erase(m_text.begin(), m_text.begin() + ptrdiff_t(deadText));
        m_textBase += deadText;
    }
    const size_t deadRuns = size_t(m_lines.front().runs - m_runBase);
    if (deadRuns * sizeof(Run) > kCompactBytes && deadRuns > m_runs.size() / 2) {
        m_runs.erase(m_runs.begin(), m_runs.begin() + ptrdiff_t(deadRuns));
        m_runBase += deadRuns;
    }
}

void TerminalScrollback::clear()
{
    m_droppedRows += rowCount();
    m_textBase += m_text.size();
    m_runBase += m_runs.size();
    m_lineBase += m_lines.size();
    std::vector<uint8_t>().swap(m_text);
    std::vector<Run>().swap(m_runs);
    m_lines.clear();
    m_rows.clear();
}

void TerminalScrollback::setWidth(int width)
{
    width = std::max(1, width);
    if (width == m_width)
        return;
    m_width = width;
    m_rows.clear();
    for (size_t i = 0; i < m_lines.size(); ++i)
        indexLine(i, m_lines[i].begin);
}

void TerminalScrollback::readRow(int row, Cell* out) const
{
    std::fill(out, out + m_width, Cell {});
    const Row& r = m_rows[size_t(row)];
    const Line& line = lineAt(r.line);
    if (r.begin >= r.end)
        return;
    // The run in force at the row's first character.
    const size_t first = size_t(line.runs - m_runBase);
    const auto runsBegin = m_runs.begin() + ptrdiff_t(first);
    const auto runsEnd = runsBegin + line.runCount;
    // Finds the first run starting after the row's beginning and steps back one: with runs at 0,
    // 10 and 40, a row from 20 starts in the run at 10.
    auto run = std::upper_bound(
        runsBegin, runsEnd, r.begin, [](uint32_t at, const Run& run) { return at < run.at; });
    if (run != runsBegin)
        --run;
    int column = 0;
    for (uint32_t i = r.begin; i < r.end && column < m_width; ++i) {
        while (run + 1 != runsEnd && (run + 1)->at <= i)
            ++run;
        const CellAttrs& attrs = run->attrs;
        out[column] = {charAt(line, i), attrs};
        if (attrs.flags & cellWide) {
            if (column + 1 < m_width)
                out[column + 1] = {kWideTail, attrs};
            column += 2;
        } else {
            ++column;
        }
    }
}

bool TerminalScrollback::rowContinues(int row) const
{
    const Row& r = m_rows[size_t(row)];
    if (size_t(row) + 1 < m_rows.size())
        return m_rows[size_t(row) + 1].line == r.line;
    return lineAt(r.line).open;
}

TerminalScrollback::LinePosition TerminalScrollback::nextRowStart() const
{
    // Where the next pushed row will start: a new line, or the end of the open one, measured in
    // cells with wide characters as two. A count of cells holds across setWidth(), which row
    // numbers do not.
    if (m_lines.empty() || !m_lines.back().open)
        return {int64_t(m_lineBase + m_lines.size()), 0};
    const Line& line = m_lines.back();
    int64_t cells = line.end - line.begin;
    if (line.hasWideCells) {
        cells = 0;
        uint64_t run = line.runs;
        const uint64_t lastRun = line.runs + line.runCount;
        for (uint32_t i = line.begin; i < line.end; ++i) {
            while (run + 1 < lastRun && runAt(run + 1).at <= i)
                ++run;
            cells += (runAt(run).attrs.flags & cellWide) ? 2 : 1;
        }
    }
    return {int64_t(m_lineBase + m_lines.size() - 1), cells};
}

std::pair<int, int> TerminalScrollback::rowAndColumnOf(LinePosition pos) const
{
    const auto first = std::lower_bound(m_rows.begin(), m_rows.end(), uint64_t(pos.line),
        [](const Row& row, uint64_t line) { return row.line < line; });
    if (first == m_rows.end())
        return {std::max(0, rowCount() - 1), 0};
    const Line& line = lineAt(first->line);
    int64_t cells = 0;
    uint64_t run = line.runs;
    const uint64_t lastRun = line.runs + line.runCount;
    for (auto it = first; it != m_rows.end() && it->line == first->line; ++it) {
        int64_t rowCells = 0;
        for (uint32_t i = it->begin; i < it->end; ++i) {
            while (run + 1 < lastRun && runAt(run + 1).at <= i)
                ++run;
            rowCells += (runAt(run).attrs.flags & cellWide) ? 2 : 1;
        }
        const bool last = it + 1 == m_rows.end() || (it + 1)->line != first->line;
        // Cell 170 of a 200-cell line at width 80 is column 10 of its third row, and cell 80 is
        // column 0 of the second. Rows count the cells they hold, as a wide character may have
        // left one short; the last row takes whatever lies beyond.
        if (last || pos.cell < cells + rowCells) {
            const int column = int(std::clamp<int64_t>(pos.cell - cells, 0, m_width));
            return {int(it - m_rows.begin()), column};
        }
        cells += rowCells;
    }
    return {rowCount() - 1, 0};
}

std::vector<TerminalScrollback::TakenRow> TerminalScrollback::takeRowsFrom(int from)
{
    std::vector<TakenRow> out;
    from = std::max(0, from);
    if (from >= rowCount())
        return out;
    for (int row = from; row < rowCount(); ++row) {
        TakenRow taken;
        taken.cells.resize(size_t(m_width));
        readRow(row, taken.cells.data());
        taken.continues = rowContinues(row);
        out.push_back(std::move(taken));
    }
    const Row cut = m_rows[size_t(from)];
    const auto truncateTo = [this](const Line& line, uint32_t endChar) {
        m_text.resize(size_t(line.text - m_textBase)
            + size_t(endChar - line.begin) * (line.wideChars ? 4 : 1));
    };
    // Goes from the back, since a line's text and runs can be cut by a resize only while they are
    // last.
    while (m_lineBase + m_lines.size() - 1 > cut.line) {
        const Line& last = m_lines.back();
        truncateTo(last, last.begin);
        m_runs.resize(size_t(last.runs - m_runBase));
        m_lines.pop_back();
    }
    Line& line = m_lines.back();
    if (cut.begin <= line.begin) {
        truncateTo(line, line.begin);
        m_runs.resize(size_t(line.runs - m_runBase));
        m_lines.pop_back();
    } else {
        truncateTo(line, cut.begin);
        while (line.runCount > 1 && runAt(line.runs + line.runCount - 1).at >= cut.begin)
            --line.runCount;
        m_runs.resize(size_t(line.runs - m_runBase) + line.runCount);
        line.end = cut.begin;
        // What remains is the front of a line that went on, so the next pushRow() continues it.
        // hasWideCells and wideChars stay as they are; they may be true without such characters
        // left.
        line.open = true;
    }
    m_rows.erase(m_rows.begin() + from, m_rows.end());
    return out;
}

// Capacities count for the vectors, as they keep the space of text already cut off.
size_t TerminalScrollback::memoryBytes() const
{
    // A deque stores its elements in blocks; count the elements and one pointer per block.
    return sizeof(*this) + m_text.capacity() + m_runs.capacity() * sizeof(Run)
        + m_lines.size() * (sizeof(Line) + 1) + m_rows.size() * (sizeof(Row) + 1);
}

} // namespace tarnwick
