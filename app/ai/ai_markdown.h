// Markdown shown as rich text: GitHub Flavored Markdown with tables, task lists, footnotes,
// strikethrough and autolinks. Nothing from outside is run or loaded: raw HTML in the text is
// shown as the text it is, images become links to their address, and the views load no
// resource (no remote or local images, no style sheets). A link of the text does nothing when
// clicked.
#pragma once

#include <QMargins>
#include <QPointF>
#include <QScrollArea>
#include <QStringList>
#include <QTextDocument>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace tarnwick {

class AiMarkdownBlock;

// One piece of a Markdown text: a code block (its code, the first word of its info string and
// the list items and quotes it stands in), or a run of other blocks as one HTML fragment.
struct MarkdownBlock {
    bool code = false;
    QString text; // The code as written, or the fragment's HTML.
    QString language;
    // The list items (false) and quotes (true) the code block stands in, outermost first.
    QList<bool> nesting;
    // Whether the piece before it, and the one after it, show more of the same top-level
    // block (where its quotes go on).
    bool joinsAbove = false;
    bool joinsBelow = false;
};

// The text's pieces in order, made safe to show. A code block inside a
// list item or a quote is a piece of its own; the list or quote is closed before it and goes on
// after it.
[[nodiscard]] std::vector<MarkdownBlock> renderMarkdownBlocks(const QString& text);

// The images the rendered HTML refers to (the boxes of task items), under the palette in force;
// added to a document before its HTML is set, so that they are never asked for as a load.
void addMarkdownResources(QTextDocument* document);
// Headings 1 and 2 at 20 and 16 px, 3 to 6 at the 14 px of the text, all semibold.
void sizeMarkdownHeadings(QTextDocument* document);

// The document style sheet of Markdown under the palette in force.
[[nodiscard]] QString markdownStyleSheet();

// How far a quote indents its text; its bar stands in that room.
constexpr int kMarkdownQuoteIndent = 14;

// How far a list item indents a code block that stands in it.
constexpr int kMarkdownItemIndent = 24;

// Draws the bars of the quotes that the document's blocks stand in, on the painter of the view
// that shows it, `offset` being where the document's origin is.
void paintMarkdownQuoteBars(QPainter& painter, const QTextDocument& document, QPointF offset);
// Draws one quote's bar from `top` to `bottom`, in the room the quote indents from `left`.
void paintMarkdownQuoteBar(QPainter& painter, qreal left, qreal top, qreal bottom);

// A Markdown text in a scrolling view with a text column (the notes): the same blocks as an
// answer in the assistant panel, code blocks with their copy button and, with an action, their
// language row and action button.
class AiMarkdown final : public QScrollArea {
    Q_OBJECT

public:
    using Fill = std::function<void(const QString& code)>;

    explicit AiMarkdown(QWidget* parent = nullptr);

    // The action of the code blocks (label: "Fill into quick commands"); none: only the copy
    // button.
    void setFill(Fill onFill);
    void setMarkdownText(const QString& text);
    [[nodiscard]] const QString& markdownText() const;
    // The text column: margins around it, and its widest width (the rest goes to the right).
    void setColumn(QMargins margins, int maxWidth);
    [[nodiscard]] AiMarkdownBlock* block() const { return m_block; }
    // How many resources the text asked for (and was refused).
    [[nodiscard]] int refusedLoads() const;

private:
    AiMarkdownBlock* m_block; // Child of the column.
    QWidget* m_column; // The scrolled widget.
};

} // namespace tarnwick
