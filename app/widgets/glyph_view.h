// One glyph of the icon font in a square box, in a colour read from the theme at each repaint
// (the tone marks of alerts, the icons of banners and empty states).
#pragma once

#include "theme/app_icons.h"

#include <QWidget>

#include <functional>

namespace tarnwick {

class GlyphView final : public QWidget {
    Q_OBJECT
public:
    GlyphView(AppIcon icon, int size, std::function<QColor()> color, QWidget* parent = nullptr);

    // Its box, for the rows that place it by hand (a menu entry's leading icon).
    [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppIcon m_icon;
    std::function<QColor()> m_color;
};

} // namespace tarnwick
