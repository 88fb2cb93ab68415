/*
 * Paints a line edit's text cut from the left while it is too wide and unfocused, leaving the text
 * itself alone. shownText() decides what is visible, and both the painting and the tooltip go by
 * it. textLine() gives it the width to measure against and gives paintEvent() the place to draw,
 * so the two must stay in agreement.
 */
#include "files/path_field.h"

#include "widgets/tip_text.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QToolTip>

#include <algorithm>

namespace tarnwick {

namespace {

// QLineEdit keeps its text this far inside its contents rectangle, left and right.
constexpr int kLineEditMargin = 2;

} // namespace

PathField::PathField(QWidget* parent)
    : QLineEdit(parent)
{
}

QRect PathField::textLine() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect r = style()
                        ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
                        .marginsRemoved(textMargins());
    // The text's own bounds count when they exceed the font's height, as glyphs from a fallback
    // font can. In a rectangle 25 high, a line of 16 starts (25 - 16 + 1) / 2 = 5 down.
    const int line = std::max(fontMetrics().boundingRect(text()).height(), fontMetrics().height());
    // Centred in the height, as QLineEdit centres it.
    return {r.x() + kLineEditMargin, r.y() + (r.height() - line + 1) / 2,
        r.width() - 2 * kLineEditMargin, line};
}

QString PathField::shownText() const
{
    const QString whole = text();
    // Editing needs the whole text for its cursor and selection. Other echo modes stay with
    // QLineEdit, since drawing the text here would reveal what they mask.
    if (hasFocus() || whole.isEmpty() || echoMode() != QLineEdit::Normal)
        return whole;
    const int room = textLine().width();
    if (fontMetrics().horizontalAdvance(whole) <= room)
        return whole;
    return fontMetrics().elidedText(whole, Qt::ElideLeft, room);
}

bool PathField::event(QEvent* event)
{
    // A tooltip set on the widget takes precedence and is left to QLineEdit.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (elided())
            QToolTip::showText(help->globalPos(), wrappedTipText(text()), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLineEdit::event(event);
}

void PathField::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    // The drawing below has no cursor, selection or placeholder; it needs none, because cut text
    // implies no focus and a text that is not empty.
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    // The box as QLineEdit draws it, with the cut text where the whole text would stand.
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textLine(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
}

} // namespace tarnwick
