#include "widgets/elided_label.h"

#include "widgets/kit_ink.h"

#include <QPainter>

namespace tarnwick {

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const
{
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    // The label's own horizontal alignment (a centred title stays centred when cut).
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    paintElidedText(painter, QRectF(contentsRect()), text(),
        (horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter);
}

QLabel* kitElidedLabel(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new ElidedLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setToolTip(text);
    followInk(label, role);
    return label;
}

} // namespace tarnwick
