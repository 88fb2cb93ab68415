/*
 * Runs a browser sign-in through the host's method channel and turns its outcome into something
 * the app can act on or show. The address that nativeAppleAuthenticate answers goes to
 * parseAppleCallback, and an error code found there picks a sentence in appleErrorText. No state
 * is kept between calls.
 */
#include "apple_sign_in.h"

#include "l10n/localization.h"
#include "platform/method_channel.h"

#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

namespace tarnwick {

QCoro::Task<std::optional<QString>> nativeAppleAuthenticate(
    MethodChannel& channel, QString startUrl)
{
    const QVariantMap argument {{QStringLiteral("url"), startUrl}};
    const QVariant reply = co_await channel.invoke(QStringLiteral("authenticate"), argument);
    // A reply of any type but string means no address; an empty string is passed on and ends as
    // "internal" in parseAppleCallback.
    if (reply.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return reply.toString();
}

AppleCallback parseAppleCallback(const QString& text)
{
    const QString internal = QStringLiteral("internal");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("tarnwick"))
        return {internal, std::nullopt};
    const QUrlQuery query(url);
    // An empty ticket counts as missing: "tarnwick:done?ticket=&error=cancelled" gives the error
    // "cancelled". With both filled in, the ticket wins.
    const QString ticket = query.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded);
    if (!ticket.isEmpty())
        return {std::nullopt, ticket};
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (!error.isEmpty())
        return {error, std::nullopt};
    return {internal, std::nullopt};
}

QString appleDidNotFinishText()
{
    return tx(
        u"Sign in with Apple didn't finish. Please try again.", u"Apple 登录没有完成,请再试一次。");
}

QString appleErrorText(const QString& code)
{
    if (code == QLatin1String("apple_login_expired"))
        return tx(u"This Apple sign-in has expired. Please try again.",
            u"这次 Apple 登录已失效,请再试一次。");
    if (code == QLatin1String("apple_token_invalid"))
        return tx(u"Your Apple ID couldn't be verified. Please try again.",
            u"无法确认你的 Apple ID,请再试一次。");
    if (code == QLatin1String("apple_unavailable"))
        return tx(u"Sign in with Apple isn't available right now. Please sign in with your email.",
            u"Apple 登录暂时不可用,请用邮箱登录。");
    // Codes without their own sentence, "internal" among them, get the general text.
    return appleDidNotFinishText();
}

} // namespace tarnwick
