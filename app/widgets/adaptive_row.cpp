#include "widgets/adaptive_row.h"

#include <QBoxLayout>
#include <QEvent>

namespace tarnwick {

namespace {

template <class P> Qt::Alignment alignmentOf(const P& part, bool stacked)
{
    if (!stacked)
        return part.rowAlignment;
    return part.stretch > 0 ? Qt::Alignment() : Qt::AlignLeft;
}

} // namespace

// A layout item asks a widget's layout, not the widget, for its height at a width. This one
// answers with the row's: a row of buttons alone has none of its own, and would get none.
class AdaptiveRow::Layout final : public QBoxLayout {
public:
    explicit Layout(AdaptiveRow* row)
        : QBoxLayout(QBoxLayout::LeftToRight, row)
        , m_row(row)
    {
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return m_row->formHeight(width); }

private:
    const AdaptiveRow* m_row;
};

AdaptiveRow::AdaptiveRow(std::function<int()> rowWidth, int spacing, QWidget* parent)
    : QWidget(parent)
    , m_rowWidth(std::move(rowWidth))
    , m_rowSpacing(spacing)
    , m_stackedSpacing(spacing)
    , m_layout(new Layout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    // The minimum is this widget's own (the stacked one), not the row's.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AdaptiveRow::setStackedSpacing(int spacing)
{
    m_stackedSpacing = spacing;
    if (stacked())
        m_layout->setSpacing(spacing);
    updateGeometry();
}

void AdaptiveRow::addPart(QWidget* part, int stretch, Qt::Alignment rowAlignment)
{
    m_parts.append({part, stretch, rowAlignment});
    m_layout->addWidget(part, stretch, alignmentOf(m_parts.back(), stacked()));
}

bool AdaptiveRow::stacked() const
{
    return m_layout->direction() == QBoxLayout::TopToBottom;
}

QSize AdaptiveRow::sizeHint() const
{
    // What it would like is the row: a layout with room to spare gives it that width, and it
    // stacks only when it gets less. Reading the stacked layout's hint instead would keep a
    // row that stacked once stacked for good.
    int height = 0;
    for (const Part& p : m_parts)
        if (!p.widget->isHidden())
            height = std::max(height, p.widget->sizeHint().height());
    return {m_rowWidth(), height};
}

QSize AdaptiveRow::minimumSizeHint() const
{
    int width = 0;
    int height = 0;
    for (const Part& p : m_parts) {
        QWidget* part = p.widget;
        if (part->isHidden())
            continue;
        // As a layout takes it: a least size set on the part stands over its hint.
        const QSize hint = part->minimumSizeHint();
        const QSize min(part->minimumWidth() > 0 ? part->minimumWidth() : hint.width(),
            part->minimumHeight() > 0 ? part->minimumHeight() : hint.height());
        width = std::max(width, min.width());
        height += min.height() + (height ? m_stackedSpacing : 0);
    }
    return {width, height};
}

int AdaptiveRow::heightForWidth(int width) const
{
    return m_layout->totalHeightForWidth(width);
}

int AdaptiveRow::formHeight(int width) const
{
    const bool row = width >= m_rowWidth();
    if (row == !stacked())
        return m_layout->QBoxLayout::heightForWidth(width);
    // The other form: the parts' heights at the widths they would get.
    int height = 0;
    for (const Part& p : m_parts) {
        QWidget* part = p.widget;
        if (part->isHidden())
            continue;
        const int h
            = part->hasHeightForWidth() ? part->heightForWidth(width) : part->sizeHint().height();
        height = row ? std::max(height, h) : height + h + (height ? m_stackedSpacing : 0);
    }
    return height;
}

void AdaptiveRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(width());
}

bool AdaptiveRow::event(QEvent* event)
{
    // A part whose text changed may no longer fit beside the others (or fit again) at the
    // same width.
    if (event->type() == QEvent::LayoutRequest)
        arrange(width());
    return QWidget::event(event);
}

void AdaptiveRow::arrange(int width)
{
    const bool stack = width < m_rowWidth();
    if (stack == stacked())
        return;
    m_layout->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_layout->setSpacing(spacingOf(stack));
    for (const Part& part : m_parts)
        m_layout->setAlignment(part.widget, alignmentOf(part, stack));
    updateGeometry();
}

} // namespace tarnwick
