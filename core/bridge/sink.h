// The backend end of a stream: items, an error, or the end, posted to the app's sink port.
#pragma once

#include "port_backlog.h"
#include "posting.h"
#include "wire.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwick::core {

class SinkPort {
public:
    explicit SinkPort(int64_t port)
        : m_port(port)
    {
    }
    ~SinkPort() { close(); } // A stream never leaves its listener waiting.

    // False once the stream has ended or the app stopped listening.
    bool add(const uint8_t* payload, size_t size);
    void error(const std::string& message);
    void close();
    [[nodiscard]] bool isClosed() const { return m_ended.load(); }
    // Counts what add() posts until the app reports it handled (see port_backlog.h).
    std::shared_ptr<PortBacklog> trackBacklog();

private:
    int64_t m_port;
    std::shared_ptr<PortBacklog> m_backlog; // Guarded by m_mutex.
    std::mutex m_mutex; // Keeps items, the error and the end in order across threads.
    std::atomic<bool> m_ended {false};
};

// Copies share one port; the last copy to go ends the stream if nothing else did.
template <class T> class Sink {
public:
    explicit Sink(int64_t port)
        : m_port(std::make_shared<SinkPort>(port))
    {
    }

    bool add(const T& item)
    {
        wire::Writer w(&heapGrow, 64);
        wire::write<T>(w, item);
        return m_port->add(w.data(), static_cast<size_t>(w.length()));
    }
    void error(const std::string& message) { m_port->error(message); }
    void close() { m_port->close(); }
    [[nodiscard]] bool isClosed() const { return m_port->isClosed(); }
    // Output flow control for this stream; shared by all copies.
    std::shared_ptr<PortBacklog> trackBacklog() { return m_port->trackBacklog(); }

    static uint8_t* heapGrow(uint8_t* buffer, int32_t, int32_t newCapacity)
    {
        if (newCapacity == 0) {
            std::free(buffer);
            return nullptr;
        }
        return static_cast<uint8_t*>(std::realloc(buffer, static_cast<size_t>(newCapacity)));
    }

private:
    std::shared_ptr<SinkPort> m_port;
};

} // namespace tarnwick::core
