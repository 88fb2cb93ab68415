/*
 * Draws a push button entirely from its own fields. The setters store what changed and request a
 * repaint, a new layout or both. look() turns kind, toggle, inks and enabled state into four
 * colours, and paintEvent() adds hover, press and focus to them. sizeHint() and paintEvent() both
 * work from labelFont(), padding(), the glyph size and the icon gap, so a change to how one of
 * them uses these must be matched in the other or labels get cut.
 */
#include "widgets/app_button.h"

#include "widgets/enter_key_press.h"
#include "widgets/kit_theme.h"
#include "theme/color_math.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {
constexpr qreal kRadius = 4;
constexpr int kIconGap = 6;
} // namespace

AppButton::AppButton(Kind kind, const QString& text, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

AppButton::AppButton(Kind kind, AppIcon icon, const QString& text, QWidget* parent)
    : AppButton(kind, text, parent)
{
    m_icon = icon;
}

void AppButton::setLeadingIcon(std::optional<AppIcon> icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    updateGeometry();
    update();
}

void AppButton::setIconAfterLabel(bool after)
{
    m_iconAfter = after;
    update();
}

void AppButton::setGlyphSize(int pixels)
{
    m_glyphSize = pixels;
    updateGeometry();
    update();
}

void AppButton::setInk(Ink ink)
{
    m_ink = ink;
    update();
}

void AppButton::setIconInk(std::optional<Ink> ink)
{
    m_iconInk = ink;
    update();
}

void AppButton::setToggle(std::optional<bool> on)
{
    if (on == m_toggle)
        return;
    // Just a flip between on and off is announced: true to false notifies, while none to true,
    // which makes the button a toggle, only repaints.
    const bool changed = m_toggle.has_value() && on.has_value();
    m_toggle = on;
    update();
    if (changed) {
        QAccessible::State state;
        // Says that the checked state is what changed, not that the button is now checked. The new
        // value is read from accessibleState(), so m_toggle has to be set before the notice.
        state.checked = true;
        notifyAccessibleState(this, state);
    }
}

QString AppButton::accessibleLabel() const
{
    return iconOnly() ? toolTip() : text();
}

QAccessible::State AppButton::accessibleState() const
{
    QAccessible::State state;
    if (m_toggle) {
        state.checkable = true;
        state.checked = *m_toggle;
    }
    return state;
}

void AppButton::setDanger(bool danger)
{
    m_danger = danger;
    update();
}

void AppButton::setInactive(bool inactive)
{
    if (m_inactive == inactive)
        return;
    m_inactive = inactive;
    update();
}

void AppButton::setRound(bool round)
{
    m_round = round;
    update();
}

void AppButton::setControlFill(bool on)
{
    if (m_controlFill == on)
        return;
    m_controlFill = on;
    updateGeometry();
    update();
}

void AppButton::setMinimumBox(QSize size)
{
    m_minimumBox = size;
    updateGeometry();
}

void AppButton::setSheetBar(bool on)
{
    m_sheetBar = on;
    updateGeometry();
    update();
}

void AppButton::setTextSource(std::function<QString()> source)
{
    // An empty function keeps the current label and stops later updates. With a source set, text
    // given through setText() lasts only until the next language change.
    m_textSource = std::move(source);
    if (m_textSource)
        setText(m_textSource());
}

int AppButton::padding() const
{
    if (m_sheetBar)
        return 12;
    return m_kind == Kind::text && !m_controlFill ? 12 : 16;
}

void AppButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange && m_textSource) {
        setText(m_textSource());
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

QFont AppButton::labelFont() const
{
    if (m_sheetBar && m_kind == Kind::filled)
        return kitFont(14, 600);
    return kitFont(12, 500);
}

QSize AppButton::sizeHint() const
{
    const int height = std::max(30, m_minimumBox.height());
    if (iconOnly())
        return {std::max(height, m_minimumBox.width()), height};
    const QFontMetrics metrics(labelFont());
    int width = metrics.horizontalAdvance(text()) + 2 * padding();
    // Rounded up so that the fractional width measured in paintEvent() still fits. A 40.3 px label
    // in a filled button with a 14 px glyph asks for 41 + 32 + 14 + 6 = 93 px.
    if (m_icon) // Beside an icon the label is laid out at its exact width.
        width = int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(text()))) + 2 * padding()
            + m_glyphSize + kIconGap;
    return {std::max(width, m_minimumBox.width()), height};
}

QColor AppButton::inkColor(Ink ink, const QColor& standard) const
{
    const AppPalette& p = kitPalette();
    switch (ink) {
    case Ink::accent:
        return p.accentText();
    case Ink::danger:
        return p.dangerText();
    case Ink::standard:
        break;
    }
    return standard;
}

AppButton::Look AppButton::look() const
{
    const AppPalette& p = kitPalette();
    Look look {Qt::transparent, Qt::transparent, p.text(), p.text()};
    // The sheet bar settles all the colours here: danger, inactive, toggle and inks have no effect
    // while it is on.
    if (m_sheetBar) {
        look.label = !isEnabled() ? p.textMuted() : m_kind == Kind::filled ? p.accent() : p.text();
        look.icon = look.label;
        return look;
    }
    switch (m_kind) {
    case Kind::filled:
        if (m_inactive) {
            look.fill = p.raised();
            look.label = p.textMuted();
        } else {
            look.fill = m_danger ? p.danger() : p.accent();
            look.label = m_danger ? p.onDanger() : p.onAccent();
        }
        break;
    case Kind::outlined:
        // Compares an optional with a bool, which holds only for a toggle that is off. A button
        // that is no toggle differs from false and so takes the same fill as one that is on.
        if (m_toggle == false) {
            const ButtonStyle line = p.lineButton();
            look.fill = line.background;
            look.border = line.side.color;
        } else {
            look.fill = p.control();
        }
        break;
    case Kind::text:
        if (m_controlFill)
            look.fill = p.control();
        break;
    }
    if (m_kind != Kind::filled)
        look.label = inkColor(m_ink, p.text());
    look.icon = m_kind == Kind::filled ? look.label : inkColor(iconInk(), p.text());
    // Disabled comes last so that it overrides kind, danger and ink. The fill is swapped only
    // where there is one, which keeps a plain text button bare.
    if (!isEnabled()) {
        if (look.fill.alpha() > 0)
            look.fill = p.field();
        look.label = p.textMuted();
        look.icon = p.textMuted();
    }
    return look;
}

void AppButton::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    const Look colours = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1 px outline on whole pixels inside the widget. A
    // round 30 by 30 button gets a 29 px box and a radius of 14.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_round ? std::min(box.width(), box.height()) / 2 : kRadius;
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    if (colours.fill.alpha() > 0)
        painter.fillPath(path, colours.fill);
    // Hover and press lay a wash of the label's colour over the fill (the palette's hover and
    // field fills on a button without one).
    if (isEnabled() && !m_sheetBar && (m_hovered || isDown())) {
        if (m_kind == Kind::filled)
            painter.fillPath(path, withAlpha(colours.label, isDown() ? 0.16 : 0.1));
        else
            painter.fillPath(path, isDown() ? p.field() : p.hover());
    }
    if (colours.border.alpha() > 0 && !hasFocus()) {
        painter.setPen(QPen(colours.border, 1));
        painter.drawRoundedRect(box, radius, radius);
    }
    // The focus ring takes the border's place. Its centre lies 1 px in and the pen reaches out
    // 0.75 px, so it stays inside the widget.
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1.5));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    if (iconOnly()) {
        const QRectF glyph(QPointF((width() - m_glyphSize) / 2.0, (height() - m_glyphSize) / 2.0),
            QSizeF(m_glyphSize, m_glyphSize));
        AppIcons::paint(painter, glyph, *m_icon, colours.icon);
        return;
    }
    painter.setFont(labelFont());
    QRectF content = QRectF(rect()).adjusted(padding(), 0, -padding(), 0);
    if (m_icon) {
        // Icon and label are centred together; the label gives way when space runs out.
        const qreal labelWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
        const qreal whole = m_glyphSize + kIconGap + labelWidth;
        const qreal left = content.left() + std::max<qreal>(0, (content.width() - whole) / 2);
        // An icon after the label is held at the right edge, so that the label shrinks and not the
        // icon. With 16 px of padding, a 14 px glyph and a 40 px label, a 92 px button puts the
        // icon at 62; at 80 px it stops at 50 and the label keeps 28 px.
        const qreal iconLeft = m_iconAfter
            ? std::min(left + labelWidth + kIconGap, content.right() - m_glyphSize)
            : left;
        AppIcons::paint(painter,
            QRectF(iconLeft, (height() - m_glyphSize) / 2.0, m_glyphSize, m_glyphSize), *m_icon,
            colours.icon);
        if (m_iconAfter)
            content = QRectF(left, content.top(), iconLeft - kIconGap - left, content.height());
        else
            content.setLeft(left + m_glyphSize + kIconGap);
        painter.setPen(colours.label);
        paintElidedText(painter, content, text(), Qt::AlignLeft | Qt::AlignVCenter);
        return;
    }
    painter.setPen(colours.label);
    paintElidedText(painter, content, text(), Qt::AlignCenter);
}

// Handles Return and the keypad's Enter; for other keys it returns false so that the caller can
// pass them to the base class, which handles Space. A disabled button still consumes the key,
// which keeps it from travelling up to a parent. animateClick() shows the press first, so
// clicked() arrives shortly after this call has returned.
bool pressOnEnterKey(QAbstractButton* button, QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (button->isEnabled())
        button->animateClick();
    event->accept();
    return true;
}

void AppButton::keyPressEvent(QKeyEvent* event)
{
    if (!pressOnEnterKey(this, event))
        QAbstractButton::keyPressEvent(event);
}

void AppButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AppButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tarnwick
