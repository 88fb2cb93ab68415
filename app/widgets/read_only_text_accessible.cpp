/*
 * Answers assistive technology's questions about a text view and carries out its caret and
 * selection requests. Offsets coming in are clamped to the readable text and then mapped to
 * document positions; positions going out are mapped the other way. A subclass supplies the text
 * and the mapping, and can build its attribute strings with the helpers at the end.
 */
#include "widgets/read_only_text_accessible.h"

#include <QColor>
#include <QFont>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>

namespace tarnwick {

namespace {

// A family name as an attribute value: quoted, with the separators of the list escaped.
QString quotedFamily(QString family)
{
    // The backslash comes first: later rounds add backslashes, which it would otherwise escape
    // again. A family a:b becomes "a\:b".
    for (const QChar c : {u'\\', u':', u',', u'=', u';', u'"'})
        family.replace(c, QStringLiteral("\\") + c);
    return u'"' + family + u'"';
}

} // namespace

ReadOnlyTextAccessible::ReadOnlyTextAccessible(QTextEdit* view, QAccessible::Role role)
    : QAccessibleWidget(view, role)
{
}

QTextEdit* ReadOnlyTextAccessible::textView() const
{
    return static_cast<QTextEdit*>(widget());
}

void* ReadOnlyTextAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast selects the text interface's base within this object, whose address can differ from
    // the object's own; the caller gets only a void pointer and cannot adjust it.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ReadOnlyTextAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return readable();
    return QAccessibleWidget::text(kind);
}

QAccessible::State ReadOnlyTextAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

int ReadOnlyTextAccessible::clamped(int offset) const
{
    return std::clamp(offset, 0, characterCount());
}

void ReadOnlyTextAccessible::selection(int index, int* start, int* end) const
{
    *start = *end = 0;
    const QTextCursor cursor = textView()->textCursor();
    // The view has at most one selection, index 0; any other index reports the empty range 0 to 0.
    if (index != 0 || !cursor.hasSelection())
        return;
    *start = textPosition(cursor.selectionStart());
    *end = textPosition(cursor.selectionEnd());
}

int ReadOnlyTextAccessible::selectionCount() const
{
    return textView()->textCursor().hasSelection() ? 1 : 0;
}

void ReadOnlyTextAccessible::addSelection(int start, int end)
{
    // There is only one selection, so adding one replaces the current one.
    setSelection(0, start, end);
}

void ReadOnlyTextAccessible::removeSelection(int)
{
    QTextCursor cursor = textView()->textCursor();
    cursor.clearSelection();
    textView()->setTextCursor(cursor);
}

void ReadOnlyTextAccessible::setSelection(int, int start, int end)
{
    QTextEdit* view = textView();
    QTextCursor cursor(view->document());
    cursor.setPosition(documentPosition(clamped(start)));
    // The anchor stays at start and the caret goes to end, so a start after the end selects
    // backwards.
    cursor.setPosition(documentPosition(clamped(end)), QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
}

int ReadOnlyTextAccessible::cursorPosition() const
{
    return textPosition(textView()->textCursor().position());
}

void ReadOnlyTextAccessible::setCursorPosition(int position)
{
    QTextEdit* view = textView();
    QTextCursor cursor(view->document());
    cursor.setPosition(documentPosition(clamped(position)));
    view->setTextCursor(cursor);
}

QString ReadOnlyTextAccessible::text(int start, int end) const
{
    const QString all = readable();
    start = std::clamp(start, 0, int(all.size()));
    // A negative end means the end of the text. Start is clamped first because it is the lower
    // bound here: in a text of 10, (4, -1) gives 4 to 10, and (6, 2) gives an empty string.
    end = std::clamp(end < 0 ? int(all.size()) : end, start, int(all.size()));
    return all.mid(start, end - start);
}

QString ReadOnlyTextAccessible::rgb(const QColor& color)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

QMap<QByteArray, QString> ReadOnlyTextAccessible::fontAttributes(const QFont& font) const
{
    QMap<QByteArray, QString> attributes;
    if (const QString family = font.families().value(0); !family.isEmpty())
        attributes["font-family"] = quotedFamily(family);
    // The size in points, as assistive technology takes it; the views size their text in
    // pixels.
    qreal points = font.pointSizeF();
    // A font sized in pixels has no point size (it reports -1), so it is converted: 16 px at 96
    // dpi is 12 pt. The floor of 1 avoids dividing by zero.
    if (points <= 0 && font.pixelSize() > 0)
        points = font.pixelSize() * 72.0 / std::max(1, textView()->logicalDpiY());
    if (points > 0)
        attributes["font-size"] = QStringLiteral("%1pt").arg(qRound(points));
    // Any weight above normal, medium included, is told as bold.
    attributes["font-weight"]
        = font.weight() > QFont::Normal ? QStringLiteral("bold") : QStringLiteral("normal");
    return attributes;
}

QString ReadOnlyTextAccessible::joined(const QMap<QByteArray, QString>& attributes)
{
    QString out;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        out += QString::fromLatin1(it.key()) + u':' + it.value() + u';';
    return out;
}

} // namespace tarnwick
