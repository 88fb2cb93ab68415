/*
 * Draws a square, clickable glyph whose colours follow the button's state. Setters and hover
 * events store a value and request a repaint; look() then turns the stored values, the checked and
 * enabled states and the palette into a fill and a glyph colour, which paintEvent draws. A tooltip
 * given as a function is asked again at each language change.
 */
#include "widgets/app_icon_button.h"

#include "widgets/enter_key_press.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

AppIconButton::AppIconButton(AppIcon icon, int glyphSize, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_glyphSize(glyphSize)
{
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(m_box, m_box);
}

AppIconButton::AppIconButton(
    AppIcon icon, int glyphSize, std::function<QString()> tooltip, QWidget* parent)
    : AppIconButton(icon, glyphSize, QString(), parent)
{
    m_tooltip = std::move(tooltip);
    refreshTooltip();
}

void AppIconButton::refreshTooltip()
{
    // Empty when the tooltip came as a plain string, which then stays as it was set.
    if (m_tooltip)
        setToolTip(m_tooltip());
}

void AppIconButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        refreshTooltip();
    QAbstractButton::changeEvent(event);
}

void AppIconButton::setIcon(AppIcon icon)
{
    m_icon = icon;
    update();
}

void AppIconButton::setColor(std::optional<QColor> color)
{
    // A set m_ink must still be cleared: with an ink in force m_color is already empty, so
    // resetting to none would otherwise be dropped.
    if (color == m_color && !m_ink)
        return;
    m_color = color;
    m_ink = nullptr;
    update();
}

void AppIconButton::setColor(PaletteInk ink)
{
    if (ink == m_ink && !m_color)
        return;
    m_ink = ink;
    m_color.reset();
    update();
}

void AppIconButton::setBoxSize(int size)
{
    m_box = size;
    setFixedSize(size, size);
}

AppIconButton::Look AppIconButton::look() const
{
    const AppPalette& p = kitPalette();
    const bool selected = isCheckable() && isChecked();
    // An ink wins over a fixed colour, and either wins over the checked accent; the ink is looked
    // up in the palette on each call.
    Look look {Qt::transparent,
        m_ink ? (p.*m_ink)() : m_color.value_or(selected ? p.accent() : p.textSecondary())};
    if (selected)
        look.fill = p.currentSurface();
    if (!isEnabled())
        look.glyph = p.textMuted();
    return look;
}

void AppIconButton::keyPressEvent(QKeyEvent* event)
{
    if (!pressOnEnterKey(this, event))
        QAbstractButton::keyPressEvent(event);
}

void AppIconButton::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    const Look colours = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    if (colours.fill.alpha() > 0)
        painter.fillPath(path, colours.fill);
    if (isEnabled() && (m_hovered || isDown()))
        painter.fillPath(path, p.hover());
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1.5));
        // The 1.5 px pen reaches 0.75 px beyond its path, so the 1 px inset keeps the ring from
        // being clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    // Dividing by 2.0 keeps halves: a 16 px glyph in a 29 px box starts at 6.5.
    const QRectF glyph(QPointF((width() - m_glyphSize) / 2.0, (height() - m_glyphSize) / 2.0),
        QSizeF(m_glyphSize, m_glyphSize));
    AppIcons::paint(painter, glyph, m_icon, colours.glyph);
}

void AppIconButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AppIconButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tarnwick
