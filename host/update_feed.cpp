/*
 * Turns a JSON feed into a list of updates whose signatures match, and picks the one to offer.
 * readUpdateFeed checks each item's shape, rebuilds its signed text and verifies that; a bad item
 * is counted and skipped, while an unreadable document throws. newestUpdate then compares builds
 * among the items kept. signUpdateText is the counterpart of verify: both must be given the same
 * bytes, which signedText defines.
 */
#include "update_feed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>
#include <QVersionNumber>

#include <sodium.h>

#include <stdexcept>

namespace tarnwick::host {

namespace {

Q_LOGGING_CATEGORY(lcFeed, "tarnwick.update")

bool oneLine(const QString& text)
{
    // signedText gives each field its own line. A version holding a line break and "build=2" would
    // add a second build line, and two different items could then yield the same bytes.
    return !text.contains(u'\n') && !text.contains(u'\r');
}

bool isSha256Hex(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    // libsodium reads a fixed number of bytes from both pointers without being told their length,
    // so the sizes must be checked first.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(signature.constData()),
               reinterpret_cast<const unsigned char*>(message.constData()),
               static_cast<unsigned long long>(message.size()),
               reinterpret_cast<const unsigned char*>(publicKey.constData()))
        == 0;
}

} // namespace

QByteArray signedText(const UpdateItem& item)
{
    // These bytes are what gets signed: changing a label, the order or a line break makes existing
    // signatures fail.
    return "tarnwick-update\nversion=" + item.version.toUtf8() + "\nbuild=" + item.build.toUtf8()
        + "\nurl=" + item.url.toUtf8() + "\nsha256=" + item.sha256.toUtf8() + '\n';
}

UpdateFeed readUpdateFeed(const QByteArray& document, const QByteArray& publicKey)
{
    // sodium_init returns 1 when it has already run, so only a negative result is a failure and
    // repeated calls are fine.
    if (sodium_init() < 0)
        throw std::runtime_error("the signature library cannot start");
    QJsonParseError error {};
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()
        || !json.object().value(QStringLiteral("items")).isArray())
        throw std::runtime_error("the update feed is not readable");

    UpdateFeed feed;
    for (const QJsonValue& value : json.object().value(QStringLiteral("items")).toArray()) {
        // A value of the wrong type reads as an empty object or string, so a build given as the
        // number 12 becomes empty and fails the check below.
        const QJsonObject o = value.toObject();
        UpdateItem item {
            .version = o.value(QStringLiteral("version")).toString(),
            .build = o.value(QStringLiteral("build")).toString(),
            .url = o.value(QStringLiteral("url")).toString(),
            .sha256 = o.value(QStringLiteral("sha256")).toString(),
            .notes = o.value(QStringLiteral("notes")).toString(),
        };
        // With this option a stray character gives an empty array, which verify refuses by its
        // size.
        const QByteArray signature
            = QByteArray::fromBase64(o.value(QStringLiteral("signature")).toString().toLatin1(),
                QByteArray::AbortOnBase64DecodingErrors);
        const QUrl url(item.url, QUrl::StrictMode);
        const bool wellFormed = !item.version.isEmpty() && !item.build.isEmpty()
            && oneLine(item.version) && oneLine(item.build) && oneLine(item.url) && url.isValid()
            && url.scheme() == u"https" && !url.host().isEmpty() && isSha256Hex(item.sha256);
        // The shape is checked first, so signedText only runs on fields already known to be single
        // lines.
        if (!wellFormed || !verify(signedText(item), signature, publicKey)) {
            // The version has not been verified here and may be of any length, so the log gets at
            // most 40 characters.
            qCWarning(lcFeed) << "update item" << item.version.left(40) << "rejected";
            ++feed.rejected;
            continue;
        }
        feed.items.append(std::move(item));
    }
    return feed;
}

std::optional<UpdateItem> newestUpdate(const UpdateFeed& feed, const QString& currentBuild)
{
    const QVersionNumber current = QVersionNumber::fromString(currentBuild);
    std::optional<UpdateItem> best;
    QVersionNumber bestBuild;
    for (const UpdateItem& item : feed.items) {
        qsizetype end = 0;
        const QVersionNumber build = QVersionNumber::fromString(item.build, &end);
        // The whole build must parse: "12beta" stops at 2 of 6 characters and is skipped. Parts
        // compare as numbers, so 1.10 is newer than 1.9, and a build equal to the current one is
        // no update.
        if (build.isNull() || end != item.build.size() || build <= current)
            continue;
        // On equal builds the item listed first stays.
        if (!best || build > bestBuild) {
            best = item;
            bestBuild = build;
        }
    }
    return best;
}

QByteArray signUpdateText(const QByteArray& message, const QByteArray& secretKey)
{
    if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw std::invalid_argument("not an Ed25519 secret key");
    QByteArray signature(crypto_sign_BYTES, '\0');
    // A detached signature has a fixed size, so the buffer is made beforehand and the length
    // output is passed as null.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(message.constData()),
        static_cast<unsigned long long>(message.size()),
        reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature;
}

} // namespace tarnwick::host
