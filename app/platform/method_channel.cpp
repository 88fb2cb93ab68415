/*
 * Passes a named call to the handler set for its direction and hands the handler's result or
 * exception back to the awaiting caller. Without a handler, invoke and invokeApp throw the
 * unimplemented error. sendToApp also goes through invokeApp, but detached, so standard exceptions
 * end in sendDropped.
 */
#include "method_channel.h"

#include <QPointer>

namespace tarnwick {

// The base is initialised first, so code and message are still intact when what() is built from
// them; only then are they moved.
MethodChannelError::MethodChannelError(QString code, QString message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

MethodChannelError MethodChannelError::notImplemented(const QString& channel, const QString& method)
{
    return {kNotImplemented, QStringLiteral("No handler for %1 on %2").arg(method, channel)};
}

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
{
}

QCoro::Task<QVariant> MethodChannel::invoke(QString method, QVariant argument)
{
    if (!m_handler)
        throw MethodChannelError::notImplemented(m_name, method);
    // A copy of the handler: it may be replaced while the call runs.
    const Handler handler = m_handler;
    QVariant result = co_await handler(std::move(method), std::move(argument));
    co_return result;
}

QCoro::Task<QVariant> MethodChannel::invokeApp(QString method, QVariant argument)
{
    if (!m_appHandler)
        throw MethodChannelError::notImplemented(m_name, method);
    const Handler handler = m_appHandler;
    QVariant result = co_await handler(std::move(method), std::move(argument));
    co_return result;
}

namespace {

// Takes its arguments by value because the coroutine can outlive the references given to
// sendToApp.
QCoro::Task<void> sendDropped(QPointer<MethodChannel> channel, QString method, QVariant argument)
{
    if (!channel)
        co_return;
    try {
        co_await channel->invokeApp(std::move(method), std::move(argument));
    } catch (const std::exception&) {
        // Not awaited by the sender: nobody to tell.
    }
}

} // namespace

void MethodChannel::sendToApp(const QString& method, const QVariant& argument)
{
    // Dropping the returned task does not cancel it: a QCoro task starts at once and carries on
    // detached.
    sendDropped(this, method, argument);
}

} // namespace tarnwick
