#include "terminal/terminal_input_filter.h"

#include <QByteArray>

namespace tarnwick {
namespace {

constexpr char kReplacement[] = "\xef\xbf\xbd";
constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1a;

// Length of the valid UTF-8 sequence at `p` (lead byte >= 0x80); 0 when the chunk ends before
// the sequence does; -n when the first n bytes form an invalid sequence.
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
    return need + 1;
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
}

void TerminalInputFilter::run(
    const char* data, size_t length, const Sink& sink, const EventSink& events)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + length;
    const auto* segment = p;
    const auto flushTo = [&](const unsigned char* to) {
        if (to > segment)
            sink(reinterpret_cast<const char*>(segment), size_t(to - segment));
        segment = to;
    };
    while (p < end) {
        const unsigned char c = *p;
        switch (m_state) {
        case State::ground: {
            if (c < 0x80) {
                ++p;
                if (c == kEsc)
                    m_state = State::escape;
                else
                    while (p < end && *p < 0x80 && *p != kEsc)
                        ++p;
                break;
            }
            const int n = checkUtf8(p, end);
            if (n > 0) {
                p += n;
            } else if (n == 0) {
                flushTo(p);
                m_carryLength = int(end - p);
                std::copy(p, end, m_carry);
                return;
            } else {
                flushTo(p);
                sink(kReplacement, 3);
                p += -n;
                segment = p;
            }
            break;
        }
        case State::escape:
            ++p;
            if (c == '[') {
                m_state = State::csi;
                m_csiLength = 0;
                m_csiOverflow = false;
            } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
                m_state = State::string;
            } else if (c == 'c') {
                m_state = State::ground;
                flushTo(p);
                events({TerminalFilterEvent::Kind::reset, {}, {}, false});
            } else if (c == '8') {
                m_state = State::ground;
                flushTo(p);
                events({TerminalFilterEvent::Kind::cursorRestored, {}, {}, false});
            } else if (c >= 0x20 && c <= 0x2f) {
                m_state = State::escapeIntermediate;
            } else if (c == kEsc) {
                m_state = State::escape;
            } else if (c >= 0x20 || c == kCan || c == kSub) {
                m_state = State::ground;
            }
            break;
        case State::escapeIntermediate:
            ++p;
            if (c == kEsc)
                m_state = State::escape;
            else if (c >= 0x30 || c == kCan || c == kSub)
                m_state = State::ground;
            break;
        case State::csi:
            if (c >= 0x80) {
                m_state = State::ground; // not a sequence after all; look at it as text
                break;
            }
            ++p;
            if (c >= 0x20 && c <= 0x3f) {
                if (m_csiLength < int(sizeof m_csi))
                    m_csi[m_csiLength++] = char(c);
                else
                    m_csiOverflow = true;
            } else if (c >= 0x40 && c <= 0x7e) {
                m_state = State::ground;
                if (!m_csiOverflow) {
                    const auto event = evaluateCsi(char(c));
                    const bool restores = restoresCursor(char(c));
                    if (event || restores) {
                        flushTo(p);
                        if (event)
                            events(*event);
                        if (restores)
                            events({TerminalFilterEvent::Kind::cursorRestored, {}, {}, false});
                    }
                }
            } else if (c == kEsc) {
                m_state = State::escape;
            } else if (c == kCan || c == kSub) {
                m_state = State::ground;
            }
            break;
        case State::string:
            ++p;
            if (c == kBel || c == kCan || c == kSub)
                m_state = State::ground;
            else if (c == kEsc)
                m_state = State::stringEscape;
            else
                while (p < end && *p != kEsc && *p != kBel && *p != kCan && *p != kSub)
                    ++p;
            break;
        case State::stringEscape:
            if (c == '\\') {
                ++p;
                m_state = State::ground;
            } else {
                m_state = State::escape;
            }
            break;
        }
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
