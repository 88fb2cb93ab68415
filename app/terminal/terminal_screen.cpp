/*
 * Shows a terminal model in a widget by gathering its change signals into frames, turning each
 * frame's damage into update regions and reading the rows back from the model when Qt paints.
 * m_scrollOffset shifts the lines, the cursor and the selection alike. Changes of font, padding or
 * widget size go through fitTerminal(), which derives the model's columns and rows from the cell
 * size. Whatever damage alone can't describe is remembered in m_needsFullPaint until the next
 * visible frame.
 */
#include "terminal/terminal_screen.h"

#include "l10n/localization.h"
#include "widgets/kit_theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>

namespace tarnwick {
namespace {

constexpr int kFrameMs = 16;
constexpr int kBlinkMs = 530;

} // namespace

TerminalScreen::TerminalScreen(
    TerminalModel* terminal, TerminalController* controller, QWidget* parent)
    : QWidget(parent)
{
    // Qt then no longer clears the widget before painting, so paintEvent() has to fill the padding
    // and leftover strips itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(true);
    setObjectName(QStringLiteral("terminal.screen"));
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalScreen::frame);
    m_blinkTimer.setInterval(kBlinkMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkShown = !m_blinkShown;
        update(cursorRect());
    });
    // Has to run before the first scheduleFrame(), because elapsed() has no defined value on a
    // timer that was never started.
    m_sinceFrame.start();
    // m_terminal is still null here, so this only sets up the cell size; setTerminal() then fits
    // the terminal with it.
    setTextStyle(TerminalFont {}.textStyle());
    setTerminal(terminal, controller);
}

TerminalScreen::~TerminalScreen() = default;

void TerminalScreen::setTerminal(TerminalModel* terminal, TerminalController* controller)
{
    // Cuts just the two connections made here. Left in place, the old terminal would go on
    // scheduling frames for a view that no longer shows it.
    disconnect(m_terminalConnection);
    disconnect(m_controllerConnection);
    m_terminal = terminal;
    m_controller = controller;
    m_scrollOffset = 0;
    m_viewText.reset();
    m_announced.reset();
    if (m_terminal) {
        m_terminalConnection = connect(m_terminal, &TerminalModel::changed, this, [this] {
            m_viewText.reset();
            scheduleFrame();
        });
        // Counting starts at the present total, so the first frame doesn't take earlier output for
        // newly scrolled rows.
        m_seenScrolledOff = m_terminal->rowsScrolledOff();
        m_lastRequestedBlink = m_terminal->requestedCursorBlink();
    }
    if (m_controller)
        m_controllerConnection = connect(m_controller, &TerminalController::changed, this, [this] {
            m_viewText.reset();
            // A selection change is not part of the model's damage, so the whole view is
            // repainted.
            update();
            scheduleFrame(); // assistive technology hears of the selection with the next frame
        });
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
    // Looked up on each call rather than stored, so a paint after a palette change uses the new
    // colours.
    return m_theme ? *m_theme : terminalThemeOf(kitPalette());
}

void TerminalScreen::setTextStyle(const TextStyle& style)
{
    m_style = style;
    // Comes before fitTerminal(), which divides the view by the new cell size.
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
    // Room for 80 columns and 24 rows. Rounding down would lose a column: 80 cells of 7.83 need
    // 626.4 pixels, and 626 would hold only 79 whole cells.
    return {m_padding.left() + m_padding.right() + int(std::ceil(80 * m_renderer.cellWidth())),
        m_padding.top() + m_padding.bottom() + 24 * m_renderer.cellHeight()};
}

// --- Size ---

void TerminalScreen::fitTerminal()
{
    if (!m_terminal || width() <= 0 || height() <= 0)
        return;
    // Partial cells are dropped: 800 pixels less 24 of padding, at 8.4 a cell, give 92 columns.
    const int columns
        = int((width() - m_padding.left() - m_padding.right()) / m_renderer.cellWidth());
    const int rows = (height() - m_padding.top() - m_padding.bottom()) / m_renderer.cellHeight();
    const int oldColumns = m_terminal->columns();
    // Padding larger than the widget makes the counts zero or negative, hence the lower bounds.
    m_terminal->resize(std::max(2, columns), std::max(1, rows));
    if (m_terminal->columns() != oldColumns && m_controller)
        m_controller->clearSelection(); // a reflow moves text between rows
    // The resize can shorten the scroll-back, and a larger offset would point above its oldest
    // line.
    m_scrollOffset = std::min(m_scrollOffset, m_terminal->scrollbackRows());
    m_needsFullPaint = true;
    m_viewText.reset();
}

void TerminalScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitTerminal();
}

// --- Frames ---

void TerminalScreen::scheduleFrame()
{
    // A frame already waiting will pick up this change too. Otherwise the wait is what remains of
    // the interval: 11 ms if the last frame was 5 ms ago, none after a longer pause.
    if (m_frameTimer.isActive())
        return;
    m_frameTimer.start(int(std::max<qint64>(0, kFrameMs - m_sinceFrame.elapsed())));
}

void TerminalScreen::frame()
{
    if (!m_terminal)
        return;
    // Taken even when the view is hidden; that damage is then dropped and m_needsFullPaint stands
    // in for it.
    const auto damage = m_terminal->takeDamage();
    const int64_t scrolledOff = m_terminal->rowsScrolledOff();
    const int newRows = int(std::min<int64_t>(scrolledOff - m_seenScrolledOff, INT_MAX));
    m_seenScrolledOff = scrolledOff;
    // restartBlink() decides whether the timer runs, so a new request from the program has to
    // reach it. The comparison keeps ordinary frames from resetting the blink phase.
    if (m_terminal->requestedCursorBlink() != m_lastRequestedBlink) {
        m_lastRequestedBlink = m_terminal->requestedCursorBlink();
        restartBlink();
    }
    if (!isVisible()) {
        m_needsFullPaint = true;
        return;
    }
    m_sinceFrame.restart();
    // Runs on every way out below, once the scroll offset is settled and stale view text dropped.
    const auto announce = qScopeGuard([this] { announceChanges(); });
    // The cursor's old and new places are repainted on every frame; they are tracked here, not
    // in paintEvent, which also runs for grabs of the view.
    const QRect cursorNow = cursorArea();
    // With offset 10 and 3 rows newly scrolled off, the offset becomes 13, which cancels a growth
    // of 3 in lineCount() and leaves topLine() unchanged.
    if (m_scrollOffset > 0 && !m_terminal->isAlternate()) {
        // Reading the scroll-back: stay on the same lines while output arrives.
        m_scrollOffset = std::min(m_scrollOffset + newRows, m_terminal->scrollbackRows());
        m_viewText.reset();
        m_lastCursor = cursorNow;
        update();
        return;
    }
    // An offset still set here belongs to the alternate screen, which is shown live.
    if (m_scrollOffset != 0)
        m_viewText.reset();
    m_scrollOffset = 0;
    if (m_needsFullPaint || damage.all) {
        m_needsFullPaint = false;
        m_lastCursor = cursorNow;
        update();
        return;
    }
    const int rows = m_terminal->rows();
    // Moves the pixels already drawn, 32 up for 2 rows of 16, so only the exposed strip and the
    // damaged rows need painting. The old cursor's pixels move along, so its rectangle must follow
    // before it is repainted.
    if (damage.scrolled > 0) {
        const QRect area(0, m_padding.top(), width(), rows * m_renderer.cellHeight());
        scroll(0, -damage.scrolled * m_renderer.cellHeight(), area);
        m_lastCursor.translate(0, -damage.scrolled * m_renderer.cellHeight());
    }
    for (int r = 0; r < rows && r < int(damage.rows.size()); ++r)
        if (damage.rows[size_t(r)])
            update(rowRect(r));
    update(m_lastCursor);
    update(cursorNow);
    m_lastCursor = cursorNow;
}

QRect TerminalScreen::cursorArea() const
{
    const QRect cell = cursorRect();
    if (m_preedit.isEmpty())
        return cell;
    return QRect(cell.topLeft(), QPoint(width() - 1, cell.bottom())); // composed text is wider
}

void TerminalScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // they leave the focus alone.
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
    // Scrolling back pushes the cursor down: row 20 at offset 10 lands on row 30, below a 24-row
    // view.
    const int row = m_terminal->cursorRow() + m_scrollOffset;
    const int column = m_terminal->cursorColumn();
    const int x = m_padding.left() + m_renderer.columnX(column);
    // Spans two columns, as the cursor may sit on a wide character, plus a pixel on either side.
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

    // With padding 12 and cells 16 high, a dirty area from y 30 to 61 covers rows 1 to 3.
    const int firstRow = std::max(0, (dirty.top() - m_padding.top()) / cellHeight);
    const int lastRow = std::min(rows - 1, (dirty.bottom() - m_padding.top()) / cellHeight);
    const int top = topLine();
    const int64_t firstNumber = m_terminal->firstLineNumber();
    std::optional<TerminalSelection> selection;
    if (m_controller)
        selection = m_controller->selection();
    // Set on each paint because the renderer keeps a bare pointer and the view may have changed
    // terminals.
    m_renderer.setClusters(&m_terminal->clusters());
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
                // The end column is exclusive. A selection from column 5 of one line to column 3
                // two lines below covers 5 to the edge, the whole middle row, then 0 to 3.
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
        return;
    }
    // Tested after the composed text, which shows even while the program hides its cursor.
    if (!m_terminal->cursorVisible())
        return;
    const bool focused = hasFocus();
    // Without focus the blink phase is ignored, so the cursor can't be left in its hidden half.
    if (focused && effectiveCursorBlink() && !m_blinkShown)
        return;
    // The row loop has finished with this buffer, so it can be reused.
    m_rowBuffer.resize(size_t(m_terminal->columns()));
    m_terminal->readLine(topLine() + row, m_rowBuffer.data());
    // A cursor column past the last cell reads the last cell instead of running off the row.
    const Cell cell = m_rowBuffer[size_t(std::min(column, m_terminal->columns() - 1))];
    const int cells = (cell.attrs.flags & cellWide) ? 2 : 1;
    const int w = m_renderer.columnX(column + cells) - m_renderer.columnX(column);
    const QRect box(origin, QSize(w, cellHeight));
    switch (effectiveCursorShape()) {
    case TerminalCursorShape::block:
        if (focused) {
            painter.fillRect(box, colors.cursor);
            // The solid block has covered the character, so it is drawn again in the background
            // colour.
            m_renderer.paintCell(painter, origin, cell, colors.background);
        } else {
            painter.setPen(colors.cursor);
            painter.setBrush(Qt::NoBrush);
            // A one-pixel outline from drawRect() extends a pixel beyond the rectangle's size, so
            // the box is shrunk to stay in the cell.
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
}

void TerminalScreen::restartBlink()
{
    // Begins with the cursor shown, and starting a running timer begins its interval anew, so it
    // stays visible for a full 530 ms.
    m_blinkShown = true;
    if (effectiveCursorBlink() && hasFocus())
        m_blinkTimer.start();
    else
        m_blinkTimer.stop();
    update(cursorRect());
}

} // namespace tarnwick
