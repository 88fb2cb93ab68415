/*
 * Lays out text tabs from the left, paints them and turns clicks and the arrow keys into a
 * proposed index. Input leaves m_index as it is; the selection moves when the owner calls
 * setIndex. Painting, hit testing, the size hint and the accessible parts share tabRect, so they
 * agree on where a tab stands.
 */
#include "widgets/app_tabs.h"

#include "widgets/kit_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tarnwick {

namespace {
constexpr int kTabHeight = 34;
constexpr int kGap = 24;
} // namespace

AppTabs::AppTabs(QStringList labels, int index, QWidget* parent)
    : QWidget(parent)
    , m_labels(std::move(labels))
    , m_index(index)
{
    setFixedHeight(kTabHeight);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void AppTabs::setIndex(int index)
{
    m_index = index;
    update();
    QAccessible::State what;
    what.selected = true;
    notifyAccessibleState(this, what);
}

void AppTabs::setLabels(QStringList labels)
{
    // m_index stays, so the same position is selected among the new labels.
    m_labels = std::move(labels);
    updateGeometry();
    update();
}

AccessibleControl::Part AppTabs::accessiblePart(int i) const
{
    Part part;
    part.role = QAccessible::PageTab;
    part.name = m_labels.value(i);
    part.state.selectable = true;
    part.state.selected = i == m_index;
    part.rect = tabRect(i);
    return part;
}

void AppTabs::keyPressEvent(QKeyEvent* event)
{
    const int count = int(m_labels.size());
    // With three tabs, Right on index 2 reports 2 again and Left on 0 reports 0; from an index
    // outside the list either key reports 0.
    const bool inside = m_index >= 0 && m_index < count;
    if (event->key() == Qt::Key_Left && count > 0) {
        emit changed(inside ? std::max(0, m_index - 1) : 0);
        return;
    }
    if (event->key() == Qt::Key_Right && count > 0) {
        emit changed(inside ? std::min(count - 1, m_index + 1) : 0);
        return;
    }
    QWidget::keyPressEvent(event);
}

QFont AppTabs::tabFont(bool selected) const
{
    return kitFont(14, selected ? 600 : 400);
}

// Widths are measured in the selected weight for every tab, so selecting one moves no neighbour.
// Labels 40 and 50 px wide put the third tab at 40 + 24 + 50 + 24 = 138. i must be a position in
// the list.
QRect AppTabs::tabRect(int i) const
{
    int left = 0;
    for (int j = 0; j < i; ++j)
        left += QFontMetrics(tabFont(true)).horizontalAdvance(m_labels[j]) + kGap;
    return {left, 0, QFontMetrics(tabFont(true)).horizontalAdvance(m_labels[i]), kTabHeight};
}

QSize AppTabs::sizeHint() const
{
    if (m_labels.isEmpty())
        return {0, kTabHeight};
    // QRect::right() is left + width - 1, hence the added 1.
    return {tabRect(m_labels.size() - 1).right() + 1, kTabHeight};
}

void AppTabs::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), p.raised());
    for (int i = 0; i < m_labels.size(); ++i) {
        const bool selected = i == m_index;
        const QRect box = tabRect(i);
        painter.setFont(tabFont(selected));
        painter.setPen(selected ? p.text() : p.textSecondary());
        painter.drawText(
            box.adjusted(0, 0, 0, -2), Qt::AlignCenter | Qt::TextSingleLine, m_labels[i]);
        // The mark fills rows 32 and 33 of the 34, over the 1 px line.
        if (selected)
            painter.fillRect(QRect(box.left(), box.bottom() - 1, box.width(), 2), p.text());
        if (selected && hasFocus()) {
            painter.setPen(QPen(p.accent(), 1.5));
            painter.drawRoundedRect(QRectF(box).adjusted(-4, 4, 4, -6), 4, 4);
        }
    }
}

void AppTabs::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < m_labels.size(); ++i) {
        if (tabRect(i).contains(event->position().toPoint())) {
            emit changed(i);
            return;
        }
    }
}

} // namespace tarnwick
