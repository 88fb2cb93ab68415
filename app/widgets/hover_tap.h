// A click target that highlights under the pointer. Holds one child inside `padding`; the hover
// fill has corners of `radius`. A disabled one never highlights and ignores clicks.
// With `onTap` it is a button for assistive technology, named by the texts it holds, reached by
// Tab while enabled and pressed with Space or Enter. One given a check state is a check box
// instead (a line that ticks something), read as one control with that state.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

class HoverTap final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    HoverTap(QWidget* child, std::function<void()> onTap, bool enabled = true,
        QMargins padding = QMargins(8, 4, 8, 4), qreal radius = 3, QWidget* parent = nullptr);

    void setTapEnabled(bool enabled);
    [[nodiscard]] bool isTapEnabled() const { return m_enabled; }
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    // Whether the hover fill is drawn now.
    [[nodiscard]] bool isHighlighted() const { return m_hovered && m_enabled; }

    // Ticked or not; none (the default) for a tap that is no check box.
    void setCheckState(std::optional<bool> checked);
    [[nodiscard]] std::optional<bool> checkState() const { return m_checked; }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        if (m_checked)
            return QAccessible::CheckBox;
        return m_onTap ? QAccessible::Button : QAccessible::Grouping;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool accessibleLeaf() const override { return m_checked.has_value(); }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] bool canPress() const override { return bool(m_onTap); }
    void accessiblePress() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onTap;
    bool m_enabled;
    qreal m_radius;
    bool m_hovered = false;
    std::optional<bool> m_checked;
};

} // namespace tarnwick
