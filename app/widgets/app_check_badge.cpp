#include "widgets/app_check_badge.h"

#include "theme/app_icons.h"
#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

AppCheckBadge::AppCheckBadge(bool checked, std::optional<QColor> color,
                             std::optional<QColor> checkColor, QWidget* parent)
    : QWidget(parent), m_checked(checked), m_color(std::move(color)),
      m_checkColor(std::move(checkColor))
{
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AppCheckBadge::setChecked(bool checked)
{
    m_checked = checked;
    update();
}

QColor AppCheckBadge::glyphColor() const
{
    const AppPalette& p = kitPalette();
    return m_checked ? m_checkColor.value_or(p.onAccent()) : m_color.value_or(p.accent());
}

void AppCheckBadge::paintEvent(QPaintEvent*)
{
    const QColor color = m_color.value_or(kitPalette().accent());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_checked) {
        painter.setPen(QPen(color, 1));
        painter.setBrush(color);
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        painter.setPen(QPen(color, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
    AppIcons::paint(painter, QRectF(3, 3, 10, 10), AppIcons::check, glyphColor());
}

}  // namespace tarnwick
