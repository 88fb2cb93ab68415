/*
 * Splits the incoming pieces into lines at CR, LF or CR LF and builds events from them. feed keeps
 * an unfinished line in m_line between calls, line gathers the data values in m_data, and dispatch
 * hands them over at a blank line. Pieces must therefore come in stream order, with finish last.
 */
#include "ai/sse_reader.h"

namespace tarnwick::core {

void SseReader::feed(std::string_view piece, const std::function<void(std::string_view)>& onData)
{
    if (!m_started && !piece.empty()) {
        // A byte-order mark may open the stream; it may come split.
        m_line.append(piece);
        if (m_line.size() < 3
            && std::string_view("\xEF\xBB\xBF").substr(0, m_line.size()) == m_line)
            return;
        m_started = true;
        std::string first;
        first.swap(m_line);
        std::string_view rest = first;
        if (rest.substr(0, 3) == "\xEF\xBB\xBF")
            rest.remove_prefix(3);
        // m_started is set by now, so this inner call takes the normal path below and goes no
        // deeper.
        feed(rest, onData);
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c != '\n' && c != '\r')
            continue;
        // With "a\r" in one piece and "\n" in the next, the CR has ended the line. Taken as a line
        // end of its own, the LF would make a blank line and close the event too early.
        if (c == '\n' && m_lastWasCr && i == start && m_line.empty()) {
            // The line feed of a CR LF pair whose CR ended the line already.
            m_lastWasCr = false;
            start = i + 1;
            continue;
        }
        m_line.append(piece.substr(start, i - start));
        // The same limit whether the line came whole or in pieces.
        if (m_line.size() > m_maxEvent)
            throw std::length_error("event stream line too long");
        std::string text;
        text.swap(m_line);
        line(text, onData);
        m_lastWasCr = c == '\r';
        start = i + 1;
    }
    if (start < piece.size()) {
        m_lastWasCr = false;
        m_line.append(piece.substr(start));
        if (m_line.size() > m_maxEvent)
            throw std::length_error("event stream line too long");
    }
}

void SseReader::finish(const std::function<void(std::string_view)>& onData)
{
    if (!m_line.empty()) {
        std::string text;
        text.swap(m_line);
        line(text, onData);
    }
    dispatch(onData);
}

void SseReader::line(std::string_view text, const std::function<void(std::string_view)>& onData)
{
    if (text.empty()) {
        dispatch(onData);
        return;
    }
    if (text.front() == ':')
        return; // A comment (keep-alive).
    const size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    if (field != "data")
        return; // event, id, retry: not used here.
    std::string_view value
        = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    // One space belongs to the format, further ones to the value: two spaces before x leave " x".
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    // Asks m_hasData, not whether m_data is empty: an empty "data:" followed by "data:b" must give
    // "\nb".
    if (m_hasData)
        m_data.push_back('\n');
    m_data.append(value);
    m_hasData = true;
    if (m_data.size() > m_maxEvent)
        throw std::length_error("event stream event too large");
}

void SseReader::dispatch(const std::function<void(std::string_view)>& onData)
{
    if (!m_hasData)
        return;
    // The state is cleared before the callback, so the next event starts empty even if onData
    // throws.
    std::string data;
    data.swap(m_data);
    m_hasData = false;
    onData(data);
}

} // namespace tarnwick::core
