#include "apple_sign_in_host.h"

#include "platform/host_channels.h"

#include <QUrl>

namespace tarnwick {

AppleSignInHost::AppleSignInHost(HostChannels& channels, QObject* parent)
    : QObject(parent)
{
    channels.appleSignIn.setHandler(&AppleSignInHost::handle);
}

QCoro::Task<QVariant> AppleSignInHost::handle(QString method, QVariant argument)
{
    if (method != u"authenticate")
        throw MethodChannelError::notImplemented(QStringLiteral("tarnwick/apple_sign_in"), method);
    const QVariant url = argument.typeId() == QMetaType::QVariantMap
        ? argument.toMap().value(QStringLiteral("url"))
        : QVariant();
    const QString text = url.toString();
    const QUrl parsed(text, QUrl::StrictMode);
    // The scheme exactly as written: "HTTPS:" is refused as well as "http:".
    if (url.typeId() != QMetaType::QString || !parsed.isValid() || parsed.host().isEmpty()
        || !text.startsWith(QStringLiteral("https:")))
        throw MethodChannelError(QStringLiteral("bad_args"), QStringLiteral("url is required"));
    throw MethodChannelError(QStringLiteral("failed"), QStringLiteral("could not start"));
}

} // namespace tarnwick
