#include "ai/ai_markdown.h"

#include "l10n/localization.h"
#include "widgets/kit_theme.h"

#include <QDesktopServices>
#include <QEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <vector>

namespace tarnwick {

namespace {

using Node = cmark_node;

Node* textNode(const QByteArray& text)
{
    Node* node = cmark_node_new(CMARK_NODE_TEXT);
    cmark_node_set_literal(node, text.constData());
    return node;
}

// Puts `replacement` where `node` was and frees `node` with what it still holds.
void replaceNode(Node* node, Node* replacement)
{
    cmark_node_insert_before(node, replacement);
    cmark_node_unlink(node);
    cmark_node_free(node);
}

// A block of raw HTML: a paragraph of its lines as text.
void htmlBlockToText(Node* node)
{
    Node* paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
    QByteArray literal = cmark_node_get_literal(node);
    while (literal.endsWith('\n'))
        literal.chop(1);
    const QList<QByteArray> lines = literal.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cmark_node_append_child(paragraph, cmark_node_new(CMARK_NODE_LINEBREAK));
        cmark_node_append_child(paragraph, textNode(lines[i]));
    }
    replaceNode(node, paragraph);
}

// An image: a link to its address with the description as its text; nothing is fetched.
void imageToLink(Node* node)
{
    Node* link = cmark_node_new(CMARK_NODE_LINK);
    cmark_node_set_url(link, cmark_node_get_url(node));
    cmark_node_set_title(link, cmark_node_get_title(node));
    while (Node* child = cmark_node_first_child(node)) {
        cmark_node_unlink(child);
        cmark_node_append_child(link, child);
    }
    if (!cmark_node_first_child(link))
        cmark_node_append_child(link, textNode(cmark_node_get_url(node)));
    replaceNode(node, link);
}

// A task-list item: a box glyph before its text.
void markTask(Node* item)
{
    const bool checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
    const QByteArray box = checked ? "\u2611 " : "\u2610 ";
    Node* first = cmark_node_first_child(item);
    if (first && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH)
        cmark_node_prepend_child(first, textNode(box));
    else
        cmark_node_prepend_child(item, textNode(box));
}

// `color` laid over `base`, as an opaque colour (the document's style sheet takes no alpha).
QString solid(const QColor& color, const QColor& base)
{
    const double a = color.alphaF();
    const QColor mixed = QColor::fromRgbF(color.redF() * a + base.redF() * (1 - a),
        color.greenF() * a + base.greenF() * (1 - a), color.blueF() * a + base.blueF() * (1 - a));
    return mixed.name();
}

QString markdownStyle()
{
    const AppPalette& p = kitPalette();
    const QString fill = solid(p.field(), p.background());
    return QStringLiteral("body { color: %1; }"
                          "a { color: %2; }"
                          "pre { background-color: %3; font-family: 'JetBrains Mono', monospace; }"
                          "code { font-family: 'JetBrains Mono', monospace; background-color: %3; }"
                          "th { background-color: %3; font-weight: 600; }"
                          "th, td { border-color: %4; }"
                          "blockquote { color: %5; }"
                          "a.fill { font-size: 12px; }")
        .arg(solid(p.text(), p.background()), solid(p.accentText(), p.background()), fill,
            solid(p.border(), p.background()), solid(p.textSecondary(), p.background()));
}

constexpr int kOptions = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;

// A text parsed as GitHub Flavored Markdown and made safe to show: raw HTML becomes its text,
// images become links to their address, task items get their box.
class SafeMarkdown {
public:
    explicit SafeMarkdown(const QString& text);
    ~SafeMarkdown();
    SafeMarkdown(const SafeMarkdown&) = delete;
    SafeMarkdown& operator=(const SafeMarkdown&) = delete;

    [[nodiscard]] Node* document() const { return m_document; }
    // The HTML of `node` and what it holds.
    [[nodiscard]] QString html(Node* node) const;

private:
    cmark_parser* m_parser;
    Node* m_document;
};

SafeMarkdown::SafeMarkdown(const QString& text)
{
    cmark_gfm_core_extensions_ensure_registered();
    m_parser = cmark_parser_new(kOptions);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(m_parser, extension);
    const QByteArray utf8 = text.toUtf8();
    cmark_parser_feed(m_parser, utf8.constData(), size_t(utf8.size()));
    m_document = cmark_parser_finish(m_parser);

    std::vector<Node*> rewrite;
    {
        std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(
            cmark_iter_new(m_document), &cmark_iter_free);
        cmark_event_type event;
        while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            if (event != CMARK_EVENT_ENTER)
                continue;
            Node* node = cmark_iter_get_node(iter.get());
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_HTML_BLOCK:
            case CMARK_NODE_HTML_INLINE:
            case CMARK_NODE_IMAGE:
                rewrite.push_back(node);
                break;
            case CMARK_NODE_ITEM:
                if (qstrcmp(cmark_node_get_type_string(node), "tasklist") == 0)
                    rewrite.push_back(node);
                break;
            default:
                break;
            }
        }
    }
    // Innermost first, so that an image's description is text before it moves into the link.
    for (auto it = rewrite.rbegin(); it != rewrite.rend(); ++it) {
        Node* node = *it;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HTML_BLOCK:
            htmlBlockToText(node);
            break;
        case CMARK_NODE_HTML_INLINE:
            replaceNode(node, textNode(cmark_node_get_literal(node)));
            break;
        case CMARK_NODE_IMAGE:
            imageToLink(node);
            break;
        default:
            markTask(node);
            break;
        }
    }
}

SafeMarkdown::~SafeMarkdown()
{
    cmark_node_free(m_document);
    cmark_parser_free(m_parser);
}

QString SafeMarkdown::html(Node* node) const
{
    // The safe renderer (raw HTML omitted, unsafe link schemes dropped); there is none left.
    char* rendered
        = cmark_render_html(node, kOptions, cmark_parser_get_syntax_extensions(m_parser));
    QString html = QString::fromUtf8(rendered);
    free(rendered);
    // Every tag below comes from the renderer: the text's own "<" is escaped.
    html.replace(QStringLiteral("<del>"), QStringLiteral("<s>"));
    html.replace(QStringLiteral("</del>"), QStringLiteral("</s>"));
    html.replace(QStringLiteral("<table>"),
        QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" "
                       "style=\"border-collapse: collapse;\">"));
    return html;
}

} // namespace

RenderedMarkdown renderMarkdown(const QString& text, const QString& fillLabel)
{
    const SafeMarkdown parsed(text);
    RenderedMarkdown out;
    {
        std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(
            cmark_iter_new(parsed.document()), &cmark_iter_free);
        cmark_event_type event;
        while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            Node* node = cmark_iter_get_node(iter.get());
            if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK)
                out.codeBlocks << QString::fromUtf8(cmark_node_get_literal(node));
        }
    }
    QString html = parsed.html(parsed.document());
    if (!fillLabel.isEmpty()) {
        const QString close = QStringLiteral("</pre>");
        qsizetype from = 0;
        for (int n = 0; n < out.codeBlocks.size(); ++n) {
            const qsizetype at = html.indexOf(close, from);
            if (at < 0)
                break;
            const QString link = QStringLiteral("<p><a class=\"fill\" href=\"fill:%1\">%2</a></p>")
                                     .arg(n)
                                     .arg(fillLabel.toHtmlEscaped());
            html.insert(at + close.size(), link);
            from = at + close.size() + link.size();
        }
    }
    out.html = html;
    return out;
}

std::vector<MarkdownBlock> renderMarkdownBlocks(const QString& text)
{
    const SafeMarkdown parsed(text);
    std::vector<MarkdownBlock> out;
    for (Node* node = cmark_node_first_child(parsed.document()); node;
         node = cmark_node_next(node)) {
        if (cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK) {
            MarkdownBlock block;
            block.code = true;
            block.text = QString::fromUtf8(cmark_node_get_literal(node));
            // A fence with the info string X is code of language X: the info's first word.
            const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
            block.language = info.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
            out.push_back(std::move(block));
            continue;
        }
        if (out.empty() || out.back().code)
            out.push_back({});
        out.back().text += parsed.html(node);
    }
    return out;
}

QString markdownStyleSheet()
{
    return markdownStyle();
}

std::optional<QUrl> externalLinkTarget(const QUrl& link)
{
    if (!link.isValid())
        return std::nullopt;
    const QString scheme = link.scheme();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        return link;
    if (scheme != QLatin1String("mailto"))
        return std::nullopt;
    // One plain address: letters, digits and ._+- around one @, dotted labels after it. Some
    // mail programs act on ?attach= and the like, and an encoded ? or & in the address would
    // bring them back, so anything else is refused rather than cleaned.
    static const QRegularExpression address(
        QStringLiteral("^[\\p{L}\\p{N}._+-]+@[\\p{L}\\p{N}-]+(\\.[\\p{L}\\p{N}-]+)*$"));
    const QString path = link.path(QUrl::FullyDecoded);
    if (!address.match(path).hasMatch())
        return std::nullopt;
    QUrl target;
    target.setScheme(QStringLiteral("mailto"));
    target.setPath(path);
    return target;
}

AiMarkdown::AiMarkdown(QWidget* parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFont(kitFont(14));
    document()->setDocumentMargin(0);
    makeTransparent(this);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("fill")) {
            bool ok = false;
            const int n = url.path().toInt(&ok);
            if (ok && n >= 0 && n < m_codeBlocks.size() && onFill)
                onFill(m_codeBlocks[n]);
        } else if (const auto target = externalLinkTarget(url)) {
            QDesktopServices::openUrl(*target);
        }
    });
}

void AiMarkdown::setMarkdownText(const QString& text)
{
    if (text == m_text && !document()->isEmpty())
        return;
    m_text = text;
    render();
}

void AiMarkdown::render()
{
    const QString label = onFill ? tx(u"Fill into quick commands", u"填入快捷命令") : QString();
    RenderedMarkdown rendered = renderMarkdown(m_text, label);
    m_codeBlocks = rendered.codeBlocks;
    document()->setDefaultStyleSheet(markdownStyle());
    const int scroll = verticalScrollBar()->value();
    setHtml(rendered.html);
    applyColumn();
    verticalScrollBar()->setValue(scroll);
}

void AiMarkdown::setColumn(QMargins margins, int maxWidth)
{
    m_margins = margins;
    m_maxWidth = maxWidth;
    applyColumn();
}

void AiMarkdown::applyColumn()
{
    QTextFrameFormat format = document()->rootFrame()->frameFormat();
    int right = m_margins.right();
    if (m_maxWidth > 0) {
        const int room = viewport()->width() - m_margins.left() - m_margins.right();
        right += std::max(0, room - m_maxWidth);
    }
    format.setLeftMargin(m_margins.left());
    format.setRightMargin(right);
    format.setTopMargin(m_margins.top());
    format.setBottomMargin(m_margins.bottom());
    document()->rootFrame()->setFrameFormat(format);
}

QVariant AiMarkdown::loadResource(int, const QUrl&)
{
    ++m_refused;
    return {};
}

void AiMarkdown::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    applyColumn();
}

void AiMarkdown::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        render();
}

} // namespace tarnwick
