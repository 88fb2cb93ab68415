#include "sink.h"

namespace tarnwick::core {

bool SinkPort::add(const uint8_t* payload, size_t size)
{
    std::lock_guard lock(m_mutex);
    if (m_ended.load())
        return false;
    if (!postReply(m_port, 0, payload, size)) {
        m_ended = true;  // The app closed the port: nobody listens any more.
        return false;
    }
    return true;
}

void SinkPort::error(const std::string& message)
{
    std::lock_guard lock(m_mutex);
    if (m_ended.exchange(true))
        return;
    wire::Writer w(&Sink<int>::heapGrow, 64);
    w.string(message);
    postReply(m_port, 1, w.data(), static_cast<size_t>(w.length()));
}

void SinkPort::close()
{
    std::lock_guard lock(m_mutex);
    if (m_ended.exchange(true))
        return;
    postReply(m_port, 2, nullptr, 0);
}

}  // namespace tarnwick::core
