/*
 * Shows plain text wrapped between words, measured and painted through one TextFit in place of
 * QLabel's own layout. The size hints, heightForWidth and paintEvent all go through fit(), so the
 * height a layout reserves and the lines drawn come from the same text, font and alignment.
 */
#include "widgets/breaking_label.h"

#include "widgets/kit_ink.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>

namespace tarnwick {

BreakingLabel::BreakingLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

const TextFit& BreakingLabel::fit() const
{
    // QLabel's setters for text and alignment are not virtual, so changes are found by comparing
    // at each use. m_fitted covers the first call, when an empty text could equal the initial
    // m_fitText. The width is not compared, as callers pass it with each question.
    if (!m_fitted || text() != m_fitText || font() != m_fitFont || alignment() != m_fitAlignment) {
        m_fitted = true;
        m_fitText = text();
        m_fitFont = font();
        m_fitAlignment = alignment();
        QTextOption option(alignment());
        option.setWrapMode(TextFit::wrapMode(LineBreaks::betweenWords));
        m_fit.set(m_fitText, m_fitFont, option);
    }
    return m_fit;
}

QMargins BreakingLabel::textMargins() const
{
    const int m = margin();
    return contentsMargins() + QMargins(m, m, m, m);
}

int BreakingLabel::heightForWidth(int width) const
{
    // With margin 4 and no contents margins, a width of 200 wraps the text at 192 and adds 8 to
    // its height.
    const QMargins m = textMargins();
    return fit().heightAt(width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize BreakingLabel::sizeHint() const
{
    // On one line, as long as the text: a layout with the room gives it that.
    const QMargins m = textMargins();
    const int width = fit().oneLine() + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize BreakingLabel::minimumSizeHint() const
{
    const QMargins m = textMargins();
    return {
        fit().leastWidth() + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

void BreakingLabel::paintEvent(QPaintEvent*)
{
    const QRect box
        = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QTextDocument& lines = fit().laidOutAt(box.width());
    const qreal height = lines.size().height();
    qreal top = box.top();
    if (alignment() & Qt::AlignVCenter)
        top += (box.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += box.height() - height;
    QPainter painter(this);
    painter.translate(box.left(), top);
    QAbstractTextDocumentLayout::PaintContext context;
    // The document layout takes its default text colour from the Text role, so the label's
    // foreground colour is put there.
    context.palette.setColor(QPalette::Text,
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    lines.documentLayout()->draw(&painter, context);
}

QLabel* kitBreakingLabel(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new BreakingLabel(text, parent);
    label->setFont(font);
    followInk(label, role);
    return label;
}

} // namespace tarnwick
