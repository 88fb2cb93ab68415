#include "apple_sign_in.h"

#include "platform/method_channel.h"

#include <QVariantMap>

namespace tarnwick {

QCoro::Task<std::optional<QString>> nativeAppleAuthenticate(
    MethodChannel& channel, QString startUrl)
{
    const QVariantMap argument {{QStringLiteral("url"), startUrl}};
    const QVariant reply = co_await channel.invoke(QStringLiteral("authenticate"), argument);
    if (reply.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return reply.toString();
}

} // namespace tarnwick
