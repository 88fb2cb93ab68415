#include "widgets/hover_tap.h"

#include "widgets/kit_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarnwick {

HoverTap::HoverTap(QWidget* child, std::function<void()> onTap, bool enabled, QMargins padding,
                   qreal radius, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)), m_enabled(enabled), m_radius(radius)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    if (child) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child);
    }
    setTapEnabled(enabled);
}

void HoverTap::setTapEnabled(bool enabled)
{
    m_enabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void HoverTap::paintEvent(QPaintEvent*)
{
    if (!isHighlighted())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, kitPalette().hover());
}

void HoverTap::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void HoverTap::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void HoverTap::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void HoverTap::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && m_enabled && m_onTap)
        m_onTap();
}

}  // namespace tarnwick
