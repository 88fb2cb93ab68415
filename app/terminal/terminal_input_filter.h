// The first look at a program's output, before the escape-sequence parser: it repairs invalid
// UTF-8 (each bad sequence becomes U+FFFD; a sequence cut by the end of a chunk waits, at most
// 3 bytes, for the next) and notices the few sequences the parser does not answer the way this
// terminal needs: the cursor-shape request (CSI Ps SP q), the full reset (ESC c),
// bracketed-paste mode (CSI ? 2004 h / l) and clearing the scroll-back (CSI 3 J). Every byte but
// the repaired ones goes on unchanged.
#pragma once

#include "theme/terminal_appearance.h"

#include <QByteArrayView>

#include <functional>
#include <optional>

namespace tarnwick {

struct TerminalFilterEvent {
    // cursorRestored: the program brought back a saved cursor position (ESC 8, CSI u, the end
    // of the alternate screen), which may lie outside a screen made smaller since.
    enum class Kind { cursorRequest, reset, bracketedPaste, clearScrollback, cursorRestored };
    Kind kind = Kind::reset;
    // cursorRequest: both none when the program asked for the default.
    std::optional<TerminalCursorShape> shape;
    std::optional<bool> blink;
    // bracketedPaste: switched on or off.
    bool on = false;
};

class TerminalInputFilter {
public:
    using Sink = std::function<void(const char* bytes, size_t length)>;
    using EventSink = std::function<void(const TerminalFilterEvent&)>;

    // Hands `bytes` to `sink` in order; an event is reported once the bytes of its sequence
    // have gone to the sink.
    void filter(QByteArrayView bytes, const Sink& sink, const EventSink& events);
    // The stream ended: bytes still waiting for the rest of a character become U+FFFD.
    void finish(const Sink& sink);
    // Bytes held back for the next chunk (0 to 3).
    [[nodiscard]] int carried() const { return m_carryLength; }

private:
    enum class State : uint8_t { ground, escape, escapeIntermediate, csi, string, stringEscape };
    void run(const char* data, size_t length, const Sink& sink, const EventSink& events);
    [[nodiscard]] std::optional<TerminalFilterEvent> evaluateCsi(char final) const;
    [[nodiscard]] bool restoresCursor(char final) const;

    State m_state = State::ground;
    char m_csi[64] {};
    int m_csiLength = 0;
    bool m_csiOverflow = false;
    char m_carry[3] {};
    int m_carryLength = 0;
};

} // namespace tarnwick
