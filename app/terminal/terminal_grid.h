// The cells of one screen of a TerminalModel (main or alternate); private to the model.
#pragma once

#include "terminal/terminal_cell.h"

#include <algorithm>
#include <vector>

namespace tarnwick {

// One screen: cells row by row and one wrap flag a row. Rows are reached through a map, so a
// scroll moves row numbers, not cells.
struct Grid {
    int columns = 0;
    int rows = 0;
    std::vector<Cell> cells;
    std::vector<int> map; // screen row -> storage row
    std::vector<uint8_t> wraps; // row r continues on row r + 1

    void reset(int c, int r)
    {
        columns = c;
        rows = r;
        cells.assign(size_t(c) * size_t(r), Cell {});
        map.resize(size_t(r));
        for (int i = 0; i < r; ++i)
            map[size_t(i)] = i;
        wraps.assign(size_t(r), 0);
    }
    Cell* row(int r) { return cells.data() + size_t(map[size_t(r)]) * size_t(columns); }
    [[nodiscard]] const Cell* row(int r) const
    {
        return cells.data() + size_t(map[size_t(r)]) * size_t(columns);
    }
    [[nodiscard]] bool rowBlank(int r) const
    {
        const Cell* cell = row(r);
        for (int c = 0; c < columns; ++c)
            if (!cell[c].isBlank() || !cell[c].attrs.isPlainBlank())
                return false;
        return true;
    }
    // Rows [top, bottom) move up by `count`; blank rows come in at the bottom.
    void scrollUp(int top, int bottom, int count, const Cell& blank)
    {
        std::rotate(map.begin() + top, map.begin() + top + count, map.begin() + bottom);
        std::rotate(wraps.begin() + top, wraps.begin() + top + count, wraps.begin() + bottom);
        for (int r = bottom - count; r < bottom; ++r) {
            std::fill(row(r), row(r) + columns, blank);
            wraps[size_t(r)] = 0;
        }
    }
    // Rows [top, bottom) move down by `count`; blank rows come in at the top.
    void scrollDown(int top, int bottom, int count, const Cell& blank)
    {
        std::rotate(map.begin() + top, map.begin() + bottom - count, map.begin() + bottom);
        std::rotate(wraps.begin() + top, wraps.begin() + bottom - count, wraps.begin() + bottom);
        for (int r = top; r < top + count; ++r) {
            std::fill(row(r), row(r) + columns, blank);
            wraps[size_t(r)] = 0;
        }
    }
};

} // namespace tarnwick
