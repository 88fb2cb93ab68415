// A click target that highlights under the pointer. Holds one child inside `padding`; the hover
// fill has corners of `radius`. A disabled one never highlights and ignores clicks.
#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>

namespace tarnwick {

class HoverTap final : public QWidget {
    Q_OBJECT
public:
    HoverTap(QWidget* child, std::function<void()> onTap, bool enabled = true,
             QMargins padding = QMargins(8, 4, 8, 4), qreal radius = 3, QWidget* parent = nullptr);

    void setTapEnabled(bool enabled);
    [[nodiscard]] bool isTapEnabled() const { return m_enabled; }
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    // Whether the hover fill is drawn now.
    [[nodiscard]] bool isHighlighted() const { return m_hovered && m_enabled; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    bool m_enabled;
    qreal m_radius;
    bool m_hovered = false;
};

}  // namespace tarnwick
