// A rounded label in a tone: a pill 22 px high, as wide as its label. Where a layout gives it
// less (a size policy that lets it shrink), its label is cut with an ellipsis; the whole label
// stays its accessible name.
#pragma once

#include "theme/app_palette.h"
#include "widgets/app_tone.h"
#include "widgets/kit_accessibility.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace tarnwick {

class AppTag final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    AppTag(const QString& label, AppTone tone, QWidget* parent = nullptr);

    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] AppTone tone() const { return m_tone; }
    // The label's colour under the palette in force.
    [[nodiscard]] QColor inkColor() const;
    // Draws the tag in `theme`'s colours in place of the theme in force (a tag that stands on a
    // picture of that theme); none goes back to the theme in force.
    void setOwnTheme(std::optional<AppThemeSpec> theme);
    [[nodiscard]] bool hasOwnTheme() const { return m_ownPalette != nullptr; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::StaticText;
    }
    [[nodiscard]] QString accessibleLabel() const override { return m_label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] const AppPalette& tagPalette() const;

    QString m_label;
    AppTone m_tone;
    std::shared_ptr<const AppPalette> m_ownPalette; // Null: the theme in force.
};

} // namespace tarnwick
