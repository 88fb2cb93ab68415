#include "method_channel.h"

namespace tarnwick {

MethodChannelError::MethodChannelError(QString code, QString message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

MethodChannel::MethodChannel(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
{
}

QCoro::Task<QVariant> MethodChannel::invoke(QString method, QVariant argument)
{
    if (!m_handler)
        throw MethodChannelError(QStringLiteral("unimplemented"),
            QStringLiteral("No handler for %1 on %2").arg(method, m_name));
    // A copy of the handler: it may be replaced while the call runs.
    const Handler handler = m_handler;
    QVariant result = co_await handler(std::move(method), std::move(argument));
    co_return result;
}

} // namespace tarnwick
