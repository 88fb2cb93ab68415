#include "widgets/breaking_label.h"

#include "widgets/kit_ink.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace tarnwick {

namespace {

// Wide enough for a short word; a longer one breaks.
constexpr int kLeastCharacters = 8;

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

int BreakingLabel::flags() const
{
    return int(alignment()) | Qt::TextWordWrap | Qt::TextWrapAnywhere;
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
    const int height = text().isEmpty()
        ? fontMetrics().height()
        : fontMetrics().boundingRect(QRect(0, 0, room, 1 << 20), flags(), text()).height();
    return height + m.top() + m.bottom();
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
    QPainter painter(this);
    style()->drawItemText(&painter,
        contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin())), flags(),
        palette(), isEnabled(), text(), foregroundRole());
}

QLabel* kitBreakingLabel(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new BreakingLabel(text, parent);
    label->setFont(font);
    followInk(label, role);
    return label;
}

} // namespace tarnwick
