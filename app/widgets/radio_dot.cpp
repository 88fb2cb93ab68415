/*
 * Paints a radio mark from one flag, which the owner sets; it takes no clicks itself.
 */
#include "widgets/radio_dot.h"

#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

RadioDot::RadioDot(bool selected, QWidget* parent) : QWidget(parent), m_selected(selected)
{
    setFixedSize(16, 16);
    // Clicks on the dot reach the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RadioDot::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void RadioDot::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_selected ? p.accent() : p.borderStrong(), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel of inset keeps the 1 px ring inside the widget.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.accent());
        // 4 + 8 + 4 = 16, so the dot is centred.
        painter.drawEllipse(QRectF(4, 4, 8, 8));
    }
}

}  // namespace tarnwick
