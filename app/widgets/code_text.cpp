/*
 * Keeps one text in two forms: `m_text` as it was given, and a shown form with a zero width joiner
 * at each break that does not follow a space. `setText` builds the shown form, puts it in both the
 * visible document and `m_measure`, and stores where the joiners stand. `textPosition` and
 * `documentPosition` convert between the two forms from that list, so marks and copied selections
 * are worked out in positions of `m_text`. The list and both documents must therefore change
 * together, through `setText`.
 */
#include "widgets/code_text.h"

#include "widgets/kit_theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

constexpr char16_t kJoiner = 0x200D; // ZERO WIDTH JOINER
constexpr int kLeastCharacters = 8;

// The text as it is laid out, and the positions of the joiners in it: a zero width joiner stands
// after every character where a line could break without a space. It belongs to the character
// before it (the cursor never stops between them), no line breaks after it, and it draws nothing.
std::pair<QString, std::vector<int>> shownWithJoiners(const QString& text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    std::vector<int> joiners;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A break after a space is wanted, so it gets no joiner.
        if (i > 0 && !text.at(i - 1).isSpace()) {
            breaks.setPosition(i);
            if (breaks.isAtBoundary()) {
                // The index is taken before the joiner is appended, so it is the joiner's own
                // place in the shown text. For "a-b" a break is possible before index 2: the shown
                // text becomes "a-", joiner, "b", and the list holds 2.
                joiners.push_back(int(shown.size()));
                shown += QChar(kJoiner);
            }
        }
        shown += text.at(i);
    }
    return {shown, joiners};
}

} // namespace

CodeText::CodeText(const QString& text, const QFont& font, QWidget* parent)
    : QTextEdit(parent)
    , m_measure(new QTextDocument(this))
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFont(font);
    document()->setDefaultFont(font);
    document()->setDocumentMargin(0);
    // The joiners leave only spaces to break at; a line with none breaks anywhere.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    m_measure->setDefaultFont(font);
    m_measure->setDocumentMargin(0);
    // Copied after the wrap modes are set, so that both documents break lines alike; otherwise the
    // measured height would not fit the lines drawn.
    m_measure->setDefaultTextOption(document()->defaultTextOption());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setInk([](const AppPalette& theme) { return theme.text(); });
    setText(text);
}

void CodeText::setText(const QString& text)
{
    // The same text keeps its marks and selection. An empty text never returns here, since its
    // document is empty too.
    if (text == m_text && !document()->isEmpty())
        return;
    m_text = text;
    // Marks count characters of the old text and would point at the wrong ones in the new.
    m_marks.clear();
    auto [shown, joiners] = shownWithJoiners(text);
    m_joiners = std::move(joiners);
    setPlainText(shown);
    m_measure->setPlainText(shown);
    updateGeometry();
}

void CodeText::setInk(InkOf ink)
{
    m_ink = std::move(ink);
    followPalette(this, [this](QPalette& colours, const AppPalette& theme) {
        colours.setColor(QPalette::Text, m_ink(theme));
        colours.setColor(QPalette::Base, Qt::transparent);
        // The marks' colour is stored in the document's character formats, which a changed palette
        // does not reach, so they are painted again.
        paintMarks(theme);
    });
}

void CodeText::setMarks(std::vector<std::pair<qsizetype, qsizetype>> marks, InkOf ink)
{
    m_marks = std::move(marks);
    m_markInk = std::move(ink);
    paintMarks(kitPalette());
}

void CodeText::paintMarks(const AppPalette& theme)
{
    if (m_marks.empty() || !m_markInk)
        return;
    QTextCharFormat format;
    format.setForeground(m_markInk(theme));
    for (const auto& [start, length] : m_marks) {
        QTextCursor cursor(document());
        cursor.setPosition(documentPosition(start));
        cursor.setPosition(documentPosition(start + length), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

int CodeText::heightForWidth(int width) const
{
    const QMargins frame = contentsMargins() + viewportMargins();
    // At least 1, because a negative text width would mean no wrapping at all to the document.
    m_measure->setTextWidth(std::max(1, width - frame.left() - frame.right()));
    return std::max(int(std::ceil(m_measure->size().height())), fontMetrics().height())
        + frame.top() + frame.bottom();
}

QSize CodeText::sizeHint() const
{
    int widest = 0;
    for (const QString& line : m_text.split(u'\n'))
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    const QMargins frame = contentsMargins() + viewportMargins();
    const int width = widest + 2 + frame.left() + frame.right();
    return {width, heightForWidth(width)};
}

QSize CodeText::minimumSizeHint() const
{
    const QMargins frame = contentsMargins() + viewportMargins();
    return {kLeastCharacters * fontMetrics().averageCharWidth() + frame.left() + frame.right(),
        fontMetrics().height() + frame.top() + frame.bottom()};
}

void CodeText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_measure->setDefaultFont(font());
        updateGeometry();
    }
}

qsizetype CodeText::textPosition(int position) const
{
    // Counts the joiners in front of `position`. With a joiner at 2, positions 2 and 3 both give
    // 2: the two sides of a joiner are one place in the text.
    const auto before = std::lower_bound(m_joiners.begin(), m_joiners.end(), position);
    return std::clamp<qsizetype>(position - (before - m_joiners.begin()), 0, m_text.size());
}

int CodeText::documentPosition(qsizetype position) const
{
    // Each joiner stands after the character before it: the text's position `p` is the
    // document's `p` plus the joiners in front of it.
    int shown = int(std::clamp<qsizetype>(position, 0, m_text.size()));
    // `shown` grows with each joiner passed, so it compares with document positions; this relies
    // on the ascending order. With joiners at 2 and 5, text position 4 becomes 5, then 6.
    for (const int joiner : m_joiners) {
        if (joiner > shown)
            break;
        ++shown;
    }
    return shown;
}

QMimeData* CodeText::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    const qsizetype from = textPosition(cursor.selectionStart());
    const qsizetype to = textPosition(cursor.selectionEnd());
    auto* data = new QMimeData;
    data->setText(m_text.mid(from, to - from));
    return data;
}

} // namespace tarnwick
