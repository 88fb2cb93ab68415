// Keeps the host program's window in step with the interface: the brightness of the theme in
// force (so the title bar and system controls match) and the interface language (so the host's
// menus follow), sent over the "tarnwick/window" channel as "setBrightness" ("light" or "dark")
// and "setLanguage" ("en" or "zh").
//
// Each value is sent when the content is first shown and again whenever it differs from the last
// one sent; brightness before language. Sends are not awaited and their failures are ignored; a
// value is recorded before it is sent, so a failed one is sent again only after it changes.
#pragma once

#include "theme/app_theme_spec.h"

#include <QObject>
#include <QPointer>

#include <optional>

class QWidget;

namespace tarnwick {

class MethodChannel;

class WindowAppearanceSync final : public QObject {
    Q_OBJECT

public:
    // Watches `content` (not owned) for being shown and for palette and language changes, and
    // reads the theme and language in force then. `channel` must outlive this object.
    WindowAppearanceSync(MethodChannel& channel, QWidget* content);

    // Compares the values in force with the last ones sent and sends what differs.
    void sync(Brightness brightness, const QString& languageCode);
    // `sync` with the theme data and the localisation in force.
    void syncWithCurrent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MethodChannel& m_channel; // Not owned.
    QPointer<QWidget> m_content;
    std::optional<Brightness> m_lastBrightness;
    std::optional<QString> m_lastLanguage;
};

} // namespace tarnwick
