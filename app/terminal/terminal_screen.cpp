#include "terminal/terminal_screen.h"

#include "l10n/localization.h"
#include "widgets/kit_theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <QCoroTask>

namespace tarnwick {
namespace {

constexpr int kFrameMs = 16;
constexpr int kBlinkMs = 530;
constexpr int kWheelRows = 3;

// Keys that belong to the window's commands and must reach them through the terminal.
bool isWindowCommand(const QKeyEvent* event)
{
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
    return true;
}

} // namespace

TerminalScreen::TerminalScreen(
    TerminalModel* terminal, TerminalController* controller, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(true);
    setObjectName(QStringLiteral("terminal.screen"));
    setAccessibleName(tx(u"Terminal", u"终端"));
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalScreen::frame);
    m_blinkTimer.setInterval(kBlinkMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkShown = !m_blinkShown;
        update(cursorRect());
    });
    m_sinceFrame.start();
    setTextStyle(TerminalFont {}.textStyle());
    setTerminal(terminal, controller);
}

TerminalScreen::~TerminalScreen() = default;

void TerminalScreen::setTerminal(TerminalModel* terminal, TerminalController* controller)
{
    disconnect(m_terminalConnection);
    disconnect(m_controllerConnection);
    m_terminal = terminal;
    m_controller = controller;
    m_scrollOffset = 0;
    if (m_terminal) {
        m_terminalConnection
            = connect(m_terminal, &TerminalModel::changed, this, &TerminalScreen::scheduleFrame);
        m_seenScrolledOff = m_terminal->rowsScrolledOff();
        m_lastRequestedBlink = m_terminal->requestedCursorBlink();
    }
    if (m_controller)
        m_controllerConnection = connect(
            m_controller, &TerminalController::changed, this, qOverload<>(&QWidget::update));
    m_needsFullPaint = true;
    fitTerminal();
    restartBlink();
    update();
}

void TerminalScreen::setTheme(std::optional<TerminalTheme> theme)
{
    m_theme = std::move(theme);
    update();
}

TerminalTheme TerminalScreen::theme() const
{
    return m_theme ? *m_theme : terminalThemeOf(kitPalette());
}

void TerminalScreen::setTextStyle(const TextStyle& style)
{
    m_style = style;
    m_renderer.setFont(style.font, style.lineHeight);
    fitTerminal();
    updateGeometry();
    update();
}

void TerminalScreen::setCursorShape(TerminalCursorShape shape)
{
    m_cursorShape = shape;
    update(cursorRect());
}

void TerminalScreen::setCursorBlink(bool blink)
{
    m_cursorBlink = blink;
    restartBlink();
}

void TerminalScreen::setPadding(QMargins padding)
{
    m_padding = padding;
    fitTerminal();
    update();
}

QSizeF TerminalScreen::cellSize() const
{
    return {m_renderer.cellWidth(), qreal(m_renderer.cellHeight())};
}

TerminalCursorShape TerminalScreen::effectiveCursorShape() const
{
    if (m_terminal && m_terminal->requestedCursorType())
        return *m_terminal->requestedCursorType();
    return m_cursorShape;
}

bool TerminalScreen::effectiveCursorBlink() const
{
    if (m_terminal && m_terminal->requestedCursorBlink())
        return *m_terminal->requestedCursorBlink();
    return m_cursorBlink;
}

QSize TerminalScreen::sizeHint() const
{
    return {m_padding.left() + m_padding.right() + int(std::ceil(80 * m_renderer.cellWidth())),
        m_padding.top() + m_padding.bottom() + 24 * m_renderer.cellHeight()};
}

// --- Size ---

void TerminalScreen::fitTerminal()
{
    if (!m_terminal || width() <= 0 || height() <= 0)
        return;
    const int columns
        = int((width() - m_padding.left() - m_padding.right()) / m_renderer.cellWidth());
    const int rows = (height() - m_padding.top() - m_padding.bottom()) / m_renderer.cellHeight();
    const int oldColumns = m_terminal->columns();
    m_terminal->resize(std::max(2, columns), std::max(1, rows));
    if (m_terminal->columns() != oldColumns && m_controller)
        m_controller->clearSelection(); // a reflow moves text between rows
    m_scrollOffset = std::min(m_scrollOffset, m_terminal->scrollbackRows());
    m_needsFullPaint = true;
}

void TerminalScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitTerminal();
}

// --- Frames ---

void TerminalScreen::scheduleFrame()
{
    if (m_frameTimer.isActive())
        return;
    m_frameTimer.start(int(std::max<qint64>(0, kFrameMs - m_sinceFrame.elapsed())));
}

void TerminalScreen::frame()
{
    if (!m_terminal)
        return;
    const auto damage = m_terminal->takeDamage();
    const int64_t scrolledOff = m_terminal->rowsScrolledOff();
    const int newRows = int(std::min<int64_t>(scrolledOff - m_seenScrolledOff, INT_MAX));
    m_seenScrolledOff = scrolledOff;
    if (m_terminal->requestedCursorBlink() != m_lastRequestedBlink) {
        m_lastRequestedBlink = m_terminal->requestedCursorBlink();
        restartBlink();
    }
    if (!isVisible()) {
        m_needsFullPaint = true;
        return;
    }
    m_sinceFrame.restart();
    if (m_scrollOffset > 0 && !m_terminal->isAlternate()) {
        // Reading the scroll-back: stay on the same lines while output arrives.
        m_scrollOffset = std::min(m_scrollOffset + newRows, m_terminal->scrollbackRows());
        update();
        return;
    }
    m_scrollOffset = 0;
    if (m_needsFullPaint || damage.all) {
        update();
        return;
    }
    const int rows = m_terminal->rows();
    if (damage.scrolled > 0) {
        const QRect area(0, m_padding.top(), width(), rows * m_renderer.cellHeight());
        scroll(0, -damage.scrolled * m_renderer.cellHeight(), area);
        m_paintedCursor.translate(0, -damage.scrolled * m_renderer.cellHeight());
    }
    for (int r = 0; r < rows && r < int(damage.rows.size()); ++r)
        if (damage.rows[size_t(r)])
            update(rowRect(r));
    update(m_paintedCursor);
    update(cursorRect());
}

void TerminalScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        setFocus(Qt::OtherFocusReason);
    m_needsFullPaint = true;
    fitTerminal();
    update();
}

int TerminalScreen::topLine() const
{
    if (!m_terminal)
        return 0;
    return m_terminal->lineCount() - m_terminal->rows() - m_scrollOffset;
}

QRect TerminalScreen::rowRect(int row) const
{
    return {0, m_padding.top() + row * m_renderer.cellHeight(), width(), m_renderer.cellHeight()};
}

QRect TerminalScreen::cursorRect() const
{
    if (!m_terminal)
        return {};
    const int row = m_terminal->cursorRow() + m_scrollOffset;
    const int column = m_terminal->cursorColumn();
    const int x = m_padding.left() + m_renderer.columnX(column);
    return {x - 1, m_padding.top() + row * m_renderer.cellHeight(),
        m_renderer.columnX(column + 2) - m_renderer.columnX(column) + 2, m_renderer.cellHeight()};
}

void TerminalScreen::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const TerminalTheme colors = theme();
    if (!m_terminal) {
        painter.fillRect(rect(), colors.background);
        return;
    }
    m_needsFullPaint = false;
    const QRect dirty = event->rect();
    const int rows = m_terminal->rows();
    const int columns = m_terminal->columns();
    const int cellHeight = m_renderer.cellHeight();
    // Padding and the strip right of the last column.
    const int gridRight = m_padding.left() + m_renderer.columnX(columns);
    const int gridBottom = m_padding.top() + rows * cellHeight;
    const QRegion outside = QRegion(rect())
        - QRegion(m_padding.left(), m_padding.top(), gridRight - m_padding.left(),
            gridBottom - m_padding.top());
    for (const QRect& r : outside & event->region())
        painter.fillRect(r, colors.background);

    const int firstRow = std::max(0, (dirty.top() - m_padding.top()) / cellHeight);
    const int lastRow = std::min(rows - 1, (dirty.bottom() - m_padding.top()) / cellHeight);
    const int top = topLine();
    const int64_t firstNumber = m_terminal->firstLineNumber();
    std::optional<TerminalSelection> selection;
    if (m_controller)
        selection = m_controller->selection();
    m_rowBuffer.resize(size_t(columns));
    for (int row = firstRow; row <= lastRow; ++row) {
        const int line = top + row;
        m_terminal->readLine(line, m_rowBuffer.data());
        int selectFrom = 0;
        int selectTo = 0;
        if (selection) {
            const int64_t number = firstNumber + line;
            const TerminalPoint start = selection->start();
            const TerminalPoint end = selection->end();
            if (number >= start.line && number <= end.line) {
                selectFrom = number == start.line ? start.column : 0;
                selectTo = number == end.line ? end.column : columns;
            }
        }
        m_renderer.paintRow(painter, {m_padding.left(), m_padding.top() + row * cellHeight},
            m_rowBuffer.data(), columns, colors, selectFrom, selectTo);
    }
    paintCursor(painter, colors);
}

void TerminalScreen::paintCursor(QPainter& painter, const TerminalTheme& colors)
{
    m_paintedCursor = QRect();
    const int row = m_terminal->cursorRow() + m_scrollOffset;
    if (row < 0 || row >= m_terminal->rows())
        return;
    const int column = m_terminal->cursorColumn();
    const QPoint origin(m_padding.left() + m_renderer.columnX(column),
        m_padding.top() + row * m_renderer.cellHeight());
    const int cellHeight = m_renderer.cellHeight();
    if (!m_preedit.isEmpty()) {
        // Text being composed is shown in place of the cursor.
        QFont font = m_renderer.font();
        font.setUnderline(true);
        painter.setFont(font);
        const int w = int(std::ceil(QFontMetricsF(font).horizontalAdvance(m_preedit)));
        const QRect box(origin, QSize(w, cellHeight));
        painter.fillRect(box, colors.background);
        painter.setPen(colors.foreground);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, m_preedit);
        m_paintedCursor = box;
        return;
    }
    if (!m_terminal->cursorVisible())
        return;
    const bool focused = hasFocus();
    if (focused && effectiveCursorBlink() && !m_blinkShown)
        return;
    m_rowBuffer.resize(size_t(m_terminal->columns()));
    m_terminal->readLine(topLine() + row, m_rowBuffer.data());
    const Cell cell = m_rowBuffer[size_t(std::min(column, m_terminal->columns() - 1))];
    const int cells = (cell.attrs.flags & cellWide) ? 2 : 1;
    const int w = m_renderer.columnX(column + cells) - m_renderer.columnX(column);
    const QRect box(origin, QSize(w, cellHeight));
    switch (effectiveCursorShape()) {
    case TerminalCursorShape::block:
        if (focused) {
            painter.fillRect(box, colors.cursor);
            m_renderer.paintCell(painter, origin, cell, colors.background);
        } else {
            painter.setPen(colors.cursor);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box.adjusted(0, 0, -1, -1));
        }
        break;
    case TerminalCursorShape::bar:
        painter.fillRect(QRect(origin, QSize(2, cellHeight)), colors.cursor);
        break;
    case TerminalCursorShape::underline:
        painter.fillRect(QRect(origin.x(), origin.y() + cellHeight - 2, w, 2), colors.cursor);
        break;
    }
    m_paintedCursor = box;
}

void TerminalScreen::restartBlink()
{
    m_blinkShown = true;
    if (effectiveCursorBlink() && hasFocus())
        m_blinkTimer.start();
    else
        m_blinkTimer.stop();
    update(cursorRect());
}

// --- Keys ---

bool TerminalScreen::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key but the window's commands is the terminal's, even where a shortcut of the
        // window would take it.
        auto* key = static_cast<QKeyEvent*>(event);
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
        scrollBy((key == Qt::Key_PageUp ? 1 : -1) * std::max(1, m_terminal->rows() - 1));
        return;
    }
    if (!m_terminal->sendKey(key, mods, event->text())) {
        event->ignore();
        return;
    }
    if (m_scrollOffset != 0) {
        m_scrollOffset = 0;
        update();
    }
    restartBlink();
}

void TerminalScreen::inputMethodEvent(QInputMethodEvent* event)
{
    if (m_terminal && !event->commitString().isEmpty())
        m_terminal->sendText(event->commitString());
    m_preedit = event->preeditString();
    update(m_paintedCursor);
    update(cursorRect().adjusted(0, 0, width(), 0));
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
    return {m_terminal->firstLineNumber() + topLine() + clampedRow,
        std::clamp(column, 0, m_terminal->columns())};
}

bool TerminalScreen::reportsMouse(const QMouseEvent* event) const
{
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
    while (to < m_terminal->columns()
        && (isWordCharacter(m_rowBuffer[size_t(to)].ch) || m_rowBuffer[size_t(to)].ch == kWideTail))
        ++to;
    const int64_t line = m_terminal->firstLineNumber() + topLine() + cell.y();
    m_controller->setSelection(TerminalSelection {{line, from}, {line, to}});
    m_selecting = false;
}

void TerminalScreen::wheelEvent(QWheelEvent* event)
{
    if (!m_terminal)
        return;
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0)
        return;
    const bool report = m_terminal->mouseMode() != TerminalModel::MouseMode::none
        && !(event->modifiers() & Qt::ShiftModifier);
    if (report) {
        const QPoint cell = cellAt(event->position());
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
    const int offset = std::clamp(m_scrollOffset + rows, 0, limit);
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    update();
}

// --- Menu ---

void TerminalScreen::runMenu(QPoint globalPosition)
{
    const bool hasSelection
        = m_terminal && m_controller && selectedTextOf(*m_terminal, *m_controller).has_value();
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
        default:
            emit self->menuAction(*action);
            break;
        }
    }(QPointer<TerminalScreen>(this), hasSelection, globalPosition);
}

} // namespace tarnwick
