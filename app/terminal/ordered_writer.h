// Writes to a shell one call at a time, in the order the bytes were sent: backend calls may
// complete in any order, so keystrokes sent as separate calls could overtake each other.
// Bytes sent while a write runs go out together in the next one. GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>

namespace tarnwick {

class OrderedWriter final : public QObject {
public:
    using Write = std::function<QCoro::Task<void>(QByteArray)>;
    using QObject::QObject;

    // Writes go to `write` from now on (none: dropped); bytes still queued are dropped.
    void setTarget(Write write)
    {
        m_write = std::move(write);
        m_queue.clear();
    }

    // Queues the bytes; failures of the write are ignored.
    void send(const QByteArray& bytes)
    {
        if (!m_write || bytes.isEmpty())
            return;
        m_queue += bytes;
        if (!m_busy)
            pump();
    }

private:
    QCoro::Task<void> pump()
    {
        m_busy = true;
        QPointer<OrderedWriter> self(this);
        while (!m_queue.isEmpty() && m_write) {
            const QByteArray chunk = std::exchange(m_queue, QByteArray());
            const Write write = m_write;
            try {
                QCoro::Task<void> writing = write(chunk);
                co_await std::move(writing);
            } catch (...) {
            }
            if (!self)
                co_return;
        }
        m_busy = false;
    }

    Write m_write;
    QByteArray m_queue;
    bool m_busy = false;
};

} // namespace tarnwick
