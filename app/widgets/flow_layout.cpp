/*
 * Lays items out from left to right and starts a new row when the next one would pass the right
 * edge. One routine, `arrange`, does the walk both for measuring (`heightForWidth`) and for
 * placing (`setGeometry`), so the height promised is the height used. Items that report themselves
 * empty, such as hidden widgets, take neither room nor spacing.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace tarnwick {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent)
    , m_hSpacing(hSpacing)
    , m_vSpacing(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // `takeAt` gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::setCentered(bool centered)
{
    m_centered = centered;
    invalidate();
}

void FlowLayout::setEndAligned(bool endAligned)
{
    m_endAligned = endAligned;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const
{
    // On one row.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // Spacing goes only between items: hints of 50 and 30 with a spacing of 8 give 50, then
        // 88.
        width += (width > 0 ? m_hSpacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Placed {
        QLayoutItem* item;
        QPoint at;
        QSize size;
    };
    std::vector<Placed> row;
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    const auto flush = [&] {
        int shift = 0;
        if ((m_centered || m_endAligned) && !row.empty()) {
            const int used = row.back().at.x() + row.back().size.width() - area.x();
            // With a width of 200 and 150 used, the row moves by 50 to end at the right, or by 25
            // when centred; centring wins if both are set.
            shift = std::max(0, area.width() - used);
            if (m_centered)
                shift /= 2;
        }
        if (apply)
            for (const Placed& p : row)
                p.item->setGeometry(
                    QRect(QPoint(p.at.x() + shift, p.at.y() + (rowHeight - p.size.height()) / 2),
                        p.size));
        row.clear();
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        QSize hint = item->sizeHint();
        // Clamped before the height is asked for, so that wrapping content answers for the width
        // it will get.
        hint.setWidth(std::min(hint.width(), std::max(0, area.width())));
        if (item->hasHeightForWidth())
            hint.setHeight(item->heightForWidth(hint.width()));
        // `right()` is the last column inside, hence the + 1: in a width of 100 with a spacing of
        // 8, an item of 60 leaves room for one of exactly 32, while 33 wraps. The first item of a
        // row never wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            // Must come before `rowHeight` is reset, since `flush` centres the row's items by it.
            flush();
            x = area.x();
            y += rowHeight + m_vSpacing;
            rowHeight = 0;
        }
        row.push_back({item, QPoint(x, y), hint});
        x += hint.width() + m_hSpacing;
        rowHeight = std::max(rowHeight, hint.height());
    }
    flush();
    const QMargins m = contentsMargins();
    return y + rowHeight - rect.y() + m.bottom();
}

} // namespace tarnwick
