#include "ai/ai_markdown_block.h"

#include "ai/ai_code_block.h"
#include "ai/ai_markdown.h"
#include "ai/answer_text_accessible.h"
#include "l10n/localization.h"
#include "widgets/kit_theme.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick {

namespace {

constexpr int kFrameMs = 16;
// What one pass may spend on blocks that have ended; the rest waits for the next frame, so a
// burst of text never holds the GUI thread for long.
constexpr int kPassBudgetMs = 3;
// How much settled HTML one prose view takes before the next block starts another.
constexpr qsizetype kGroupHtml = 2048;

} // namespace

// Prose of an answer: selectable rich text as high as its content, links inert, every
// resource refused. One view holds a run of prose blocks: those that have ended (settled) and
// after them the open ones at the answer's end (the tail). It takes settled blocks until it
// holds kGroupHtml of them, so an answer of many paragraphs needs few views, and drawing the
// tail anew costs at most one group's layout however long the answer has grown. A class of its
// own (by name too), so that assistive technology gets its own interface for it.
class AnswerText final : public QTextBrowser {
    Q_OBJECT

public:
    AnswerText()
    {
        setObjectName(QStringLiteral("markdown.text"));
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(kitFont(14));
        document()->setDocumentMargin(0);
        document()->setUndoRedoEnabled(false);
        makeTransparent(this);
    }

    // Whether it takes more settled blocks.
    [[nodiscard]] bool hasRoom() const { return m_settled.size() < kGroupHtml; }
    // Adds a block that has ended; what was open goes.
    void settle(const QString& html)
    {
        m_settled += html;
        m_tail.clear();
    }
    void setTail(const QString& html) { m_tail = html; }
    // Shows what it holds, when that changed.
    void commit(const QString& style)
    {
        QString html = m_settled + m_tail;
        if (html == m_html)
            return;
        m_html = std::move(html);
        // Parsed again on every call: set only when it changed.
        if (style != m_style) {
            m_style = style;
            document()->setDefaultStyleSheet(style);
        }
        addMarkdownResources(document());
        setHtml(m_html);
        sizeMarkdownHeadings(document());
        fit();
    }

    int refused = 0;

protected:
    QVariant loadResource(int, const QUrl&) override
    {
        ++refused;
        return {};
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QTextBrowser::resizeEvent(event);
        fit();
    }

    void paintEvent(QPaintEvent* event) override
    {
        QTextBrowser::paintEvent(event);
        QPainter painter(viewport());
        paintMarkdownQuoteBars(painter, *document(), QPointF(0, 0));
    }

private:
    void fit()
    {
        // Setting the width lays the whole document out again, even the same width. The view
        // has no frame or scroll bars: its text is as wide as it is, shown or not yet.
        const int width = contentsRect().width();
        if (document()->textWidth() != width)
            document()->setTextWidth(width);
        const int height = int(std::ceil(document()->size().height()));
        if (height != this->height())
            setFixedHeight(height);
    }

    QString m_settled;
    QString m_tail;
    QString m_html; // What the document shows.
    QString m_style; // Its default style sheet.
};

namespace {

QAccessibleInterface* answerTextFactory(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<AnswerText*>(object))
        return new AnswerTextAccessible(view);
    return nullptr;
}

void installAnswerTextFactory()
{
    QAccessible::installFactory(answerTextFactory);
}

// A line that opens or closes a fence: up to three spaces, then three or more of ` or ~.
bool fenceLine(QStringView line, QChar& mark, int& length, bool& onlyMarks)
{
    qsizetype i = 0;
    while (i < line.size() && i < 4 && line[i] == QLatin1Char(' '))
        ++i;
    if (i > 3 || i >= line.size())
        return false;
    const QChar c = line[i];
    if (c != QLatin1Char('`') && c != QLatin1Char('~'))
        return false;
    qsizetype j = i;
    while (j < line.size() && line[j] == c)
        ++j;
    if (j - i < 3)
        return false;
    mark = c;
    length = int(j - i);
    onlyMarks = line.mid(j).trimmed().isEmpty();
    return true;
}

// The columns of a line's indentation (a tab reaches the next multiple of four).
int leadingColumns(QStringView line)
{
    int columns = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char(' '))
            ++columns;
        else if (c == QLatin1Char('\t'))
            columns += 4 - columns % 4;
        else
            break;
    }
    return columns;
}

// The line after `columns` columns of its indentation.
QStringView afterColumns(QStringView line, int columns)
{
    int seen = 0;
    qsizetype i = 0;
    while (i < line.size() && seen < columns) {
        if (line[i] == QLatin1Char(' '))
            ++seen;
        else if (line[i] == QLatin1Char('\t'))
            seen += 4 - seen % 4;
        else
            break;
        ++i;
    }
    return line.mid(i);
}

// Where the text of a list item starts, in columns, when the line opens one ("- ", "* ", "+ ",
// "1. ", "1) "); 0 when it does not.
int listItemIndent(QStringView line)
{
    const int lead = leadingColumns(line);
    const QStringView rest = afterColumns(line, lead);
    qsizetype marker = 0;
    if (!rest.isEmpty()
        && (rest[0] == QLatin1Char('-') || rest[0] == QLatin1Char('*')
            || rest[0] == QLatin1Char('+'))) {
        marker = 1;
    } else {
        while (marker < rest.size() && marker < 9 && rest[marker].isDigit())
            ++marker;
        if (marker == 0 || marker >= rest.size()
            || (rest[marker] != QLatin1Char('.') && rest[marker] != QLatin1Char(')')))
            return 0;
        ++marker;
    }
    if (marker == rest.size())
        return lead + int(marker) + 1;
    if (rest[marker] != QLatin1Char(' ') && rest[marker] != QLatin1Char('\t'))
        return 0;
    const int spaces = leadingColumns(rest.mid(marker));
    // Five spaces or more: the item's text is indented code, one space after the marker.
    return lead + int(marker)
        + (spaces > 4 || afterColumns(rest.mid(marker), spaces).isEmpty() ? 1 : spaces);
}

// The one-line footnote definitions of a text ("[^label]: text"), in order.
QStringList footnoteDefinitions(const QString& source)
{
    QStringList out;
    if (!source.contains(QStringLiteral("[^")))
        return out;
    static const QRegularExpression definition(
        QStringLiteral("^ {0,3}\\[\\^[^\\]\\s]+\\]:.*$"), QRegularExpression::MultilineOption);
    for (auto it = definition.globalMatch(source); it.hasNext();)
        out << it.next().captured(0);
    return out;
}

// A piece of the text with the footnotes it refers to but does not hold, so that its references
// are footnotes wherever the definitions stand.
QString withFootnotes(const QString& text, const QStringList& definitions)
{
    QString out = text;
    for (const QString& d : definitions) {
        const QString label = d.trimmed().section(QLatin1Char(':'), 0, 0); // "[^label]"
        if (text.contains(label) && !text.contains(d))
            out += QStringLiteral("\n\n") + d;
    }
    return out;
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(installAnswerTextFactory)

AiMarkdownBlock::AiMarkdownBlock(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("markdown.answer"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameMs);
    connect(&m_frame, &QTimer::timeout, this, [this] {
        if (m_dirty) {
            renderPending();
            m_frame.start();
        }
    });
}

void AiMarkdownBlock::warmUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const std::vector<MarkdownBlock> blocks
        = renderMarkdownBlocks(QStringLiteral("**a** `b`\n\n```sh\nc\n```\n"));
    QTextDocument document;
    document.setDefaultFont(kitFont(14));
    document.setDefaultStyleSheet(markdownStyleSheet());
    document.setHtml(blocks.empty() ? QString() : blocks.front().text);
    sizeMarkdownHeadings(&document);
    document.setTextWidth(400);
    (void)document.size();
    QTextDocument code;
    code.setDefaultFont(kitMonoFont(13));
    code.setPlainText(QStringLiteral("c"));
    code.setTextWidth(400);
    (void)code.size();
    // A code block's chrome loads fonts of its own (label, button, icons) from disk, and the
    // first large fill starts the painter's helper threads: both once, here, and not while the
    // first code block of an answer streams in.
    AiCodeBlock block(
        QStringLiteral("c"), QStringLiteral("sh"), [](const QString&) {}, QStringLiteral("-"));
    block.resize(400, block.sizeHint().height());
    QImage image(512, 512, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::white);
    block.render(&painter);
    // A tall translucent shape, as a scroll bar's thumb: drawn with those threads, as many as
    // a tall window's thumb takes.
    QImage tall(16, 1024, QImage::Format_ARGB32_Premultiplied);
    tall.fill(Qt::white);
    QPainter thumbPainter(&tall);
    thumbPainter.setRenderHint(QPainter::Antialiasing);
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(0, 0, 8, 1024), 4, 4);
    thumbPainter.fillPath(thumb, QColor(0, 0, 0, 128));
}

void AiMarkdownBlock::setFill(Fill onFill, QString fillLabel, CanFill canFill)
{
    m_onFill = std::move(onFill);
    m_fillLabel = std::move(fillLabel);
    m_canFill = std::move(canFill);
    if (!m_source.isEmpty())
        rebuildAll();
}

QString AiMarkdownBlock::fillLabel() const
{
    return m_fillLabel.isEmpty() ? tx(u"Fill into quick commands", u"填入快捷命令") : m_fillLabel;
}

void AiMarkdownBlock::setMarkdown(const QString& text)
{
    if (!m_source.isEmpty() && text.size() >= m_source.size()
        && QStringView(text).startsWith(m_source)) {
        if (text.size() > m_source.size())
            appendMarkdown(QStringView(text).mid(m_source.size()));
        return;
    }
    m_source = text;
    rebuildAll();
}

void AiMarkdownBlock::appendMarkdown(QStringView chunk)
{
    if (chunk.isEmpty())
        return;
    m_source.append(chunk);
    schedule();
}

void AiMarkdownBlock::schedule()
{
    m_dirty = true;
    // The first change after a quiet frame is drawn at once; the rest wait for the next frame.
    if (!m_frame.isActive()) {
        renderPending();
        m_frame.start();
    }
}

void AiMarkdownBlock::flush()
{
    while (m_dirty)
        renderPending();
}

void AiMarkdownBlock::rebuildAll()
{
    resetPieces();
    // A new text is drawn whole at once; only growth is spread over frames.
    m_dirty = true;
    flush();
}

void AiMarkdownBlock::resetPieces()
{
    for (Piece& piece : m_pieces)
        delete piece.view;
    m_pieces.clear();
    m_settledCount = 0;
    m_settledBlocks = 0;
    m_settledEnd = 0;
    m_scanPos = 0;
    m_boundaries.clear();
    m_inFence = false;
    m_fenceInItem = false;
    m_afterBlank = false;
    m_listIndent = -1;
}

void AiMarkdownBlock::scanLines()
{
    // Whole lines only: the last, unfinished line may still change what it is.
    for (;;) {
        const qsizetype end = m_source.indexOf(QLatin1Char('\n'), m_scanPos);
        if (end < 0)
            return;
        const QStringView line = QStringView(m_source).mid(m_scanPos, end - m_scanPos);
        const qsizetype start = m_scanPos;
        m_scanPos = end + 1;
        const int lead = leadingColumns(line);
        // Inside a list item, a fence is read from the item's own margin.
        const bool inItem = m_listIndent > 0 && lead >= m_listIndent;
        const QStringView fromMargin = inItem ? afterColumns(line, m_listIndent) : line;
        QChar mark;
        int length = 0;
        bool onlyMarks = false;
        if (m_inFence) {
            const QStringView closing
                = m_fenceInItem ? afterColumns(line, std::min(lead, m_listIndent)) : line;
            if (fenceLine(closing, mark, length, onlyMarks) && mark == m_fenceChar
                && length >= m_fenceLength && onlyMarks) {
                m_inFence = false;
                // A fence of a list item ends nothing: the list goes on.
                if (!m_fenceInItem)
                    m_boundaries.push_back(m_scanPos);
            }
            continue;
        }
        if (fenceLine(fromMargin, mark, length, onlyMarks)) {
            m_inFence = true;
            m_fenceInItem = inItem;
            m_fenceChar = mark;
            m_fenceLength = length;
            m_afterBlank = false;
            if (!inItem) {
                // A fence may interrupt a paragraph: it always starts a block of its own, and
                // it ends a list it is not part of.
                m_boundaries.push_back(start);
                m_listIndent = -1;
            }
            continue;
        }
        if (line.trimmed().isEmpty()) {
            m_afterBlank = true;
            continue;
        }
        const int item = listItemIndent(line);
        // After a blank line, a line that is not indented starts a new block (an indented one
        // may continue a list item or an indented code block), unless it is the next item of
        // the list before: a loose list is one block, so that it counts on.
        if (m_afterBlank && lead == 0 && !(item > 0 && m_listIndent > 0)) {
            m_boundaries.push_back(start);
            m_listIndent = -1;
        }
        if (item > 0 && lead <= 3 && (m_listIndent < 0 || lead < m_listIndent))
            m_listIndent = item;
        m_afterBlank = false;
    }
}

void AiMarkdownBlock::renderPending()
{
    m_dirty = false;
    m_style = markdownStyleSheet();
    // A footnote defined after the blocks that refer to it: they are drawn again with it.
    QStringList notes = footnoteDefinitions(m_source);
    if (notes != m_footnotes) {
        m_footnotes = std::move(notes);
        if (m_settledCount > 0)
            resetPieces();
    }
    scanLines();
    // Only the last settled view and those after it change in a pass.
    const size_t touched = size_t(std::max(0, m_settledCount - 1));
    QElapsedTimer pass;
    pass.start();
    while (!m_boundaries.empty()) {
        const qsizetype boundary = m_boundaries.front();
        m_boundaries.pop_front();
        if (boundary <= m_settledEnd)
            continue;
        showBlocks(m_settledCount, m_source.mid(m_settledEnd, boundary - m_settledEnd), true);
        m_settledCount = int(m_pieces.size());
        m_settledEnd = boundary;
        if (!m_boundaries.empty() && pass.elapsed() >= kPassBudgetMs) {
            m_dirty = true;
            if (!m_frame.isActive())
                m_frame.start();
            commitFrom(touched);
            return;
        }
    }
    showBlocks(m_settledCount, m_source.mid(m_settledEnd), false);
    commitFrom(touched);
}

void AiMarkdownBlock::showProse(QWidget* view, const QString& html, bool settle)
{
    auto* text = static_cast<AnswerText*>(view);
    if (!settle) {
        text->setTail(html);
        return;
    }
    text->settle(html);
    ++m_settledBlocks;
    // A full view never changes again: drawn now, inside the pass's budget.
    if (!text->hasRoom())
        text->commit(m_style);
}

void AiMarkdownBlock::commitFrom(size_t first)
{
    for (size_t i = first; i < m_pieces.size(); ++i)
        if (!m_pieces[i].code)
            static_cast<AnswerText*>(m_pieces[i].view)->commit(m_style);
}

void AiMarkdownBlock::showBlocks(int first, const QString& text, bool settle)
{
    const std::vector<MarkdownBlock> blocks = text.trimmed().isEmpty()
        ? std::vector<MarkdownBlock> {}
        : renderMarkdownBlocks(withFootnotes(text, m_footnotes));
    size_t i = 0;
    // The last settled view goes on with a leading prose block while it has room; otherwise
    // whatever open text it showed goes.
    if (first > 0 && !m_pieces[size_t(first) - 1].code) {
        QWidget* group = m_pieces[size_t(first) - 1].view;
        if (!blocks.empty() && !blocks.front().code && static_cast<AnswerText*>(group)->hasRoom()) {
            showProse(group, blocks.front().text, settle);
            i = 1;
        } else {
            static_cast<AnswerText*>(group)->setTail({});
        }
    }
    size_t at = size_t(first);
    for (; i < blocks.size(); ++i, ++at) {
        const MarkdownBlock& block = blocks[i];
        if (at < m_pieces.size() && m_pieces[at].code == block.code) {
            if (!block.code) {
                showProse(m_pieces[at].view, block.text, settle);
                continue;
            }
            auto* code = static_cast<AiCodeBlock*>(m_pieces[at].view);
            // The same block grown, with its offer unchanged: append in place.
            if (code->language() == block.language
                && code->hasAction() == offered(block.text, block.language)) {
                code->setCode(block.text);
                code->setNesting(block.nesting);
                m_pieces[at].joinsAbove = block.joinsAbove;
                m_pieces[at].joinsBelow = block.joinsBelow;
                if (settle)
                    ++m_settledBlocks;
                continue;
            }
        }
        QWidget* view = makePiece(block);
        if (!block.code)
            showProse(view, block.text, settle);
        else if (settle)
            ++m_settledBlocks;
        if (at < m_pieces.size()) {
            delete m_column->replaceWidget(m_pieces[at].view, view); // The old item is ours.
            delete m_pieces[at].view;
            m_pieces[at] = {view, block.code, block.joinsAbove, block.joinsBelow};
        } else {
            m_column->addWidget(view);
            m_pieces.push_back({view, block.code, block.joinsAbove, block.joinsBelow});
        }
        // Shown now at the column's width, while it holds no text yet: shown later by the
        // layout, at another width, it would lay out its text again.
        view->resize(contentsRect().width(), view->height());
        view->show();
    }
    while (m_pieces.size() > at) {
        delete m_pieces.back().view;
        m_pieces.pop_back();
    }
}

QWidget* AiMarkdownBlock::makePiece(const MarkdownBlock& block)
{
    if (!block.code)
        return new AnswerText; // Its text comes with the pass's commit.
    AiCodeBlock::Action action;
    if (offered(block.text, block.language))
        action = m_onFill;
    auto* code = new AiCodeBlock(block.text, block.language, std::move(action), fillLabel());
    code->setNesting(block.nesting);
    return code;
}

bool AiMarkdownBlock::offered(const QString& code, const QString& language) const
{
    if (!m_onFill)
        return false;
    // The test sees the code as it is handed on: without its trailing white space.
    qsizetype end = code.size();
    while (end > 0 && code.at(end - 1).isSpace())
        --end;
    return !m_canFill || m_canFill(code.left(end), language);
}

QList<AiCodeBlock*> AiMarkdownBlock::codeBlocks() const
{
    QList<AiCodeBlock*> out;
    for (const Piece& piece : m_pieces)
        if (piece.code)
            out << static_cast<AiCodeBlock*>(piece.view);
    return out;
}

int AiMarkdownBlock::refusedLoads() const
{
    int refused = 0;
    for (const Piece& piece : m_pieces)
        if (!piece.code)
            refused += static_cast<AnswerText*>(piece.view)->refused;
    return refused;
}

void AiMarkdownBlock::paintEvent(QPaintEvent*)
{
    // A code block in a quote draws the quote's bar beside itself; across the room between it
    // and the text (or code) of the same quote above or below it, the bar is drawn here.
    // Separate quotes that meet keep their own bars.
    QPainter painter(this);
    // How many quotes the edge of a piece stands in: its first line (`top`) or its last.
    const auto depthAt = [](const Piece& piece, bool top) {
        if (piece.code)
            return int(static_cast<AiCodeBlock*>(piece.view)->quoteLefts().size());
        const QTextDocument* document = static_cast<AnswerText*>(piece.view)->document();
        return std::max(0, (top ? document->firstBlock() : document->lastBlock()).userState());
    };
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        if (!m_pieces[i].code)
            continue;
        const QWidget* code = m_pieces[i].view;
        const QList<int> lefts = static_cast<const AiCodeBlock*>(code)->quoteLefts();
        if (lefts.isEmpty())
            continue;
        if (i > 0 && m_pieces[i].joinsAbove) {
            const QWidget* above = m_pieces[i - 1].view;
            const int shared = std::min(int(lefts.size()), depthAt(m_pieces[i - 1], false));
            for (int level = 0; level < shared; ++level)
                paintMarkdownQuoteBar(
                    painter, code->x() + lefts[level], above->y() + above->height(), code->y());
        }
        if (i + 1 < m_pieces.size() && m_pieces[i].joinsBelow) {
            const QWidget* below = m_pieces[i + 1].view;
            const int shared = std::min(int(lefts.size()), depthAt(m_pieces[i + 1], true));
            for (int level = 0; level < shared; ++level)
                paintMarkdownQuoteBar(
                    painter, code->x() + lefts[level], code->y() + code->height(), below->y());
        }
    }
}

void AiMarkdownBlock::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        && !m_source.isEmpty())
        rebuildAll();
}

} // namespace tarnwick

#include "ai_markdown_block.moc"
