// The first look at a program's output, and the only way it reaches libvterm's parser.
//
// It repairs invalid UTF-8 (each bad sequence becomes U+FFFD; a sequence cut by the end of a
// chunk waits, at most 3 bytes, for the next) and notices the few sequences the parser does not
// answer the way this terminal needs: the cursor-shape request (CSI Ps SP q), the full reset
// (ESC c), bracketed-paste mode (CSI ? 2004 h / l), clearing the scroll-back (CSI 3 J) and
// repeating the last character (CSI Ps b).
//
// It also keeps from libvterm (0.1.4) what libvterm cannot take: it writes past its argument
// array on a CSI of more than 16 parameters, reads past its input on a string whose ST follows
// a control character or falls across two writes, moves the cursor off the screen on a C1
// control encoded in UTF-8, loops forever on REP after a zero-width character, answers a
// status request (DECRQSS) it does not know through a bad format string, and starts a CSI, OSC
// or DCS on [, ] or P even after intermediates. So every escape sequence is held back until it is
// complete and then goes on unchanged, mended (SGR split into several, other CSIs cut to 16
// parameters, numbers capped, control characters taken out of strings) or not at all (malformed
// CSIs, over-long sequences, APC/PM/SOS strings, REP and unknown status requests, which the
// model answers); libvterm never sees a sequence unfinished between two writes. Text goes on
// unchanged, except that C1 controls become U+FFFD and a run of combining marks is cut after 16.
#pragma once

#include "theme/terminal_appearance.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

namespace tarnwick {

struct TerminalFilterEvent {
    // cursorRestored: the program brought back a saved cursor position (ESC 8, CSI u, the end
    // of the alternate screen), which may lie outside a screen made smaller since.
    // repeat: the last character is to be written `count` more times (libvterm never sees REP).
    // invalidRequest: a status request (DECRQSS) for a setting libvterm does not know, to be
    // answered as invalid.
    enum class Kind {
        cursorRequest,
        reset,
        bracketedPaste,
        clearScrollback,
        cursorRestored,
        repeat,
        invalidRequest
    };
    Kind kind = Kind::reset;
    // cursorRequest: both none when the program asked for the default.
    std::optional<TerminalCursorShape> shape;
    std::optional<bool> blink;
    // bracketedPaste: switched on or off.
    bool on = false;
    // repeat: how many times.
    int count = 0;
};

class TerminalInputFilter {
public:
    using Sink = std::function<void(const char* bytes, size_t length)>;
    using EventSink = std::function<void(const TerminalFilterEvent&)>;

    // The longest escape sequence passed on (an OSC title, a DCS request); longer ones are
    // dropped whole.
    static constexpr int kMaxSequence = 4096;
    // Combining marks kept after one character.
    static constexpr int kMaxMarks = 16;

    // Hands `bytes` to `sink` in order; an event is reported once the bytes before it have gone
    // to the sink. Each escape sequence reaches the sink whole, in one call.
    void filter(QByteArrayView bytes, const Sink& sink, const EventSink& events);
    // The stream ended: bytes still waiting for the rest of a character become U+FFFD, an
    // unfinished escape sequence is dropped.
    void finish(const Sink& sink);

private:
    enum class State : uint8_t { ground, escape, escapeIntermediate, csi, string, stringEscape };
    void run(const char* data, size_t length, const Sink& sink, const EventSink& events);
    void hold(const unsigned char* from, const unsigned char* to);
    [[nodiscard]] std::optional<TerminalFilterEvent> evaluateCsi(char final) const;
    [[nodiscard]] bool restoresCursor(char final) const;

    State m_state = State::ground;
    // The escape sequence being read: its bytes from earlier chunks (empty while it started in
    // the current one), whether it outgrew its limit (it is then dropped) and whether control
    // characters came inside it (run before a mended CSI, taken out of a string).
    QByteArray m_held;
    bool m_tooLong = false;
    bool m_controls = false;
    char m_stringType = 0; // ']' OSC, 'P' DCS, 'X' SOS, '^' PM, '_' APC
    // A CSI's parameter and intermediate bytes; digits of its last number, its separators, and
    // whether it is plain so far (see run()).
    char m_csi[256] {};
    int m_csiLength = 0;
    int m_csiDigits = 0;
    int m_csiSeparators = 0;
    bool m_csiPlain = true;
    int m_marks = 0; // combining marks in a row
    char m_carry[3] {};
    int m_carryLength = 0;
};

} // namespace tarnwick
