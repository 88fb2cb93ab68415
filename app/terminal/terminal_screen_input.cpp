// The terminal view's input: keys, composed text, the mouse (selection or reports to the
// program), the wheel, the clipboard and the context menu.
#include "terminal/terminal_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <QCoroTask>

namespace tarnwick {
namespace {

constexpr int kWheelRows = 3;

// Keys that belong to the window's commands and must reach them through the terminal.
bool isWindowCommand(const QKeyEvent* event)
{
    // Dropping the keypad flag makes Ctrl with the keypad's plus, minus or 0 count like the keys
    // of the main row.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const bool alt = mods & Qt::AltModifier;
    if (ctrl && shift && !alt && key >= Qt::Key_A && key <= Qt::Key_Z)
        return key != Qt::Key_C && key != Qt::Key_V; // copy and paste are the terminal's own
    if (ctrl
        && (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_PageUp
            || key == Qt::Key_PageDown))
        return true;
    if (alt && !ctrl && !shift && key >= Qt::Key_1 && key <= Qt::Key_9)
        return true;
    // Shift may be held too, since many layouts need it to type a plus. What matches nothing here,
    // such as plain Ctrl+C, goes to the program.
    if (ctrl && !alt
        && (key == Qt::Key_Equal || key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_0
            || key == Qt::Key_Comma))
        return true;
    return false;
}

bool isWordCharacter(char32_t ch)
{
    if (ch == 0 || ch == U' ' || ch == kWideTail)
        return false;
    static const QString kWordPunctuation = QStringLiteral("-_./~:@%+=");
    if (ch < 128)
        return std::isalnum(int(ch)) || kWordPunctuation.contains(QChar(char16_t(ch)));
    // Beyond ASCII everything else counts, so accented letters do not break a word. With the
    // punctuation above, "./src/a-b.c:12" is one word too.
    return true;
}

} // namespace

// --- Keys ---

bool TerminalScreen::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key but the window's commands is the terminal's, even where a shortcut of the
        // window would take it.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary press instead of running
        // the shortcut. keyPressEvent() uses the same test to ignore window commands, so the two
        // must agree.
        if (!isWindowCommand(key)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool TerminalScreen::focusNextPrevChild(bool)
{
    return false; // Tab belongs to the shell
}

void TerminalScreen::keyPressEvent(QKeyEvent* event)
{
    if (!m_terminal || isWindowCommand(event)) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const bool ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    if (ctrlShift && key == Qt::Key_C) {
        copySelection();
        return;
    }
    if ((ctrlShift && key == Qt::Key_V) || (mods == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        pasteClipboard();
        return;
    }
    if (mods == Qt::ShiftModifier && !m_terminal->isAlternate()
        && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One row less than a screen, so a row of context remains: 24 rows scroll by 23, and a
        // single row still by 1. In the alternate screen the keys go to the program, since
        // scrollBy() allows no scrolling there.
        scrollBy((key == Qt::Key_PageUp ? 1 : -1) * std::max(1, m_terminal->rows() - 1));
        return;
    }
    if (!m_terminal->sendKey(key, mods, event->text())) {
        event->ignore();
        return;
    }
    // A key the program took brings the view back to the live rows. The snapshot of the text
    // depends on the offset, so it is dropped in the same step.
    if (m_scrollOffset != 0) {
        m_scrollOffset = 0;
        m_viewText.reset();
        update();
        scheduleFrame();
    }
    restartBlink();
}

void TerminalScreen::inputMethodEvent(QInputMethodEvent* event)
{
    if (m_terminal && !event->commitString().isEmpty())
        m_terminal->sendText(event->commitString());
    m_preedit = event->preeditString();
    // The old area is repainted before m_lastCursor is replaced and the new one after, as composed
    // text can grow or shrink; cursorArea() is asked only once m_preedit is set.
    update(m_lastCursor);
    m_lastCursor = cursorArea();
    update(m_lastCursor);
    event->accept();
}

QVariant TerminalScreen::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImCursorRectangle:
        return cursorRect();
    case Qt::ImFont:
        return m_renderer.font();
    case Qt::ImEnabled:
        return true;
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void TerminalScreen::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (m_terminal)
        m_terminal->setFocused(true);
    restartBlink();
}

void TerminalScreen::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (m_terminal)
        m_terminal->setFocused(false);
    restartBlink();
}

// --- Clipboard ---

void TerminalScreen::copySelection()
{
    if (!m_terminal || !m_controller)
        return;
    if (const auto text = selectedTextOf(*m_terminal, *m_controller))
        QGuiApplication::clipboard()->setText(*text);
}

void TerminalScreen::pasteClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (m_terminal && !text.isEmpty())
        m_terminal->paste(text);
}

// --- Mouse ---

QPoint TerminalScreen::cellAt(QPointF position) const
{
    // The cell under the position, clamped into the view; m_terminal must not be null. With a
    // padding of 4 and cells 8 wide, x 25 is 21/8, cut down to column 2. pointAt() rounds the same
    // position to 3, the nearest boundary between cells.
    const int column = int((position.x() - m_padding.left()) / m_renderer.cellWidth());
    const int row = int(std::floor((position.y() - m_padding.top()) / m_renderer.cellHeight()));
    return {std::clamp(column, 0, m_terminal->columns() - 1),
        std::clamp(row, 0, m_terminal->rows() - 1)};
}

TerminalPoint TerminalScreen::pointAt(QPointF position) const
{
    const int column = int(std::lround((position.x() - m_padding.left()) / m_renderer.cellWidth()));
    const int row = int(std::floor((position.y() - m_padding.top()) / m_renderer.cellHeight()));
    const int clampedRow = std::clamp(row, 0, m_terminal->rows() - 1);
    // Boundaries run from 0 to the column count, one more than there are cells, so a selection can
    // take in the last one. The line number is absolute, which keeps the selection on its text
    // while the view scrolls.
    return {m_terminal->firstLineNumber() + topLine() + clampedRow,
        std::clamp(column, 0, m_terminal->columns())};
}

bool TerminalScreen::reportsMouse(const QMouseEvent* event) const
{
    // Shift hands the mouse back to the view for selecting. Scrolled back, the rows on view are
    // not the program's screen, so its cells would be the wrong ones to report.
    return m_terminal && m_terminal->mouseMode() != TerminalModel::MouseMode::none
        && !(event->modifiers() & Qt::ShiftModifier) && m_scrollOffset == 0;
}

static int buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}

void TerminalScreen::mousePressEvent(QMouseEvent* event)
{
    if (!m_terminal)
        return;
    setFocus(Qt::MouseFocusReason);
    if (reportsMouse(event)) {
        const QPoint cell = cellAt(event->position());
        if (const int button = buttonNumber(event->button()))
            m_terminal->sendMouseButton(cell.y(), cell.x(), button, true, event->modifiers());
        return;
    }
    if (event->button() == Qt::LeftButton && m_controller) {
        const TerminalPoint point = pointAt(event->position());
        // An empty selection at the press; moves shift its extent while the anchor stays, and a
        // release on the same point clears it.
        m_controller->setSelection(TerminalSelection {point, point});
        m_selecting = true;
    } else if (event->button() == Qt::MiddleButton) {
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!text.isEmpty())
            m_terminal->paste(text);
    }
}

void TerminalScreen::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_terminal)
        return;
    // The selection can be cleared elsewhere during a drag, so it is looked up again at each move.
    if (m_selecting && m_controller && m_controller->selection()) {
        TerminalSelection selection = *m_controller->selection();
        selection.extent = pointAt(event->position());
        m_controller->setSelection(selection);
        return;
    }
    const auto mode = m_terminal->mouseMode();
    if (reportsMouse(event)
        && (mode == TerminalModel::MouseMode::move
            || (mode == TerminalModel::MouseMode::drag && event->buttons() != Qt::NoButton))) {
        const QPoint cell = cellAt(event->position());
        m_terminal->sendMouseMove(cell.y(), cell.x(), event->modifiers());
    }
}

void TerminalScreen::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_terminal)
        return;
    // Tested before the reports, so a drag begun as a selection also ends as one if the program
    // turns mouse reports on meanwhile.
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        if (m_controller && m_controller->selection()
            && m_controller->selection()->anchor == m_controller->selection()->extent)
            m_controller->clearSelection();
        else if (m_controller)
            if (const auto text = selectedTextOf(*m_terminal, *m_controller))
                QGuiApplication::clipboard()->setText(*text, QClipboard::Selection);
        return;
    }
    if (reportsMouse(event)) {
        const QPoint cell = cellAt(event->position());
        if (const int button = buttonNumber(event->button()))
            m_terminal->sendMouseButton(cell.y(), cell.x(), button, false, event->modifiers());
        return;
    }
    if (event->button() == Qt::RightButton) {
        const QPoint global = event->globalPosition().toPoint();
        if (onSecondaryTapUp)
            onSecondaryTapUp(global);
        else
            runMenu(global);
    }
}

void TerminalScreen::mouseDoubleClickEvent(QMouseEvent* event)
{
    // QWidget's handler calls mousePressEvent(), so a program that takes the mouse gets the second
    // press of a double click as a press.
    if (!m_terminal || !m_controller || reportsMouse(event) || event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Selects the word under the pointer.
    const QPoint cell = cellAt(event->position());
    m_rowBuffer.resize(size_t(m_terminal->columns()));
    m_terminal->readLine(topLine() + cell.y(), m_rowBuffer.data());
    if (!isWordCharacter(m_rowBuffer[size_t(cell.x())].ch))
        return;
    int from = cell.x();
    int to = cell.x() + 1;
    while (from > 0 && isWordCharacter(m_rowBuffer[size_t(from - 1)].ch))
        --from;
    // Right halves are accepted here so that a wide character is taken with both its cells. In "ls
    // src/a.c" a click on column 5 gives 3 to 10, the end not included.
    while (to < m_terminal->columns()
        && (isWordCharacter(m_rowBuffer[size_t(to)].ch) || m_rowBuffer[size_t(to)].ch == kWideTail))
        ++to;
    const int64_t line = m_terminal->firstLineNumber() + topLine() + cell.y();
    m_controller->setSelection(TerminalSelection {{line, from}, {line, to}});
    // Keeps moves before the release from pulling the new selection away from the word.
    m_selecting = false;
}

void TerminalScreen::wheelEvent(QWheelEvent* event)
{
    if (!m_terminal)
        return;
    // Qt gives eighths of a degree and a common wheel turns 15 degrees a notch, so 240 means two
    // notches; positive is away from the user, which scrolls back.
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0)
        return;
    const bool report = m_terminal->mouseMode() != TerminalModel::MouseMode::none
        && !(event->modifiers() & Qt::ShiftModifier);
    if (report) {
        const QPoint cell = cellAt(event->position());
        // Terminals report the wheel as presses of buttons 4 (up) and 5 (down), here one for each
        // notch and with no release.
        for (int i = 0; i < std::abs(notches); ++i)
            m_terminal->sendMouseButton(
                cell.y(), cell.x(), notches > 0 ? 4 : 5, true, event->modifiers());
    } else if (m_terminal->isAlternate()) {
        // A full-screen program without mouse reports scrolls with the arrow keys.
        for (int i = 0; i < std::abs(notches) * kWheelRows; ++i)
            m_terminal->sendKey(notches > 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier, {});
    } else {
        scrollBy(notches * kWheelRows);
    }
    event->accept();
}

void TerminalScreen::scrollBy(int rows)
{
    if (!m_terminal)
        return;
    const int limit = m_terminal->isAlternate() ? 0 : m_terminal->scrollbackRows();
    // Larger offsets look further back. From 98 with 100 rows of scrollback, 3 more stops at 100;
    // in the alternate screen the limit is 0. If nothing moved, the repaint and the frame are
    // skipped.
    const int offset = std::clamp(m_scrollOffset + rows, 0, limit);
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    m_viewText.reset();
    update();
    scheduleFrame(); // assistive technology hears of the rows now on view
}

// --- Menu ---

void TerminalScreen::runMenu(QPoint globalPosition)
{
    const bool hasSelection
        = m_terminal && m_controller && selectedTextOf(*m_terminal, *m_controller).has_value();
    // What the coroutine needs is passed as arguments, which are copied into its frame. Captures
    // would live in the temporary lambda, gone by the time the menu answers. The QPointer turns
    // null if the screen is destroyed while the menu is open, hence the check after co_await.
    [](QPointer<TerminalScreen> self, bool selected, QPoint position) -> QCoro::Task<> {
        const auto action = co_await showTerminalMenu(self, selected, position, false);
        if (!self || !action)
            co_return;
        switch (*action) {
        case TerminalMenuAction::copy:
            self->copySelection();
            break;
        case TerminalMenuAction::paste:
            self->pasteClipboard();
            break;
        case TerminalMenuAction::clear:
            if (self->m_terminal && self->m_controller)
                clearTerminalScreen(*self->m_terminal, *self->m_controller);
            break;
        // Other choices are left to whoever listens to the signal.
        default:
            emit self->menuAction(*action);
            break;
        }
    }(QPointer<TerminalScreen>(this), hasSelection, globalPosition);
}

} // namespace tarnwick
