// The frame of short questions and messages: an icon in a tone, the title, the body and a row
// of buttons at the right, in a box `width` wide. Open it with `open()` and await `finished`.
#pragma once

#include "theme/app_icons.h"
#include "widgets/app_tone.h"
#include "widgets/modal_route.h"

#include <QList>

namespace tarnwick {

class AppButton;
class DialogSurface;

class AppAlert final : public ModalRoute {
    Q_OBJECT
public:
    // Takes ownership of the body and the buttons.
    AppAlert(QWidget* context, AppIcon icon, AppTone tone, const QString& title, QWidget* body,
        QList<AppButton*> actions, int width = 440);

    [[nodiscard]] AppIcon icon() const { return m_icon; }
    [[nodiscard]] AppTone tone() const { return m_tone; }
    [[nodiscard]] QWidget* closeButton() const { return m_closeButton; }
    [[nodiscard]] QWidget* surface() const;

    // The body text of alerts: textSecondary, 12 px, line height 1.6, plain text, wrapping.
    [[nodiscard]] static QWidget* bodyText(const QString& text);

protected:
    void placeContent(const QRect& area) override;
    [[nodiscard]] QRect boxRect() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppIcon m_icon;
    AppTone m_tone;
    int m_width;
    DialogSurface* m_surface; // Child.
    QWidget* m_closeButton; // Child of the surface.
    bool m_refitPending = false;
};

} // namespace tarnwick
