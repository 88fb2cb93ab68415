// Awaits the next emission of a signal: `co_await NextSignal(object, &Object::signal)`.
//
// Unlike QCoro's signal awaiter, whose queued slot captures the awaiter itself, a signal emitted
// twice before the coroutine resumes cannot resume it twice or touch an awaiter that is gone:
// the first emission counts, the connections belong to the awaiter, and the coroutine resumes
// from the event loop, never inside the signal. When the object is destroyed first, the wait
// ends too: `false` for a signal without arguments, an empty optional otherwise.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace tarnwick {

template <class Object, class... Args> class NextSignal {
public:
    using Values = std::tuple<std::decay_t<Args>...>;
    using Result = std::conditional_t<sizeof...(Args) == 0, bool,
        std::conditional_t<sizeof...(Args) == 1,
            std::optional<std::tuple_element_t<0, std::tuple<std::decay_t<Args>..., void>>>,
            std::optional<Values>>>;

    NextSignal(Object* object, void (Object::*signal)(Args...))
        : m_object(object)
        , m_signal(signal)
    {
    }

    [[nodiscard]] bool await_ready() const noexcept { return m_object.isNull(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_context = std::make_unique<QObject>();
        QObject::connect(m_object.data(), m_signal, m_context.get(), [this, handle](Args... args) {
            if (m_done)
                return;
            m_values.emplace(args...);
            finish(handle);
        });
        QObject::connect(m_object.data(), &QObject::destroyed, m_context.get(),
            [this, handle] { finish(handle); });
    }

    Result await_resume()
    {
        if constexpr (sizeof...(Args) == 0)
            return m_values.has_value();
        else if constexpr (sizeof...(Args) == 1) {
            if (!m_values)
                return std::nullopt;
            return std::move(std::get<0>(*m_values));
        } else
            return std::move(m_values);
    }

private:
    void finish(std::coroutine_handle<> handle)
    {
        if (m_done)
            return;
        m_done = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    QPointer<Object> m_object;
    void (Object::*m_signal)(Args...);
    std::unique_ptr<QObject> m_context; // Owns the connections while waiting.
    std::optional<Values> m_values;
    bool m_done = false;
};

} // namespace tarnwick
