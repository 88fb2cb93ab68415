// The one way to await a dialog or popup: `co_await RouteResult(dialog)` gives the dialog's
// `finished` code, or Rejected when the dialog is destroyed first (its window went away, taking
// it along). Popups that report through a `finished(int)` signal of their own are awaited the
// same way, with the value that stands for "dismissed" when they are destroyed unanswered.
//
// The awaiting code resumes from the event loop, never inside the signal, so it may delete the
// dialog then. QCoro's signal awaiter does not watch `destroyed`, so it is not used for these.
#pragma once

#include <QDialog>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>

namespace tarnwick {

class RouteResult {
public:
    explicit RouteResult(QDialog* dialog)
        : RouteResult(dialog, &QDialog::finished, QDialog::Rejected)
    {
    }

    template <class Object>
    RouteResult(Object* object, void (Object::*finished)(int), int whenDestroyed)
        : m_object(object)
        , m_result(whenDestroyed)
    {
        m_listen = [finished](QObject* sender, QObject* context, std::function<void(int)> done) {
            QObject::connect(static_cast<Object*>(sender), finished, context, std::move(done));
        };
    }

    [[nodiscard]] bool await_ready() const noexcept { return m_object.isNull(); }
    void await_suspend(std::coroutine_handle<> handle);
    [[nodiscard]] int await_resume() const noexcept { return m_result; }

private:
    QPointer<QObject> m_object;
    std::function<void(QObject*, QObject*, std::function<void(int)>)> m_listen;
    std::unique_ptr<QObject> m_context; // Owns the connections while waiting.
    int m_result;
    bool m_done = false;
};

} // namespace tarnwick
