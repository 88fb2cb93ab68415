// A square check box 16 × 16 px; it has no callback: the row or cell holding it takes the click.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QWidget>

namespace tarnwick {

class AppCheckbox final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    explicit AppCheckbox(bool checked, QWidget* parent = nullptr);

    void setChecked(bool checked);
    [[nodiscard]] bool isChecked() const { return m_checked; }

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
};

} // namespace tarnwick
