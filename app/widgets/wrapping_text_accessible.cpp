/*
 * Answers assistive technology's questions about the view in offsets into its text, while the
 * view's document may hold extra joiners and so counts differently. An offset coming in is turned
 * into a document position, looked up in the document's blocks and laid-out lines, and the result
 * is turned back into text offsets before it leaves. Questions about lines all go through
 * `lineAt`; other boundaries are left to Qt's own search. Places on the screen also pass through
 * the viewport's origin and the scroll offset. The factory at the end has Qt make this object for
 * each `WrappingText` it is asked about.
 */
#include "widgets/wrapping_text_accessible.h"

#include "widgets/wrapping_text.h"

#include <QAbstractTextDocumentLayout>
#include <QMap>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// The document's place in the view's viewport, which is where its scroll bars stand.
QPoint scrolled(const WrappingText* view)
{
    // Subtracted on the way from the document to the screen and added on the way back, so
    // `characterRect` and `offsetAtPoint` must keep opposite signs.
    return {view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()};
}

} // namespace

WrappingTextAccessible::WrappingTextAccessible(WrappingText* view)
    : ReadOnlyTextAccessible(view, QAccessible::EditableText)
{
}

WrappingText* WrappingTextAccessible::view() const
{
    // The cast holds because the constructor takes nothing but a `WrappingText`.
    return static_cast<WrappingText*>(widget());
}

void* WrappingTextAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast comes before the pointer turns into `void*`: with several base classes this
    // interface lies at another address than `this`, and the caller casts the bare pointer
    // straight back to the interface.
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return ReadOnlyTextAccessible::interface_cast(type);
}

QString WrappingTextAccessible::readable() const
{
    // Taken from the view's text, not from its document, whose plain text would include the
    // joiners.
    return view()->text();
}

int WrappingTextAccessible::textPosition(int position) const
{
    return int(view()->textPosition(position));
}

int WrappingTextAccessible::documentPosition(int offset) const
{
    return view()->documentPosition(offset);
}

int WrappingTextAccessible::characterCount() const
{
    return int(view()->text().size());
}

bool WrappingTextAccessible::lineAt(int offset, int* start, int* end) const
{
    // The offset just past the last character is accepted, as the caret can stand there: a text of
    // 5 characters takes 0 to 5.
    if (offset < 0 || offset > characterCount())
        return false;
    WrappingText* v = view();
    QTextDocument* document = v->document();
    const int position = documentPosition(offset);
    const QTextBlock block = document->findBlock(position);
    if (!block.isValid())
        return false;
    // Laid out as far as the block, as it is drawn.
    document->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    const QTextLine line = layout->lineForTextPosition(position - block.position());
    // Stands in when the layout has no line there: the whole paragraph, less the separator that
    // `length()` counts. A block at 10 holding "abcd" has length 5 and gives 10 to 14.
    int from = block.position();
    int to = block.position() + block.length() - 1;
    if (line.isValid()) {
        // Lines count from the start of their block, so its position is added to get back to the
        // document's numbering.
        from = block.position() + line.textStart();
        to = from + line.textLength();
    }
    // The last line of a paragraph ends past the line break that closes it.
    if ((!line.isValid() || line.lineNumber() == layout->lineCount() - 1) && block.next().isValid())
        to = block.position() + block.length();
    *start = textPosition(from);
    *end = textPosition(to);
    return true;
}

QString WrappingTextAccessible::textAtOffset(
    int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const
{
    if (boundary != QAccessible::LineBoundary)
        return QAccessibleTextInterface::textAtOffset(offset, boundary, start, end);
    *start = *end = -1;
    if (!lineAt(offset, start, end))
        return {};
    return text(*start, *end);
}

QString WrappingTextAccessible::textBeforeOffset(
    int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const
{
    if (boundary != QAccessible::LineBoundary)
        return QAccessibleTextInterface::textBeforeOffset(offset, boundary, start, end);
    *start = *end = -1;
    int lineStart = 0;
    int lineEnd = 0;
    // Also leaves both ends at -1 on the first line, which has none before it.
    if (!lineAt(offset, &lineStart, &lineEnd) || lineStart == 0)
        return {};
    if (!lineAt(lineStart - 1, start, end))
        return {};
    return text(*start, *end);
}

QString WrappingTextAccessible::textAfterOffset(
    int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const
{
    if (boundary != QAccessible::LineBoundary)
        return QAccessibleTextInterface::textAfterOffset(offset, boundary, start, end);
    *start = *end = -1;
    int lineStart = 0;
    int lineEnd = 0;
    if (!lineAt(offset, &lineStart, &lineEnd) || lineEnd >= characterCount())
        return {};
    if (!lineAt(lineEnd, start, end))
        return {};
    return text(*start, *end);
}

QRect WrappingTextAccessible::characterRect(int offset) const
{
    // Stricter than `lineAt`: no character stands at the end of the text, so there is no rectangle
    // for it.
    if (offset < 0 || offset >= characterCount())
        return {};
    WrappingText* v = view();
    QTextDocument* document = v->document();
    const int position = documentPosition(offset);
    const QTextBlock block = document->findBlock(position);
    const QRectF box = document->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    const int inBlock = position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return {};
    const qreal from = line.cursorToX(inBlock);
    // The line break that closes a paragraph has no width of its own: it takes a character's.
    const qreal to = inBlock < line.textStart() + line.textLength()
        ? line.cursorToX(inBlock + 1)
        : from + v->fontMetrics().averageCharWidth();
    // In right-to-left text the far edge lies left of the near one, hence the minimum and the
    // absolute width: edges at 40 and 32 give a left of 32 and a width of 8.
    const QRectF shown(
        box.left() + std::min(from, to), box.top() + line.y(), std::abs(to - from), line.height());
    return shown.toAlignedRect().translated(v->viewport()->mapToGlobal(QPoint(0, 0)) - scrolled(v));
}

int WrappingTextAccessible::offsetAtPoint(const QPoint& point) const
{
    WrappingText* v = view();
    const QPoint at = v->viewport()->mapFromGlobal(point) + scrolled(v);
    // An exact hit gives -1 where no text lies under the point, and that is passed on instead of
    // the nearest character.
    const int position = v->document()->documentLayout()->hitTest(at, Qt::ExactHit);
    return position < 0 ? -1 : textPosition(position);
}

QString WrappingTextAccessible::attributes(int offset, int* start, int* end) const
{
    const int count = characterCount();
    if (offset == -2)
        offset = cursorPosition();
    // A reader may ask at the end, past the last character: it gets the last one's run.
    if (offset == count)
        offset = count - 1;
    // An empty text ends here too: its offset 0 equals the count and has just become -1.
    if (offset < 0 || offset >= count) {
        *start = *end = -1;
        return {};
    }
    WrappingText* v = view();
    const int position = documentPosition(offset);
    const QTextBlock block = v->document()->findBlock(position);
    // The line break that closes a paragraph is a run of its own, in the paragraph's look.
    QTextCharFormat format = block.charFormat();
    int from = position;
    int to = position + 1;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // Fragments don't cover the paragraph's closing separator, so for it no fragment matches
        // and the one-character run set above stands.
        if (fragment.contains(position)) {
            format = fragment.charFormat();
            from = fragment.position();
            to = fragment.position() + fragment.length();
            break;
        }
    }
    *start = textPosition(from);
    *end = std::min(count, textPosition(to));

    const QFont font = format.font();
    QMap<QByteArray, QString> attributes = fontAttributes(font);
    attributes["font-style"]
        = font.style() == QFont::StyleNormal ? QStringLiteral("normal") : QStringLiteral("italic");
    // Text without a colour of its own has no solid foreground brush; it is drawn in the palette's
    // text colour, so that one is told.
    attributes["color"]
        = rgb(format.foreground().style() == Qt::SolidPattern ? format.foreground().color()
                                                              : v->palette().color(QPalette::Text));
    return joined(attributes);
}

namespace {

QAccessibleInterface* wrappingTextFactory(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<WrappingText*>(object))
        return new WrappingTextAccessible(view);
    // Null tells Qt that this factory doesn't serve the object, so it goes on looking elsewhere.
    return nullptr;
}

void installWrappingTextFactory()
{
    QAccessible::installFactory(wrappingTextFactory);
}

} // namespace

// Runs while the program's static objects are set up, before `main`, so nobody has to call it.
Q_CONSTRUCTOR_FUNCTION(installWrappingTextFactory)

} // namespace tarnwick
