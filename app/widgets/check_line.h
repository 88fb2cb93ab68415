// A line that ticks something: a checkable button whose box and texts inside only draw it.
// Assistive technology meets one check box, named by its owner (or by its text), with its
// state and a toggle action that clicks it; the pieces inside stay out of its way.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QAbstractButton>

namespace tarnwick {

class CheckLine : public QAbstractButton, public AccessibleControl {
public:
    explicit CheckLine(QWidget* parent = nullptr);

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::CheckBox;
    }
    [[nodiscard]] QString accessibleLabel() const override { return text(); }
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool accessibleLeaf() const override { return true; }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }
};

} // namespace tarnwick
