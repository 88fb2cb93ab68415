// A small square button that shows one glyph of the icon font, with a hover fill and a tooltip:
// the Close buttons of dialogs and alerts, the copy and eye buttons, the find bar's arrows.
#pragma once

#include "theme/app_icons.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_ink.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace tarnwick {

// Its tooltip is also its accessible name.
class AppIconButton final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    AppIconButton(AppIcon icon, int glyphSize, const QString& tooltip, QWidget* parent = nullptr);
    // The tooltip comes from `tooltip`, asked again when the language changes and on
    // `refreshTooltip`.
    AppIconButton(
        AppIcon icon, int glyphSize, std::function<QString()> tooltip, QWidget* parent = nullptr);

    void refreshTooltip();

    void setIcon(AppIcon icon);
    [[nodiscard]] AppIcon appIcon() const { return m_icon; }
    // The glyph's colour; when none, `textSecondary` of the palette in force, or the accent while
    // checked.
    void setColor(std::optional<QColor> color);
    // The glyph in the palette colour `ink` of the theme in force, taken when it paints.
    void setColor(PaletteInk ink);
    // Not painted: the glyph's colour comes through setColor.
    void setPalette(const QPalette&) = delete;
    void setStyleSheet(const QString&) = delete;
    // The colours painted now: a checkable button that is checked shows the selected look, the
    // current item's fill behind an accent glyph.
    struct Look {
        QColor fill; // Transparent for none; hover and press are painted over it.
        QColor glyph;
    };
    [[nodiscard]] Look look() const;
    void setBoxSize(int size);

    [[nodiscard]] QSize sizeHint() const override { return {m_box, m_box}; }

    // A checkable one is an on/off toggle, shown selected while checked (the current row's fill
    // and ink): a check box with its checked state for assistive technology (QAbstractButton
    // tells it of each change).
    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.checkable = isCheckable();
        state.checked = isCheckable() && isChecked();
        return state;
    }
    [[nodiscard]] QString accessibleLabel() const override { return toolTip(); }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Enter and Return press the button, as Space does, like the kit's other buttons.
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppIcon m_icon;
    int m_glyphSize;
    int m_box = 30;
    std::optional<QColor> m_color;
    PaletteInk m_ink = nullptr; // Takes the place of m_color when set.
    std::function<QString()> m_tooltip;
    bool m_hovered = false;
};

} // namespace tarnwick
