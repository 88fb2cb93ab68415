/*
 * Lays out, paints and drives a row of labelled segments, one of which may be selected. Widths
 * start from naturalWidth(); spareByLabel() and segmentPadding() fit them to the actual width, and
 * segmentRect() turns the result into the boxes that painting, hit testing, icon placement and
 * accessibility share. Input does not touch m_value: it emits `changed`, and the highlight moves
 * when the owner answers with setValue(). That call and a theme change rebuild the icon widgets,
 * whose sizes feed back into naturalWidth().
 */
#include "widgets/app_segmented.h"

#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <algorithm>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {
constexpr int kPad = 2;
constexpr int kSegmentPadding = 12;
constexpr int kLeastSegmentPadding = 2;
constexpr int kIconGap = 8;
} // namespace

AppSegmented::AppSegmented(QVariant value, QList<Segment> segments, bool expand, int height,
    IconOf iconOf, QWidget* parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_segments(std::move(segments))
    , m_expand(expand)
    , m_height(height)
    , m_iconOf(std::move(iconOf))
{
    // Set before the icons are built, because placing them measures the labels with this font.
    setFont(kitFont(12));
    // Without tracking, moves with no button held would not arrive and the cursor could not follow
    // the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(m_height);
    setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    rebuildIcons();
    if (m_iconOf) {
        // The icons are made with the colours of the theme in force.
        connect(&themeChanges(), &ThemeChanges::applied, this, [this] { rebuildIcons(); });
    }
}

// Does not emit `changed`, so the owner can call it from its handler of that signal without a
// loop. The icons are made again because their ink depends on which segment is selected.
void AppSegmented::setValue(const QVariant& value)
{
    m_value = value;
    rebuildIcons();
    update();
    QAccessible::State what;
    what.checked = true;
    notifyAccessibleState(this, what);
}

// Gives the first match, or -1 when the value belongs to no segment.
int AppSegmented::selectedIndex() const
{
    for (int i = 0; i < m_segments.size(); ++i) {
        if (m_segments[i].value == m_value)
            return i;
    }
    return -1;
}

// The range check lets keyPressEvent() pass a neighbour unchecked: Left on segment 0 asks for -1,
// Right on the last one asks for size(), and both do nothing, so the selection does not wrap.
void AppSegmented::choose(int i)
{
    if (i >= 0 && i < m_segments.size() && m_segments[i].value != m_value)
        emit changed(m_segments[i].value);
}

AccessibleControl::Part AppSegmented::accessiblePart(int i) const
{
    Part part;
    part.role = QAccessible::RadioButton;
    part.name = m_segments.value(i).label;
    part.state.checkable = true;
    part.state.checked = part.state.selected = i == selectedIndex();
    part.state.selectable = true;
    part.rect = segmentRect(i);
    return part;
}

void AppSegmented::keyPressEvent(QKeyEvent* event)
{
    const int at = selectedIndex();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        // With nothing selected, either direction picks the first segment.
        choose(at < 0 ? 0 : at - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        choose(at < 0 ? 0 : at + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Width with the usual padding: a 40 px label with a 16 px icon takes 40 + 24 + 16 + 8 = 88. The
// size check covers a control without icons, where m_icons stays empty.
int AppSegmented::naturalWidth(int i) const
{
    int width = fontMetrics().horizontalAdvance(m_segments[i].label) + 2 * kSegmentPadding;
    if (i < m_icons.size() && m_icons[i])
        width += m_icons[i]->sizeHint().width() + kIconGap;
    return width;
}

QSize AppSegmented::sizeHint() const
{
    int width = 2 * kPad;
    for (int i = 0; i < m_segments.size(); ++i)
        width += naturalWidth(i);
    return {width, m_height};
}

QSize AppSegmented::minimumSizeHint() const
{
    if (m_expand)
        return QWidget::minimumSizeHint();
    // A segment can give up 2 * (12 - 2) = 20 px, so three segments with a hint of 200 can shrink
    // to 140.
    int width = sizeHint().width();
    for (int i = 0; i < m_segments.size(); ++i)
        width -= 2 * (kSegmentPadding - kLeastSegmentPadding);
    return {width, m_height};
}

std::optional<int> AppSegmented::spareByLabel() const
{
    const int count = int(m_segments.size());
    if (!m_expand || count == 0)
        return std::nullopt;
    const int room = width() - 2 * kPad;
    int content = 0;
    bool cut = false;
    for (int i = 0; i < count; ++i) {
        content += naturalWidth(i) - 2 * kSegmentPadding;
        // Multiplying instead of dividing the room compares with the exact equal share, without
        // rounding.
        cut = cut || naturalWidth(i) * count > room;
    }
    // Equal shares stay when they cut nothing, and also when the labels would not fit even with
    // the least padding.
    if (!cut || content + 2 * kLeastSegmentPadding * count > room)
        return std::nullopt;
    // Example: room 200 and labels of 100 and 30. The first needs 124, more than its share of 100,
    // so the spare is 200 - 130 = 70 and the boxes become 135 and 65 wide.
    return room - content;
}

int AppSegmented::segmentPadding() const
{
    const int count = int(m_segments.size());
    if (const std::optional<int> spare = spareByLabel())
        return std::min(kSegmentPadding, *spare / (2 * count));
    const int shortBy = sizeHint().width() - width();
    if (m_expand || count == 0 || shortBy <= 0)
        return kSegmentPadding;
    // The division rounds up so that the row fits: 10 px short with three segments takes (10 + 5)
    // / 6 = 2 from each side, 12 px in total.
    return std::max(
        kLeastSegmentPadding, kSegmentPadding - (shortBy + 2 * count - 1) / (2 * count));
}

QRect AppSegmented::segmentRect(int i) const
{
    const int inner = height() - 2 * kPad;
    if (const std::optional<int> spare = spareByLabel()) {
        // Each its label's width and an equal part of the rest.
        const int count = int(m_segments.size());
        int left = kPad;
        for (int j = 0; j < i; ++j)
            left += naturalWidth(j) - 2 * kSegmentPadding;
        const int content = naturalWidth(i) - 2 * kSegmentPadding;
        // Both edges come from running totals, so a box ends exactly where the next begins and the
        // last one ends at the inner right edge; rounding does not add up.
        const int from = left + *spare * i / count;
        const int to = left + content + *spare * (i + 1) / count;
        return {from, kPad, to - from, inner};
    }
    if (m_expand) {
        const int count = std::max<int>(1, m_segments.size());
        const double each = double(width() - 2 * kPad) / count;
        // Rounding the edges rather than the widths leaves no gaps: 100 px in three parts gives
        // edges 0, 33, 67 and 100.
        const int left = kPad + qRound(each * i);
        const int right = kPad + qRound(each * (i + 1));
        return {left, kPad, right - left, inner};
    }
    const int less = 2 * (kSegmentPadding - segmentPadding());
    int left = kPad;
    for (int j = 0; j < i; ++j)
        left += naturalWidth(j) - less;
    return {left, kPad, naturalWidth(i) - less, inner};
}

int AppSegmented::segmentAt(QPoint pos) const
{
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(pos))
            return i;
    }
    return -1;
}

void AppSegmented::rebuildIcons()
{
    qDeleteAll(m_icons);
    m_icons.clear();
    if (!m_iconOf)
        return;
    const AppPalette& p = kitPalette();
    for (const Segment& s : m_segments) {
        QWidget* icon = m_iconOf(s.value, s.value == m_value ? p.text() : p.textSecondary());
        if (icon) {
            // setParent() hides a widget, hence the show() below.
            icon->setParent(this);
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            icon->show();
        }
        // A null is kept too, so that positions in m_icons match those in m_segments.
        m_icons.append(icon);
    }
    // Placed after the loop, since a segment's box depends on the icon widths of the others.
    placeIcons();
}

void AppSegmented::placeIcons()
{
    for (int i = 0; i < m_icons.size(); ++i) {
        if (!m_icons[i])
            continue;
        const QRect box = segmentRect(i);
        const QSize hint = m_icons[i]->sizeHint();
        const int content = naturalWidth(i) - 2 * kSegmentPadding;
        // Centres icon and label as one block, but no closer to the edge than the padding.
        // paintEvent() repeats this sum to put the label beside the icon, so the two must change
        // together.
        const int left = box.left() + std::max(segmentPadding(), (box.width() - content) / 2);
        m_icons[i]->setGeometry(
            left, box.top() + (box.height() - hint.height()) / 2, hint.width(), hint.height());
    }
}

void AppSegmented::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeIcons();
}

void AppSegmented::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar;
    bar.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(bar, p.field());
    const int padding = segmentPadding();
    for (int i = 0; i < m_segments.size(); ++i) {
        const QRect box = segmentRect(i);
        const bool selected = m_segments[i].value == m_value;
        if (selected)
            p.segmentThumb().paint(painter, QRectF(box));
        painter.setPen(selected ? p.text() : p.textSecondary());
        QRect textBox = box.adjusted(padding, 0, -padding, 0);
        if (i < m_icons.size() && m_icons[i]) {
            const int shift = m_icons[i]->sizeHint().width() + kIconGap;
            const int content = naturalWidth(i) - 2 * kSegmentPadding;
            const int left = box.left() + std::max(padding, (box.width() - content) / 2);
            textBox = QRect(
                left + shift, box.top(), box.right() - padding - left - shift, box.height());
            paintElidedText(
                painter, textBox, m_segments[i].label, Qt::AlignVCenter | Qt::AlignLeft);
        } else {
            paintElidedText(painter, textBox, m_segments[i].label, Qt::AlignCenter);
        }
    }
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 px pen, so the stroke stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

void AppSegmented::mouseMoveEvent(QMouseEvent* event)
{
    const int i = segmentAt(event->position().toPoint());
    const bool clickable = i >= 0 && m_segments[i].value != m_value;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AppSegmented::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int i = segmentAt(event->position().toPoint());
    if (i >= 0 && m_segments[i].value != m_value)
        emit changed(m_segments[i].value);
}

} // namespace tarnwick
