// One entry of the settings window's navigation column: the category's icon and label, filled
// when its category is the one shown. A click, Enter or Space reports it through `activated`
// (also for the category already shown).
#pragma once

#include "settings/settings_category.h"

#include <QAbstractButton>
#include <QVariantAnimation>

namespace tarnwick {

class SettingsNavItem final : public QAbstractButton {
    Q_OBJECT

public:
    SettingsNavItem(SettingsCategory category, bool selected, QWidget* parent = nullptr);

    [[nodiscard]] SettingsCategory category() const { return m_category; }
    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // Re-reads the label in the language in force.
    void retranslate();
    // Compact: the icon alone, the label in its tooltip (the accessible name stays the label).
    void setCompact(bool compact);

    [[nodiscard]] QSize sizeHint() const override { return {160, 32}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {40, 32}; }

signals:
    void activated(SettingsCategory category);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    SettingsCategory m_category;
    QString m_label;
    bool m_selected;
    bool m_compact = false;
    QVariantAnimation m_fill; // 0 no fill … 1 filled.
};

} // namespace tarnwick
