#include "ai/answer_text_accessible.h"

#include <QMap>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace tarnwick {

namespace {

QString rgb(const QColor& color)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

// A family name as an attribute value: quoted, with the separators of the list escaped.
QString quotedFamily(QString family)
{
    for (const QChar c : {u'\\', u':', u',', u'=', u';', u'"'})
        family.replace(c, QStringLiteral("\\") + c);
    return u'"' + family + u'"';
}

} // namespace

AnswerTextAccessible::AnswerTextAccessible(QTextEdit* view)
    : QAccessibleWidget(view, QAccessible::StaticText)
{
}

QTextEdit* AnswerTextAccessible::view() const
{
    return static_cast<QTextEdit*>(widget());
}

void* AnswerTextAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString AnswerTextAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return readable();
    return QAccessibleWidget::text(kind);
}

QAccessible::State AnswerTextAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

void AnswerTextAccessible::selection(int index, int* start, int* end) const
{
    *start = *end = 0;
    const QTextCursor cursor = view()->textCursor();
    if (index == 0 && cursor.hasSelection()) {
        *start = cursor.selectionStart();
        *end = cursor.selectionEnd();
    }
}

int AnswerTextAccessible::selectionCount() const
{
    return view()->textCursor().hasSelection() ? 1 : 0;
}

void AnswerTextAccessible::addSelection(int start, int end)
{
    setSelection(0, start, end);
}

void AnswerTextAccessible::removeSelection(int)
{
    QTextCursor cursor = view()->textCursor();
    cursor.clearSelection();
    view()->setTextCursor(cursor);
}

void AnswerTextAccessible::setSelection(int, int start, int end)
{
    QTextCursor cursor(view()->document());
    cursor.setPosition(clamped(start));
    cursor.setPosition(clamped(end), QTextCursor::KeepAnchor);
    view()->setTextCursor(cursor);
}

int AnswerTextAccessible::cursorPosition() const
{
    return view()->textCursor().position();
}

void AnswerTextAccessible::setCursorPosition(int position)
{
    QTextCursor cursor(view()->document());
    cursor.setPosition(clamped(position));
    view()->setTextCursor(cursor);
}

QString AnswerTextAccessible::text(int start, int end) const
{
    const QString all = readable();
    start = std::clamp(start, 0, int(all.size()));
    end = std::clamp(end < 0 ? int(all.size()) : end, start, int(all.size()));
    return all.mid(start, end - start);
}

int AnswerTextAccessible::characterCount() const
{
    return std::max(0, view()->document()->characterCount() - 1);
}

QRect AnswerTextAccessible::characterRect(int offset) const
{
    QTextCursor cursor(view()->document());
    cursor.setPosition(clamped(offset));
    QRect rect = view()->cursorRect(cursor);
    rect.setWidth(std::max(1, view()->fontMetrics().averageCharWidth()));
    return rect.translated(view()->viewport()->mapToGlobal(QPoint(0, 0)));
}

int AnswerTextAccessible::offsetAtPoint(const QPoint& point) const
{
    return view()->cursorForPosition(view()->viewport()->mapFromGlobal(point)).position();
}

QString AnswerTextAccessible::attributes(int offset, int* start, int* end) const
{
    const int count = characterCount();
    if (offset == -2)
        offset = cursorPosition();
    // A reader may ask at the end, past the last character: it gets the last one's run.
    if (offset == -1 || offset == count)
        offset = count - 1;
    if (offset < 0 || offset > count) {
        *start = *end = -1;
        return {};
    }
    const QTextDocument* document = view()->document();
    const QTextBlock block = document->findBlock(offset);
    const int blockStart = block.position();
    const int blockEnd = blockStart + block.length();
    // The run is the fragment holding the offset, within its block; the block's end (its
    // separator) belongs to no fragment and reads with the block's own format.
    QTextCharFormat format = block.charFormat();
    *start = blockStart;
    *end = blockEnd;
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
    QMap<QByteArray, QString> attributes;
    if (const QString family = font.families().value(0); !family.isEmpty())
        attributes["font-family"] = quotedFamily(family);
    // The size in points, as assistive technology takes it; the views size their text in
    // pixels.
    qreal points = font.pointSizeF();
    if (points <= 0 && font.pixelSize() > 0)
        points = font.pixelSize() * 72.0 / std::max(1, view()->logicalDpiY());
    if (points > 0)
        attributes["font-size"] = QStringLiteral("%1pt").arg(qRound(points));
    attributes["font-weight"]
        = font.weight() > QFont::Normal ? QStringLiteral("bold") : QStringLiteral("normal");
    attributes["font-style"] = font.style() == QFont::StyleItalic
        ? QStringLiteral("italic")
        : (font.style() == QFont::StyleOblique ? QStringLiteral("oblique")
                                               : QStringLiteral("normal"));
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
    if (format.background().style() == Qt::SolidPattern)
        attributes["background-color"] = rgb(format.background().color());
    if (format.foreground().style() == Qt::SolidPattern)
        attributes["color"] = rgb(format.foreground().color());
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
    QString out;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        out += QString::fromLatin1(it.key()) + u':' + it.value() + u';';
    return out;
}

int AnswerTextAccessible::clamped(int position) const
{
    return std::clamp(position, 0, characterCount());
}

QString AnswerTextAccessible::readable() const
{
    QTextCursor all(view()->document());
    all.select(QTextCursor::Document);
    QString text = all.selectedText();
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
