#include "ai/ai_markdown.h"

#include "ai/ai_markdown_block.h"
#include "widgets/kit_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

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

// The boxes of task items, drawn in the palette in force: checked, filled with the accent
// colour and a check mark; unchecked, an empty box with a border.
QImage taskBox(bool checked)
{
    const AppPalette& p = kitPalette();
    constexpr int kSide = 14;
    constexpr qreal kScale = 2;
    QImage image(QSize(kSide, kSide) * kScale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kScale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, 1, kSide - 2, kSide - 2);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.accent());
        painter.drawRoundedRect(box, 3, 3);
        QPen mark(p.onAccent(), 1.6);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        painter.setPen(mark);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF {QPointF(4, 7.2), QPointF(6.2, 9.4), QPointF(10, 4.8)});
    } else {
        painter.setPen(QPen(p.textMuted(), 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(0.4, 0.4, -0.4, -0.4), 3, 3);
    }
    return image;
}

const QString kTaskChecked = QStringLiteral("markdown-task:checked");
const QString kTaskOpen = QStringLiteral("markdown-task:open");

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
                          "strong, b { font-weight: 600; }"
                          "th { background-color: %3; font-weight: 600; }"
                          "th, td { border-color: %4; }"
                          "blockquote { color: %5; margin-left: %6px; margin-right: 0px; }"
                          "a.fill { font-size: 12px; }")
        .arg(solid(p.text(), p.background()), solid(p.accentText(), p.background()), fill,
            solid(p.border(), p.background()), solid(p.textSecondary(), p.background()))
        .arg(kMarkdownQuoteIndent);
}

// Every block inside a quote carries the quote's depth as its user state (the document keeps it
// per block), so that the view can draw the quotes' bars beside them. The tags are the
// renderer's own, written without attributes.
void markQuotedBlocks(QString& html)
{
    static const QRegularExpression tag(
        QStringLiteral("<(/?)(blockquote|p|li|h[1-6]|pre)(?=[ >])"));
    int depth = 0;
    QString out;
    out.reserve(html.size() + 64);
    qsizetype from = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(html).mid(from, match.capturedEnd() - from);
        from = match.capturedEnd();
        const bool closing = !match.capturedView(1).isEmpty();
        if (match.capturedView(2) == QLatin1String("blockquote"))
            depth = std::max(0, depth + (closing ? -1 : 1));
        else if (!closing && depth > 0)
            out += QStringLiteral(" style=\"-qt-user-state: %1\"").arg(depth);
    }
    if (from == 0)
        return;
    out += QStringView(html).mid(from);
    html = std::move(out);
}

constexpr int kOptions = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_FOOTNOTES;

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
        default:
            imageToLink(node);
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
    markQuotedBlocks(html);
    // A task item's check box becomes the drawn box (see addMarkdownResources).
    static const QRegularExpression checkbox(QStringLiteral("<input type=\"checkbox\"([^>]*)/>"));
    qsizetype from = 0;
    for (auto match = checkbox.match(html, from); match.hasMatch();
         match = checkbox.match(html, from)) {
        const bool checked = match.captured(1).contains(QStringLiteral("checked"));
        const QString image = QStringLiteral("<img src=\"%1\" width=\"14\" height=\"14\" />")
                                  .arg(checked ? kTaskChecked : kTaskOpen);
        html.replace(match.capturedStart(), match.capturedLength(), image);
        from = match.capturedStart() + image.size();
    }
    return html;
}

} // namespace

namespace {

QString languageOf(Node* code)
{
    // A fence with the info string X is code of language X: the info's first word.
    const QString info = QString::fromUtf8(cmark_node_get_fence_info(code)).trimmed();
    return info.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
}

// Splits the HTML of one top-level block at the code blocks nested in it (in list items and
// block quotes). Before each code block the open elements are closed; after it they are opened
// again: quotes as quotes, list items and bulleted lists as indented blocks without a new
// bullet, until the next item of such a list brings the list back. Numbered lists of such a
// block are written out with their numbers (from the list's start), so that they count on
// across the code blocks.
void splitAtCode(
    const QString& html, const std::vector<Node*>& codes, std::vector<MarkdownBlock>& out)
{
    struct Open {
        QString name;
        QString tag; // As written.
        bool plain = false; // Written as an indented block: closed with </div>.
        bool numbered = false; // A numbered list written out.
        int items = 0; // The list's items so far.
        int start = 1;
    };
    static const QRegularExpression tagPattern(
        QStringLiteral("<(/?)([a-zA-Z][a-zA-Z0-9]*)([^>]*)>"));
    static const QRegularExpression startPattern(QStringLiteral("start=\"(\\d+)\""));
    static const QString indented = QStringLiteral("<div style=\"margin-left: 24px;\">");
    std::vector<Open> stack;
    QString prose;
    QString number; // The number of a written-out item, until its first text.
    size_t next = 0;
    qsizetype pos = 0;
    const auto nesting = [&] {
        QList<bool> levels;
        for (const Open& o : stack)
            if (o.name == QLatin1String("li") || o.name == QLatin1String("blockquote"))
                levels << (o.name == QLatin1String("blockquote"));
        return levels;
    };
    static const QRegularExpression frame(
        QStringLiteral("</?(div|ol|ul|li|blockquote|p)\\b[^>]*>"));
    // Whether this block has shown something yet, and the last code block it showed: a code
    // block's quotes run on into what this block shows right before and after it.
    bool shown = false;
    std::optional<size_t> lastCode;
    const auto showing = [&] {
        if (lastCode)
            out[*lastCode].joinsBelow = true;
        lastCode.reset();
        shown = true;
    };
    const auto flushProse = [&] {
        // What only closes or opens containers around nothing is left out.
        if (QString(prose).remove(frame).trimmed().isEmpty()) {
            prose.clear();
            return;
        }
        showing();
        if (out.empty() || out.back().code)
            out.push_back({});
        out.back().text += prose;
        prose.clear();
    };
    const auto text = [&](const QString& segment) {
        if (!number.isEmpty() && !segment.trimmed().isEmpty()) {
            prose += number;
            number.clear();
        }
        prose += segment;
    };
    auto match = tagPattern.match(html, pos);
    while (match.hasMatch()) {
        text(html.mid(pos, match.capturedStart() - pos));
        pos = match.capturedEnd();
        const bool closing = !match.captured(1).isEmpty();
        const QString name = match.captured(2).toLower();
        const QString attributes = match.captured(3);
        if (!closing && name == QLatin1String("pre") && next < codes.size()) {
            number.clear();
            for (auto it = stack.rbegin(); it != stack.rend(); ++it)
                prose += it->plain ? QStringLiteral("</div>")
                                   : QStringLiteral("</") + it->name + QLatin1Char('>');
            flushProse();
            const qsizetype end = html.indexOf(QStringLiteral("</pre>"), pos);
            pos = end < 0 ? html.size() : end + 6;
            MarkdownBlock block;
            block.code = true;
            block.text = QString::fromUtf8(cmark_node_get_literal(codes[next]));
            block.language = languageOf(codes[next]);
            block.nesting = nesting();
            block.joinsAbove = shown;
            showing();
            lastCode = out.size();
            out.push_back(std::move(block));
            ++next;
            for (Open& o : stack) {
                if (o.name == QLatin1String("blockquote")) {
                    prose += o.tag;
                } else {
                    o.plain = true;
                    prose += indented;
                }
            }
            match = tagPattern.match(html, pos);
            continue;
        }
        QString written = match.captured(0);
        if (closing) {
            while (!stack.empty()) {
                const Open top = stack.back();
                stack.pop_back();
                if (top.plain)
                    written = QStringLiteral("</div>");
                if (top.name == name)
                    break;
            }
        } else if (!attributes.trimmed().endsWith(QLatin1Char('/')) && name != QLatin1String("br")
            && name != QLatin1String("hr") && name != QLatin1String("img")
            && name != QLatin1String("input")) {
            Open open {name, match.captured(0)};
            if (name == QLatin1String("ol")) {
                if (const auto s = startPattern.match(attributes); s.hasMatch())
                    open.start = s.captured(1).toInt();
                open.plain = true;
                open.numbered = true;
                written = indented;
            } else if (name == QLatin1String("li") && !stack.empty()) {
                Open& list = stack.back();
                ++list.items;
                if (list.numbered) {
                    open.plain = true;
                    written = QStringLiteral("<div>");
                    number = QString::number(list.start + list.items - 1) + QStringLiteral(". ");
                } else if (list.plain) {
                    // The next item brings its bulleted list back.
                    written = QStringLiteral("</div><") + list.name + QLatin1Char('>')
                        + match.captured(0);
                    list.plain = false;
                }
            } else if (name == QLatin1String("p") && !number.isEmpty()) {
                written += number;
                number.clear();
            }
            stack.push_back(std::move(open));
        }
        prose += written;
        match = tagPattern.match(html, pos);
    }
    text(html.mid(pos));
    flushProse();
}

} // namespace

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
            block.language = languageOf(node);
            out.push_back(std::move(block));
            continue;
        }
        // Code blocks inside lists and quotes are shown as code blocks too.
        std::vector<Node*> nested;
        {
            std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(
                cmark_iter_new(node), &cmark_iter_free);
            cmark_event_type event;
            while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
                Node* inner = cmark_iter_get_node(iter.get());
                if (event == CMARK_EVENT_ENTER
                    && cmark_node_get_type(inner) == CMARK_NODE_CODE_BLOCK)
                    nested.push_back(inner);
            }
        }
        // The document numbers a list from 1 whatever its start: one that starts elsewhere is
        // written out with its numbers.
        const bool laterStart = cmark_node_get_type(node) == CMARK_NODE_LIST
            && cmark_node_get_list_type(node) == CMARK_ORDERED_LIST
            && cmark_node_get_list_start(node) != 1;
        if (!nested.empty() || laterStart) {
            splitAtCode(parsed.html(node), nested, out);
            continue;
        }
        if (out.empty() || out.back().code)
            out.push_back({});
        out.back().text += parsed.html(node);
    }
    return out;
}

void sizeMarkdownHeadings(QTextDocument* document)
{
    // The document scales its headings from the text's size by its own steps, whatever the
    // style sheet says: set on the text itself instead.
    const auto sized = [](QTextCharFormat format, int level) {
        format.clearProperty(QTextFormat::FontSizeAdjustment);
        format.clearProperty(QTextFormat::FontPointSize);
        format.setProperty(QTextFormat::FontPixelSize, level == 1 ? 20 : level == 2 ? 16 : 14);
        format.setFontWeight(QFont::DemiBold);
        return format;
    };
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level <= 0)
            continue;
        QTextCursor cursor(block);
        cursor.setBlockCharFormat(sized(block.charFormat(), level));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCursor part(document);
            part.setPosition(fragment.position());
            part.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            part.setCharFormat(sized(fragment.charFormat(), level));
        }
    }
}

void addMarkdownResources(QTextDocument* document)
{
    document->addResource(QTextDocument::ImageResource, QUrl(kTaskChecked), taskBox(true));
    document->addResource(QTextDocument::ImageResource, QUrl(kTaskOpen), taskBox(false));
}

QString markdownStyleSheet()
{
    return markdownStyle();
}

void paintMarkdownQuoteBars(QPainter& painter, const QTextDocument& document, QPointF offset)
{
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int depth = block.userState();
        if (depth <= 0 || !block.layout())
            continue;
        const QRectF box = layout->blockBoundingRect(block).translated(offset);
        // The block's text starts after the quotes' indents; each bar stands in its quote's.
        const qreal textLeft = box.left() + block.blockFormat().leftMargin();
        for (int level = 0; level < depth; ++level)
            paintMarkdownQuoteBar(painter, textLeft - kMarkdownQuoteIndent * (depth - level),
                box.top(), box.bottom());
    }
}

void paintMarkdownQuoteBar(QPainter& painter, qreal left, qreal top, qreal bottom)
{
    painter.fillRect(QRectF(left + 2, top, 3, bottom - top), kitPalette().border());
}

AiMarkdown::AiMarkdown(QWidget* parent)
    : QScrollArea(parent)
    , m_block(new AiMarkdownBlock)
    , m_column(new QWidget)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(this);
    m_column->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(m_column);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_block, 1);
    row->addStretch(0);
    rows->addLayout(row);
    rows->addStretch(1);
    setColumn(QMargins(16, 16, 16, 16), 0);
    setWidget(m_column);
}

void AiMarkdown::setFill(Fill onFill)
{
    m_block->setFill(std::move(onFill));
}

void AiMarkdown::setMarkdownText(const QString& text)
{
    if (text == m_block->markdown())
        return;
    const int scroll = verticalScrollBar()->value();
    m_block->setMarkdown(text);
    // Laid out now, so that the view stays where the reader was.
    m_column->layout()->activate();
    verticalScrollBar()->setValue(scroll);
}

const QString& AiMarkdown::markdownText() const
{
    return m_block->markdown();
}

void AiMarkdown::setColumn(QMargins margins, int maxWidth)
{
    m_column->layout()->setContentsMargins(margins);
    m_block->setMaximumWidth(maxWidth > 0 ? maxWidth : QWIDGETSIZE_MAX);
}

int AiMarkdown::refusedLoads() const
{
    return m_block->refusedLoads();
}

} // namespace tarnwick
