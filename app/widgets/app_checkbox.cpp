/*
 * Shows a mark that its holder sets through setChecked(); the box lets the mouse through, so
 * clicks reach the widget beneath.
 */
#include "widgets/app_checkbox.h"

#include "theme/app_icons.h"
#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

AppCheckbox::AppCheckbox(bool checked, QWidget* parent)
    : QWidget(parent)
    , m_checked(checked)
{
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AppCheckbox::setChecked(bool checked)
{
    // Setting the same value again stops before the repaint and the notice, so assistive
    // technology hears only of real changes.
    if (checked == m_checked)
        return;
    m_checked = checked;
    update();
    QAccessible::State changed;
    // Names the checked state as what changed, so it is true even when the box is being cleared.
    changed.checked = true;
    notifyAccessibleState(this, changed);
}

void AppCheckbox::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_checked ? p.accent() : p.borderStrong(), 1));
    painter.setBrush(m_checked ? QBrush(p.accent()) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(box, 3, 3);
    if (m_checked)
        AppIcons::paint(painter, QRectF(2, 2, 12, 12), AppIcons::check, p.onAccent());
}

} // namespace tarnwick
