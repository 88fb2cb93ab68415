// Reads a server-sent event stream as it arrives in pieces of any size: hands over the data of
// each event (its "data:" lines joined by line feeds) once the blank line that ends it comes.
// Comments, other fields and a missing final blank line are handled as the format says;
// an event larger than the limit is an error, so a stream without line breaks cannot grow
// without bound.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::core {

class SseReader {
public:
    explicit SseReader(size_t maxEvent = 8u << 20)
        : m_maxEvent(maxEvent)
    {
    }

    // Feeds the next piece; onData(data) for each finished event. Throws std::length_error
    // when an event or a line passes the limit.
    void feed(std::string_view piece, const std::function<void(std::string_view)>& onData);
    // The stream ended: an event still open is handed over.
    void finish(const std::function<void(std::string_view)>& onData);

private:
    void line(std::string_view text, const std::function<void(std::string_view)>& onData);
    void dispatch(const std::function<void(std::string_view)>& onData);

    size_t m_maxEvent;
    std::string m_line;
    std::string m_data;
    bool m_hasData = false;
    bool m_lastWasCr = false;
    bool m_started = false; // Past a leading byte-order mark.
};

} // namespace tarnwick::core
