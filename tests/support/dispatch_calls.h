// Operations called as the app calls them, for backend tests: arguments written in wire form,
// run through the backend's dispatcher, replies read back (status byte first).
#pragma once

#include "bridge/dispatcher.h"
#include "bridge/handle_registry.h"
#include "support/core_post_box.h"

#include <cstdlib>

namespace tarnwick::test {

struct DispatchCall {
    wire::Writer w {&core::Sink<int>::heapGrow, 64};

    // A handle argument: each call consumes the reference it is handed.
    DispatchCall& handle(protocol::HandleType type, uint64_t address)
    {
        core::HandleRegistry::instance().increment(type, address);
        w.u64(address);
        return *this;
    }

    wire::Bytes async(int32_t op)
    {
        const int64_t port = CorePostBox::instance().newPort();
        core::Dispatcher::instance().dispatchAsync(op, port, w.data(), w.length());
        return CorePostBox::instance().next(port).value_or(wire::Bytes {});
    }
    // A stream call: the sink port goes last, as its decimal text.
    int64_t stream(int32_t op)
    {
        const int64_t sink = CorePostBox::instance().newPort();
        w.string(std::to_string(sink));
        const int64_t port = CorePostBox::instance().newPort();
        core::Dispatcher::instance().dispatchAsync(op, port, w.data(), w.length());
        return sink;
    }
    wire::Bytes sync(int32_t op)
    {
        const CoreSyncReply reply
            = core::Dispatcher::instance().dispatchSync(op, w.data(), w.length());
        wire::Bytes out(reply.ptr, reply.ptr + reply.len);
        std::free(reply.ptr);
        return out;
    }
};

// The handle address of a successful reply that carries a new handle.
inline uint64_t replyHandle(const wire::Bytes& reply)
{
    if (reply.size() != 1 + 8 + 4 || reply[0] != 0)
        return 0;
    wire::Reader r(reply.data() + 1, reply.size() - 1);
    return r.u64();
}

} // namespace tarnwick::test
