#include "widgets/elided_label.h"

#include "widgets/kit_ink.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace tarnwick {

void ElidedLabel::setMaxLines(int lines)
{
    m_maxLines = std::max(1, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QStringList ElidedLabel::linesAt(int width) const
{
    const QFontMetrics metrics(font());
    if (m_maxLines == 1 || width <= 0)
        return {metrics.elidedText(text(), Qt::ElideRight, std::max(0, width))};
    QString content = text();
    for (QChar& c : content)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
    QTextLayout layout(content, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last line takes the rest of the text, elided.
            lines << metrics.elidedText(
                content.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << content.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QSize ElidedLabel::sizeHint() const
{
    if (m_maxLines == 1)
        return QLabel::sizeHint();
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    const int width = metrics.horizontalAdvance(text()) + 1 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    if (m_maxLines == 1)
        return {0, QLabel::minimumSizeHint().height()};
    return {0,
        QFontMetrics(font()).lineSpacing() + contentsMargins().top() + contentsMargins().bottom()};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int lines = int(linesAt(width - m.left() - m.right()).size());
    return std::max(1, lines) * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
}

QString ElidedLabel::shownText() const
{
    return linesAt(contentsRect().width()).join(u'\n');
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    if (m_maxLines == 1) {
        // The label's own horizontal alignment (a centred title stays centred when cut).
        const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
        paintElidedText(painter, QRectF(contentsRect()), text(),
            (horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter);
        return;
    }
    const QRect area = contentsRect();
    const int step = QFontMetrics(font()).lineSpacing();
    int y = area.top();
    for (const QString& line : linesAt(area.width())) {
        painter.drawText(
            QRect(area.left(), y, area.width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += step;
    }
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
