/*
 * Suspends a coroutine until an object reports a result or is destroyed, whichever comes first.
 */
#include "widgets/route_result.h"

#include <QCoreApplication>

namespace tarnwick {

void RouteResult::await_suspend(std::coroutine_handle<> handle)
{
    m_context = std::make_unique<QObject>();
    const int whenDestroyed = m_result;
    auto finish = [this, handle](int result) {
        // A dialog destroyed after it finished reports twice; resuming the coroutine a second time
        // would be undefined behaviour.
        if (m_done)
            return;
        m_done = true;
        m_result = result;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    };
    m_listen(m_object, m_context.get(), finish);
    QObject::connect(m_object, &QObject::destroyed, m_context.get(),
        [finish, whenDestroyed] { finish(whenDestroyed); });
}

} // namespace tarnwick
