/*
 * Awaits one ping, ignoring its time, and turns any exception into false instead of passing it on.
 */
#include "remote_connection.h"

namespace tarnwick {

QCoro::Task<bool> answersPing(std::shared_ptr<RemoteConnection> connection)
{
    if (!connection)
        co_return false;
    try {
        co_await connection->pingMs();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

} // namespace tarnwick
