// Helpers the generated operation wrappers use: handles, values, errors and callbacks.
#pragma once

#include "core_lib.h"
#include "core_opaque.h"
#include "errors.h"
#include "port_registry.h"
#include "protocol_types.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick::bindings {

// A typed error record thrown as it is (the failure of a connect, for example).
template <class T> class TypedError final : public TypedErrorBase {
public:
    // The record as the backend sent it: words in front of its message are taken off.
    explicit TypedError(T value)
        : TypedError(Unmarked(std::move(value)))
    {
    }
    [[nodiscard]] const T& value() const { return m_value; }
    [[nodiscard]] std::string toString() const override { return message(); }

private:
    struct Unmarked {
        explicit Unmarked(T v)
            : value(std::move(v))
        {
            if constexpr (protocol::HasTextMessage<T>)
                words = protocol::takeFailureWords(value.message);
        }
        T value;
        std::optional<protocol::FailureWords> words;
    };
    explicit TypedError(Unmarked sent)
        : TypedErrorBase(messageOf(sent.value), std::move(sent.words))
        , m_value(std::move(sent.value))
    {
    }
    static std::string messageOf(const T& v)
    {
        if constexpr (requires { v.message; })
            return v.message;
        else
            return "typed error";
    }
    T m_value;
};

template <class T> T decodeValue(wire::Reader& r)
{
    return wire::read<T>(r);
}

template <class Impl, class Interface> std::shared_ptr<Interface> decodeHandle(wire::Reader& r)
{
    const uint64_t address = r.u64();
    const int32_t externalSize = r.i32();
    return std::make_shared<Impl>(address, externalSize);
}

[[noreturn]] void throwBackendError(wire::Reader& r);

template <class T> [[noreturn]] void throwTypedError(wire::Reader& r)
{
    throw TypedError<T>(wire::read<T>(r));
}

// Writes a handle argument: one more backend reference, handed to the call.
void encodeOpaque(wire::Writer& w, const CoreOpaque* handle);

inline void encodeSelf(wire::Writer& w, const CoreOpaque& self)
{
    encodeOpaque(w, &self);
}

template <class H> void encodeHandle(wire::Writer& w, const std::shared_ptr<H>& handle)
{
    encodeOpaque(w, dynamic_cast<const CoreOpaque*>(handle.get()));
}

// Posted values (callback inputs) back to typed values.
template <class T> struct Posted;

const PortValue::List& expectList(const PortValue& value, size_t length);
void expectLength(const PortValue::List& items, size_t length);

template <class T> T fromPosted(const PortValue& value)
{
    return Posted<T>::read(value);
}

[[noreturn]] void throwPostedMismatch(const char* expected, const PortValue& value);

template <class T> T postedAs(const PortValue& value, const char* expected)
{
    if (const auto* v = std::get_if<T>(&value.value))
        return *v;
    throwPostedMismatch(expected, value);
}

template <> struct Posted<int64_t> {
    static int64_t read(const PortValue& v) { return postedAs<int64_t>(v, "int"); }
};
template <> struct Posted<bool> {
    static bool read(const PortValue& v) { return postedAs<bool>(v, "bool"); }
};
template <> struct Posted<std::string> {
    static std::string read(const PortValue& v) { return postedAs<std::string>(v, "String"); }
};
template <class T> struct Posted<std::optional<T>> {
    static std::optional<T> read(const PortValue& v)
    {
        if (v.isNull())
            return std::nullopt;
        return fromPosted<T>(v);
    }
};
template <class T> struct Posted<std::vector<T>> {
    static std::vector<T> read(const PortValue& v)
    {
        const auto* items = std::get_if<PortValue::List>(&v.value);
        if (!items)
            throwPostedMismatch("List", v);
        std::vector<T> out;
        out.reserve(items->size());
        for (const auto& item : *items)
            out.push_back(fromPosted<T>(item));
        return out;
    }
};

// An app function wrapped for the backend. Kept alive by the callback host until the backend
// releases it, and by each running invocation.
class CallbackAdapter {
public:
    virtual ~CallbackAdapter() = default;
    // Decodes the inputs, runs the app function and delivers its answer.
    virtual QCoro::Task<void> run(int32_t callId, PortValue::List inputs) = 0;

protected:
    enum class Failure { withStackTrace, messageOnly };
    // Awaits `body` and delivers status 0 and its answer, or status 1 and the error's text,
    // followed (withStackTrace) by two line feeds and a stack trace.
    template <class A, class F>
    static QCoro::Task<void> answer(int32_t callId, Failure form, F body);
    static void deliver(int32_t callId, bool ok, const std::function<void(wire::Writer&)>& payload);
};

template <class A, class F>
QCoro::Task<void> CallbackAdapter::answer(int32_t callId, Failure form, F body)
{
    std::optional<A> result;
    std::string failure;
    try {
        result.emplace(co_await body());
    } catch (const std::exception& e) {
        failure = errorText(e);
    } catch (...) {
        failure = "Unknown error";
    }
    if (!result && form == Failure::withStackTrace)
        failure += "\n\n" + currentStackTrace();
    if (result)
        deliver(callId, true, [&](wire::Writer& w) { wire::write<A>(w, *result); });
    else
        deliver(callId, false, [&](wire::Writer& w) { w.string(failure); });
}

// Owns the handler port and the adapters the backend still holds.
class CallbackHost {
public:
    explicit CallbackHost(const CoreLibWire& wire);
    ~CallbackHost();

    // Registers an adapter with the backend and returns its address.
    uint64_t add(std::shared_ptr<CallbackAdapter> adapter);
    [[nodiscard]] size_t liveCount() const { return m_adapters.size(); }

private:
    void handle(PortValue&& message);

    const CoreLibWire& m_wire;
    int64_t m_port = 0; // Opened with the first callback.
    std::unordered_map<uint64_t, std::shared_ptr<CallbackAdapter>> m_adapters;
};

void encodeCallback(wire::Writer& w, std::unique_ptr<CallbackAdapter> adapter);

} // namespace tarnwick::bindings
