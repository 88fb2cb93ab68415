// A switch 26 × 24 px. It shows `value`; a click reports the opposite through `changed`, and
// the owner sets it. Changes of the shown value animate over 120 ms.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QVariantAnimation>
#include <QWidget>

namespace tarnwick {

// A toggle for assistive technology, named by its form row or card; Tab reaches it, Space
// presses it.
class AppSwitch final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    explicit AppSwitch(bool value, QWidget* parent = nullptr);

    void setValue(bool value);
    [[nodiscard]] bool value() const { return m_value; }
    // What a click does: reports the opposite of the value shown.
    void click() { emit changed(!m_value); }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::CheckBox;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        state.checkable = true;
        state.checked = m_value;
        return state;
    }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

signals:
    void changed(bool value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_value;
    QVariantAnimation m_position; // 0 off … 1 on.
};

} // namespace tarnwick
