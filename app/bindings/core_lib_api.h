// The call layer: encodes arguments into backend-owned buffers and runs the three call modes.
#pragma once

#include "errors.h"
#include "port_registry.h"
#include "refused_writes.h"
#include "stream.h"
#include "wire.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::bindings {

class CoreLibWire;
class CallbackHost;

using ErrorThrower = void (*)(wire::Reader&);

// Backend references taken while one call's arguments are encoded; given back if the call
// fails before it is sent, so a failed encoding leaks nothing.
class EncodeScope {
public:
    EncodeScope();
    ~EncodeScope();
    void commit() { m_committed = true; }
    static void noteShared(void (*decrement)(uintptr_t), uint64_t address);

private:
    EncodeScope* m_outer;
    bool m_committed = false;
    // Each entry pairs a drop-reference function with the address it has to be called with.
    std::vector<std::pair<void (*)(uintptr_t), uint64_t>> m_shared;
};

// Reads a reply: status byte, then the payload for that status.
template <class W>
W decodeReply(const uint8_t* data, size_t size, W (*decode)(wire::Reader&), ErrorThrower thrower);

[[noreturn]] void throwUnsupportedReply(int status);
[[noreturn]] void throwErrorWithoutDecoder(const uint8_t* data, size_t size);
[[noreturn]] void rethrowWireError(const std::exception& e);

class CoreLibApiImpl {
public:
    explicit CoreLibApiImpl(const CoreLibWire& wire);
    // Defined outside the header because CallbackHost is only declared here, and deleting it
    // through the unique_ptr needs its full type.
    ~CoreLibApiImpl();

    template <class W, class F>
    W callSync(int32_t op, F&& encode, W (*decode)(wire::Reader&), ErrorThrower thrower);

    template <class W, class R, class F>
    QCoro::Task<R> callAsync(
        int32_t op, F&& encode, W (*decode)(wire::Reader&), ErrorThrower thrower);

    template <class T, class F> Stream<T> callStream(int32_t op, F&& encode, ErrorThrower thrower);

    [[nodiscard]] CallbackHost& callbacks() { return *m_callbacks; }
    // Tells the backend that the app has handled `bytes` of what was posted to a stream's port.
    void reportConsumed(int64_t port, size_t bytes) const;
    [[nodiscard]] const CoreLibWire& wire() const { return m_wire; }

    // Grows argument buffers through the backend's allocator.
    static uint8_t* growBuffer(uint8_t* buffer, int32_t oldCapacity, int32_t newCapacity);

private:
    void dispatchAsync(int32_t op, int64_t port, wire::Writer& w);
    CoreSyncReply dispatchSync(int32_t op, wire::Writer& w);
    void freeSync(CoreSyncReply reply);
    template <class W, class R>
    static QCoro::Task<R> awaitReply(
        int32_t op, ReplyPort port, W (*decode)(wire::Reader&), ErrorThrower thrower);
    static int64_t openCallReplyPort(int32_t op);

    // Held by reference, so the table must outlive this object: CoreLib::State declares `wire`
    // before `api`, which builds it first and destroys it last.
    const CoreLibWire& m_wire;
    std::unique_ptr<CallbackHost> m_callbacks;
};

// ---------------------------------------------------------------------------------------------

template <class W>
W decodeReply(const uint8_t* data, size_t size, W (*decode)(wire::Reader&), ErrorThrower thrower)
{
    try {
        // Has to come first: an empty reply has no status byte to read, and size - 1 would wrap to
        // a huge length.
        if (size == 0)
            throw wire::RangeError("Empty reply");
        wire::Reader r(data + 1, size - 1);
        switch (data[0]) {
        case 0:
            return decode(r);
        case 1:
            if (!thrower)
                throwErrorWithoutDecoder(data + 1, size - 1);
            // The thrower is expected to throw. If it returns, the [[noreturn]] call after it
            // raises the raw payload as the error, so status 1 cannot run on into the panic case.
            thrower(r);
            throwErrorWithoutDecoder(data + 1, size - 1);
        case 3:
            throw BackendPanic(r.string());
        default:
            // Status 2 lands here too; `callStream` takes it as the end of a stream before it
            // decodes.
            throwUnsupportedReply(data[0]);
        }
    } catch (const wire::RangeError& e) {
        rethrowWireError(e);
    } catch (const wire::FormatError& e) {
        rethrowWireError(e);
    }
}

template <class W, class F>
W CoreLibApiImpl::callSync(int32_t op, F&& encode, W (*decode)(wire::Reader&), ErrorThrower thrower)
{
    // The four error types caught by name reach the caller unchanged. Any other std::exception
    // from encoding, sending or decoding becomes a BackendPanic with its text and a stack trace.
    try {
        CoreSyncReply reply;
        {
            EncodeScope scope;
            wire::Writer w(&growBuffer);
            encode(w);
            // Up to here a throw from `encode` makes the scope give back the references it noted;
            // from here on they go with the call.
            scope.commit();
            reply = dispatchSync(op, w);
        }
        // Frees the reply on return and on throw. The result is built before the guard is
        // destroyed, so `decode` must copy whatever it keeps from the buffer.
        struct Free {
            CoreLibApiImpl* self;
            CoreSyncReply reply;
            ~Free() { self->freeSync(reply); }
        } guard {this, reply};
        // A negative length counts as 0, so -1 ends in the empty-reply error instead of a huge
        // size.
        return decodeReply<W>(
            reply.ptr, static_cast<size_t>(std::max(reply.len, 0)), decode, thrower);
    } catch (const BackendError&) {
        throw;
    } catch (const BackendPanic&) {
        throw;
    } catch (const HandleDisposedError&) {
        throw;
    } catch (const TypedErrorBase&) {
        throw;
    } catch (const std::exception& e) {
        throw BackendPanic("EXECUTE_SYNC_ABORT " + errorText(e) + " " + currentStackTrace());
    }
}

// Not a coroutine itself: the arguments are encoded and sent before it returns, so what `encode`
// refers to need only live through this call, and an encoding error is thrown directly, not
// through the task.
template <class W, class R, class F>
QCoro::Task<R> CoreLibApiImpl::callAsync(
    int32_t op, F&& encode, W (*decode)(wire::Reader&), ErrorThrower thrower)
{
    // Opened before the call is sent, so that even an immediate reply finds its port; if encoding
    // throws, the destructor closes it.
    ReplyPort port;
    {
        EncodeScope scope;
        wire::Writer w(&growBuffer);
        encode(w);
        scope.commit();
        dispatchAsync(op, port.id(), w);
    }
    return awaitReply<W, R>(op, std::move(port), decode, thrower);
}

template <class W, class R>
QCoro::Task<R> CoreLibApiImpl::awaitReply(
    int32_t op, ReplyPort port, W (*decode)(wire::Reader&), ErrorThrower thrower)
{
    PortValue message = co_await port.message();
    const auto* bytes = std::get_if<wire::Bytes>(&message.value);
    if (!bytes)
        throw UnimplementedError("Reply is not a byte string: " + message.debugText());
    // Every write the profile refuses passes here, so each is told to the user once.
    try {
        // A void operation still decodes its reply, since that is what raises an error status;
        // `noteDone` is reached only when decoding succeeded.
        if constexpr (std::is_void_v<R>) {
            decodeReply<W>(bytes->data(), bytes->size(), decode, thrower);
            RefusedWrites::instance().noteDone(op);
        } else {
            R value = decodeReply<W>(bytes->data(), bytes->size(), decode, thrower);
            RefusedWrites::instance().noteDone(op);
            co_return value;
        }
    } catch (BackendError& e) {
        // Caught by non-const reference and rethrown with a bare throw, so whatever `watch` sets
        // on the error reaches the caller.
        RefusedWrites::instance().watch(e, op);
        throw;
    }
}

template <class T, class F>
Stream<T> CoreLibApiImpl::callStream(int32_t op, F&& encode, ErrorThrower thrower)
{
    (void)thrower; // The call's own reply goes to the log; items fail with BackendError.
    auto state = std::make_shared<StreamState<T>>();
    auto& ports = PortRegistry::instance();
    // The handler shares ownership of the stream state until the port is closed. The callbacks
    // stored in that state capture the port number, not the state, so no ownership cycle arises.
    const int64_t sink = ports.open(
        [state](PortValue&& message) {
            const auto* bytes = std::get_if<wire::Bytes>(&message.value);
            try {
                if (!bytes)
                    throw UnimplementedError(
                        "Stream message is not a byte string: " + message.debugText());
                // Status 2 ends the stream and carries no item. `onCancel` is emptied before it is
                // called, so the port is closed through it at most once.
                if (!bytes->empty() && (*bytes)[0] == 2) {
                    state->finish();
                    if (state->onCancel)
                        std::exchange(state->onCancel, nullptr)();
                    return;
                }
                // The size that goes with the item is that of the whole message, status byte
                // included.
                state->push(decodeReply<T>(
                                bytes->data(), bytes->size(),
                                +[](wire::Reader& r) { return wire::read<T>(r); },
                                +[](wire::Reader& r) { throw BackendError(r.string()); }),
                    bytes->size());
            } catch (...) {
                state->fail(std::current_exception());
                if (state->onCancel)
                    std::exchange(state->onCancel, nullptr)();
            }
        },
        false);
    state->onCancel = [sink] { PortRegistry::instance().close(sink); };
    // Captures this object, which must therefore outlive the stream. Both callbacks are set before
    // the call is sent, so the first item finds them in place.
    state->onConsumed = [this, sink](size_t bytes) { reportConsumed(sink, bytes); };
    const int64_t reply = openCallReplyPort(op);
    try {
        EncodeScope scope;
        wire::Writer w(&growBuffer);
        encode(w);
        // The sink's number follows the call's own arguments as decimal text, port 42 as "42".
        w.string(std::to_string(sink));
        scope.commit();
        dispatchAsync(op, reply, w);
    } catch (...) {
        ports.close(sink);
        ports.close(reply);
        throw;
    }
    return Stream<T>(std::move(state));
}

} // namespace tarnwick::bindings
