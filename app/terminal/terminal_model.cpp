/*
 * Turns a program's output into two grids of cells (main and alternate screen) and a scroll-back,
 * with libvterm as the parser. feed() queues bytes; parseSlice() takes them in short turns through
 * the input filter to toVterm(), which writes long plain runs into the grid itself and gives the
 * rest to libvterm, whose callbacks change the same grids, cursor and damage. Replies collect in
 * `outgoing` until flushOutput(). Calls that resize or clear, and write(), drain the queue first,
 * so they act after the output that came before them. takeDamage() hands over what changed and
 * starts afresh.
 */
#include "terminal/terminal_model.h"

#include "terminal/terminal_clusters.h"
#include "terminal/terminal_grid.h"
#include "terminal/terminal_input_filter.h"
#include "terminal/terminal_scrollback.h"
#include "terminal/terminal_vterm_mirror.h"

#include <QElapsedTimer>

#include <vterm.h>

#include <algorithm>
#include <deque>

namespace tarnwick {
namespace {

constexpr int kSliceMs = 4; // parsing time per event-loop turn
constexpr qsizetype kSliceBytes = 32 * 1024; // parsed between two looks at the clock
// Plain text written into the grid without libvterm: runs shorter than this (from the first
// printable character to the last) are not worth the cursor move that settles libvterm after.
constexpr ptrdiff_t kMinPlainRun = 24;

// The default flags are tested first: in libvterm a default color also has an RGB or index type,
// and would otherwise be fixed to that value instead of following the theme.
TerminalColor colorOf(const VTermColor& color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalColor::ofIndex(color.indexed.idx);
    return TerminalColor::ofRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

// Text of the cells [from, to). Unwritten cells count as spaces, so columns keep their place;
// values from 0x10000 up do not fit one UTF-16 unit and are resolved by the clusters.
QString cellText(const TerminalClusters& clusters, const Cell* cells, int from, int to)
{
    QString text;
    text.reserve(to - from);
    for (int c = from; c < to; ++c) {
        const char32_t ch = cells[c].ch;
        if (ch == 0)
            text.append(u' ');
        else if (ch < 0x10000)
            text.append(QChar(char16_t(ch)));
        else
            clusters.append(text, ch);
    }
    return text;
}

} // namespace

// Everything behind the public class: libvterm, the filter before it, the mirror beside it and the
// screens after it. The cursor, modes and size live in the model itself and are changed through
// `q`. libvterm holds `this` as its user pointer, so an Impl must not be moved or copied.
struct TerminalModel::Impl {
    explicit Impl(TerminalModel* q, int columns, int rows, int scrollbackRows)
        : q(q)
        , scrollback(columns, scrollbackRows)
        , mirror(rows)
    {
        // The grids and the damage list get their size before libvterm is reset below, because
        // that reset already calls back into them.
        main.reset(columns, rows);
        alternate.reset(columns, rows);
        dirty.assign(size_t(rows), 0);
        vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, &Impl::output, this);
        state = vterm_obtain_state(vt);
        // libvterm keeps only a pointer to this table, hence static. The entries are positional
        // and must stay in the order of VTermStateCallbacks.
        static const VTermStateCallbacks callbacks = {
            &Impl::putglyph,
            &Impl::movecursor,
            &Impl::scrollrect,
            &Impl::moverect,
            &Impl::erase,
            &Impl::initpen,
            &Impl::setpenattr,
            &Impl::settermprop,
            nullptr /* bell */,
            &Impl::resize,
            nullptr /* setlineinfo */,
        };
        vterm_state_set_callbacks(state, &callbacks, this);
        // Bold stays an attribute of its own and does not turn the first eight colors into their
        // bright versions.
        vterm_state_set_bold_highbright(state, 0);
        vterm_state_reset(state, 1);
    }
    ~Impl() { vterm_free(vt); }

    Grid& active() { return q->m_alternateActive ? alternate : main; }
    [[nodiscard]] const Grid& active() const { return q->m_alternateActive ? alternate : main; }

    // Rows outside the screen are ignored, so callers may pass positions they have not checked.
    void markDirty(int row)
    {
        if (row >= 0 && row < int(dirty.size()))
            dirty[size_t(row)] = 1;
    }
    void markAll() { allDirty = true; }

    // Writing over half of a wide character blanks its other half.
    static void breakWide(Cell* row, int columns, int column)
    {
        // `column` itself is left for the caller to overwrite; only its partner is blanked here. A
        // column off either end is ignored.
        if (column < 0 || column >= columns)
            return;
        // On a right half: with a wide character in columns 4 and 5, writing at 5 blanks 4. The
        // blank keeps its colors and loses only the wide flag.
        if (row[column].ch == kWideTail && column > 0) {
            row[column - 1] = Cell {0, row[column - 1].attrs};
            row[column - 1].attrs.flags &= uint16_t(~cellWide);
        }
        // On a left half: writing at 4 blanks 5. The flag alone does not tell a left half, since
        // putglyph() gives both halves the same attributes, so the next cell must be a tail as
        // well.
        if ((row[column].attrs.flags & cellWide) && column + 1 < columns
            && row[column + 1].ch == kWideTail) {
            row[column + 1] = Cell {0, row[column + 1].attrs};
            row[column + 1].attrs.flags &= uint16_t(~cellWide);
        }
    }

    // Bytes and events come out interleaved in stream order, so an event acts on the screen as the
    // output before it left it.
    void parse(const char* bytes, size_t length)
    {
        filter.filter(
            QByteArrayView(bytes, qsizetype(length)),
            [this](const char* b, size_t n) { toVterm(b, n); },
            [this](const TerminalFilterEvent& event) { onFilterEvent(event); });
    }

    // Every byte libvterm is given goes through here or toVterm, so the mirror reads it too.
    void writeToVterm(const char* bytes, size_t length)
    {
        mirror.follow(bytes, length);
        vterm_input_write(vt, bytes, length);
    }
    void writeToVterm(const QByteArray& bytes)
    {
        writeToVterm(bytes.constData(), size_t(bytes.size()));
    }

    // The program's output after the input filter: runs of plain text are written into the grid
    // here when libvterm's state allows, the rest goes to libvterm.
    void toVterm(const char* bytes, size_t length)
    {
        // With the shortcut off libvterm places every character; the grids are then filled by its
        // callbacks alone.
        if (!plainTextShortcut) {
            writeToVterm(bytes, length);
            return;
        }
        const char* p = bytes;
        const char* const end = bytes + length;
        while (p < end) {
            // The scan also lets the mirror read these bytes, which is why they may go to
            // vterm_input_write() directly; sending them through writeToVterm() would make the
            // mirror read them twice. A `begin` equal to `end` means that no further run was
            // found.
            const auto run = mirror.nextPlainRun(p, end, kMinPlainRun);
            if (run.begin > p)
                vterm_input_write(vt, p, size_t(run.begin - p));
            if (run.begin == end)
                break;
            writePlainRun(run.begin, run.first, run.last);
            p = run.last; // the last character goes on with what follows it (marks join it)
        }
    }

    // True when no line of libvterm's screen is double width or height.
    bool singleSizeLines()
    {
        // The mirror's flag only says that such lines may exist. While it is set each run pays for
        // a look at every row.
        if (!mirror.mayHaveDoubleLines())
            return true;
        for (int r = 0; r < q->m_rows; ++r) {
            const VTermLineInfo* info = vterm_state_get_lineinfo(state, r);
            if (info->doublewidth || info->doubleheight)
                return false;
        }
        // Reached only after the whole screen was found to be single size, so the next runs skip
        // the scan until the mirror sees such a line again.
        mirror.clearDoubleLines();
        return true;
    }

    // Writes the plain bytes [begin, last) as libvterm and the callbacks below would: the first
    // character through libvterm (which settles a wrap it had pending), the rest into the grid;
    // libvterm's cursor is then put where the character at `last` will go, which the caller
    // hands to libvterm, so its cursor, pending wrap and the character marks would join are
    // its own again.
    void writePlainRun(const char* begin, const char* first, const char* last)
    {
        // Compared below to learn whether libvterm really put one glyph for the first character.
        const uint64_t glyphs = glyphCount;
        vterm_input_write(vt, begin, size_t(first + 1 - begin));
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        Grid& grid = active();
        const int rows = grid.rows;
        const int columns = grid.columns;
        // The shortcut goes on only if exactly one glyph came out, the cursor rests on its row
        // inside the grid, the sizes agree and no line is double width or height. Otherwise the
        // rest of the run goes to libvterm, which has so far seen just the first character, so
        // nothing is written twice.
        if (glyphCount != glyphs + 1 || pos.row != lastGlyphRow || pos.row < 0 || pos.row >= rows
            || pos.col < 0 || pos.col >= columns || rows != q->m_rows || columns != q->m_columns
            || !singleSizeLines()) {
            vterm_input_write(vt, first + 1, size_t(last - first - 1));
            return;
        }
        int row = pos.row;
        int column = pos.col;
        // The cursor's column cannot tell this: with 80 columns it rests on 79 both after a glyph
        // at 78 and after one at 79, and only the second has a wrap pending. So the glyph's own
        // column is asked.
        bool wrapPending = lastGlyphColumn == columns - 1; // auto-wrap is on
        const int top = mirror.scrollTop();
        const int bottom = mirror.scrollBottom();
        // Scrolls on the last row of the scroll region, otherwise steps down, but not past the
        // screen. With 24 rows and the region [0, 10), row 9 scrolls, row 12 goes to 13 and row 23
        // stays.
        const auto lineFeed = [&] {
            if (row == bottom - 1)
                scrollUp(grid, top, bottom, 1);
            else if (row < rows - 1)
                ++row;
        };
        for (const char* p = first + 1; p < last;) {
            // At column 0 there is nothing to do: a pending wrap rests on the last column, which
            // is never 0 because a screen has at least two columns.
            if (*p == '\r') {
                if (column != 0) {
                    column = 0;
                    wrapPending = false;
                    cursorMoved(row, column);
                }
                ++p;
                continue;
            }
            if (*p == '\n') {
                // A line feed that scrolls leaves the cursor where it was and so keeps a pending
                // wrap, as libvterm does when its cursor does not move. A real step down cancels
                // it.
                const int was = row;
                lineFeed();
                if (row != was) {
                    wrapPending = false;
                    cursorMoved(row, column);
                }
                ++p;
                continue;
            }
            // The wrap is carried out only when another character comes. cursorMoved() is not
            // called here on purpose: it would end glyphFollows, and putPlain() could no longer
            // mark the row above as continued.
            if (wrapPending) {
                lineFeed();
                column = 0;
                wrapPending = false;
            }
            // Takes what fits on this row, up to the next control character. With 80 columns, 30
            // characters from column 70 become 10 here and 20 after the wrap. The local `q` is a
            // scan pointer and hides the model's `q`.
            const char* stop = p + std::min<ptrdiff_t>(last - p, columns - column);
            const char* q = p;
            while (q < stop && *q >= 0x20)
                ++q;
            putPlain(grid, row, column, p, int(q - p));
            column += int(q - p);
            p = q;
            // A full row leaves the cursor on the last column with the wrap pending, never at
            // column == columns.
            if (column >= columns) {
                column = columns - 1;
                wrapPending = true;
            }
            cursorMoved(row, column);
        }
        // The character at `last` belongs on the next row. The cursor move below cancels any wrap
        // libvterm has pending, so it has to be made here, scrolling included.
        if (wrapPending) {
            lineFeed();
            column = 0;
        }
        // The cursor move is libvterm's business only: what the callbacks know of the last
        // glyph stays as it was.
        const GlyphTrail trail = glyphTrail();
        // Positions in the sequence count from 1: row 4, column 0 is sent as ESC [ 5 ; 1 H. Going
        // through writeToVterm() shows it to the mirror as well.
        writeToVterm(
            "\x1b[" + QByteArray::number(row + 1) + ';' + QByteArray::number(column + 1) + 'H');
        // The move ran cursorMoved(), which may have ended glyphFollows. With the trail restored,
        // a glyph at column 0 after a wrap still marks the row above as continued.
        setGlyphTrail(trail);
        // The first character went through libvterm and the one at `last` will: a run of 100
        // characters counts 98 here.
        plainBytes += last - first - 1;
    }

    // Characters [text, text + count) at (row, column) of `grid`, all on the row, as putglyph.
    void putPlain(Grid& grid, int row, int column, const char* text, int count)
    {
        if (count <= 0)
            return;
        // The same auto-wrap test as in putglyph(); the two must agree, or wrapped lines would
        // depend on which path wrote them.
        if (column == 0 && glyphFollows && row == lastGlyphRow + 1 && expectedColumn > 0 && row > 0)
            grid.wraps[size_t(row - 1)] = 1;
        Cell* cells = grid.row(row);
        const int columns = grid.columns;
        for (int i = 0; i < count; ++i) {
            Cell& cell = cells[column + i];
            // Most cells are not wide, so the repair is called only where a half would be left
            // over. It must come before the cell is overwritten, as it reads the old contents.
            if (cell.ch == kWideTail || (cell.attrs.flags & cellWide))
                breakWide(cells, columns, column + i);
            cell = Cell {char32_t(static_cast<unsigned char>(text[i])), pen};
        }
        // Leaves the trail as putglyph() would after the last of these characters, so REP, wrap
        // detection and the run's own checks see no difference.
        lastGlyph = char32_t(static_cast<unsigned char>(text[count - 1]));
        glyphCount += uint64_t(count);
        markDirty(row);
        glyphFollows = true;
        lastGlyphRow = row;
        lastGlyphColumn = column + count - 1;
        expectedColumn = column + count;
    }

    // What the model knows of the last glyph's place, saved around a cursor move meant for
    // libvterm only. lastGlyph and glyphCount are not part of it, since a cursor move does not
    // change them.
    struct GlyphTrail {
        bool follows;
        int row;
        int column;
        int expected;
    };
    [[nodiscard]] GlyphTrail glyphTrail() const
    {
        return {glyphFollows, lastGlyphRow, lastGlyphColumn, expectedColumn};
    }
    void setGlyphTrail(const GlyphTrail& trail)
    {
        glyphFollows = trail.follows;
        lastGlyphRow = trail.row;
        lastGlyphColumn = trail.column;
        expectedColumn = trail.expected;
    }

    void onFilterEvent(const TerminalFilterEvent& event)
    {
        switch (event.kind) {
        case TerminalFilterEvent::Kind::cursorRequest:
            q->setRequestedCursor(event.shape, event.blink);
            break;
        // Clears the modes kept in the model and returns to the main screen. The scroll-back is
        // kept.
        case TerminalFilterEvent::Kind::reset:
            q->setRequestedCursor(std::nullopt, std::nullopt);
            q->m_bracketedPaste = false;
            q->m_mouseMode = MouseMode::none;
            if (q->m_alternateActive)
                switchScreen(false);
            markAll();
            break;
        case TerminalFilterEvent::Kind::bracketedPaste:
            q->m_bracketedPaste = event.on;
            break;
        case TerminalFilterEvent::Kind::cursorRestored:
            boundCursor();
            break;
        case TerminalFilterEvent::Kind::clearScrollback:
            scrollback.clear();
            markAll();
            break;
        case TerminalFilterEvent::Kind::repeat:
            repeatGlyph(event.count);
            break;
        case TerminalFilterEvent::Kind::invalidRequest:
            outgoing.append("\x1bP0$r\x1b\\"); // as libvterm answers one
            break;
        }
    }

    // REP, kept from libvterm (which loops forever on it after a zero-width character): the
    // last character is written again, as many times as fit before the margin; a combining mark
    // alone is not repeated.
    void repeatGlyph(int count)
    {
        // Zero means that no character has been written yet. For a cluster its base character
        // decides.
        if (lastGlyph == 0 || QChar::isMark(clusters.base(lastGlyph)))
            return;
        // Two for a wide character, else one.
        const int width = std::max(1, expectedColumn - lastGlyphColumn);
        // With 80 columns and the cursor at 70, a wide character fits (80 - 70) / 2 = 5 times, so
        // a request for 20 writes 5. The limit also keeps a huge count from building a huge
        // string; one copy is allowed even where none fits.
        const int room = std::max(1, (q->m_columns - q->m_cursorColumn) / width);
        writeToVterm(clusters.text(lastGlyph).toUtf8().repeated(std::min(count, room)));
    }

    // Brings libvterm's cursor back inside the screen (it restores a saved position unchecked).
    void boundCursor()
    {
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        const int rows = q->m_rows;
        const int columns = q->m_columns;
        if (pos.row >= 0 && pos.row < rows && pos.col >= 0 && pos.col < columns)
            return;
        // A saved position of row 30, column 90 on a screen of 24 by 80 becomes row 23, column 79,
        // sent as ESC [ 24 ; 80 H. A cursor already inside returned above and gets no move, which
        // would cancel a pending wrap.
        const QByteArray move = "\x1b[" + QByteArray::number(std::clamp(pos.row, 0, rows - 1) + 1)
            + ';' + QByteArray::number(std::clamp(pos.col, 0, columns - 1) + 1) + 'H';
        writeToVterm(move);
    }

    void switchScreen(bool alternateScreen)
    {
        // Asking for the screen already shown changes nothing; without this a repeated switch
        // would wipe the alternate screen.
        if (q->m_alternateActive == alternateScreen)
            return;
        // The alternate screen starts blank on each entry and takes its size from the main one.
        // The last glyph was on the other screen, so wrap detection starts anew.
        q->m_alternateActive = alternateScreen;
        if (alternateScreen)
            alternate.reset(main.columns, main.rows);
        glyphFollows = false;
        markAll();
    }

    // Moves the rows of the main screen and its scroll-back to a new size; the cursor, when
    // on the main screen, stays on its character.
    std::pair<int, int> reflowMain(int columns, int rows)
    {
        // Works by pushing the screen's rows onto the scroll-back, letting that rewrap everything
        // at the new width, and taking the last rows back. A taller screen thus gets history rows
        // back. Returns the cursor's new row and column on the screen. It must run while the
        // model's cursor still belongs to the old size.
        const bool cursorHere = !q->m_alternateActive;
        pastEnd = false;
        // Finds the last row with content or a wrap. Blank rows below it are not pushed, so they
        // do not turn into history; the cursor's row is always included while the cursor is on
        // this screen.
        int keep = -1;
        for (int r = main.rows - 1; r >= 0; --r) {
            if (!main.rowBlank(r) || main.wraps[size_t(r)]) {
                keep = r;
                break;
            }
        }
        if (cursorHere)
            keep = std::max(keep, q->m_cursorRow);
        TerminalScrollback::LinePosition cursor;
        for (int r = 0; r <= keep; ++r) {
            if (cursorHere && r == q->m_cursorRow) {
                // Right after a glyph in the last column the cursor waits past the row's end.
                pastEnd = glyphFollows && q->m_cursorRow == lastGlyphRow
                    && expectedColumn >= main.columns;
                // Asked before the row is pushed, while the next row start is still this row's. A
                // cursor waiting past a full row of 80 counts as cell 80, not 79, so it comes out
                // after the last character.
                cursor = scrollback.nextRowStart();
                cursor.cell += pastEnd ? main.columns : q->m_cursorColumn;
            }
            // Blanks the cursor stands after are kept, so it comes back to the same place.
            const int keepCells = cursorHere && r == q->m_cursorRow ? q->m_cursorColumn : 0;
            scrollback.pushRow(main.row(r), main.columns, main.wraps[size_t(r)] != 0, keepCells);
        }
        // From here on, scroll-back rows are counted at the new width, so the cursor's place has
        // to be looked up again.
        scrollback.setWidth(columns);
        int cursorRow = 0;
        int cursorColumn = 0;
        bool cursorWraps = false;
        if (cursorHere && keep >= 0) {
            std::tie(cursorRow, cursorColumn) = scrollback.rowAndColumnOf(cursor);
            if (cursorColumn >= columns) {
                // Past a full row: the next character belongs on the row below.
                ++cursorRow;
                cursorColumn = 0;
                cursorWraps = true;
            }
        }
        // Takes the last `rows` rows: with 100 rows and a new height of 24, top is 76 and a cursor
        // in row 95 lands in row 19. A cursor in row 60 lowers top to 60, which keeps it on the
        // screen at the cost of rows further down.
        int top = std::max(0, std::max(scrollback.rowCount(), cursorRow + 1) - rows);
        if (cursorHere && keep >= 0)
            top = std::min(top, cursorRow);
        auto back = scrollback.takeRowsFrom(top);
        main.reset(columns, rows);
        for (int r = 0; r < int(back.size()) && r < rows; ++r) {
            std::copy(back[size_t(r)].cells.begin(), back[size_t(r)].cells.end(), main.row(r));
            // The last row of the screen is never marked, since the row it would continue on is
            // not on the screen.
            main.wraps[size_t(r)] = back[size_t(r)].continues && r + 1 < rows ? 1 : 0;
        }
        // The next character continues the full row above the cursor, so that row counts as
        // wrapped already.
        if (cursorWraps && cursorRow - top > 0)
            main.wraps[size_t(cursorRow - top - 1)] = 1;
        // Rows below the cursor that no longer fit are gone.
        scrollback.enforceCap();
        return {cursorRow - top, cursorColumn};
    }

    // Gives back the cluster ids no cell holds any more.
    void collectClusters()
    {
        // An id not marked here is given back, so any new place that stores cell characters has to
        // be marked too. lastGlyph is left out: putglyph(), the only caller, replaces it right
        // after.
        clusters.collect([this](auto mark) {
            for (const Grid* grid : {&main, &alternate})
                for (const Cell& cell : grid->cells)
                    mark(cell.ch);
            scrollback.forEachChar(mark);
        });
    }

    void resizeAlternate(int columns, int rows)
    {
        // The alternate screen is not rewrapped: its top left corner is kept and the rest is cut
        // or blank. The copy is needed because reset() clears the grid being read.
        Grid old = alternate;
        alternate.reset(columns, rows);
        for (int r = 0; r < std::min(rows, old.rows); ++r) {
            const int n = std::min(columns, old.columns);
            std::copy(old.row(r), old.row(r) + n, alternate.row(r));
            if (n > 0 && (alternate.row(r)[n - 1].attrs.flags & cellWide))
                alternate.row(r)[n - 1] = Cell {};
        }
    }

    // --- libvterm state callbacks ---
    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        Grid& grid = self->active();
        // Positions outside the grid are dropped. Returning 1 tells libvterm that the callback
        // dealt with it, here and in the callbacks below.
        if (pos.row < 0 || pos.row >= grid.rows || pos.col < 0 || pos.col >= grid.columns)
            return 1;
        char32_t ch = info->chars[0];
        if (ch && info->chars[1]) {
            // A base character with combining marks: the cell keeps every code point as it came.
            int count = 2;
            while (count < VTERM_MAX_CHARS_PER_CELL && info->chars[count])
                ++count;
            // Collecting comes before intern(): the new id is not in any cell yet and would be
            // given back at once.
            if (self->clusters.wantsCollect())
                self->collectClusters();
            ch = self->clusters.intern(info->chars, count);
        }
        // With 80 columns, a glyph at row 3, column 79 followed by one at row 4, column 0 marks
        // row 3. The test is expectedColumn > 0 rather than a full row, because a wide character
        // that does not fit in column 79 wraps after a glyph at 78.
        if (pos.col == 0 && self->glyphFollows && pos.row == self->lastGlyphRow + 1
            && self->expectedColumn > 0 && pos.row > 0) {
            grid.wraps[size_t(pos.row - 1)] = 1; // auto-wrap: the row above continues here
        }
        self->lastGlyph = ch;
        Cell* row = grid.row(pos.row);
        CellAttrs attrs = self->pen;
        // A width of 0 still takes one cell.
        const int width = std::max(1, info->width);
        breakWide(row, grid.columns, pos.col);
        // Both cells are about to be overwritten, so a wide character beginning in the second one
        // loses its other half too.
        if (width == 2) {
            attrs.flags |= cellWide;
            breakWide(row, grid.columns, pos.col + 1);
        }
        row[pos.col] = Cell {ch, attrs};
        // In the last column there is no room for the tail, and the cell after it would belong to
        // the next row.
        if (width == 2 && pos.col + 1 < grid.columns)
            row[pos.col + 1] = Cell {kWideTail, attrs};
        self->markDirty(pos.row);
        ++self->glyphCount;
        self->glyphFollows = true;
        self->lastGlyphRow = pos.row;
        self->lastGlyphColumn = pos.col;
        self->expectedColumn = pos.col + width;
        return 1;
    }

    static int movecursor(VTermPos pos, VTermPos oldpos, int visible, void* user)
    {
        (void)oldpos;
        (void)visible;
        static_cast<Impl*>(user)->cursorMoved(pos.row, pos.col);
        return 1;
    }

    void cursorMoved(int row, int column)
    {
        // Where the cursor rests after the last glyph: just after it, or, when the glyph
        // reached the margin, on the glyph itself (a wide one) or the last column.
        const int columns = active().columns;
        // With 80 columns, a glyph at 10 leaves the cursor at 11; one at 79 expects 80 and rests
        // at 79; a wide one at 78 also expects 80 and may rest at 78 or 79. Any other place means
        // the program moved the cursor, so a glyph at column 0 is then no wrap.
        const bool atRest = row == lastGlyphRow
            && (column == std::min(expectedColumn, columns - 1)
                || (expectedColumn >= columns && column == lastGlyphColumn));
        if (glyphFollows && !atRest)
            glyphFollows = false;
        // Clamped because libvterm can report a restored position outside the screen.
        q->m_cursorRow = std::clamp(row, 0, q->m_rows - 1);
        q->m_cursorColumn = std::clamp(column, 0, q->m_columns - 1);
    }

    // The offsets point from a cell to the cell it takes its content from: downward = 1 moves rows
    // up, downward = -1 moves them down.
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        Grid& grid = self->active();
        rect.start_row = std::max(0, rect.start_row);
        rect.end_row = std::min(grid.rows, rect.end_row);
        rect.start_col = std::max(0, rect.start_col);
        rect.end_col = std::min(grid.columns, rect.end_col);
        const int height = rect.end_row - rect.start_row;
        const int width = rect.end_col - rect.start_col;
        if (height <= 0 || width <= 0)
            return 1;
        // Cleared cells take the current background color and nothing else of the pen.
        const Cell blank {0, CellAttrs {{}, self->pen.bg, 0}};
        const bool fullWidth = rect.start_col == 0 && rect.end_col == grid.columns;
        // Rows can only be moved whole, with their wrap marks, when the full width scrolls
        // straight up or down; anything else goes cell by cell.
        if (rightward != 0 || !fullWidth) {
            self->moveCells(grid, rect, downward, rightward, blank);
            return 1;
        }
        // Scrolling by more than the height just clears it, so the count is cut to the height and
        // no row outside is touched.
        const int count = std::min(std::abs(downward), height);
        if (downward > 0) {
            self->scrollUp(grid, rect.start_row, rect.end_row, count);
        } else if (downward < 0) {
            grid.scrollDown(rect.start_row, rect.end_row, count, blank);
            // lastGlyphRow is not carried along when rows move down, so wrap detection is ended
            // instead.
            self->glyphFollows = false;
            for (int r = rect.start_row; r < rect.end_row; ++r)
                self->markDirty(r);
        }
        return 1;
    }

    // Whole rows [top, bottom) of `grid` move up by `count`; rows leaving the top of the main
    // screen go to the scroll-back.
    void scrollUp(Grid& grid, int top, int bottom, int count)
    {
        const Cell blank {0, CellAttrs {{}, pen.bg, 0}};
        // The rows are saved before grid.scrollUp() overwrites them. A scroll region that starts
        // at row 0 feeds the scroll-back even if it ends above the last row.
        if (!q->m_alternateActive && top == 0) {
            for (int r = 0; r < count; ++r)
                scrollback.pushRow(grid.row(r), grid.columns, grid.wraps[size_t(r)]);
            scrollback.enforceCap();
            q->m_rowsScrolledOff += count;
        } else if (q->m_alternateActive && top == 0) {
            // The alternate screen keeps no history, but the count moves firstLineNumber() on, so
            // a line number stays with its text.
            alternateBase += count;
        }
        // The last glyph's row moves up with its text. That is what lets a wrap on the bottom row
        // be seen: the next glyph is again one row below.
        grid.scrollUp(top, bottom, count, blank);
        if (glyphFollows)
            lastGlyphRow -= count;
        // Damage: a scroll of the whole screen moves the pixels; anything else repaints rows.
        if (top == 0 && bottom == grid.rows && !allDirty) {
            // Marks move up with their rows: with 24 rows and count 1, the mark of row 5 goes to
            // row 4 and row 23 becomes dirty. After a full screen height of scrolling no old
            // pixels are left to reuse, so everything is repainted.
            scrolled += count;
            std::move(dirty.begin() + count, dirty.end(), dirty.begin());
            std::fill(dirty.end() - count, dirty.end(), 1);
            if (scrolled >= grid.rows)
                allDirty = true;
        } else {
            for (int r = top; r < bottom; ++r)
                markDirty(r);
        }
    }

    void moveCells(Grid& grid, VTermRect rect, int downward, int rightward, const Cell& blank)
    {
        // Source and destination overlap, so cells are read from a copy.
        const Grid copy = grid;
        for (int r = rect.start_row; r < rect.end_row; ++r) {
            for (int c = rect.start_col; c < rect.end_col; ++c) {
                // With columns 10 to 79 and rightward = 2, column 10 takes 12, while 78 and 79
                // would read past the rectangle and become blank.
                const int sr = r + downward;
                const int sc = c + rightward;
                const bool inside = sr >= rect.start_row && sr < rect.end_row
                    && sc >= rect.start_col && sc < rect.end_col;
                grid.row(r)[c] = inside ? copy.row(sr)[sc] : blank;
            }
            markDirty(r);
        }
    }

    // Copies src over dest by way of a copy of the grid, as the two may overlap. Cells off the
    // screen on either side are skipped, and the source is left as it is.
    static int moverect(VTermRect dest, VTermRect src, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        Grid& grid = self->active();
        const Grid copy = grid;
        for (int r = 0; r < dest.end_row - dest.start_row; ++r) {
            for (int c = 0; c < dest.end_col - dest.start_col; ++c) {
                const int sr = src.start_row + r;
                const int sc = src.start_col + c;
                if (sr < 0 || sr >= grid.rows || sc < 0 || sc >= grid.columns)
                    continue;
                const int dr = dest.start_row + r;
                const int dc = dest.start_col + c;
                if (dr < 0 || dr >= grid.rows || dc < 0 || dc >= grid.columns)
                    continue;
                grid.row(dr)[dc] = copy.row(sr)[sc];
            }
            self->markDirty(dest.start_row + r);
        }
        return 1;
    }

    static int erase(VTermRect rect, int selective, void* user)
    {
        (void)selective;
        auto* self = static_cast<Impl*>(user);
        Grid& grid = self->active();
        const Cell blank {0, CellAttrs {{}, self->pen.bg, 0}};
        for (int r = std::max(0, rect.start_row); r < std::min(grid.rows, rect.end_row); ++r) {
            Cell* row = grid.row(r);
            const int from = std::max(0, rect.start_col);
            const int to = std::min(grid.columns, rect.end_col);
            // A wide character straddling either edge loses the half outside the rectangle as
            // well. This reads the old cells, so it has to come before the fill.
            breakWide(row, grid.columns, from);
            breakWide(row, grid.columns, to - 1);
            std::fill(row + from, row + to, blank);
            // Once the right end of a row is erased its text no longer runs on into the next row.
            if (to == grid.columns)
                grid.wraps[size_t(r)] = 0;
            self->markDirty(r);
        }
        return 1;
    }

    static int initpen(void* user)
    {
        static_cast<Impl*>(user)->pen = CellAttrs {};
        return 1;
    }

    static int setpenattr(VTermAttr attr, VTermValue* val, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        CellAttrs& pen = self->pen;
        const auto set = [&pen](uint16_t flag, bool on) {
            pen.flags = on ? uint16_t(pen.flags | flag) : uint16_t(pen.flags & ~flag);
        };
        switch (attr) {
        case VTERM_ATTR_BOLD:
            set(cellBold, val->boolean);
            break;
        // The three underline styles exclude each other, so the old one is cleared first. Any
        // other number leaves the text without an underline.
        case VTERM_ATTR_UNDERLINE:
            pen.flags &= uint16_t(~kAnyUnderline);
            if (val->number == 1)
                pen.flags |= cellUnderline;
            else if (val->number == 2)
                pen.flags |= cellDoubleUnderline;
            else if (val->number == 3)
                pen.flags |= cellCurlyUnderline;
            break;
        case VTERM_ATTR_ITALIC:
            set(cellItalic, val->boolean);
            break;
        case VTERM_ATTR_BLINK:
            set(cellBlink, val->boolean);
            break;
        case VTERM_ATTR_REVERSE:
            set(cellReverse, val->boolean);
            break;
        case VTERM_ATTR_STRIKE:
            set(cellStrike, val->boolean);
            break;
        case VTERM_ATTR_FOREGROUND:
            pen.fg = colorOf(val->color);
            break;
        case VTERM_ATTR_BACKGROUND:
            pen.bg = colorOf(val->color);
            break;
        default:
            break;
        }
        return 1;
    }

    static int settermprop(VTermProp prop, VTermValue* val, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        switch (prop) {
        // The grids are swapped here, during the parse, so cells that follow land on the right
        // screen.
        case VTERM_PROP_ALTSCREEN:
            self->switchScreen(val->boolean != 0);
            break;
        case VTERM_PROP_CURSORVISIBLE:
            self->q->m_cursorVisible = val->boolean != 0;
            break;
        case VTERM_PROP_MOUSE:
            self->q->m_mouseMode = val->number == VTERM_PROP_MOUSE_CLICK ? MouseMode::click
                : val->number == VTERM_PROP_MOUSE_DRAG                   ? MouseMode::drag
                : val->number == VTERM_PROP_MOUSE_MOVE                   ? MouseMode::move
                                                                         : MouseMode::none;
            break;
        default:
            // Titles never rename anything; the cursor shape comes through the input filter.
            break;
        }
        // Also for properties ignored here: libvterm takes 0 as a refusal and would not apply the
        // property itself.
        return 1;
    }

    // libvterm adds this delta to its cursor. TerminalModel::resize() has worked it out beforehand
    // from the reflow; the grids already have their new size.
    static int resize(int rows, int columns, VTermPos* delta, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        (void)rows;
        (void)columns;
        *delta = self->resizeDelta;
        return 1;
    }

    // Replies are only collected while libvterm is parsing; flushOutput() passes them on once the
    // parse has returned.
    static void output(const char* bytes, size_t length, void* user)
    {
        static_cast<Impl*>(user)->outgoing.append(bytes, qsizetype(length));
    }

    TerminalModel* q;
    // Owned, freed in the destructor; `state` is part of it and is not freed by itself.
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    TerminalInputFilter filter;
    Grid main;
    Grid alternate;
    TerminalScrollback scrollback;
    TerminalVtermMirror mirror;
    TerminalClusters clusters;
    // The attributes given to each character written, by putglyph() and putPlain() alike.
    CellAttrs pen;
    int64_t removedScreenRows = 0; // main-screen rows removed without entering the scroll-back
    // Added into firstLineNumber(), so that line numbers keep counting up when screen rows are
    // cleared.
    int64_t alternateBase = 0;
    // Not zero only while resize() is inside vterm_set_size().
    VTermPos resizeDelta {0, 0};
    bool pastEnd = false; // the cursor waited past a full row when the last resize began
    // Auto-wrap detection: a glyph put at column 0 right after one on the row above, with no
    // cursor movement between, means the row above wrapped.
    bool glyphFollows = false;
    int lastGlyphRow = -1;
    int lastGlyphColumn = 0;
    int expectedColumn = 0;
    // The last character written (a code point or a cluster id), for REP; its width is
    // expectedColumn - lastGlyphColumn.
    char32_t lastGlyph = 0;
    uint64_t glyphCount = 0; // glyphs put, ever
    bool plainTextShortcut = true;
    int64_t plainBytes = 0; // bytes written into the grid without libvterm
    // One mark per screen row, in the row's place after the scrolling counted in `scrolled`.
    std::vector<uint8_t> dirty;
    bool allDirty = true;
    // Rows the whole screen moved up since the last takeDamage().
    int scrolled = 0;
    QByteArray outgoing;
    std::deque<QByteArray> queue;
    qsizetype queueOffset = 0; // parsed bytes of queue.front()
};

// At least two columns, so a wide character fits, and one row; the clamped sizes are the ones
// everything below is built with.
TerminalModel::TerminalModel(int columns, int rows, int scrollbackRows, QObject* parent)
    : QObject(parent)
    , m_columns(std::max(2, columns))
    , m_rows(std::max(1, rows))
    , m_resizeThrottle([this](int c, int r) {
        if (onResize)
            onResize(c, r);
    })
{
    d = std::make_unique<Impl>(this, m_columns, m_rows, scrollbackRows);
    m_resizeThrottle.setLastSent(m_columns, m_rows);
    // A single shot at interval 0 runs one slice per turn of the event loop, which leaves room for
    // input and painting between slices.
    m_parseTimer.setSingleShot(true);
    m_parseTimer.setInterval(0);
    connect(&m_parseTimer, &QTimer::timeout, this, &TerminalModel::parseSlice);
    // Anything libvterm wrote while it was being set up is not an answer to the program and is
    // dropped.
    d->outgoing.clear();
}

TerminalModel::~TerminalModel() = default;

// Copies the bytes, so the caller's buffer may go at once, and parses nothing yet. m_pendingBytes
// counts what is still to be parsed.
void TerminalModel::feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    d->queue.emplace_back(bytes.data(), bytes.size());
    m_pendingBytes += bytes.size();
    if (!m_parseTimer.isActive())
        m_parseTimer.start();
}

void TerminalModel::parseSlice()
{
    QElapsedTimer clock;
    clock.start();
    qsizetype consumed = 0;
    // The clock is read after a chunk, so each turn makes progress even when the machine is slow.
    // A block of 100000 bytes is parsed as 32768 three times and then 1696, possibly over several
    // turns.
    while (!d->queue.empty()) {
        QByteArray& front = d->queue.front();
        const qsizetype n = std::min(kSliceBytes, front.size() - d->queueOffset);
        d->parse(front.constData() + d->queueOffset, size_t(n));
        d->queueOffset += n;
        consumed += n;
        // `front` is no longer valid after the pop, and the offset belongs to the next block from
        // here on.
        if (d->queueOffset >= front.size()) {
            d->queue.pop_front();
            d->queueOffset = 0;
        }
        if (clock.elapsed() >= kSliceMs)
            break;
    }
    // The books are settled and the timer restarted before changed() and onConsumed() run other
    // code.
    m_pendingBytes -= consumed;
    flushOutput();
    if (!d->queue.empty())
        m_parseTimer.start();
    emit changed();
    if (consumed > 0 && onConsumed)
        onConsumed(consumed);
}

// Parses the whole queue now, however long it takes. Each slice still emits changed() and reports
// its bytes. The timer is stopped because a slice that left bytes behind had started it.
void TerminalModel::drain()
{
    while (!d->queue.empty())
        parseSlice();
    m_parseTimer.stop();
}

void TerminalModel::write(QByteArrayView bytes)
{
    // Bytes fed earlier go first, or the two would reach the parser out of order.
    drain();
    d->parse(bytes.data(), size_t(bytes.size()));
    flushOutput();
    emit changed();
}

void TerminalModel::write(const QString& text)
{
    // The temporary UTF-8 bytes live until the call returns, and write() has parsed them by then.
    write(QByteArrayView(text.toUtf8()));
}

void TerminalModel::finishInput()
{
    // The queue may still hold the rest of an unfinished character, so it is parsed before the
    // filter closes the stream.
    drain();
    d->filter.finish([this](const char* b, size_t n) { d->toVterm(b, n); });
    emit changed();
}

void TerminalModel::setPlainTextShortcut(bool on)
{
    d->plainTextShortcut = on;
}

int64_t TerminalModel::plainTextBytes() const
{
    return d->plainBytes;
}

void TerminalModel::flushOutput()
{
    if (d->outgoing.isEmpty())
        return;
    // Emptied before the callback runs, so a parse started from there neither sends these bytes
    // again nor loses new ones. Without a callback the replies are dropped.
    const QByteArray bytes = std::exchange(d->outgoing, {});
    if (onOutput)
        onOutput(bytes);
}

void TerminalModel::resize(int columns, int rows)
{
    columns = std::max(2, columns);
    rows = std::max(1, rows);
    if (columns == m_columns && rows == m_rows)
        return;
    // Output still queued was written for the old size and is parsed at that size.
    drain();
    // Both grids change while libvterm and the model's size and cursor are still the old ones;
    // reflowMain() reads the old cursor.
    const auto [cursorRow, cursorColumn] = d->reflowMain(columns, rows);
    d->resizeAlternate(columns, rows);
    d->resizeDelta = {0, 0};
    if (!m_alternateActive) {
        // libvterm itself steps a cursor waiting past the margin one column on when the row
        // grows; the delta is on top of that.
        const int stepped = d->pastEnd && m_cursorColumn < columns - 1 ? 1 : 0;
        // Growing from 80 to 100 columns with the cursor waiting at 79 after a full row: the
        // reflow says column 80, libvterm steps on by one itself, so the delta is 80 - 79 - 1 = 0.
        d->resizeDelta = {cursorRow - m_cursorRow, cursorColumn - m_cursorColumn - stepped};
    }
    m_columns = columns;
    m_rows = rows;
    // The new size and damage list are in place before vterm_set_size(), whose callbacks use them.
    d->dirty.assign(size_t(rows), 1);
    d->allDirty = true;
    d->glyphFollows = false;
    vterm_set_size(d->vt, rows, columns);
    d->mirror.setRows(rows);
    d->resizeDelta = {0, 0};
    // libvterm keeps a scroll region that no longer fits (its next scroll then goes wrong) and
    // does not always bound the cursor: reset the region, which homes the cursor, and put the
    // cursor back, inside the screen. Full-screen programs set their region again on a resize.
    VTermPos cursor;
    vterm_state_get_cursorpos(d->state, &cursor);
    const QByteArray fix = "\x1b[r\x1b["
        + QByteArray::number(std::clamp(cursor.row, 0, rows - 1) + 1) + ';'
        + QByteArray::number(std::clamp(cursor.col, 0, columns - 1) + 1) + 'H';
    d->writeToVterm(fix);
    vterm_state_get_cursorpos(d->state, &cursor);
    // Read back from libvterm, so the model and the parser agree on the cursor whatever the resize
    // did to it.
    m_cursorRow = cursor.row;
    m_cursorColumn = cursor.col;
    flushOutput();
    // onResize is called by the throttle, not from here.
    m_resizeThrottle.request(columns, rows);
    emit changed();
}

int TerminalModel::scrollbackRows() const
{
    return d->scrollback.rowCount();
}

// Lines count from the oldest scroll-back row down to the bottom of the screen; the alternate
// screen has no scroll-back.
int TerminalModel::lineCount() const
{
    return m_alternateActive ? m_rows : d->scrollback.rowCount() + m_rows;
}

int64_t TerminalModel::firstLineNumber() const
{
    if (m_alternateActive)
        return d->alternateBase;
    return d->scrollback.droppedRows() + d->removedScreenRows;
}

// `out` must have room for m_columns cells. On the main screen scroll-back rows come first, then
// the grid; a line past the end is filled with blanks.
void TerminalModel::readLine(int line, Cell* out) const
{
    if (!m_alternateActive) {
        const int back = d->scrollback.rowCount();
        if (line < back) {
            d->scrollback.readRow(line, out);
            return;
        }
        line -= back;
    }
    const Grid& grid = d->active();
    if (line < 0 || line >= grid.rows) {
        std::fill(out, out + m_columns, Cell {});
        return;
    }
    std::copy(grid.row(line), grid.row(line) + grid.columns, out);
}

// True when the row's text runs on into the next row without a line break.
bool TerminalModel::lineWraps(int line) const
{
    if (!m_alternateActive) {
        const int back = d->scrollback.rowCount();
        if (line < back)
            return d->scrollback.rowContinues(line);
        line -= back;
    }
    const Grid& grid = d->active();
    return line >= 0 && line < grid.rows && grid.wraps[size_t(line)];
}

QString TerminalModel::lineText(int line) const
{
    auto cells = std::vector<Cell>(size_t(m_columns));
    readLine(line, cells.data());
    int end = m_columns;
    // Only trailing blanks are cut; those between words stay.
    while (end > 0 && cells[size_t(end - 1)].isBlank())
        --end;
    return cellText(d->clusters, cells.data(), 0, end);
}

QStringList TerminalModel::rowsAsText() const
{
    QStringList rows;
    const int count = lineCount();
    rows.reserve(count);
    for (int line = 0; line < count; ++line)
        rows.append(lineText(line));
    return rows;
}

// Takes line numbers as counted by firstLineNumber(), not indexes; endColumn is exclusive. Lines
// that have already left the top are skipped, and the first one remaining is then read from column
// 0.
QString TerminalModel::textBetween(int64_t line, int column, int64_t endLine, int endColumn) const
{
    const int64_t first = firstLineNumber();
    const int count = lineCount();
    QString text;
    auto cells = std::vector<Cell>(size_t(m_columns));
    for (int64_t abs = std::max(line, first); abs <= endLine && abs - first < count; ++abs) {
        const int index = int(abs - first);
        readLine(index, cells.data());
        const int from = abs == line ? std::clamp(column, 0, m_columns) : 0;
        int to = abs == endLine ? std::clamp(endColumn, 0, m_columns) : m_columns;
        const bool wraps = lineWraps(index);
        if (!wraps || abs == endLine) {
            int trimmed = to;
            while (trimmed > from && cells[size_t(trimmed - 1)].isBlank())
                --trimmed;
            // Rows before the last lose their trailing blanks. The last one does so only if the
            // range reaches the right edge; a range ending earlier, say at column 40, keeps the
            // blanks it covers.
            if (abs != endLine)
                to = trimmed;
            else if (to == m_columns)
                to = trimmed;
        } else if (to == m_columns) {
            // A wide character that did not fit left the wrapped row's last cell unwritten.
            while (to > from && cells[size_t(to - 1)].ch == 0)
                --to;
        }
        text += cellText(d->clusters, cells.data(), from, to);
        // A line of 100 characters on 80 columns comes out as one line, since its first row wraps
        // and gets no break.
        if (abs != endLine && !wraps)
            text += u'\n';
    }
    return text;
}

void TerminalModel::setCursor(int row, int column)
{
    row = std::clamp(row, 0, m_rows - 1);
    column = std::clamp(column, 0, m_columns - 1);
    // The move goes through libvterm, which owns the cursor; cursorMoved() then brings it back
    // into the model.
    const QByteArray move
        = "\x1b[" + QByteArray::number(row + 1) + ';' + QByteArray::number(column + 1) + 'H';
    d->writeToVterm(move);
    // Set by hand because libvterm reports no move when the cursor is already there.
    d->glyphFollows = false;
    flushOutput();
    emit changed();
}

// Emits nothing itself: it is called while parsing, and changed() follows once the parse is over.
void TerminalModel::setRequestedCursor(
    std::optional<TerminalCursorShape> shape, std::optional<bool> blink)
{
    m_requestedShape = shape;
    m_requestedBlink = blink;
}

void TerminalModel::clearRequestedCursor()
{
    if (!m_requestedShape && !m_requestedBlink)
        return;
    m_requestedShape.reset();
    m_requestedBlink.reset();
    emit changed();
}

void TerminalModel::clearScrollback()
{
    // Rows still on their way are parsed first, so those that scroll off are cleared with the
    // rest.
    drain();
    d->scrollback.clear();
    d->allDirty = true;
    emit changed();
}

void TerminalModel::clearMain()
{
    drain();
    d->scrollback.clear();
    // The cleared rows count as removed, so their line numbers are not given to new text.
    d->removedScreenRows += d->main.rows;
    d->main.reset(m_columns, m_rows);
    d->allDirty = true;
    // On the alternate screen the cursor belongs to that screen and stays.
    if (!m_alternateActive)
        setCursor(0, 0);
    emit changed();
}

void TerminalModel::removeLeadingLines(int count)
{
    drain();
    const int back = d->scrollback.rowCount();
    // The scroll-back goes first, then the screen: with 10 rows back, a count of 15 drops those 10
    // and scrolls 5 off the screen.
    d->scrollback.dropFront(std::min(count, back));
    const int screenRows = std::clamp(count - back, 0, d->main.rows);
    if (screenRows > 0) {
        // Calls the grid itself, not Impl::scrollUp(), which would push the removed rows onto the
        // scroll-back again.
        d->main.scrollUp(0, d->main.rows, screenRows, Cell {});
        d->removedScreenRows += screenRows;
        // The cursor moves up with its text; setCursor() stops it at row 0.
        if (!m_alternateActive)
            setCursor(m_cursorRow - screenRows, m_cursorColumn);
    }
    d->allDirty = true;
    emit changed();
}

// Still owned by the model. Replies caused by calls on it land in `outgoing` and wait there for
// the next flushOutput(); bytes written to it directly would escape the mirror.
VTerm* TerminalModel::vterm() const
{
    return d->vt;
}

// Returns the damage since the last call and resets it, so there can be one reader only.
// `scrolled` applies before `rows`, whose indexes are places after the scroll.
TerminalModel::Damage TerminalModel::takeDamage()
{
    Damage damage;
    damage.all = d->allDirty;
    damage.scrolled = d->scrolled;
    damage.rows = std::exchange(d->dirty, std::vector<uint8_t>(size_t(m_rows), 0));
    d->allDirty = false;
    d->scrolled = 0;
    return damage;
}

// Needed to read cells whose value is a cluster id rather than a code point.
const TerminalClusters& TerminalModel::clusters() const
{
    return d->clusters;
}

size_t TerminalModel::scrollbackMemory() const
{
    return d->scrollback.memoryBytes();
}

} // namespace tarnwick
