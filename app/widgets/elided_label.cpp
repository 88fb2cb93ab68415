/*
 * Breaks the label's text into lines on demand. When several lines are allowed, the height, the
 * painting and the reported text all come from linesAt, so they agree for a given width. Nothing
 * is cached: each call works from the current text and font. With a maximum of one line, the size
 * hint is QLabel's own and the painting goes through paintElidedText.
 */
#include "widgets/elided_label.h"

#include "widgets/kit_ink.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

void ElidedLabel::setMaxLines(int lines)
{
    // Zero and negative counts become 1, so there is always a last line to carry the ellipsis.
    m_maxLines = std::max(1, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

std::vector<ElidedLabel::Line> ElidedLabel::linesAt(int width) const
{
    const QFontMetrics metrics(font());
    const qreal spacing = metrics.lineSpacing();
    // Without wrapping, or without any width to wrap in, the whole text is one elided line; a
    // negative width counts as 0.
    if (m_maxLines == 1 || width <= 0)
        return {{metrics.elidedText(text(), Qt::ElideRight, std::max(0, width)), spacing}};
    QString content = text();
    // Breaks and tabs are replaced one for one by spaces, so that wrapping alone decides where a
    // line ends.
    for (QChar& c : content)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
    QTextLayout layout(content, font());
    QTextOption option;
    // A word too long for a whole line is broken inside it instead of running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<Line> lines;
    while (int(lines.size()) < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const qreal height = std::max(spacing, line.height());
        // With a maximum of 2, the first pass stores a wrapped line and the second takes
        // everything from its own start to the end of the text. elidedText leaves that rest
        // unchanged if it fits.
        if (int(lines.size()) == m_maxLines - 1) {
            // The last line takes the rest of the text, elided.
            lines.push_back(
                {metrics.elidedText(content.mid(line.textStart()).trimmed(), Qt::ElideRight, width),
                    height});
            break;
        }
        lines.push_back({content.mid(line.textStart(), line.textLength()).trimmed(), height});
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
    // Asks for the width of the unwrapped text. The extra pixel gives slack for advances rounded
    // to whole pixels, and the margins are added because heightForWidth takes them off again.
    const int width = metrics.horizontalAdvance(text()) + 1 + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    if (m_maxLines == 1)
        return {0, QLabel::minimumSizeHint().height()};
    // Width 0 lets a layout squeeze the label below its text; the height covers a single line
    // only.
    return {0,
        QFontMetrics(font()).lineSpacing() + contentsMargins().top() + contentsMargins().bottom()};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    qreal height = 0;
    for (const Line& line : linesAt(width - m.left() - m.right()))
        height += line.height;
    height = std::max<qreal>(height, QFontMetrics(font()).lineSpacing());
    // Rounded up so that the last line is not cut: 33.4 becomes 34.
    return int(std::ceil(height)) + m.top() + m.bottom();
}

QString ElidedLabel::shownText() const
{
    QStringList lines;
    for (const Line& line : linesAt(contentsRect().width()))
        lines << line.text;
    return lines.join(u'\n');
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
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    qreal y = area.top();
    for (const Line& line : linesAt(area.width())) {
        painter.drawText(QRectF(area.left(), y, area.width(), line.height),
            (horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter, line.text);
        // Steps by each line's own height, the same heights that heightForWidth adds up.
        y += line.height;
    }
}

QLabel* kitElidedLabel(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new ElidedLabel(text, parent);
    // Keeps QLabel from reading markup into the text when it works out its size hint, since the
    // painting draws the characters as they are.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setToolTip(text);
    followInk(label, role);
    return label;
}

} // namespace tarnwick
