// Code a user copies to run elsewhere (a command, a token, a configuration snippet): read-only,
// selectable with the mouse and the keyboard, in the font it is given, as tall as its lines at
// the width it gets, in a colour of the palette in force.
//
// Its lines break only at spaces. A label or a text view would also break after a hyphen or a
// slash ("sha256sum -" / "c --quiet"), which reads as two commands; here an option or a path
// stays whole on its line. A word longer than a whole line still breaks wherever it must, so
// nothing is cut. A copied or dragged selection holds the text's own characters.
#pragma once

#include "widgets/kit_ink.h"

#include <QTextEdit>

#include <vector>

class QTextDocument;

namespace tarnwick {

class CodeText final : public QTextEdit {
    Q_OBJECT
public:
    CodeText(const QString& text, const QFont& font, QWidget* parent = nullptr);

    // A new text has no marks.
    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }
    // The text's colour, asked of the palette in force (the palette's text colour until set).
    void setInk(InkOf ink);
    // Spans of the text (start and length, in the text's characters) drawn in `ink` instead of
    // the text's colour, asked of the palette in force as well.
    void setMarks(std::vector<std::pair<qsizetype, qsizetype>> marks, InkOf ink);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    // The longest line whole; any narrower width gives more lines.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    [[nodiscard]] QMimeData* createMimeDataFromSelection() const override;
    void changeEvent(QEvent* event) override;

private:
    // Where in `m_text` the document's position `position` stands.
    [[nodiscard]] qsizetype textPosition(int position) const;
    // Where in the document the text's position `position` stands.
    [[nodiscard]] int documentPosition(qsizetype position) const;
    void paintMarks(const AppPalette& theme);

    QString m_text;
    // The document's positions of the joiners it holds beyond `m_text`, ascending.
    std::vector<int> m_joiners;
    QTextDocument* m_measure; // Child: the shown text, laid out only to measure it.
    InkOf m_ink;
    std::vector<std::pair<qsizetype, qsizetype>> m_marks;
    InkOf m_markInk;
};

} // namespace tarnwick
