// A small square button that shows one glyph of the icon font, with a hover fill and a tooltip:
// the Close buttons of dialogs and alerts, the copy and eye buttons, the find bar's arrows.
#pragma once

#include "theme/app_icons.h"

#include <QAbstractButton>

#include <optional>

namespace tarnwick {

class AppIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    AppIconButton(AppIcon icon, int glyphSize, const QString& tooltip, QWidget* parent = nullptr);

    void setIcon(AppIcon icon);
    [[nodiscard]] AppIcon appIcon() const { return m_icon; }
    // The glyph's colour; `textSecondary` of the palette in force when none.
    void setColor(std::optional<QColor> color);
    void setBoxSize(int size);

    [[nodiscard]] QSize sizeHint() const override { return {m_box, m_box}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppIcon m_icon;
    int m_glyphSize;
    int m_box = 30;
    std::optional<QColor> m_color;
    bool m_hovered = false;
};

}  // namespace tarnwick
