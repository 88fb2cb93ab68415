// A round check badge 16 px across: a filled circle with the check in `checkColor` when checked,
// a ring with the check in `color` when not.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QWidget>

#include <optional>

class QPainter;

namespace tarnwick {

class AppCheckBadge final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    explicit AppCheckBadge(bool checked, std::optional<QColor> color = std::nullopt,
        std::optional<QColor> checkColor = std::nullopt, QWidget* parent = nullptr);

    void setChecked(bool checked);
    [[nodiscard]] bool isChecked() const { return m_checked; }
    // The colour the check glyph is drawn in under the palette in force.
    [[nodiscard]] QColor glyphColor() const;
    // Draws the badge in the 16 px square at `topLeft`, for a control that shows the mark as
    // part of itself (a card that is one radio button to assistive technology).
    static void paint(
        QPainter& painter, QPointF topLeft, bool checked, const QColor& color, const QColor& glyph);

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::CheckBox;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.checkable = true;
        state.checked = isChecked();
        return state;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_checked;
    std::optional<QColor> m_color;
    std::optional<QColor> m_checkColor;
};

} // namespace tarnwick
