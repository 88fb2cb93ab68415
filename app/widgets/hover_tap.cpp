/*
 * Wraps one child in a surface that can be pressed. A left click, Space or Enter, and a press from
 * assistive technology all end in `accessiblePress`, the one place that checks whether the tap is
 * enabled and has an action. Hover and enabled state together decide the fill, while the optional
 * check state only changes what accessibility reports.
 */
#include "widgets/hover_tap.h"

#include "widgets/kit_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarnwick {

HoverTap::HoverTap(QWidget* child, std::function<void()> onTap, bool enabled, QMargins padding,
    qreal radius, QWidget* parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_enabled(enabled)
    , m_radius(radius)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    if (child) {
        // Clicks on the child land on this widget instead, which handles press and release itself.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child);
    }
    setTapEnabled(enabled);
}

void HoverTap::setTapEnabled(bool enabled)
{
    m_enabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Without an action there is nothing for a key to press, so Tab passes over it even while it
    // is enabled.
    setFocusPolicy(enabled && m_onTap ? Qt::TabFocus : Qt::NoFocus);
    update();
}

void HoverTap::setCheckState(std::optional<bool> checked)
{
    if (checked == m_checked)
        return;
    const bool wasCheckBox = m_checked.has_value();
    m_checked = checked;
    // From none to ticked is silent; from ticked to unticked is announced.
    if (!wasCheckBox || !checked)
        return; // It became a check box, or stopped being one: nothing was ticked.
    QAccessible::State changed;
    changed.checked = true;
    notifyAccessibleState(this, changed);
}

QAccessible::State HoverTap::accessibleState() const
{
    QAccessible::State state;
    if (m_checked) {
        state.checkable = true;
        state.checked = *m_checked;
        state.disabled = !m_enabled;
    }
    return state;
}

QString HoverTap::accessibleLabel() const
{
    QStringList texts;
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts.append(label->text());
    }
    return texts.join(u' ');
}

void HoverTap::accessiblePress()
{
    if (!m_enabled || !m_onTap)
        return;
    // Called from a copy, and nothing of this tap is touched after it: the tap may rebuild the
    // list this tap stands in.
    const std::function<void()> tap = m_onTap;
    tap();
}

void HoverTap::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        accessiblePress();
        // Returning without the base class keeps the key from travelling on to the parent, even
        // when the tap is disabled.
        return;
    }
    QWidget::keyPressEvent(event);
}

void HoverTap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        painter.setPen(QPen(kitPalette().accent(), 1.5));
        // The inset is half the pen's width of 1.5, which keeps the whole stroke inside the
        // widget.
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), m_radius, m_radius);
    }
    if (!isHighlighted())
        return;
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
    // QWidget ignores a press by default, which would pass it to the parent and leave this widget
    // without the release.
    event->accept();
}

void HoverTap::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the widget before letting go cancels the press.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        accessiblePress();
}

} // namespace tarnwick
