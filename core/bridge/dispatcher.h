// The backend's dispatcher: decodes each operation's arguments from the wire (defensively:
// a short buffer, bad UTF-8, an impossible count or an unknown enum index is an error reply),
// runs the operation's implementation in its mode and posts or returns the reply.
//
// Modules register implementations with `implement<ops::X>(fn)`:
//   sync    Result fn(Args...)                      runs on the caller's thread; must be quick
//   async   Result fn(Args...)                      runs on the worker pool
//   async   void fn(Completion<Result>, Args...)    runs on the caller's thread; must not block
//   stream  void fn(Args..., Sink<Item>)            runs on the worker pool
// An operation without an implementation answers "not implemented yet: " and its name.
#pragma once

#include "core_abi.h"
#include "core_error.h"
#include "core_operations.h"
#include "handle_registry.h"
#include "worker_pool.h"

#include <array>
#include <charconv>
#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <tuple>
#include <type_traits>

namespace tarnwick::core {

// --- argument decoding and result encoding ----------------------------------------------------

template <class H>
concept BackendHandle = requires
{
    HandleTypeOf<H>::kType;
};

template <class T> struct Arg {
    static T read(wire::Reader& r) { return wire::read<T>(r); }
};

template <class H> struct Arg<std::shared_ptr<H>> {
    static std::shared_ptr<H> read(wire::Reader& r)
    {
        const uint64_t address = r.u64();
        if constexpr (BackendHandle<H>) {
            return std::static_pointer_cast<H>(
                HandleRegistry::instance().take(HandleTypeOf<H>::kType, address));
        } else {
            // An app callback: the address the app registered it under.
            return std::make_shared<H>(address, appObjectPort(address));
        }
    }
};

template <class T> struct Result {
    static void write(wire::Writer& w, const T& v) { wire::write<T>(w, v); }
};

template <BackendHandle H> struct Result<std::shared_ptr<H>> {
    static void write(wire::Writer& w, const std::shared_ptr<H>& v)
    {
        if (!v)
            throw CoreError("Operation returned no object");
        w.u64(HandleRegistry::instance().add(HandleTypeOf<H>::kType, v));
        w.i32(0);
    }
};

template <class Tuple> struct ArgsReader;

// After a failed read of a T, does the reader stand right after it? True where the failure
// can only come once the value's bytes were taken (bad text, an unknown enum index or handle).
template <class T>
inline constexpr bool kReadFailsWhole
    = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>;
template <class H> inline constexpr bool kReadFailsWhole<std::shared_ptr<H>> = true;

template <class... A> struct ArgsReader<std::tuple<A...>> {
    using Parts = std::tuple<std::optional<A>...>;

    static std::tuple<A...> read(wire::Reader& r)
    {
        Parts parts;
        readFrom<0>(r, parts);
        return std::apply([](auto&... p) { return std::tuple<A...> {std::move(*p)...}; }, parts);
    }

private:
    template <size_t I> static void readFrom(wire::Reader& r, Parts& parts)
    {
        if constexpr (I < sizeof...(A)) {
            using T = std::tuple_element_t<I, std::tuple<A...>>;
            try {
                std::get<I>(parts).emplace(Arg<T>::read(r));
            } catch (...) {
                // The handles and callbacks handed over further on belong to this call too:
                // read them so that their references are given back.
                if constexpr (kReadFailsWhole<T>)
                    dropFrom<I + 1>(r);
                throw;
            }
            readFrom<I + 1>(r, parts);
        }
    }

    template <size_t I> static void dropFrom(wire::Reader& r) noexcept
    {
        if constexpr (I < sizeof...(A)) {
            using T = std::tuple_element_t<I, std::tuple<A...>>;
            try {
                (void)Arg<T>::read(r);
            } catch (...) {
                if constexpr (!kReadFailsWhole<T>)
                    return; // Where the next one starts is not known.
            }
            dropFrom<I + 1>(r);
        }
    }
};

// A stream's sink argument: the decimal number of the app's port.
int64_t readSinkPort(wire::Reader& r);

// --- replies ----------------------------------------------------------------------------------

uint8_t* heapGrow(uint8_t* buffer, int32_t oldCapacity, int32_t newCapacity);

// A reply under construction: status byte, then payload.
struct Reply {
    wire::Writer w {&heapGrow, 64};
};

// The typed failure an operation with a typed error sends for a plain error message.
ConnectFailure failureFromMessage(std::type_identity<ConnectFailure>, const std::string& message);

// Writes the failure reply for `error` as the operation's error decoder expects it.
template <class Op> void writeFailure(wire::Writer& w, std::exception_ptr error);

std::string failureMessage(std::exception_ptr error);

// Resolves an asynchronous operation later, from any thread. Dropped unresolved, it fails.
template <class R> class Completion {
public:
    Completion(int64_t port, std::function<void(wire::Writer&, std::exception_ptr)> failure)
        : m_state(std::make_shared<State>(port, std::move(failure)))
    {
    }
    void resolve(const R& value) const
    {
        m_state->finish([&](wire::Writer& w) {
            w.u8(0);
            Result<R>::write(w, value);
        });
    }
    void fail(std::exception_ptr error) const
    {
        m_state->finish([&](wire::Writer& w) { m_state->failure(w, error); });
    }
    // Runs fn at once and resolves with its result, or fails with what it throws.
    template <class Fn> void settle(Fn&& fn) const
    {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
                fn();
                resolve(R {});
            } else {
                resolve(fn());
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

private:
    struct State {
        State(int64_t p, std::function<void(wire::Writer&, std::exception_ptr)> f)
            : port(p)
            , failure(std::move(f))
        {
        }
        ~State()
        {
            if (!done)
                finish([&](wire::Writer& w) {
                    failure(w, std::make_exception_ptr(CoreError("Operation abandoned")));
                });
        }
        template <class F> void finish(F&& write)
        {
            if (done.exchange(true))
                return;
            wire::Writer w(&heapGrow, 64);
            try {
                write(w);
            } catch (...) {
                wire::Writer failed(&heapGrow, 64);
                failure(failed, std::current_exception());
                postRaw(port, failed.data(), static_cast<size_t>(failed.length()));
                return;
            }
            postRaw(port, w.data(), static_cast<size_t>(w.length()));
        }
        int64_t port;
        std::function<void(wire::Writer&, std::exception_ptr)> failure;
        std::atomic<bool> done {false};
    };
    std::shared_ptr<State> m_state;
};

// --- implementation slots ---------------------------------------------------------------------

template <class R, class Tuple> struct FunctionOf;
template <class R, class... A> struct FunctionOf<R, std::tuple<A...>> {
    using Blocking = std::function<R(A...)>;
    using Completing = std::function<void(Completion<R>, A...)>;
    template <class Item> using Streaming = std::function<void(A..., Sink<Item>)>;
};

template <class Op> struct Slot {
    using F = FunctionOf<typename Op::Result, typename Op::Args>;
    typename F::Blocking blocking;
    typename F::Completing completing;
};

template <class Op>
requires(Op::kMode == Mode::Stream) struct Slot<Op> {
    using F = FunctionOf<typename Op::Result, typename Op::Args>;
    typename F::template Streaming<typename Op::Item> streaming;
};

template <class Op> inline Slot<Op> g_slot;

class Dispatcher {
public:
    static Dispatcher& instance();

    template <class Op, class Fn> void implement(Fn fn);

    CoreSyncReply dispatchSync(int32_t op, const uint8_t* args, int32_t length);
    void dispatchAsync(int32_t op, int64_t port, const uint8_t* args, int32_t length);

    [[nodiscard]] bool isImplemented(int32_t op) const;

private:
    Dispatcher();

    struct Entry {
        std::string_view name;
        Mode mode = Mode::Async;
        bool implemented = false;
        void (*sync)(wire::Reader&, wire::Writer&) = nullptr;
        void (*async)(const uint8_t*, size_t, int64_t port) = nullptr;
    };
    template <class Op> void install();

    std::array<Entry, kMaxOperationId + 1> m_entries {};
};

// Defined once by each library built on the dispatcher: registers its implementations.
void registerOperations(Dispatcher& dispatcher);

// --- templates --------------------------------------------------------------------------------

template <class Op> void writeFailure(wire::Writer& w, std::exception_ptr error)
{
    if constexpr (Op::kError == ErrorDecoder::Typed) {
        using T = typename Op::TypedError;
        try {
            std::rethrow_exception(error);
        } catch (const TypedFailure<T>& f) {
            w.u8(1);
            if constexpr (protocol::HasTextMessage<T>) {
                if (f.words()) {
                    T value = f.value();
                    value.message = sentText(*f.words(), value.message);
                    wire::write<T>(w, value);
                    return;
                }
            }
            wire::write<T>(w, f.value());
            return;
        } catch (...) {
        }
        w.u8(1);
        wire::write<T>(w, failureFromMessage(std::type_identity<T> {}, failureMessage(error)));
    } else {
        // A plain error is status 1 with its message, also where the app has no decoder for
        // it (it then reports the reply's raw bytes); status 3 stays for panics.
        w.u8(1);
        w.string(failureMessage(error));
    }
}

template <class Op> void runSync(wire::Reader& r, wire::Writer& w)
{
    try {
        auto args = ArgsReader<typename Op::Args>::read(r);
        auto& slot = g_slot<Op>;
        if (!slot.blocking)
            throw CoreError("not implemented yet: " + std::string(Op::kName));
        if constexpr (std::is_same_v<typename Op::Result, Unit>) {
            std::apply(slot.blocking, std::move(args));
            w.u8(0);
        } else {
            auto result = std::apply(slot.blocking, std::move(args));
            w.u8(0);
            Result<typename Op::Result>::write(w, result);
        }
    } catch (...) {
        w.reset();
        writeFailure<Op>(w, std::current_exception());
    }
}

template <class Op> void postFailure(int64_t port, std::exception_ptr error)
{
    wire::Writer w(&heapGrow, 64);
    writeFailure<Op>(w, error);
    postRaw(port, w.data(), static_cast<size_t>(w.length()));
}

// The sink port of a stream call whose arguments could not be read: its last argument is the
// port's decimal text, so the failure can still reach the stream.
std::optional<int64_t> findTrailingSinkPort(const uint8_t* data, size_t size);

template <class Op> void runAsync(const uint8_t* data, size_t size, int64_t port)
{
    using R = typename Op::Result;
    wire::Reader r(data, size);
    if constexpr (Op::kMode == Mode::Stream) {
        std::optional<Sink<typename Op::Item>> sink;
        try {
            auto args = ArgsReader<typename Op::Args>::read(r);
            sink.emplace(readSinkPort(r));
            auto fn = g_slot<Op>.streaming;
            if (!fn)
                throw CoreError("not implemented yet: " + std::string(Op::kName));
            WorkerPool::instance().submit([fn, args = std::move(args), s = *sink, port]() mutable {
                try {
                    std::apply(fn, std::tuple_cat(std::move(args), std::make_tuple(s)));
                    const uint8_t ok = 0;
                    postRaw(port, &ok, 1);
                } catch (...) {
                    // A failed set-up is reported on the stream itself, then it ends.
                    s.error(failureMessage(std::current_exception()));
                    postFailure<Op>(port, std::current_exception());
                }
            });
        } catch (...) {
            if (!sink) {
                if (const auto found = findTrailingSinkPort(data, size))
                    sink.emplace(*found);
            }
            if (sink)
                sink->error(failureMessage(std::current_exception()));
            postFailure<Op>(port, std::current_exception());
        }
    } else {
        try {
            auto args = ArgsReader<typename Op::Args>::read(r);
            auto& slot = g_slot<Op>;
            if (slot.completing) {
                Completion<R> done(port, &writeFailure<Op>);
                std::apply(slot.completing, std::tuple_cat(std::make_tuple(done), std::move(args)));
                return;
            }
            if (!slot.blocking)
                throw CoreError("not implemented yet: " + std::string(Op::kName));
            WorkerPool::instance().submit(
                [fn = slot.blocking, args = std::move(args), port]() mutable {
                    wire::Writer w(&heapGrow, 64);
                    try {
                        if constexpr (std::is_same_v<R, Unit>) {
                            std::apply(fn, std::move(args));
                            w.u8(0);
                        } else {
                            auto result = std::apply(fn, std::move(args));
                            w.u8(0);
                            Result<R>::write(w, result);
                        }
                    } catch (...) {
                        wire::Writer failed(&heapGrow, 64);
                        writeFailure<Op>(failed, std::current_exception());
                        postRaw(port, failed.data(), static_cast<size_t>(failed.length()));
                        return;
                    }
                    postRaw(port, w.data(), static_cast<size_t>(w.length()));
                });
        } catch (...) {
            postFailure<Op>(port, std::current_exception());
        }
    }
}

template <class Op> void Dispatcher::install()
{
    auto& e = m_entries[Op::kId];
    e.name = Op::kName;
    e.mode = Op::kMode;
    if constexpr (Op::kMode == Mode::Sync)
        e.sync = &runSync<Op>;
    else
        e.async = &runAsync<Op>;
}

template <class Op, class Fn> void Dispatcher::implement(Fn fn)
{
    auto& slot = g_slot<Op>;
    using F = FunctionOf<typename Op::Result, typename Op::Args>;
    if constexpr (Op::kMode == Mode::Stream) {
        slot.streaming = std::move(fn);
    } else if constexpr (std::is_constructible_v<typename F::Completing,
                             Fn> && !std::is_constructible_v<typename F::Blocking, Fn>) {
        static_assert(Op::kMode == Mode::Async, "only asynchronous operations complete later");
        slot.completing = std::move(fn);
    } else if constexpr (std::is_same_v<typename Op::Result, Unit>) {
        // Unit operations may be written as returning void.
        slot.blocking = [f = std::move(fn)](auto&&... a) -> Unit {
            if constexpr (std::is_void_v<decltype(f(std::forward<decltype(a)>(a)...))>) {
                f(std::forward<decltype(a)>(a)...);
                return {};
            } else {
                return f(std::forward<decltype(a)>(a)...);
            }
        };
    } else {
        slot.blocking = std::move(fn);
    }
    m_entries[Op::kId].implemented = true;
}

} // namespace tarnwick::core
