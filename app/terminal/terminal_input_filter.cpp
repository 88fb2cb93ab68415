#include "terminal/terminal_input_filter.h"

#include "terminal/terminal_csi_repair.h"

#include <QChar>

#include <string_view>

namespace tarnwick {
namespace {

constexpr char kReplacement[] = "\xef\xbf\xbd";
constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1a;
constexpr unsigned char kDel = 0x7f;

// Length of the valid UTF-8 sequence at `p` (lead byte >= 0x80); 0 when the chunk ends before
// the sequence does; -n when the first n bytes form an invalid sequence. A C1 control
// (U+0080 to U+009F) counts as invalid: libvterm gives it a width of -1.
int checkUtf8(const unsigned char* p, const unsigned char* end)
{
    const unsigned char lead = *p;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (lead < 0xc2)
        return -1;
    if (lead < 0xe0) {
        need = 1;
    } else if (lead < 0xf0) {
        need = 2;
        if (lead == 0xe0)
            lo = 0xa0;
        else if (lead == 0xed)
            hi = 0x9f; // no surrogates
    } else if (lead < 0xf5) {
        need = 3;
        if (lead == 0xf0)
            lo = 0x90;
        else if (lead == 0xf4)
            hi = 0x8f;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (p + i >= end)
            return 0;
        const unsigned char b = p[i];
        const unsigned char low = i == 1 ? lo : 0x80;
        const unsigned char high = i == 1 ? hi : 0xbf;
        if (b < low || b > high)
            return -i;
    }
    if (lead == 0xc2 && p[1] < 0xa0)
        return -2;
    return need + 1;
}

// The code point of a valid sequence of `length` bytes.
char32_t codePoint(const unsigned char* p, int length)
{
    switch (length) {
    case 2:
        return char32_t(p[0] & 0x1f) << 6 | char32_t(p[1] & 0x3f);
    case 3:
        return char32_t(p[0] & 0x0f) << 12 | char32_t(p[1] & 0x3f) << 6 | char32_t(p[2] & 0x3f);
    default:
        return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3f) << 12
            | char32_t(p[2] & 0x3f) << 6 | char32_t(p[3] & 0x3f);
    }
}

// Whether libvterm joins `c` to the character before it: its table holds the marks and format
// characters, and a few more that later Unicode versions class otherwise.
bool isCombining(char32_t c)
{
    if (c < 0x300 || (c >= 0x3400 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7a3))
        return false; // the common text without marks, looked up quickly
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return c == 0x06de || (c >= 0x1160 && c <= 0x11ff) || c == 0x1734 || c == 0x302e
            || c == 0x302f;
    }
}

// The C0 controls inside an escape sequence, which libvterm runs where they stand (NUL is
// ignored).
QByteArray controlsOf(QByteArrayView sequence)
{
    QByteArray out;
    for (const char c : sequence)
        if (c > 0 && c < 0x20 && c != char(kEsc) && c != char(kCan) && c != char(kSub))
            out += c;
    return out;
}

// An OSC or DCS without the control characters in it, ended by ST.
QByteArray cleanString(QByteArrayView sequence, char type)
{
    QByteArray out = "\x1b";
    out += type;
    qsizetype from = sequence.indexOf(type) + 1;
    qsizetype to = sequence.size() - (sequence.back() == char(kBel) ? 1 : 2);
    for (qsizetype i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(sequence[i]);
        if (c >= 0x20 && c != kDel)
            out += char(c);
    }
    out += "\x1b\\";
    return out;
}

// False for a DCS status request (DECRQSS) for a setting libvterm does not know: it would
// answer with a format string that reads its length as a string.
bool answeredByLibvterm(QByteArrayView dcs)
{
    const qsizetype at = dcs.indexOf('P') + 1;
    const QByteArrayView payload
        = dcs.sliced(at, dcs.size() - at - (dcs.back() == char(kBel) ? 1 : 2));
    if (!payload.startsWith("$q"))
        return true;
    const QByteArrayView setting = payload.sliced(2);
    return setting == "m" || setting == "r" || setting == "s" || setting == " q"
        || setting == "\"q";
}

// Parses "12" into 12; empty gives 0; anything but digits gives -1.
int parameterValue(const char* begin, const char* end)
{
    int value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        value = std::min(value * 10 + (*p - '0'), 100000);
    }
    return value;
}

} // namespace

void TerminalInputFilter::filter(QByteArrayView bytes, const Sink& sink, const EventSink& events)
{
    if (m_carryLength == 0) {
        run(bytes.data(), size_t(bytes.size()), sink, events);
        return;
    }
    QByteArray joined(m_carry, m_carryLength);
    joined.append(bytes.data(), bytes.size());
    m_carryLength = 0;
    run(joined.constData(), size_t(joined.size()), sink, events);
}

void TerminalInputFilter::finish(const Sink& sink)
{
    if (m_carryLength > 0)
        sink(kReplacement, 3);
    m_carryLength = 0;
    m_state = State::ground;
    m_held.clear();
}

void TerminalInputFilter::hold(const unsigned char* from, const unsigned char* to)
{
    if (m_tooLong || m_held.size() + (to - from) > kMaxSequence) {
        m_tooLong = true;
        return;
    }
    m_held.append(reinterpret_cast<const char*>(from), to - from);
}

void TerminalInputFilter::run(
    const char* data, size_t length, const Sink& sink, const EventSink& events)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(data);
    const auto* p = begin;
    const auto* end = p + length;
    const auto* segment = p; // bytes from here on are not in the sink yet
    // Where the escape sequence being read starts in this chunk; null while it started in an
    // earlier one (its first bytes are in m_held, and nothing of this chunk went out since).
    const unsigned char* start = nullptr;

    const auto startSequence = [this](State state) {
        m_state = state;
        m_tooLong = false;
        m_controls = false;
    };
    const auto flushTo = [&](const unsigned char* to) {
        if (to > segment)
            sink(reinterpret_cast<const char*>(segment), size_t(to - segment));
        segment = to;
    };
    // The sequence up to `to`, whole.
    const auto sequenceTo = [&](const unsigned char* to) -> QByteArrayView {
        if (start)
            return QByteArrayView(start, to - start);
        hold(begin, to);
        return m_held;
    };
    // The sequence up to `to` is left out, but for the controls in it when `runControls`.
    const auto dropTo = [&](const unsigned char* to, bool runControls) {
        if (runControls && m_controls) {
            const QByteArray controls = controlsOf(sequenceTo(to));
            if (start)
                flushTo(start);
            if (!controls.isEmpty())
                sink(controls.constData(), size_t(controls.size()));
        } else if (start) {
            flushTo(start);
        }
        m_held.clear();
        segment = to;
        start = nullptr;
    };
    // The sequence up to p goes on as it is (when it started in this chunk, with the bytes
    // around it).
    const auto pass = [&] {
        if (start)
            return;
        hold(begin, p);
        if (m_tooLong) {
            dropTo(p, true);
            return;
        }
        sink(m_held.constData(), size_t(m_held.size()));
        m_held.clear();
        segment = p;
    };
    const auto sequenceLength = [&] { return start ? p - start : m_held.size() + (p - begin); };

    // A byte outside 0x20-0x7e inside an escape sequence (not a string): taken the way libvterm
    // takes it.
    const auto otherByte = [&](unsigned char c) {
        if (c == kEsc) {
            dropTo(p, true); // a new sequence starts; the unfinished one is dropped
            start = p++;
            startSequence(State::escape);
        } else if (c == kCan || c == kSub) {
            ++p;
            dropTo(p, true);
            m_state = State::ground;
        } else if (c >= 0x80) {
            // Not a sequence after all: dropped, and the byte is looked at as text.
            dropTo(p, true);
            m_state = State::ground;
        } else {
            ++p; // a control runs where it stands; NUL and DEL are ignored
            m_controls = m_controls || (c != 0 && c != kDel);
        }
    };
    const auto endString = [&] {
        m_state = State::ground;
        if (m_tooLong || sequenceLength() > kMaxSequence
            || (m_stringType != ']' && m_stringType != 'P')) {
            dropTo(p, false); // APC, PM and SOS mean nothing to libvterm
            start = nullptr;
            return;
        }
        QByteArrayView whole = sequenceTo(p);
        QByteArray clean;
        if (m_controls) {
            clean = cleanString(whole, m_stringType);
            whole = clean;
        }
        if (m_stringType == 'P' && !answeredByLibvterm(whole)) {
            dropTo(p, false);
            events({TerminalFilterEvent::Kind::invalidRequest, {}, {}, false});
        } else if (m_controls || !start) {
            const QByteArray out = whole.toByteArray(); // the view may be m_held
            dropTo(p, false);
            sink(out.constData(), size_t(out.size()));
        }
        start = nullptr;
    };

    while (p < end) {
        const unsigned char c = *p;
        switch (m_state) {
        case State::ground: {
            if (c < 0x80) {
                if (c == kEsc) {
                    start = p++;
                    startSequence(State::escape);
                    break;
                }
                ++p;
                while (p < end && *p < 0x80 && *p != kEsc)
                    ++p;
                // A character that marks can join ends a run of them (libvterm keeps joining
                // marks across escape sequences and controls); a run of text that begins or
                // ends in one is taken to hold one.
                if ((c >= 0x20 && c != kDel) || (p[-1] >= 0x20 && p[-1] != kDel))
                    m_marks = 0;
                break;
            }
            const int n = checkUtf8(p, end);
            if (n > 0) {
                if (c >= 0xcc && isCombining(codePoint(p, n))) {
                    if (++m_marks > kMaxMarks) {
                        flushTo(p);
                        segment = p + n;
                    }
                } else {
                    m_marks = 0;
                }
                p += n;
            } else if (n == 0) {
                flushTo(p);
                m_carryLength = int(end - p);
                std::copy(p, end, m_carry);
                return;
            } else {
                m_marks = 0;
                flushTo(p);
                sink(kReplacement, 3);
                p += -n;
                segment = p;
            }
            break;
        }
        case State::escape:
            if (c < 0x20 || c >= 0x7f) {
                otherByte(c);
                break;
            }
            ++p;
            if (c == '[') {
                m_state = State::csi;
                m_csiLength = 0;
                m_csiDigits = 0;
                m_csiSeparators = 0;
                m_csiPlain = true;
            } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                m_state = State::string;
                m_stringType = char(c);
            } else if (c <= 0x2f) {
                m_state = State::escapeIntermediate;
            } else {
                m_state = State::ground;
                if (m_tooLong) {
                    dropTo(p, true);
                    break;
                }
                pass();
                start = nullptr;
                if (c == 'c' || c == '8') {
                    flushTo(p);
                    events({c == 'c' ? TerminalFilterEvent::Kind::reset
                                     : TerminalFilterEvent::Kind::cursorRestored,
                        {}, {}, false});
                }
            }
            break;
        case State::escapeIntermediate:
            if (c < 0x20 || c >= 0x7f) {
                otherByte(c);
                break;
            }
            ++p;
            if (c >= 0x30) {
                m_state = State::ground;
                // libvterm would take [, ] and P after intermediates as the start of a CSI, OSC
                // or DCS; here they end an escape sequence that means nothing.
                if (m_tooLong || c == '[' || c == ']' || c == 'P')
                    dropTo(p, true);
                else
                    pass();
                start = nullptr;
            }
            break;
        case State::csi: {
            if (c < 0x20 || c >= 0x7f) {
                otherByte(c);
                break;
            }
            if (c <= 0x3f) {
                // Parameter and intermediate bytes, the bulk of a CSI, in one go, noting whether
                // the sequence is the common kind that needs no closer look: at most 16
                // numbers of at most 4 digits, a private marker only in front, no
                // intermediates.
                int n = m_csiLength;
                int digits = m_csiDigits;
                int separators = m_csiSeparators;
                bool plain = m_csiPlain;
                while (p < end) {
                    const unsigned b = *p;
                    if (b - '0' <= 9u) {
                        ++digits;
                    } else if (b - ':' <= 1u) {
                        plain = plain && digits <= 4;
                        digits = 0;
                        ++separators;
                    } else if (b >= 0x20 && b <= 0x3f) {
                        plain = plain && n == 0 && b >= '<';
                    } else {
                        break;
                    }
                    if (n < int(sizeof m_csi))
                        m_csi[n++] = char(b);
                    else
                        m_tooLong = true;
                    ++p;
                }
                m_csiLength = n;
                m_csiDigits = digits;
                m_csiSeparators = separators;
                m_csiPlain = plain;
                break;
            }
            ++p;
            m_state = State::ground;
            if (m_tooLong) {
                dropTo(p, true);
                break;
            }
            const std::string_view body(m_csi, size_t(m_csiLength));
            CsiRepair::Action action = CsiRepair::Action::pass;
            const bool plain = m_csiPlain && m_csiDigits <= 4 && m_csiSeparators < kMaxCsiArguments
                && c != 'b'
                && !(c == 'm' && m_csiLength >= 2 && body.back() == '8'
                    && (body[body.size() - 2] == '3' || body[body.size() - 2] == '4'));
            if (plain) {
                pass();
            } else {
                CsiRepair repair = repairCsi(body, char(c));
                action = repair.action;
                if (action == CsiRepair::Action::pass) {
                    pass();
                } else {
                    dropTo(p, true);
                    if (!repair.mended.isEmpty())
                        sink(repair.mended.constData(), size_t(repair.mended.size()));
                    if (action == CsiRepair::Action::repeat)
                        events({TerminalFilterEvent::Kind::repeat, {}, {}, false, repair.count});
                }
            }
            start = nullptr;
            if (action != CsiRepair::Action::pass && action != CsiRepair::Action::mend)
                break;
            const auto event = evaluateCsi(char(c));
            const bool restores = restoresCursor(char(c));
            if (event || restores) {
                flushTo(p);
                if (event)
                    events(*event);
                if (restores)
                    events({TerminalFilterEvent::Kind::cursorRestored, {}, {}, false});
            }
            break;
        }
        case State::string:
            ++p;
            if (c >= 0x20 && c != kDel) {
                while (p < end && *p >= 0x20 && *p != kDel)
                    ++p;
            } else if (c == kBel) {
                endString();
            } else if (c == kEsc) {
                m_state = State::stringEscape;
            } else if (c == kCan || c == kSub) {
                dropTo(p, false);
                m_state = State::ground;
            } else {
                m_controls = true;
            }
            break;
        case State::stringEscape:
            if (c == '\\') {
                ++p;
                endString();
            } else if (c == kCan || c == kSub) {
                ++p;
                dropTo(p, false);
                m_state = State::ground;
            } else {
                // Not ST: the string is dropped, and its ESC starts a new sequence.
                if (p > begin) {
                    dropTo(p - 1, false);
                    start = p - 1;
                } else {
                    m_held = "\x1b";
                }
                startSequence(State::escape);
            }
            break;
        }
    }
    if (m_state != State::ground) {
        // The sequence waits for its end in the next chunk.
        if (start) {
            flushTo(start);
            hold(start, end);
        } else {
            hold(begin, end);
        }
        segment = end;
        return;
    }
    flushTo(end);
}

std::optional<TerminalFilterEvent> TerminalInputFilter::evaluateCsi(char final) const
{
    int paramsEnd = m_csiLength;
    while (paramsEnd > 0 && m_csi[paramsEnd - 1] >= 0x20 && m_csi[paramsEnd - 1] <= 0x2f)
        --paramsEnd;
    const char* params = m_csi;
    const int intermediates = m_csiLength - paramsEnd;
    char privateMark = 0;
    int paramsStart = 0;
    if (paramsEnd > 0 && params[0] >= '<' && params[0] <= '?') {
        privateMark = params[0];
        paramsStart = 1;
    }
    if (final == 'q' && intermediates == 1 && m_csi[paramsEnd] == ' ') {
        if (privateMark)
            return std::nullopt;
        const char* begin = params + paramsStart;
        const char* stop = params + paramsEnd;
        for (const char* p = begin; p < stop; ++p)
            if (*p == ';' || *p == ':')
                return std::nullopt; // more than one parameter
        const int ps = parameterValue(begin, stop);
        TerminalFilterEvent event {TerminalFilterEvent::Kind::cursorRequest, {}, {}, false};
        switch (ps) {
        case 0:
            return event;
        case 1:
        case 2:
            event.shape = TerminalCursorShape::block;
            break;
        case 3:
        case 4:
            event.shape = TerminalCursorShape::underline;
            break;
        case 5:
        case 6:
            event.shape = TerminalCursorShape::bar;
            break;
        default:
            return std::nullopt;
        }
        event.blink = ps % 2 == 1;
        return event;
    }
    if (final == 'J' && !privateMark && intermediates == 0
        && parameterValue(params, params + paramsEnd) == 3)
        return TerminalFilterEvent {TerminalFilterEvent::Kind::clearScrollback, {}, {}, false};
    if ((final == 'h' || final == 'l') && privateMark == '?' && intermediates == 0) {
        const char* start = params + 1;
        const char* stop = params + paramsEnd;
        std::optional<TerminalFilterEvent> found;
        for (const char* p = start; p <= stop; ++p) {
            if (p == stop || *p == ';') {
                if (parameterValue(start, p) == 2004)
                    found = TerminalFilterEvent {
                        TerminalFilterEvent::Kind::bracketedPaste, {}, {}, final == 'h'};
                start = p + 1;
            }
        }
        return found;
    }
    return std::nullopt;
}

bool TerminalInputFilter::restoresCursor(char final) const
{
    if (final == 'u')
        return m_csiLength == 0;
    if (final != 'l' || m_csiLength < 2 || m_csi[0] != '?')
        return false;
    const char* start = m_csi + 1;
    const char* stop = m_csi + m_csiLength;
    for (const char* p = start; p <= stop; ++p) {
        if (p == stop || *p == ';') {
            const int mode = parameterValue(start, p);
            if (mode == 1048 || mode == 1049)
                return true;
            start = p + 1;
        }
    }
    return false;
}

} // namespace tarnwick
