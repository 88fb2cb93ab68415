/*
 * Decides by name and size whether a file may be previewed and turns its bytes into text. A name
 * counts as an image or as text, nothing else, and that choice sets both the limit and the wording
 * of a refusal.
 */
#include "cloud/station_preview_content.h"

#include "files/remote_path.h"
#include "l10n/localization.h"

#include <QStringDecoder>

namespace tarnwick {

bool isStationImage(const QString& name)
{
    // "a.b.PNG" is an image; a name without a dot never is.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot + 1).toLower();
    return ext == u"png" || ext == u"jpg" || ext == u"jpeg" || ext == u"gif" || ext == u"webp"
        || ext == u"bmp";
}

int64_t previewLimitOf(const QString& name)
{
    return isStationImage(name) ? kPreviewImageLimit : kPreviewTextLimit;
}

std::optional<QString> previewSizeRefusal(const QString& name, int64_t size)
{
    const int64_t limit = previewLimitOf(name);
    // A size equal to the limit still passes.
    if (size <= limit)
        return std::nullopt;
    const QString written = formatBytes(limit);
    if (isStationImage(name))
        return tx(u"This image is larger than %1, so it is not previewed. Save it to your device "
                  u"to open it.",
            u"这张图片超过 %1,不支持预览。可以另存后再打开。")
            .arg(written);
    return tx(u"This file is larger than %1, so it is not previewed. Save it to your device to "
              u"open it.",
        u"这个文件超过 %1,不支持预览。可以另存后再打开。")
        .arg(written);
}

std::optional<QString> previewText(const QByteArray& bytes)
{
    // A zero byte is valid UTF-8, so the decoder alone would let such binary data through.
    if (bytes.contains('\0'))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString previewTextAnyway(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace tarnwick
