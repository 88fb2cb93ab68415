// Whether the desktop prefers dark: what appearance mode "system" follows. Read from the
// xdg-desktop-portal setting org.freedesktop.appearance color-scheme over the session bus and
// followed while the program runs; without a portal, or with no preference, the lightness of the
// platform's window colour at start decides.
#pragma once

#include <QDBusVariant>
#include <QObject>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

class SystemAppearance final : public QObject {
    Q_OBJECT

public:
    // Captures the platform palette's lightness: make this before the app's palette is applied.
    explicit SystemAppearance(QObject* parent = nullptr);

    [[nodiscard]] bool isDark() const { return m_portalDark.value_or(m_paletteDark); }
    // Reads the portal's setting once and follows its changes. Never throws: without a session
    // bus or portal the palette's answer stays.
    QCoro::Task<void> start();

    // The portal's color-scheme value: 1 prefers dark, 2 prefers light, anything else none.
    [[nodiscard]] static std::optional<bool> darkFromColorScheme(const QVariant& value);
    // Applies one portal setting (as its SettingChanged signal carries it).
    void applySetting(const QString& ns, const QString& key, const QVariant& value);

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    bool m_paletteDark = false;
    std::optional<bool> m_portalDark;
};

} // namespace tarnwick
