/*
 * Draws a message in two layers: `paintEvent` fills the box, then QLabel puts the text over it.
 */
#include "widgets/kit_ink.h"
#include "widgets/short_message.h"

#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

ShortMessage::ShortMessage(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setObjectName(QStringLiteral("shortMessage"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(kitFont(12));
    setContentsMargins(16, 14, 16, 14);
    applyInk();
    connect(&themeChanges(), &ThemeChanges::applied, this, [this] { applyInk(); });
}

void ShortMessage::applyInk()
{
    followPalette(this, [=, this](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText, theme.background());
    });
    // The box colour is read from the theme at paint time and is not in the QPalette, so a repaint
    // is asked for here.
    update();
}

void ShortMessage::paintEvent(QPaintEvent* event)
{
    {
        // This painter must end before QLabel opens its own: a widget takes one active painter at
        // a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(box, kitPalette().text());
    }
    QLabel::paintEvent(event);
}

} // namespace tarnwick
