/*
 * Paints one entry of the settings navigation and reports when it is activated. A click only emits
 * activated; the look changes when setSelected is called, which fades the background through
 * m_fill. In compact form only the icon is painted and the label moves to the tooltip. The label
 * is stored, so retranslate() must run after a language change.
 */
#include "settings/settings_nav_item.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/kit_theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

SettingsNavItem::SettingsNavItem(SettingsCategory category, bool selected, QWidget* parent)
    : QAbstractButton(parent)
    , m_category(category)
    , m_selected(selected)
{
    setObjectName(QStringLiteral("settings.nav.") + settingsCategoryName(category));
    setFixedHeight(32);
    // Any width down to the icon's: a compact navigation column is narrower than the label.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Tab alone gives focus, so a mouse click does not bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] { emit activated(m_category); });
    m_fill.setDuration(200);
    m_fill.setStartValue(0.0);
    m_fill.setEndValue(1.0);
    // Puts the fade at its end or start at once, so a new item appears in its final state without
    // animation.
    m_fill.setCurrentTime(selected ? 200 : 0);
    connect(&m_fill, &QVariantAnimation::valueChanged, this, [this] { update(); });
    retranslate();
}

void SettingsNavItem::retranslate()
{
    m_label = settingsCategoryLabel(m_category);
    setText(m_label);
    setAccessibleName(m_label);
    setAccessibleDescription(m_selected ? tx(u"Selected", u"已选中") : QString());
    setToolTip(m_compact ? m_label : QString());
    update();
}

void SettingsNavItem::setCompact(bool compact)
{
    m_compact = compact;
    setToolTip(compact ? m_label : QString());
    update();
}

void SettingsNavItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    setAccessibleDescription(m_selected ? tx(u"Selected", u"已选中") : QString());
    // The direction is set before start(). A fade still running turns round where it is:
    // deselected after 150 of 200 ms, the fill goes from 0.75 back to 0. A hidden item jumps
    // straight to the end state.
    m_fill.setDirection(selected ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    if (isVisible())
        m_fill.start();
    else
        m_fill.setCurrentTime(selected ? 200 : 0);
    update();
}

void SettingsNavItem::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(shape);
    const double fill = m_fill.currentValue().toDouble();
    if (fill > 0) {
        QColor surface = palette.currentSurface();
        // Scales the surface's own alpha rather than replacing it: 0.8 at half fill gives 0.4.
        surface.setAlphaF(surface.alphaF() * fill);
        painter.fillPath(shape, surface);
    }
    if (!m_selected && (underMouse() || isDown()))
        painter.fillPath(shape, palette.hover());
    if (hasFocus()) {
        painter.setPen(QPen(palette.accent(), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
    const QColor ink = m_selected ? palette.currentText() : palette.text();
    const QColor iconInk = m_selected ? palette.currentText() : palette.textMuted();
    // Compact centres the icon: at a width of 44 it starts at 14. Otherwise it spans 12 to 28.
    const double iconLeft = m_compact ? (width() - 16) / 2.0 : 12;
    const QRectF iconBox(iconLeft, (height() - 16) / 2.0, 16, 16);
    AppIcons::paint(painter, iconBox, settingsCategoryIcon(m_category), iconInk);
    if (m_compact)
        return;
    painter.setPen(ink);
    painter.setFont(kitFont(12));
    // The label starts 10 after the icon and keeps 12 free on the right, so a width of 180 leaves
    // it 130.
    paintElidedText(painter, QRectF(38, 0, width() - 38 - 12, height()), m_label,
        Qt::AlignLeft | Qt::AlignVCenter);
}

void SettingsNavItem::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_Space) {
        // Space acts on the press here, while the base class would wait for the release. click()
        // leaves the button up, so that release does not click again.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace tarnwick
