// The local user's display name and avatar, kept in the open profile's settings ("profile.name",
// "profile.avatar"). The avatar is 128 x 128 pixels of packed RGBA (65 536 bytes); a stored
// value of any other length counts as no avatar. GUI thread only.
#pragma once

#include "backend/core_settings_store.h"

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <memory>
#include <optional>

namespace tarnwick {

class ProfileStore final : public QObject {
    Q_OBJECT

public:
    static inline const QString kNameKey = QStringLiteral("profile.name");
    static inline const QString kAvatarKey = QStringLiteral("profile.avatar");
    static constexpr int kAvatarSide = 128;
    static constexpr int kAvatarBytes = kAvatarSide * kAvatarSide * 4;

    explicit ProfileStore(std::shared_ptr<CoreSettingsStore> settings, QObject* parent = nullptr);

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] const std::optional<QByteArray>& avatar() const { return m_avatar; }

    // Reads both settings; notifies only when something differs from what is held.
    QCoro::Task<void> load();
    // Stores the trimmed name (an empty one removes the setting) when it differs.
    QCoro::Task<void> setName(QString name);
    // Squares and scales the picture, then stores it. Bytes that are no picture throw
    // FormatError and change nothing.
    QCoro::Task<void> setAvatar(QByteArray imageBytes);
    QCoro::Task<void> removeAvatar();

    // The largest centred square of the picture scaled to 128 x 128, as packed RGBA. Throws
    // FormatError when the bytes do not decode as a picture.
    [[nodiscard]] static QByteArray squareAvatar(const QByteArray& imageBytes);
    // The picture held in packed RGBA avatar pixels; a null image for bytes of another length.
    [[nodiscard]] static QImage avatarImage(const QByteArray& pixels);

signals:
    void changed();

private:
    std::shared_ptr<CoreSettingsStore> m_settings;
    QString m_name;
    std::optional<QByteArray> m_avatar;
};

} // namespace tarnwick
