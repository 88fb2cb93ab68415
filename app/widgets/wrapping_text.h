// Read-only plain text, selectable with the mouse and the keyboard, as tall as its lines at the
// width it gets and never holding its row wider than that: its lines break as `LineBreaks` says
// (between words; only at spaces, for a command or a snippet shown to be copied, where a break
// after the dash of an option or the slash of a path would read as two commands; or anywhere,
// for a fingerprint, a key or a file name). A word longer than a whole line breaks wherever it
// must, so nothing is cut. Its size hint is the text on one line, so a short text keeps to one
// line where there is room; narrower, it takes more lines (height for width).
//
// It draws in a colour of the palette in force (its text colour until `setInk`) on its row's
// ground. Its accessible name is its text, as a label's, until the owner names it otherwise. A
// copied or dragged selection holds the text's own characters, whatever the view holds to keep
// its lines from breaking, and so does what assistive technology reads of it: its text, its
// offsets, its caret and its selection count the text's own characters.
#pragma once

#include "widgets/kit_ink.h"
#include "widgets/text_fit.h"

#include <QTextEdit>

#include <utility>
#include <vector>

namespace tarnwick {

class WrappingText final : public QTextEdit {
    Q_OBJECT
public:
    explicit WrappingText(const QString& text = {}, QWidget* parent = nullptr);
    WrappingText(
        const QString& text, LineBreaks breaks, const QFont& font, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] LineBreaks breaks() const { return m_breaks; }
    // The text's colour, asked of the palette in force.
    void setInk(InkOf ink);
    // Spans of the text (start and length, in the text's own characters) drawn in `ink` instead
    // of the text's colour, asked of the palette in force as well. A new text has none.
    void setMarks(std::vector<std::pair<qsizetype, qsizetype>> marks, InkOf ink);

    // Where in `text()` the document's position `position` stands: the document holds joiners
    // beyond the text where its lines must not break.
    [[nodiscard]] qsizetype textPosition(int position) const;
    // Where in the document the text's position `position` stands (before the character there).
    [[nodiscard]] int documentPosition(qsizetype position) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    [[nodiscard]] QMimeData* createMimeDataFromSelection() const override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void init();
    // Lays the text out again for the view and for measuring, after a change of text.
    void layOut();
    [[nodiscard]] QMargins frame() const;
    void paintMarks(const AppPalette& theme);

    QString m_text;
    LineBreaks m_breaks;
    // The document's positions of the joiners it holds beyond `m_text`, ascending.
    std::vector<int> m_joiners;
    TextFit m_fit;
    InkOf m_ink;
    std::vector<std::pair<qsizetype, qsizetype>> m_marks;
    InkOf m_markInk;
};

} // namespace tarnwick
