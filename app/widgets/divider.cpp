/*
 * Fixes the widget's thickness in the constructor and fills a one-pixel strip at each paint,
 * looking the colour up afresh every time.
 */
#include "widgets/divider.h"

#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

Divider::Divider(Qt::Orientation orientation, QWidget* parent, Tone tone, int room)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_tone(tone)
    , m_room(room)
{
    // With a room of 4 the widget is 9 px thick and the line is drawn at offset 4, leaving 4 px on
    // either side.
    if (orientation == Qt::Horizontal)
        setFixedHeight(1 + 2 * room);
    else
        setFixedWidth(1 + 2 * room);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Divider::paintEvent(QPaintEvent*)
{
    const QColor colour = m_tone == Tone::raised ? kitPalette().raised() : kitPalette().border();
    const QRect line = m_orientation == Qt::Horizontal ? QRect(0, m_room, width(), 1)
                                                       : QRect(m_room, 0, 1, height());
    QPainter(this).fillRect(line, colour);
}

} // namespace tarnwick
