/*
 * Wraps each paragraph with a QTextLayout in the tooltip font and joins the resulting pieces with
 * line breaks.
 */
#include "widgets/tip_text.h"

#include <QStringList>
#include <QTextLayout>
#include <QToolTip>

namespace tarnwick {

QString wrappedTipText(const QString& text, int lineWidth)
{
    QStringList lines;
    for (const QString& paragraph : text.split(u'\n')) {
        // An empty paragraph goes through as it is, so blank lines stay.
        if (paragraph.isEmpty()) {
            lines << paragraph;
            continue;
        }
        QTextLayout layout(paragraph, QToolTip::font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's start and length are read, as it decides how
            // much text the line takes; the next `createLine` goes on from there. "one two" broken
            // after the blank gives "one" and "two".
            line.setLineWidth(lineWidth);
            QString part = paragraph.mid(line.textStart(), line.textLength());
            // The blank a line was broken at ends the line; it takes no room of its own.
            if (line.textStart() + line.textLength() < paragraph.size())
                while (part.endsWith(u' '))
                    part.chop(1);
            lines << part;
        }
        layout.endLayout();
    }
    return lines.join(u'\n');
}

} // namespace tarnwick
