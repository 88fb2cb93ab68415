// Markdown shown as rich text: GitHub Flavored Markdown with tables, task lists, footnotes,
// strikethrough and autolinks. Nothing from outside is run or loaded: raw HTML in the text is
// shown as the text it is, images become links to their address, and the view loads no
// resource (no remote or local images, no style sheets). A link of the text does nothing when
// clicked. Each code block is followed by a "Copy" link and, with `onFill`, a "Fill into quick
// commands" link that hands its text on.
#pragma once

#include <QStringList>
#include <QTextDocument>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

struct RenderedMarkdown {
    // A fragment for QTextDocument::setHtml.
    QString html;
    // The text of every code block, in document order; link "fill:<n>" stands for block n.
    QStringList codeBlocks;
};

// Under each code block a "copy:<n>" link with `copyLabel` and a "fill:<n>" link with
// `fillLabel`; an empty label leaves its link out.
[[nodiscard]] RenderedMarkdown renderMarkdown(
    const QString& text, const QString& fillLabel, const QString& copyLabel = {});

// One piece of a Markdown text: a code block (its code, the first word of its info string and
// how many list items or quotes it stands in), or a run of other blocks as one HTML fragment.
struct MarkdownBlock {
    bool code = false;
    QString text; // The code as written, or the fragment's HTML.
    QString language;
    int indent = 0;
};

// The text's pieces in order, made safe as `renderMarkdown` makes them. A code block inside a
// list item or a quote is a piece of its own; the list or quote is closed before it and goes on
// after it.
[[nodiscard]] std::vector<MarkdownBlock> renderMarkdownBlocks(const QString& text);

// The images the rendered HTML refers to (the boxes of task items), under the palette in force;
// added to a document before its HTML is set, so that they are never asked for as a load.
void addMarkdownResources(QTextDocument* document);

// The document style sheet of Markdown under the palette in force.
[[nodiscard]] QString markdownStyleSheet();

class AiMarkdown final : public QTextBrowser {
    Q_OBJECT

public:
    explicit AiMarkdown(QWidget* parent = nullptr);

    void setMarkdownText(const QString& text);
    [[nodiscard]] const QString& markdownText() const { return m_text; }
    // The text column: margins around it, and its widest width (the rest goes to the right).
    void setColumn(QMargins margins, int maxWidth);
    // How many resources the document asked for (and was refused).
    [[nodiscard]] int refusedLoads() const { return m_refused; }

    // The action of code blocks; none means no links under them.
    std::function<void(const QString&)> onFill;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    void applyColumn();

    QString m_text;
    QStringList m_codeBlocks;
    QMargins m_margins {16, 16, 16, 16};
    int m_maxWidth = 0;
    int m_refused = 0;
};

} // namespace tarnwick
