// Find-in-text for one plain-text editor: the query, the matches in the editor's text, and
// stepping the editor's selection to the next or previous match. Matches ignore case and never
// overlap; they are computed afresh each time (no index is kept). Offsets are UTF-16 positions,
// as the editor counts them.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QPlainTextEdit>

namespace tarnwick {

// The start offsets of the non-overlapping matches of `query` in `text`, ignoring case; each
// match is `query.size()` long in `text`. Empty for an empty query.
[[nodiscard]] QList<qsizetype> findMatches(const QString& text, const QString& query);

class TextFind final : public QObject {
    Q_OBJECT
public:
    // `editor` is the searched field; it is not owned.
    explicit TextFind(QPlainTextEdit* editor, QObject* parent = nullptr);

    [[nodiscard]] QPlainTextEdit* editor() const { return m_editor; }
    [[nodiscard]] const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    [[nodiscard]] QList<qsizetype> matches() const;
    // +1 selects the next match (wrapping to the first), -1 the previous (wrapping to the last).
    void step(int direction);
    // Asks the bar to put the keyboard focus into the find field.
    void focus();

signals:
    void queryChanged(const QString& query);
    void textChanged();
    void focusRequested();

private:
    QPointer<QPlainTextEdit> m_editor;
    QString m_query;
};

}  // namespace tarnwick
