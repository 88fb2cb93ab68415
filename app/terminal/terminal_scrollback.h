// The scroll-back of a terminal's main screen, kept compact: one contiguous store of the text of
// every logical line (one byte a character while a line holds only Latin-1, four otherwise, a
// character with combining marks as its cluster id, trailing blanks trimmed), one contiguous store of attribute runs, and an index of the rows the
// lines take at the current width. A change of width re-indexes the rows (reflow) without
// touching the text; the cap drops rows from the front.
//
// Not thread-safe; owned by one TerminalModel.
#pragma once

#include "terminal/terminal_cell.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tarnwick {

class TerminalScrollback {
public:
    TerminalScrollback(int width, int maxRows);

    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int maxRows() const { return m_maxRows; }
    // Rows at the current width.
    [[nodiscard]] int rowCount() const { return int(m_rows.size()); }
    // Rows removed from the front so far: row i is absolute row `droppedRows() + i`.
    [[nodiscard]] int64_t droppedRows() const { return m_droppedRows; }

    // Appends one screen row; `continues` says the row wrapped into the next one, whose cells
    // then join the same logical line. Trailing blanks are trimmed, except the first `keep`
    // cells (blanks before the cursor). Does not apply the cap.
    void pushRow(const Cell* cells, int count, bool continues, int keep = 0);
    // Drops rows from the front until at most `maxRows` remain.
    void enforceCap();
    // Drops the first `count` rows.
    void dropFront(int count);
    void clear();
    // Re-indexes every line at `width` columns.
    void setWidth(int width);

    // Fills `width()` cells of row `row` (blank beyond its text).
    void readRow(int row, Cell* out) const;
    // The row wraps into the next one.
    [[nodiscard]] bool rowContinues(int row) const;
    // Calls `visit(ch)` for every character held beyond Latin-1 (where cluster ids are).
    template <class Visit> void forEachChar(Visit visit) const
    {
        for (const Line& line : m_lines)
            if (line.wideChars)
                for (uint32_t i = line.begin; i < line.end; ++i)
                    visit(charAt(line, i));
    }

    // A place in a logical line, to carry the cursor through a reflow: `cell` counts columns
    // from the start of the line (virtual line number `line`).
    struct LinePosition {
        int64_t line = 0;
        int64_t cell = 0;
    };
    // Where a row pushed now would start: on the open last line, or a new line.
    [[nodiscard]] LinePosition nextRowStart() const;
    // The row and column that show `pos` at the current width; the column is the width itself
    // when `pos` lies just past a full last row.
    [[nodiscard]] std::pair<int, int> rowAndColumnOf(LinePosition pos) const;

    // Removes rows [from, rowCount()) and returns them as rows of `width()` cells with their
    // wrap flags; the line cut in the middle stays open (its last kept row wraps).
    struct TakenRow {
        std::vector<Cell> cells;
        bool continues = false;
    };
    [[nodiscard]] std::vector<TakenRow> takeRowsFrom(int from);

    // Bytes held, capacity included.
    [[nodiscard]] size_t memoryBytes() const;

private:
    struct Run {
        uint32_t at; // character index in the line where these attributes start
        CellAttrs attrs;
    };
    struct Line {
        uint64_t text = 0; // virtual byte offset of character `begin`
        uint64_t runs = 0; // virtual index of the run in force at `begin`
        uint32_t begin = 0; // first character still held (a cap can cut a very long line)
        uint32_t end = 0; // one past the last character
        uint32_t runCount = 0;
        bool wideChars = false; // four bytes a character
        bool hasWideCells = false; // some characters take two cells
        bool open = false; // continues on the row after its last
    };
    struct Row {
        uint64_t line; // virtual line number
        uint32_t begin; // characters [begin, end) of the line
        uint32_t end;
    };

    [[nodiscard]] const Line& lineAt(uint64_t virtualLine) const
    {
        return m_lines[size_t(virtualLine - m_lineBase)];
    }
    [[nodiscard]] char32_t charAt(const Line& line, uint32_t index) const;
    [[nodiscard]] const Run& runAt(uint64_t virtualRun) const
    {
        return m_runs[size_t(virtualRun - m_runBase)];
    }
    // Appends rows for characters [from, end) of line `index` of m_lines.
    void indexLine(size_t index, uint32_t from);
    void widenLastLine();
    void compact();

    int m_width;
    int m_maxRows;
    int64_t m_droppedRows = 0;
    std::vector<uint8_t> m_text;
    uint64_t m_textBase = 0; // virtual offset of m_text[0]
    std::vector<Run> m_runs;
    uint64_t m_runBase = 0;
    std::deque<Line> m_lines;
    uint64_t m_lineBase = 0; // virtual number of m_lines.front()
    std::deque<Row> m_rows;
};

} // namespace tarnwick
