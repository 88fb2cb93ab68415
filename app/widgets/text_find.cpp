/*
 * Searches an editor's current text and moves its selection from match to match. The editor's own
 * cursor is the only record of the place reached: `step` reads it, picks a match from a fresh
 * search and writes the new selection back. Query and text changes go out as signals, and the
 * listener asks for `matches` again.
 */
#include "widgets/text_find.h"

#include <QPlainTextEdit>
#include <QTextCursor>

namespace tarnwick {

QList<qsizetype> findMatches(const QString& text, const QString& query)
{
    QList<qsizetype> out;
    if (query.isEmpty())
        return out;
    // Searching the original text keeps offsets exact even where a character's lower case has
    // another length than the character.
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(query, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        out.append(at);
        // Going on after the whole match keeps matches apart: "aa" in "aaaa" gives 0 and 2, not 1.
        from = at + query.size();
    }
    return out;
}

TextFind::TextFind(QPlainTextEdit* editor, QObject* parent) : QObject(parent), m_editor(editor)
{
    if (editor)
        connect(editor, &QPlainTextEdit::textChanged, this, &TextFind::textChanged);
}

void TextFind::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged(query);
}

QList<qsizetype> TextFind::matches() const
{
    // The QPointer turns null once the editor is destroyed; there are no matches then, which also
    // makes `step` return before it uses the editor.
    if (!m_editor)
        return {};
    return findMatches(m_editor->toPlainText(), m_query);
}

void TextFind::step(int direction)
{
    const QList<qsizetype> found = matches();
    if (found.isEmpty())
        return;
    QTextCursor cursor = m_editor->textCursor();
    const qsizetype start = cursor.hasSelection() ? cursor.selectionStart() : cursor.position();
    const qsizetype end = cursor.hasSelection() ? cursor.selectionEnd() : cursor.position();
    qsizetype target = -1;
    if (direction > 0) {
        for (qsizetype m : found) {
            // A match that starts right at the selection's end counts as next: in "abab" with 0 to
            // 2 selected, "ab" steps to 2.
            if (m >= end) {
                target = m;
                break;
            }
        }
        if (target < 0)
            target = found.first();
    } else {
        for (auto it = found.crbegin(); it != found.crend(); ++it) {
            // Strictly before the start, so the selected match is not found again; from 0 in
            // "abab" nothing is left and the step wraps to 2.
            if (*it < start) {
                target = *it;
                break;
            }
        }
        if (target < 0)
            target = found.last();
    }
    cursor.setPosition(int(target));
    // The caret ends behind the match with the anchor at its start, which gives the next step its
    // start and end.
    cursor.setPosition(int(target + m_query.size()), QTextCursor::KeepAnchor);
    m_editor->setTextCursor(cursor);
    m_editor->ensureCursorVisible();
}

void TextFind::focus()
{
    emit focusRequested();
}

}  // namespace tarnwick
