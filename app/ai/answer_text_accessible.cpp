/*
 * Serves an accessibility client's questions about a QTextEdit: text length, a character's screen
 * rectangle, the offset under a point, and the formatting around an offset. Offsets here are
 * QTextDocument positions, so readable() swaps structure characters one for one and never drops
 * any; otherwise the text and the rectangles would drift apart. attributes() narrows an offset to
 * its block, then to a fragment, and turns that format into name and value pairs. Each answer is
 * read from the live document when asked.
 */
#include "ai/answer_text_accessible.h"

#include <QMap>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace tarnwick {

AnswerTextAccessible::AnswerTextAccessible(QTextEdit* view)
    : ReadOnlyTextAccessible(view, QAccessible::StaticText)
{
}

int AnswerTextAccessible::characterCount() const
{
    // The document also counts its final paragraph separator, so an empty one reports 1 and gives
    // 0 here.
    return std::max(0, textView()->document()->characterCount() - 1);
}

QRect AnswerTextAccessible::characterRect(int offset) const
{
    const QTextEdit* view = textView();
    QTextCursor cursor(view->document());
    cursor.setPosition(clamped(offset));
    QRect rect = view->cursorRect(cursor);
    // cursorRect() describes the caret, not the glyph, so an average character width stands in, at
    // least one pixel.
    rect.setWidth(std::max(1, view->fontMetrics().averageCharWidth()));
    // The rectangle is in viewport coordinates; the client needs screen ones.
    return rect.translated(view->viewport()->mapToGlobal(QPoint(0, 0)));
}

int AnswerTextAccessible::offsetAtPoint(const QPoint& point) const
{
    const QTextEdit* view = textView();
    return view->cursorForPosition(view->viewport()->mapFromGlobal(point)).position();
}

QString AnswerTextAccessible::attributes(int offset, int* start, int* end) const
{
    const int count = characterCount();
    if (offset == -2)
        offset = cursorPosition();
    // A reader may ask at the end, past the last character: it gets the last one's run.
    if (offset == -1 || offset == count)
        offset = count - 1;
    // In an empty text count is 0, so offset 0 became -1 above and ends here, with both out values
    // set.
    if (offset < 0 || offset > count) {
        *start = *end = -1;
        return {};
    }
    const QTextDocument* document = textView()->document();
    const QTextBlock block = document->findBlock(offset);
    const int blockStart = block.position();
    // The length includes the block's separator, so this is where the next block starts.
    const int blockEnd = blockStart + block.length();
    // The run is the fragment holding the offset, within its block; the block's end (its
    // separator) belongs to no fragment and reads with the block's own format.
    QTextCharFormat format = block.charFormat();
    *start = blockStart;
    *end = blockEnd;
    // Each fragment passed moves the start to its end. Take a block at 10 with fragments 10-13 and
    // 13-15 and its separator at 15: offset 14 gives 13 to 15, while offset 15 matches no fragment
    // and gives 15 to 16.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int fragmentEnd = fragment.position() + fragment.length();
        if (fragment.contains(offset)) {
            format = fragment.charFormat();
            *start = std::max(fragment.position(), blockStart);
            *end = std::min(fragmentEnd, blockEnd);
            break;
        }
        *start = fragmentEnd;
    }

    // The document's formats hold their fonts resolved against its default font, with a
    // heading's size step applied.
    const QFont font = format.font();
    QMap<QByteArray, QString> attributes = fontAttributes(font);
    attributes["font-style"] = font.style() == QFont::StyleItalic
        ? QStringLiteral("italic")
        : (font.style() == QFont::StyleOblique ? QStringLiteral("oblique")
                                               : QStringLiteral("normal"));
    // Any underline style, wavy or dotted included, is reported as a single solid line.
    if (format.underlineStyle() != QTextCharFormat::NoUnderline || font.underline()) {
        attributes["text-underline-style"] = QStringLiteral("solid");
        attributes["text-underline-type"] = QStringLiteral("single");
    }
    if (font.strikeOut())
        attributes["text-line-through-type"] = QStringLiteral("single");
    if (block.textDirection() == Qt::RightToLeft)
        attributes["writing-mode"] = QStringLiteral("rl");
    const auto position = format.verticalAlignment();
    attributes["text-position"] = position == QTextCharFormat::AlignSubScript
        ? QStringLiteral("sub")
        : (position == QTextCharFormat::AlignSuperScript ? QStringLiteral("super")
                                                         : QStringLiteral("baseline"));
    // A format without a colour of its own has no solid brush, and the attribute is then left out.
    if (format.background().style() == Qt::SolidPattern)
        attributes["background-color"] = rgb(format.background().color());
    if (format.foreground().style() == Qt::SolidPattern)
        attributes["color"] = rgb(format.foreground().color());
    // The mask removes vertical flags, which would keep a value from matching these cases.
    switch (block.blockFormat().alignment() & Qt::AlignHorizontal_Mask) {
    case Qt::AlignRight:
        attributes["text-align"] = QStringLiteral("right");
        break;
    case Qt::AlignHCenter:
        attributes["text-align"] = QStringLiteral("center");
        break;
    case Qt::AlignJustify:
        attributes["text-align"] = QStringLiteral("justify");
        break;
    default:
        attributes["text-align"] = QStringLiteral("left");
        break;
    }
    return joined(attributes);
}

QString AnswerTextAccessible::readable() const
{
    QTextCursor all(textView()->document());
    // This selection stops before the final separator, so the text is as long as characterCount()
    // says.
    all.select(QTextCursor::Document);
    QString text = all.selectedText();
    // Replaced in place, one UTF-16 unit for another, which keeps each later offset valid.
    for (QChar& c : text) {
        switch (c.unicode()) {
        case 0xFDD0: // the start of a table or cell
        case 0xFDD1: // the end of one
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            c = QLatin1Char('\n');
            break;
        case QChar::Nbsp:
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return text;
}

} // namespace tarnwick
