// A round status dot 7 px across: solid in `color` (default success) when active, a hollow
// textMuted ring otherwise.
#pragma once

#include <QWidget>

#include <optional>

class QPainter;

namespace tarnwick {

class StatusDot final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 7;

    explicit StatusDot(
        bool active, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

    void setActive(bool active);
    [[nodiscard]] bool isActive() const { return m_active; }
    // Fill (none when hollow) and ring colour under the palette in force.
    [[nodiscard]] std::optional<QColor> fillColor() const;
    [[nodiscard]] QColor ringColor() const;
    // Draws a dot in `box` (kSize across), for views that paint it without a widget.
    static void paint(
        QPainter& painter, const QRectF& box, bool active, const std::optional<QColor>& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_active;
    std::optional<QColor> m_color;
};

} // namespace tarnwick
