/*
 * Steps a byte-at-a-time state machine over terminal output and keeps the modes, margins and
 * character sets it finds there. nextPlainRun() and follow() both feed followByte(), which gathers
 * a sequence's leader, arguments and intermediates and hands the finished sequence to control(),
 * escape() or csi(). Parser state lasts between calls, so a sequence split over two buffers
 * continues, provided that bytes arrive in the order libvterm gets them.
 */
#include "terminal/terminal_vterm_mirror.h"

#include <algorithm>
#include <iterator>

namespace tarnwick {
namespace {

// libvterm's argument values: 31 bits, a missing one all ones, the top bit for ':' after it.
constexpr uint64_t kArgMissing = (1u << 31) - 1;
constexpr uint64_t kArgMore = 1u << 31;
// Has the same value as kArgMissing, so a missing argument followed by ':' still compares as
// missing once the flag is masked off.
constexpr uint64_t kArgMask = kArgMore - 1;

// Tabs, backspaces and bytes from 0x80 up are not plain, so they end a run.
constexpr bool isPlain(unsigned char c)
{
    return (c >= 0x20 && c < 0x7f) || c == '\r' || c == '\n';
}

} // namespace

TerminalVtermMirror::TerminalVtermMirror(int rows)
    : m_rows(rows)
{
}

// Leaves the row count and the parser state alone; for ESC c, followByte() returns the parser to
// normal afterwards.
void TerminalVtermMirror::reset()
{
    m_top = 0;
    m_bottom = -1;
    m_autowrap = true;
    m_insert = false;
    m_newline = false;
    m_origin = false;
    m_leftRightMargins = false;
    std::fill(std::begin(m_asciiSet), std::end(m_asciiSet), true);
    m_glSet = 0;
    m_doubleLines = false; // a full reset makes every line single size
}

void TerminalVtermMirror::setRows(int rows)
{
    m_rows = rows;
    // A bottom of -1 needs no change, as it follows the new height. An explicit one shrinks with
    // the screen: 24 becomes 10 when 10 rows remain.
    if (m_bottom > -1)
        m_bottom = std::min(m_bottom, rows);
}

bool TerminalVtermMirror::plain() const
{
    return m_state == State::normal && m_autowrap && !m_insert && !m_newline && !m_origin
        && !m_leftRightMargins && m_asciiSet[m_glSet];
}

TerminalVtermMirror::PlainRun TerminalVtermMirror::nextPlainRun(
    const char* bytes, const char* end, ptrdiff_t minimum)
{
    const char* p = bytes;
    while (p < end) {
        // The state check matters because printable bytes inside a sequence are its arguments or
        // final byte, not text.
        if (m_state == State::normal && isPlain(static_cast<unsigned char>(*p))) {
            PlainRun run;
            run.begin = p;
            const char* q = p;
            for (; q < end && isPlain(static_cast<unsigned char>(*q)); ++q) {
                if (*q >= 0x20) {
                    if (!run.first)
                        run.first = q;
                    run.last = q;
                }
            }
            run.end = q;
            // A run of only CR and LF has no `first` and is passed over. Testing plain() once is
            // enough, since no byte within the run can change its answer.
            if (run.first && run.last - run.first >= minimum && plain())
                return run;
            // Text, CR and LF change nothing mirrored here.
            p = q;
            continue;
        }
        followByte(static_cast<unsigned char>(*p));
        ++p;
    }
    return {end, end, end, end};
}

void TerminalVtermMirror::follow(const char* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        followByte(static_cast<unsigned char>(bytes[i]));
}

// As vterm_input_write: NUL and DEL are ignored everywhere, CAN and SUB end any sequence, ESC
// starts one (or may end a string), other C0 controls run wherever they come.
void TerminalVtermMirror::followByte(unsigned char c)
{
    if (c == 0x00 || c == 0x7f)
        return;
    if (c == 0x18 || c == 0x1a) {
        m_state = State::normal;
        return;
    }
    if (c == 0x1b) {
        // Clears bytes left by an abandoned sequence, which would otherwise count towards this
        // one.
        m_intermediateLength = 0;
        m_state = m_state == State::string ? State::escapeInString : State::escape;
        return;
    }
    if (c == 0x07 && m_state == State::string) {
        m_state = State::normal;
        return;
    }
    // The state stays as it was, so ESC [ SO 4 h selects G1 and still turns insert mode on.
    if (c < 0x20) {
        control(c);
        return;
    }
    switch (m_state) {
    case State::normal:
    case State::string:
        return; // text, or the body of an OSC or DCS string
    case State::escapeInString:
        if (c == 0x5c) {
            m_state = State::normal;
            return;
        }
        // Any byte but the backslash abandons the string and is read as the one after a fresh ESC.
        m_state = State::escape;
        [[fallthrough]];
    case State::escape:
        if (c == 'P' || c == ']') {
            m_state = State::string;
        } else if (c == '[') {
            m_leaderLength = 0;
            m_state = State::csiLeader;
        } else if (c >= 0x20 && c <= 0x2f) {
            // Further bytes are dropped once 15 are held; the length stays above one, so the
            // sequence still counts as too long to act on.
            if (m_intermediateLength < kMaxBytes - 1)
                m_intermediate[m_intermediateLength++] = char(c);
        } else if (m_intermediateLength == 0 && c >= 0x40 && c < 0x60) {
            control(c + 0x40); // a C1 control written as ESC and a letter
            m_state = State::normal;
        } else if (c >= 0x30 && c < 0x7f) {
            escape(c);
            m_state = State::normal;
        }
        return;
    case State::csiLeader:
        if (c >= 0x3c && c <= 0x3f) {
            if (m_leaderLength < kMaxBytes - 1)
                m_leader[m_leaderLength++] = char(c);
            return;
        }
        // This byte is no leader, so it falls through and is read as the first of the arguments.
        // Until a digit comes, the argument counts as missing.
        m_argCount = 0;
        m_args[0] = kArgMissing;
        m_state = State::csiArgs;
        [[fallthrough]];
    case State::csiArgs:
        if (c >= '0' && c <= '9') {
            uint64_t& arg = m_args[m_argCount];
            if (arg == kArgMissing)
                arg = 0;
            arg = arg * 10 + (c - '0');
            return;
        }
        if (c == ':') {
            // A colon flags the argument before it and then separates like a semicolon: 4:3 is
            // stored as 4 with the top bit set, then 3.
            m_args[m_argCount] |= kArgMore;
            c = ';';
        }
        if (c == ';') {
            // libvterm writes past its 16 arguments here; the input filter never lets it.
            m_argCount = std::min(m_argCount + 1, kMaxArgs - 1);
            m_args[m_argCount] = kArgMissing;
            return;
        }
        // Turns the index of the last argument into a count: 5;20 leaves index 1, so csi() sees 2.
        // With no digits at all the count is 1 and that argument is missing.
        ++m_argCount;
        m_intermediateLength = 0;
        m_state = State::csiIntermediate;
        [[fallthrough]];
    case State::csiIntermediate:
        if (c >= 0x20 && c <= 0x2f) {
            if (m_intermediateLength < kMaxBytes - 1)
                m_intermediate[m_intermediateLength++] = char(c);
            return;
        }
        // Any other byte here drops the sequence without effect.
        if (c >= 0x40 && c <= 0x7e)
            csi(c);
        m_state = State::normal;
        return;
    }
}

// Also receives C1 values such as 0x8d from ESC M, which change nothing here. Selecting G1 does
// not by itself make plain() false; that depends on the set designated there.
void TerminalVtermMirror::control(unsigned char c)
{
    if (c == 0x0e) // SO
        m_glSet = 1;
    else if (c == 0x0f) // SI
        m_glSet = 0;
}

void TerminalVtermMirror::escape(unsigned char final)
{
    // Counts the final byte too, so ESC ( 0 has length 2 and is dispatched on '('.
    const int length = m_intermediateLength + 1;
    const char first = m_intermediateLength ? m_intermediate[0] : char(final);
    switch (first) {
    case '#':
        // The flag is only raised here; a single-width request for one line does not lower it,
        // since other lines may still be double.
        if (length == 2 && (final == '3' || final == '4' || final == '6'))
            m_doubleLines = true;
        break;
    // The four characters are consecutive, so subtracting '(' gives G0 to G3: ESC ) 0 marks G1 as
    // not ASCII, which matters to plain() once SO selects it.
    case '(':
    case ')':
    case '*':
    case '+':
        // Designations libvterm knows: the DEC drawing set, the UK set, US-ASCII; others change
        // nothing.
        if (length == 2 && (final == '0' || final == 'A' || final == 'B'))
            m_asciiSet[first - '('] = final == 'B';
        break;
    case 'c':
        reset();
        break;
    case 'n':
        m_glSet = 2;
        break;
    case 'o':
        m_glSet = 3;
        break;
    default:
        break;
    }
}

void TerminalVtermMirror::csi(unsigned char command)
{
    // libvterm takes at most one leader byte (? or >) and one intermediate (SP " $ ').
    if (m_leaderLength > 1 || m_intermediateLength > 1)
        return;
    const char leader = m_leaderLength ? m_leader[0] : 0;
    if (leader && leader != '?' && leader != '>')
        return;
    if (m_intermediateLength) {
        const char i = m_intermediate[0];
        if (i != ' ' && i != '"' && i != '$' && i != '\'')
            return;
        return; // none of the sequences mirrored here has one
    }
    const auto arg = [this](int i) { return int64_t(m_args[i] & kArgMask); };
    const bool missing = arg(0) == int64_t(kArgMissing);
    // Only the first argument is used: ESC [ 4 ; 20 h turns insert on and leaves new-line mode
    // alone.
    if (command == 'h' || command == 'l') {
        if (missing)
            return;
        if (leader == '?')
            setDecMode(arg(0), command == 'h');
        else if (!leader)
            setMode(arg(0), command == 'h');
        return;
    }
    if (command == 'r' && !leader) {
        // DECSTBM, bounded as libvterm bounds it.
        int64_t top = (missing ? 1 : arg(0)) - 1;
        // The top becomes zero-based while the bottom stays one past the last row: 5;20 gives 4
        // and 20, covering rows 4 to 19.
        int64_t bottom = m_argCount < 2 || arg(1) == int64_t(kArgMissing) ? -1 : arg(1);
        top = std::clamp<int64_t>(top, 0, m_rows);
        bottom = std::max<int64_t>(bottom, -1);
        // A full-height region is stored as -1 so that it grows and shrinks with the screen: 1;24
        // on 24 rows.
        if (top == 0 && bottom == m_rows)
            bottom = -1;
        else
            bottom = std::min<int64_t>(bottom, m_rows);
        m_top = int(top);
        m_bottom = int(bottom);
        // An empty or inverted region falls back to the whole screen: 10;5 gives top 9 and bottom
        // 5. The fields are set first because scrollBottom() reads m_bottom.
        if (scrollBottom() <= m_top) {
            m_top = 0;
            m_bottom = -1;
        }
    }
}

void TerminalVtermMirror::setMode(int64_t mode, bool on)
{
    if (mode == 4)
        m_insert = on;
    else if (mode == 20)
        m_newline = on;
}

// Numbered apart from setMode(): ESC [ 4 h turns insert on, while ESC [ ? 4 h changes nothing
// here.
void TerminalVtermMirror::setDecMode(int64_t mode, bool on)
{
    if (mode == 6) {
        m_origin = on;
    } else if (mode == 7) {
        m_autowrap = on;
    } else if (mode == 69) {
        m_leftRightMargins = on;
    }
}

} // namespace tarnwick
