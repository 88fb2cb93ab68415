// A radio dot 16 px across: accent ring and centre dot when selected, a borderStrong ring not.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QWidget>

namespace tarnwick {

class RadioDot final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    explicit RadioDot(bool selected, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::Indicator;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.checkable = true;
        state.checked = isSelected();
        return state;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
};

} // namespace tarnwick
