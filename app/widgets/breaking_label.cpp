#include "widgets/breaking_label.h"

#include "widgets/kit_ink.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Wide enough for a short word; a longer one breaks.
constexpr int kLeastCharacters = 8;

// Lays `text` out in lines of `width`, breaking between words and inside a word only where the
// word alone is wider than a line. Gives the height the lines take.
qreal layOut(QTextLayout& layout, qreal width)
{
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

BreakingLabel::BreakingLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BreakingLabel::prepare(QTextLayout& layout) const
{
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text());
    layout.setFont(font());
    layout.setTextOption(option);
}

QMargins BreakingLabel::textMargins() const
{
    const int m = margin();
    return contentsMargins() + QMargins(m, m, m, m);
}

int BreakingLabel::heightForWidth(int width) const
{
    const QMargins m = textMargins();
    const int room = std::max(1, width - m.left() - m.right());
    if (text().isEmpty())
        return fontMetrics().height() + m.top() + m.bottom();
    QTextLayout layout;
    prepare(layout);
    return int(std::ceil(layOut(layout, room))) + m.top() + m.bottom();
}

QSize BreakingLabel::sizeHint() const
{
    // On one line, as long as the text: a layout with the room gives it that.
    const QMargins m = textMargins();
    const int width = fontMetrics().horizontalAdvance(text()) + 1 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize BreakingLabel::minimumSizeHint() const
{
    const QMargins m = textMargins();
    const int width = std::min(sizeHint().width(),
        kLeastCharacters * fontMetrics().averageCharWidth() + m.left() + m.right());
    return {width, fontMetrics().height() + m.top() + m.bottom()};
}

void BreakingLabel::paintEvent(QPaintEvent*)
{
    const QRect box
        = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QTextLayout layout;
    prepare(layout);
    const qreal height = layOut(layout, std::max(1, box.width()));
    qreal top = box.top();
    if (alignment() & Qt::AlignVCenter)
        top += (box.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += box.height() - height;
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, QPointF(box.left(), top));
}

QLabel* kitBreakingLabel(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new BreakingLabel(text, parent);
    label->setFont(font);
    followInk(label, role);
    return label;
}

} // namespace tarnwick
