/*
 * Turns the rows on view into one string with row starts, caret and selection, and serves that
 * snapshot to assistive technology through Qt's text interface. viewText() builds it on demand and
 * keeps it in m_viewText until something resets it; offsetOfCell() and cellOfOffset() translate
 * between cells and UTF-16 offsets on top of it. announceChanges() rebuilds it, compares it with
 * the one last announced and sends the differences as events. TerminalScreenAccessible keeps no
 * state and asks the screen. Code that changes the rows on view must reset the snapshot, or
 * offsets refer to old text.
 */
#include "terminal/terminal_screen_accessible.h"

#include "l10n/localization.h"
#include "terminal/terminal_clusters.h"
#include "terminal/terminal_screen.h"

#include <algorithm>

namespace tarnwick {
namespace {

// The UTF-16 length a cell's character takes in the view text.
int unitsOf(const TerminalClusters& clusters, char32_t ch)
{
    if (ch == kWideTail)
        return 0;
    if (ch == 0 || ch < 0x10000)
        return 1;
    if (!TerminalClusters::isId(ch))
        return 2;
    return int(clusters.text(ch).size());
}

// The cells of a row that its text holds: trailing blanks dropped, except up to `keep`.
int textEnd(const Cell* cells, int columns, int keep)
{
    // With 80 columns, "ls" followed by blanks ends at 2; with `keep` 5 it ends at 5. Capping
    // `keep` at the columns keeps callers from reading past the row.
    int end = columns;
    while (end > 0 && cells[end - 1].isBlank())
        --end;
    return std::max(end, std::min(keep, columns));
}

} // namespace

// --- The view's text ---

const TerminalViewText& TerminalScreen::viewText() const
{
    if (m_viewText)
        return *m_viewText;
    TerminalViewText view;
    if (!m_terminal) {
        m_viewText = view;
        return *m_viewText;
    }
    const int rows = m_terminal->rows();
    const int columns = m_terminal->columns();
    const int top = topLine();
    // Scrolling back pushes the cursor down in the view: row 20 of 24 with an offset of 5 is view
    // row 25, below the view, and then it keeps no row in the text.
    const int cursorRow = m_terminal->cursorRow() + m_scrollOffset;
    const TerminalClusters& clusters = m_terminal->clusters();
    view.firstLine = m_terminal->firstLineNumber() + top;
    // Rows up to the last one that holds text or the cursor; blank rows below are not text.
    auto cells = std::vector<Cell>(size_t(columns));
    std::vector<QString> texts;
    int last = cursorRow < rows ? cursorRow : -1;
    for (int row = 0; row < rows; ++row) {
        m_terminal->readLine(top + row, cells.data());
        // Blanks left of the cursor stay in its row, so a caret two cells into an otherwise blank
        // row has an offset of its own instead of falling back to the row's start.
        const int end
            = textEnd(cells.data(), columns, row == cursorRow ? m_terminal->cursorColumn() : 0);
        QString text;
        for (int c = 0; c < end; ++c) {
            const char32_t ch = cells[size_t(c)].ch;
            // An unwritten cell becomes a space, one unit, as unitsOf() counts it. The two must
            // agree for every cell, or offsets drift from the text.
            if (ch == 0)
                text.append(u' ');
            else
                clusters.append(text, ch);
        }
        if (end > 0)
            last = std::max(last, row);
        texts.push_back(std::move(text));
    }
    view.rowStarts.reserve(size_t(last + 1));
    for (int row = 0; row <= last; ++row) {
        if (row > 0)
            view.text.append(u'\n');
        // Rows "ab", "" and "c" give starts 0, 3 and 4, as each newline takes one unit.
        view.rowStarts.push_back(int(view.text.size()));
        view.text.append(texts[size_t(row)]);
    }
    // Stored before the caret and selection are worked out: offsetOfCell() calls viewText() again,
    // which would recurse without end if m_viewText were still empty.
    m_viewText = std::move(view);
    // Offsets need the text and the row starts, now in place.
    TerminalViewText& done = *m_viewText;
    done.caret = cursorRow < 0 ? 0 : offsetOfCell(cursorRow, m_terminal->cursorColumn());
    if (m_controller && m_controller->selection()) {
        const TerminalPoint start = m_controller->selection()->start();
        const TerminalPoint end = m_controller->selection()->end();
        // Selection points carry absolute line numbers. A point above the view becomes offset 0
        // and one below it the end of the text, so a selection wholly out of view ends with equal
        // offsets, which means none. The minimum with `rows` is taken in 64 bits, before narrowing
        // to int.
        const auto offsetOf = [&](TerminalPoint point) {
            const int64_t row = point.line - done.firstLine;
            return row < 0 ? 0 : offsetOfCell(int(std::min<int64_t>(row, rows)), point.column);
        };
        done.selectionStart = offsetOf(start);
        done.selectionEnd = std::max(done.selectionStart, offsetOf(end));
    }
    return done;
}

// Adds up the units of the cells left of `column`, reading the row again because the text has no
// cell boundaries. The result stays within the row: a column in the trimmed blanks gives the row's
// end, not an offset in the next row.
int TerminalScreen::offsetOfCell(int row, int column) const
{
    const TerminalViewText& view = viewText();
    if (!m_terminal || row < 0)
        return 0;
    if (row >= int(view.rowStarts.size()))
        return int(view.text.size()); // a blank row below the text
    const int rowEnd = size_t(row) + 1 < view.rowStarts.size() ? view.rowStarts[size_t(row) + 1] - 1
                                                               : int(view.text.size());
    auto cells = std::vector<Cell>(size_t(m_terminal->columns()));
    m_terminal->readLine(topLine() + row, cells.data());
    int offset = view.rowStarts[size_t(row)];
    const int to = std::clamp(column, 0, m_terminal->columns());
    for (int c = 0; c < to && offset < rowEnd; ++c)
        offset += unitsOf(m_terminal->clusters(), cells[size_t(c)].ch);
    return std::min(offset, rowEnd);
}

QPoint TerminalScreen::cellOfOffset(int offset) const
{
    const TerminalViewText& view = viewText();
    if (!m_terminal || view.rowStarts.empty())
        return {0, 0};
    offset = std::clamp(offset, 0, int(view.text.size()));
    // The first start beyond the offset belongs to the next row. As the first start is 0 and the
    // offset is not negative, the row is at least 0; offset 3 with starts 0, 3 and 4 finds row 1.
    const auto next = std::upper_bound(view.rowStarts.begin(), view.rowStarts.end(), offset);
    const int row = int(next - view.rowStarts.begin()) - 1;
    auto cells = std::vector<Cell>(size_t(m_terminal->columns()));
    m_terminal->readLine(topLine() + row, cells.data());
    int at = view.rowStarts[size_t(row)];
    int column = 0;
    while (column < m_terminal->columns()) {
        const int units = unitsOf(m_terminal->clusters(), cells[size_t(column)].ch);
        // Stops at the cell whose units contain the offset, so an offset inside a cluster gives
        // the cluster's cell. Right halves take no units and are stepped over. An offset at the
        // end of a full row gives the column count itself, one past the last cell.
        if (at + units > offset && units > 0)
            break;
        at += units;
        ++column;
    }
    return {column, row};
}

QRect TerminalScreen::cellRect(int row, int column) const
{
    int cells = 1;
    if (m_terminal && column >= 0 && column < m_terminal->columns()) {
        auto line = std::vector<Cell>(size_t(m_terminal->columns()));
        m_terminal->readLine(topLine() + row, line.data());
        if (line[size_t(column)].attrs.flags & cellWide)
            cells = 2;
    }
    const int x = m_padding.left() + m_renderer.columnX(column);
    return {x, m_padding.top() + row * m_renderer.cellHeight(),
        m_renderer.columnX(column + cells) - m_renderer.columnX(column), m_renderer.cellHeight()};
}

std::optional<QPoint> TerminalScreen::cellUnder(QPoint position) const
{
    if (!m_terminal)
        return std::nullopt;
    const QRect grid(m_padding.left(), m_padding.top(), m_renderer.columnX(m_terminal->columns()),
        m_terminal->rows() * m_renderer.cellHeight());
    // cellAt() clamps to the nearest cell, so positions in the padding have to be turned away
    // first.
    if (!grid.contains(position))
        return std::nullopt;
    return cellAt(position);
}

TerminalPoint TerminalScreen::pointOfOffset(int offset) const
{
    const QPoint cell = cellOfOffset(offset);
    return {viewText().firstLine + cell.y(), cell.x()};
}

void TerminalScreen::selectOffsets(int start, int end)
{
    if (!m_terminal || !m_controller)
        return;
    const int length = int(viewText().text.size());
    // Clamped before they are compared: 50 to 60 in a text of 20 units becomes 20 to 20 and clears
    // the selection.
    start = std::clamp(start, 0, length);
    end = std::clamp(end, 0, length);
    if (start == end) {
        m_controller->clearSelection();
        return;
    }
    const TerminalPoint from = pointOfOffset(std::min(start, end));
    const TerminalPoint to = pointOfOffset(std::max(start, end));
    m_controller->setSelection(TerminalSelection {from, to});
}

void TerminalScreen::announceChanges()
{
    if (!QAccessible::isActive()) {
        // Forgetting what was announced makes the first call after activation send the whole text
        // as new.
        m_announced.reset();
        return;
    }
    m_viewText.reset();
    // A copy, so that the comparison works on fixed values even if m_viewText is reset while the
    // events go out.
    const TerminalViewText now = viewText();
    // Text first shown (a new view, another terminal, assistive technology just started) counts
    // as inserted into an empty view.
    TerminalViewText empty;
    empty.firstLine = now.firstLine;
    const TerminalViewText before = m_announced ? *m_announced : empty;
    m_announced = now;
    QString old = before.text;
    const QString& text = now.text;
    // Rows that left the view at the top (output scrolled them up) go as one removal; rows that
    // came in at the top (the view scrolled back) as one insertion.
    // (A move by a whole view or more is one change of everything, below.)
    const int64_t moved = now.firstLine - before.firstLine;
    const int rows = m_terminal ? m_terminal->rows() : 0;
    // The text of the first `row` rows with their newlines: with starts 0, 2 and 4, one row is the
    // first 2 units. All of the text when it has no more rows than that.
    const auto upTo = [](const TerminalViewText& view, int64_t row) {
        return row < int64_t(view.rowStarts.size()) ? view.text.left(view.rowStarts[size_t(row)])
                                                    : view.text;
    };
    if (moved > 0 && moved < rows && !old.isEmpty()) {
        const QString gone = upTo(before, moved);
        QAccessibleTextRemoveEvent removed(this, 0, gone);
        QAccessible::updateAccessibility(&removed);
        // `old` follows what the listeners have been told, so the comparison below finds only what
        // remains and its offsets match their text.
        old.remove(0, gone.size());
    } else if (moved < 0 && -moved < rows && !text.isEmpty()) {
        const QString came = upTo(now, -moved);
        QAccessibleTextInsertEvent inserted(this, 0, came);
        QAccessible::updateAccessibility(&inserted);
        old.prepend(came);
    }
    // The rest: what lies between the common start and the common end.
    const qsizetype shorter = std::min(old.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < shorter && old[prefix] == text[prefix])
        ++prefix;
    // The suffix may only use what the prefix left. From "aa" to "aaa" the prefix is 2 and the
    // suffix 0, giving one "a" inserted at 2, without counting a character twice.
    qsizetype suffix = 0;
    while (
        suffix < shorter - prefix && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    // Never split a character into halves of a surrogate pair.
    if (prefix > 0 && text.size() > prefix && text[prefix].isLowSurrogate())
        --prefix;
    // U+1F600 replaced by U+1FA00 shares its low half, so the suffix is 1 at first; dropping it
    // sends both halves as the change.
    if (suffix > 0 && text.size() - suffix > prefix && text[text.size() - suffix].isLowSurrogate())
        --suffix;
    const QString oldPart = old.mid(prefix, old.size() - prefix - suffix);
    const QString newPart = text.mid(prefix, text.size() - prefix - suffix);
    if (oldPart.isEmpty() && !newPart.isEmpty()) {
        QAccessibleTextInsertEvent inserted(this, int(prefix), newPart);
        QAccessible::updateAccessibility(&inserted);
    } else if (!oldPart.isEmpty() && newPart.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, int(prefix), oldPart);
        QAccessible::updateAccessibility(&removed);
    } else if (!oldPart.isEmpty()) {
        QAccessibleTextUpdateEvent updated(this, int(prefix), oldPart, newPart);
        QAccessible::updateAccessibility(&updated);
    }
    if (now.selectionStart != before.selectionStart || now.selectionEnd != before.selectionEnd) {
        QAccessibleTextSelectionEvent selected(this,
            now.selectionStart == now.selectionEnd ? -1 : now.selectionStart,
            now.selectionStart == now.selectionEnd ? -1 : now.selectionEnd);
        QAccessible::updateAccessibility(&selected);
    }
    // Sent last, since the offset counts in the new text, and also when only the text changed,
    // because the same offset may then stand at another place.
    if (now.caret != before.caret || moved != 0 || old != text) {
        QAccessibleTextCursorEvent caret(this, now.caret);
        QAccessible::updateAccessibility(&caret);
    }
}

// --- The interface ---

TerminalScreenAccessible::TerminalScreenAccessible(TerminalScreen* screen)
    : QAccessibleWidget(screen, QAccessible::Terminal)
{
}

TerminalScreen* TerminalScreenAccessible::screen() const
{
    return static_cast<TerminalScreen*>(widget());
}

void* TerminalScreenAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is a second base at its own address, so the void pointer must come from a
    // cast to that base and not from `this`.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString TerminalScreenAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? tx(u"Terminal", u"终端") : name;
    }
    return QAccessibleWidget::text(kind);
}

QAccessible::State TerminalScreenAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void TerminalScreenAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
    const TerminalViewText& view = screen()->viewText();
    if (selectionIndex == 0 && view.selectionStart != view.selectionEnd) {
        *startOffset = view.selectionStart;
        *endOffset = view.selectionEnd;
    }
}

int TerminalScreenAccessible::selectionCount() const
{
    const TerminalViewText& view = screen()->viewText();
    return view.selectionStart != view.selectionEnd ? 1 : 0;
}

void TerminalScreenAccessible::addSelection(int startOffset, int endOffset)
{
    screen()->selectOffsets(startOffset, endOffset); // one selection at most
}

void TerminalScreenAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0 && screen()->controller())
        screen()->controller()->clearSelection();
}

void TerminalScreenAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        screen()->selectOffsets(startOffset, endOffset);
}

int TerminalScreenAccessible::cursorPosition() const
{
    return screen()->viewText().caret;
}

void TerminalScreenAccessible::setCursorPosition(int)
{
    // The program owns the cursor; nothing here moves it.
}

QString TerminalScreenAccessible::text(int startOffset, int endOffset) const
{
    const QString& text = screen()->viewText().text;
    // A negative or too large end means the end of the text. The start is clamped to the end, so a
    // reversed range such as 5 to 2 yields an empty string.
    if (endOffset < 0 || endOffset > text.size())
        endOffset = int(text.size());
    startOffset = std::clamp(startOffset, 0, endOffset);
    return text.mid(startOffset, endOffset - startOffset);
}

int TerminalScreenAccessible::characterCount() const
{
    return int(screen()->viewText().text.size());
}

QRect TerminalScreenAccessible::characterRect(int offset) const
{
    const TerminalViewText& view = screen()->viewText();
    if (offset < 0 || offset > view.text.size() || view.rowStarts.empty())
        return {};
    const QPoint cell = screen()->cellOfOffset(offset);
    const int columns = screen()->terminal() ? screen()->terminal()->columns() : 1;
    // cellOfOffset() may return the column count for a full row; the last cell stands in for it.
    const QRect local = screen()->cellRect(cell.y(), std::min(cell.x(), columns - 1));
    return QRect(screen()->mapToGlobal(local.topLeft()), local.size());
}

int TerminalScreenAccessible::offsetAtPoint(const QPoint& point) const
{
    const auto cell = screen()->cellUnder(screen()->mapFromGlobal(point));
    if (!cell)
        return -1;
    return screen()->offsetOfCell(cell->y(), cell->x());
}

void TerminalScreenAccessible::scrollToSubstring(int, int)
{
    // Everything the text holds is on view already.
}

QString TerminalScreenAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = std::max(0, offset);
    *endOffset = std::max(0, offset);
    return {};
}

namespace {

QAccessibleInterface* terminalFactory(const QString&, QObject* object)
{
    // Null for other objects lets Qt go on to its other factories; Qt takes ownership of the
    // interface returned.
    if (auto* screen = qobject_cast<TerminalScreen*>(object))
        return new TerminalScreenAccessible(screen);
    return nullptr;
}

void installTerminalFactory()
{
    QAccessible::installFactory(terminalFactory);
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(installTerminalFactory)

} // namespace tarnwick
