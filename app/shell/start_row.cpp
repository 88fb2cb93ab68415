/*
 * Paints a button row with an icon, a label and an optional trailing text in a monospaced font,
 * and tracks hover and keyboard focus for its highlight. The event handlers only update the flags
 * and ask for a repaint or pass the event on; paintEvent() works out the layout from the present
 * width each time. Activation by mouse, Space or Enter arrives as the usual clicked signal.
 */
#include "shell/start_row.h"

#include "widgets/kit_theme.h"

#include <QKeyEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tarnwick {

StartRow::StartRow(const QString& key, AppIcon icon, const QString& label, const QString& trailing,
    QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_label(label)
    , m_trailing(trailing)
{
    setObjectName(key);
    setAccessibleName(trailing.isEmpty() ? label : label + QStringLiteral(", ") + trailing);
    // Long names and addresses are cut to share the row: the tooltip has them whole.
    setToolTip(trailing.isEmpty() ? label : label + u'\n' + trailing);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
}

// Works from the outside in: the trailing text takes its width at the right edge first, and the
// label gets what remains between it and the icon.
void StartRow::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || hasVisibleFocus()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, palette.hover());
    }
    if (hasVisibleFocus()) {
        painter.setPen(QPen(palette.accent(), 1));
        // A 1 px pen is centred on its path, so the half pixel inset keeps the whole line inside
        // the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    const qreal mid = height() / 2.0;
    AppIcons::paint(painter, QRectF(10, mid - 8, 16, 16), m_icon, palette.textSecondary());
    qreal right = width() - 10;
    if (!m_trailing.isEmpty()) {
        const QFont mono = kitMonoFont(12);
        // At most half of what the icon leaves, so the name keeps room of its own.
        const qreal w = std::min(QFontMetricsF(mono).horizontalAdvance(m_trailing),
            std::max<qreal>(0, (right - 36 - 12) / 2));
        painter.setFont(mono);
        painter.setPen(palette.textMuted());
        paintElidedText(painter, QRectF(right - w, 0, w, height()), m_trailing,
            Qt::AlignRight | Qt::AlignVCenter);
        right -= w + 12;
    }
    painter.setFont(kitFont(13));
    painter.setPen(palette.text());
    paintElidedText(
        painter, QRectF(36, 0, right - 36, height()), m_label, Qt::AlignLeft | Qt::AlignVCenter);
}

void StartRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StartRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void StartRow::keyPressEvent(QKeyEvent* event)
{
    // QAbstractButton reacts to Space by itself but not to Return or Enter, so those are turned
    // into a click here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void StartRow::focusInEvent(QFocusEvent* event)
{
    // True only when the focus came by Tab or Shift+Tab; a mouse click or a plain setFocus()
    // leaves it false.
    m_keyFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void StartRow::focusOutEvent(QFocusEvent* event)
{
    m_keyFocus = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace tarnwick
