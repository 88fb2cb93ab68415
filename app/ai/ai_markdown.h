// Markdown shown as rich text: CommonMark with tables, task lists, strikethrough and autolinks.
// Nothing from outside is run or loaded: raw HTML in the text is shown as the text it is, images
// become links to their address, and the view loads no resource (no remote or local images,
// no style sheets). Links open only on a click, and only web and mail addresses (a mail link
// opens with its one address and nothing else: no recipients, subject, body or attachments
// from the text). Each code block
// is followed by a "Fill into quick commands" link that hands its text to `onFill`.
#pragma once

#include <QStringList>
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

// `fillLabel` empty: no links under code blocks.
[[nodiscard]] RenderedMarkdown renderMarkdown(const QString& text, const QString& fillLabel);

// One top-level piece of a Markdown text: a code block (its code and the first word of its info
// string), or a run of other blocks as one HTML fragment.
struct MarkdownBlock {
    bool code = false;
    QString text; // The code as written, or the fragment's HTML.
    QString language;
};

// The text's top-level blocks in order, made safe as `renderMarkdown` makes them.
[[nodiscard]] std::vector<MarkdownBlock> renderMarkdownBlocks(const QString& text);

// The document style sheet of Markdown under the palette in force.
[[nodiscard]] QString markdownStyleSheet();

// What a clicked link opens outside: a web address as it is; for a mail link only
// "mailto:<address>" of its single, plain address, its query and fragment dropped; nothing for
// any other link.
[[nodiscard]] std::optional<QUrl> externalLinkTarget(const QUrl& link);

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
