// The view of one terminal: paints the model's cells on the cell grid of the terminal font,
// with the cursor, the selection and text being composed by an input method; turns keys,
// pastes, mouse and wheel into what the program or the view should get; and keeps the model's
// size equal to the view minus its padding.
//
// Repaints at most every 16 ms and only the rows that changed; a hidden view paints nothing
// until shown again.
//
// Assistive technology sees a terminal named after its tab whose text is the rows on view
// (terminal_screen_accessible.cpp); what changed is told once a frame at most.
#pragma once

#include "terminal/terminal_controller.h"
#include "terminal/terminal_menu.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_renderer.h"
#include "terminal/terminal_theme.h"
#include "theme/box_style.h"
#include "theme/terminal_appearance.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

// The rows on view as assistive technology reads them: one line a row, trailing blanks dropped
// (on the cursor's row kept up to the cursor), rows joined by "\n", up to the last row that
// holds text or the cursor.
struct TerminalViewText {
    QString text;
    std::vector<int> rowStarts; // offset of the first character of each row in the text
    int64_t firstLine = 0; // absolute line number of the top row
    int caret = 0; // the cursor's offset; the end when the cursor is below the view
    int selectionStart = 0; // the selection on view; equal when none
    int selectionEnd = 0;
};

class TerminalScreen final : public QWidget {
    Q_OBJECT
public:
    // Neither the terminal nor the controller is owned.
    TerminalScreen(
        TerminalModel* terminal, TerminalController* controller, QWidget* parent = nullptr);
    ~TerminalScreen() override;

    // Shows another terminal (a view reused for another session).
    void setTerminal(TerminalModel* terminal, TerminalController* controller);
    [[nodiscard]] TerminalModel* terminal() const { return m_terminal; }
    [[nodiscard]] TerminalController* controller() const { return m_controller; }

    // Colours; without a theme set the view follows the theme in force.
    void setTheme(std::optional<TerminalTheme> theme);
    void setTextStyle(const TextStyle& style);
    void setCursorShape(TerminalCursorShape shape);
    void setCursorBlink(bool blink);
    void setPadding(QMargins padding);
    [[nodiscard]] QMargins padding() const { return m_padding; }

    // Called with the global position when the right button is released; without it the view
    // opens the terminal menu itself (copy, paste and clear handled here, the rest reported
    // through `menuAction`).
    std::function<void(QPoint globalPosition)> onSecondaryTapUp;

    // Rows scrolled back from the live screen (0: following the output).
    [[nodiscard]] int scrollOffset() const { return m_scrollOffset; }
    void scrollBy(int rows);
    [[nodiscard]] QSizeF cellSize() const;
    // The shape and blink painted now: the program's request, else the settings.
    [[nodiscard]] TerminalCursorShape effectiveCursorShape() const;
    [[nodiscard]] bool effectiveCursorBlink() const;

    // Copies the selection to the clipboard; pastes the clipboard into the terminal.
    void copySelection();
    void pasteClipboard();

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // The text on view (kept until the terminal, the view or the selection changes).
    [[nodiscard]] const TerminalViewText& viewText() const;
    // The offset in viewText() of the cell at `row` (on view) and `column`.
    [[nodiscard]] int offsetOfCell(int row, int column) const;
    // The row on view and the column of the character at `offset` of viewText() (the column
    // past the row's last cell for the end of a full row).
    [[nodiscard]] QPoint cellOfOffset(int offset) const;
    // A cell's rectangle in the view (two cells wide for a wide character).
    [[nodiscard]] QRect cellRect(int row, int column) const;
    // The cell under `position` in the view; none outside the grid.
    [[nodiscard]] std::optional<QPoint> cellUnder(QPoint position) const;
    // Selects the text between two offsets of viewText().
    void selectOffsets(int start, int end);

signals:
    // A menu choice the view does not carry out itself.
    void menuAction(TerminalMenuAction action);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void scheduleFrame();
    void frame();
    void fitTerminal();
    void restartBlink();
    [[nodiscard]] TerminalTheme theme() const;
    [[nodiscard]] int topLine() const;
    [[nodiscard]] QRect rowRect(int row) const;
    [[nodiscard]] QRect cursorRect() const;
    // The cursor, or the text being composed in its place.
    [[nodiscard]] QRect cursorArea() const;
    // The screen row and column under `position`, clamped to the grid.
    [[nodiscard]] QPoint cellAt(QPointF position) const;
    // The selection point under `position` (columns round to the nearest cell edge).
    [[nodiscard]] TerminalPoint pointAt(QPointF position) const;
    [[nodiscard]] bool reportsMouse(const QMouseEvent* event) const;
    void paintCursor(QPainter& painter, const TerminalTheme& theme);
    void runMenu(QPoint globalPosition);
    // Tells assistive technology what changed on view since it was last told (text, caret,
    // selection); called once a frame.
    void announceChanges();
    [[nodiscard]] TerminalPoint pointOfOffset(int offset) const;

    QPointer<TerminalModel> m_terminal; // Not owned.
    QPointer<TerminalController> m_controller; // Not owned.
    QMetaObject::Connection m_terminalConnection;
    QMetaObject::Connection m_controllerConnection;
    TerminalRenderer m_renderer;
    std::optional<TerminalTheme> m_theme;
    TextStyle m_style;
    TerminalCursorShape m_cursorShape = TerminalCursorShape::block;
    bool m_cursorBlink = false;
    QMargins m_padding {12, 12, 12, 12};
    int m_scrollOffset = 0;
    int64_t m_seenScrolledOff = 0;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceFrame;
    QTimer m_blinkTimer;
    bool m_blinkShown = true;
    std::optional<bool> m_lastRequestedBlink;
    QRect m_lastCursor; // the cursor's area at the last frame
    bool m_needsFullPaint = true;
    QString m_preedit;
    bool m_selecting = false;
    std::vector<Cell> m_rowBuffer;
    mutable std::optional<TerminalViewText> m_viewText; // cache of viewText()
    std::optional<TerminalViewText> m_announced; // what assistive technology was last told
};

} // namespace tarnwick
