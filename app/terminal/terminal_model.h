// The screen model of one terminal: the program's output goes in as bytes, and out come the
// main and alternate grids, the main screen's scroll-back, the cursor, what the program asked
// for (cursor shape, bracketed paste, mouse reports) and which rows changed. Keys, pastes and
// mouse events go the other way, as bytes for the program.
//
// Built on libvterm's state layer (parsing and terminal state); the cells, wrap flags,
// scroll-back and reflow are this model's own. GUI thread only; no widgets.
#pragma once

#include "terminal/terminal_cell.h"
#include "terminal/terminal_resize_throttle.h"
#include "theme/terminal_appearance.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct VTerm; // libvterm's terminal; only app/terminal's sources include its header

namespace tarnwick {

class TerminalClusters;

class TerminalModel final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultScrollback = 10000;
    enum class MouseMode { none, click, drag, move };

    explicit TerminalModel(int columns = 80, int rows = 24, int scrollbackRows = kDefaultScrollback,
        QObject* parent = nullptr);
    ~TerminalModel() override;

    // --- Output of the program ---
    // Queues `bytes`; they are parsed over the next turns of the event loop, a few milliseconds
    // a turn, and `onConsumed` then reports how many were parsed.
    void feed(QByteArrayView bytes);
    // Parses at once (status lines written by the session, tests).
    void write(QByteArrayView bytes);
    void write(const QString& text);
    // Queued bytes not parsed yet.
    [[nodiscard]] qsizetype pendingBytes() const { return m_pendingBytes; }
    // Parses everything queued now.
    void drain();
    // The output stream ended: an unfinished character is shown as U+FFFD.
    void finishInput();
    // Runs of plain text (printable ASCII, CR, LF) are written into the grid without libvterm's
    // parser where its state allows, with the same result (on by default); off, every byte
    // goes through libvterm, so the two can be compared.
    void setPlainTextShortcut(bool on);
    // Bytes written that way so far.
    [[nodiscard]] int64_t plainTextBytes() const;

    // Bytes of `feed` parsed, after they were parsed (for the backend's flow control).
    std::function<void(qsizetype bytes)> onConsumed;
    // Bytes for the program: keys, pastes, mouse and status reports.
    std::function<void(const QByteArray& bytes)> onOutput;
    // The size the program should be told of: the first change of a burst at once, the last one
    // 120 ms after the burst, never the same size twice in a row.
    std::function<void(int columns, int rows)> onResize;

    // --- Size ---
    [[nodiscard]] int columns() const { return m_columns; }
    [[nodiscard]] int rows() const { return m_rows; }
    // Reflows the main screen and its scroll-back to the new width, crops the alternate screen.
    void resize(int columns, int rows);
    [[nodiscard]] TerminalResizeThrottle& resizeThrottle() { return m_resizeThrottle; }

    // --- Buffers: the active one is the alternate screen while a full-screen program uses it.
    // A buffer's lines are its scroll-back rows (main only) followed by its screen rows.
    [[nodiscard]] bool isAlternate() const { return m_alternateActive; }
    [[nodiscard]] int scrollbackRows() const;
    [[nodiscard]] int lineCount() const;
    // Absolute number of line 0 of the active buffer; stays with a line while it scrolls and
    // while older lines are dropped, so a selection survives scrolling.
    [[nodiscard]] int64_t firstLineNumber() const;
    // Fills `columns()` cells of line `line` of the active buffer.
    void readLine(int line, Cell* out) const;
    // The code points of the cells that hold a character with combining marks.
    [[nodiscard]] const TerminalClusters& clusters() const;
    // Line `line` wrapped into the next one.
    [[nodiscard]] bool lineWraps(int line) const;
    // The characters of line `line`, trailing blanks removed.
    [[nodiscard]] QString lineText(int line) const;
    // Every line of the active buffer as text, first to last.
    [[nodiscard]] QStringList rowsAsText() const;
    // The text from (line, column) up to, not including, (endLine, endColumn), lines given as
    // absolute numbers; wrapped lines are joined, others end with "\n".
    [[nodiscard]] QString textBetween(
        int64_t line, int column, int64_t endLine, int endColumn) const;

    // --- Cursor ---
    [[nodiscard]] int cursorRow() const { return m_cursorRow; }
    [[nodiscard]] int cursorColumn() const { return m_cursorColumn; }
    [[nodiscard]] bool cursorVisible() const { return m_cursorVisible; }
    // Moves the cursor on the active screen.
    void setCursor(int row, int column);
    // The shape and blink the program asked for (both none: the settings apply).
    [[nodiscard]] std::optional<TerminalCursorShape> requestedCursorType() const
    {
        return m_requestedShape;
    }
    [[nodiscard]] std::optional<bool> requestedCursorBlink() const { return m_requestedBlink; }
    // Stores both values; no notification by itself.
    void setRequestedCursor(std::optional<TerminalCursorShape> shape, std::optional<bool> blink);
    // Forgets a request and notifies; does nothing when there is none.
    void clearRequestedCursor();

    // --- Modes the program set ---
    [[nodiscard]] bool bracketedPaste() const { return m_bracketedPaste; }
    [[nodiscard]] MouseMode mouseMode() const { return m_mouseMode; }

    // --- Operations ---
    // Empties the main buffer's scroll-back.
    void clearScrollback();
    // Empties the main buffer, screen and scroll-back, and puts the cursor at the top left.
    void clearMain();
    // Removes the first `count` lines of the main buffer (scroll-back, then screen rows); the
    // screen rows below move up and blank rows fill the bottom. The cursor moves with its line.
    void removeLeadingLines(int count);
    // Sends `text` as a paste: line ends become CR; with bracketed paste on it is wrapped in
    // ESC[200~ ... ESC[201~ and can never end the bracket early.
    void paste(const QString& text);
    // Sends typed text as it is.
    void sendText(const QString& text);
    // Sends a key; false when the key means nothing to a terminal.
    bool sendKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    // Mouse reports, only sent when the program asked for them. Buttons: 1 left, 2 middle,
    // 3 right, 4/5 wheel up/down.
    void sendMouseMove(int row, int column, Qt::KeyboardModifiers modifiers);
    void sendMouseButton(
        int row, int column, int button, bool pressed, Qt::KeyboardModifiers modifiers);
    void setFocused(bool focused);

    // --- Changes since the last look ---
    struct Damage {
        bool all = false;
        int scrolled = 0; // whole-screen scrolls up, in rows, to apply before the rows
        std::vector<uint8_t> rows; // screen rows that changed
    };
    [[nodiscard]] Damage takeDamage();
    // Rows that scrolled off the main screen into the scroll-back, ever.
    [[nodiscard]] int64_t rowsScrolledOff() const { return m_rowsScrolledOff; }
    // Bytes held by the scroll-back store.
    [[nodiscard]] size_t scrollbackMemory() const;

signals:
    // Something changed: output was parsed, the size, a mode, an operation.
    void changed();

private:
    struct Impl;
    friend struct Impl;
    void parseSlice();
    void flushOutput();
    [[nodiscard]] VTerm* vterm() const;

    std::unique_ptr<Impl> d;
    int m_columns;
    int m_rows;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    bool m_cursorVisible = true;
    bool m_alternateActive = false;
    bool m_bracketedPaste = false;
    MouseMode m_mouseMode = MouseMode::none;
    std::optional<TerminalCursorShape> m_requestedShape;
    std::optional<bool> m_requestedBlink;
    int64_t m_rowsScrolledOff = 0;
    qsizetype m_pendingBytes = 0;
    QTimer m_parseTimer;
    TerminalResizeThrottle m_resizeThrottle;
};

} // namespace tarnwick
