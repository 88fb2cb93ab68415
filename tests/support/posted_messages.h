// Catches what the backend posts to the app's ports, for tests that drive backend objects
// directly: replies and stream items per port, waited for with a deadline.
#pragma once

#include "bridge/posting.h"
#include "wire.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace tarnwick::test {

class PostedMessages {
public:
    // One posted reply: its status byte (0 item, 1 error, 2 end) and payload.
    struct Message {
        uint8_t status = 0;
        wire::Bytes payload;
    };

    static PostedMessages& install()
    {
        core::setPostFunction(&PostedMessages::capture);
        return instance();
    }

    // A fresh port number for a sink.
    int64_t newPort()
    {
        std::lock_guard lock(m_mutex);
        return ++m_lastPort;
    }

    std::optional<Message> next(int64_t port, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, wait, [&] { return !m_byPort[port].empty(); }))
            return std::nullopt;
        Message m = std::move(m_byPort[port].front());
        m_byPort[port].pop_front();
        return m;
    }

    // Decodes the next item of a stream; absent on an error, the end, or a time-out.
    template <class T>
    std::optional<T> nextItem(int64_t port, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        auto m = next(port, wait);
        if (!m || m->status != 0)
            return std::nullopt;
        wire::Reader r(m->payload.data(), m->payload.size());
        return wire::read<T>(r);
    }

private:
    static PostedMessages& instance()
    {
        static PostedMessages messages;
        return messages;
    }

    static bool capture(int64_t port, const CoreValue* message)
    {
        if (message->type != CORE_VALUE_BYTES || message->value.as_bytes.length < 1)
            return false;
        auto& self = instance();
        const uint8_t* data = message->value.as_bytes.data;
        const auto length = static_cast<size_t>(message->value.as_bytes.length);
        std::lock_guard lock(self.m_mutex);
        self.m_byPort[port].push_back({data[0], wire::Bytes(data + 1, data + length)});
        self.m_arrived.notify_all();
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::map<int64_t, std::deque<Message>> m_byPort;
    int64_t m_lastPort = 1000;
};

}  // namespace tarnwick::test
