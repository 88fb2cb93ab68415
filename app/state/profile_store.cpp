/*
 * Holds the display name and avatar in memory and mirrors them to the settings store. Setters
 * await the settings write first, then update the member and emit `changed`, so a write that
 * throws leaves the held value as it was. A picture passes through `squareAvatar` to raw pixels
 * and is stored as base64; `load` decodes it again, and `avatarImage` turns the pixels into an
 * image for display.
 */
#include "profile_store.h"

#include "bindings/errors.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

namespace tarnwick {

ProfileStore::ProfileStore(std::shared_ptr<CoreSettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

namespace {

// Absent, empty, malformed or wrongly sized values all give no avatar, so `load` never holds
// pixels of another length.
std::optional<QByteArray> decodeAvatar(const std::optional<QString>& stored)
{
    if (!stored || stored->isEmpty())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        stored->toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != ProfileStore::kAvatarBytes)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QCoro::Task<void> ProfileStore::load()
{
    // The store may be destroyed while a read is pending: the guard detects that, and the local
    // `settings` copy keeps the settings object alive without touching `this`.
    QPointer self(this);
    auto settings = m_settings;
    const auto name = co_await settings->get(kNameKey);
    const auto avatar = co_await settings->get(kAvatarKey);
    if (!self)
        co_return;
    const QString newName = name.value_or(QString()).trimmed();
    auto newAvatar = decodeAvatar(avatar);
    if (newName == m_name && newAvatar == m_avatar)
        co_return;
    m_name = newName;
    m_avatar = std::move(newAvatar);
    emit changed();
}

QCoro::Task<void> ProfileStore::setName(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed == m_name)
        co_return;
    QPointer self(this);
    auto settings = m_settings;
    // Left without a value for an empty name, which clears the setting, as `removeAvatar` does.
    std::optional<QString> stored;
    if (!trimmed.isEmpty())
        stored = trimmed;
    co_await settings->set(kNameKey, stored);
    if (!self)
        co_return;
    m_name = trimmed;
    emit changed();
}

QCoro::Task<void> ProfileStore::setAvatar(QByteArray imageBytes)
{
    // Runs before the write, so a picture that does not decode throws with the setting and
    // `m_avatar` untouched.
    const QByteArray pixels = squareAvatar(imageBytes);
    QPointer self(this);
    auto settings = m_settings;
    co_await settings->set(kAvatarKey, QString::fromLatin1(pixels.toBase64()));
    if (!self)
        co_return;
    m_avatar = pixels;
    emit changed();
}

QCoro::Task<void> ProfileStore::removeAvatar()
{
    if (!m_avatar)
        co_return;
    QPointer self(this);
    auto settings = m_settings;
    co_await settings->set(kAvatarKey, std::nullopt);
    if (!self)
        co_return;
    m_avatar.reset();
    emit changed();
}

QByteArray ProfileStore::squareAvatar(const QByteArray& imageBytes)
{
    QBuffer buffer;
    buffer.setData(imageBytes);
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    if (image.isNull())
        throw bindings::FormatError(
            "The picture could not be read: " + reader.errorString().toStdString());
    // A 300 x 200 picture gives side 200 and a square starting at (50, 0).
    const int side = std::min(image.width(), image.height());
    const QRect square((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    QImage out(kAvatarSide, kAvatarSide, QImage::Format_RGBA8888);
    // A new QImage has uninitialised pixels, and the painter blends over them, so see-through
    // parts of the picture would otherwise show garbage.
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, kAvatarSide, kAvatarSide), image, square);
    }
    // The loop overwrites every byte: 128 rows of 512 bytes, placed without gaps.
    QByteArray pixels(kAvatarBytes, Qt::Uninitialized);
    for (int y = 0; y < kAvatarSide; ++y)
        memcpy(pixels.data() + y * kAvatarSide * 4, out.constScanLine(y), kAvatarSide * 4);
    return pixels;
}

QImage ProfileStore::avatarImage(const QByteArray& pixels)
{
    // The QImage below reads `kAvatarBytes` from the pointer, so a shorter array would be read
    // past its end.
    if (pixels.size() != kAvatarBytes)
        return {};
    // The image borrows the bytes; the copy owns its own.
    return QImage(reinterpret_cast<const uchar*>(pixels.constData()), kAvatarSide, kAvatarSide,
        kAvatarSide * 4, QImage::Format_RGBA8888)
        .copy();
}

} // namespace tarnwick
