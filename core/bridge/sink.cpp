/*
 * Posts a stream's items with status 0, its error with 1 and its end with 2. The mutex covers both
 * the test of the ended flag and the post, so no item from another thread can follow the error or
 * the end.
 */
#include "sink.h"

namespace tarnwick::core {

bool SinkPort::add(const uint8_t* payload, size_t size)
{
    std::lock_guard lock(m_mutex);
    if (m_ended.load())
        return false;
    const auto counted = static_cast<int64_t>(size + 1);
    // Counted before posting, because the app may report the bytes as handled before postReply
    // returns.
    if (m_backlog)
        m_backlog->posted(counted);
    if (!postReply(m_port, 0, payload, size)) {
        m_ended = true; // The app closed the port: nobody listens any more.
        if (m_backlog)
            m_backlog->release();
        return false;
    }
    return true;
}

std::shared_ptr<PortBacklog> SinkPort::trackBacklog()
{
    std::lock_guard lock(m_mutex);
    if (!m_backlog) {
        m_backlog = PortBacklog::track(m_port);
        if (m_ended.load())
            m_backlog->release();
    }
    return m_backlog;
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

} // namespace tarnwick::core
