#include "widgets/wrapping_text.h"

#include "widgets/kit_theme.h"

#include <QAccessible>
#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace tarnwick {

WrappingText::WrappingText(const QString& text, QWidget* parent)
    : QTextEdit(parent)
    , m_text(text)
    , m_breaks(LineBreaks::betweenWords)
{
    init();
}

WrappingText::WrappingText(
    const QString& text, LineBreaks breaks, const QFont& font, QWidget* parent)
    : QTextEdit(parent)
    , m_text(text)
    , m_breaks(breaks)
{
    setFont(font);
    init();
}

void WrappingText::init()
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setWordWrapMode(TextFit::wrapMode(m_breaks));
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    // The ground is its row's: only the text is drawn.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setInk([](const AppPalette& theme) { return theme.text(); });
    layOut();
    setAccessibleName(m_text);
}

void WrappingText::setText(const QString& text)
{
    if (text == m_text)
        return;
    // Named by its text until its owner names it otherwise.
    if (accessibleName() == m_text)
        setAccessibleName(text);
    const QString before = std::exchange(m_text, text);
    m_marks.clear();
    layOut();
    // Told in the text's own characters (the document's own report is kept quiet).
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent changed(this, 0, before, m_text);
        QAccessible::updateAccessibility(&changed);
    }
}

void WrappingText::setInk(InkOf ink)
{
    m_ink = std::move(ink);
    followPalette(this, [this](QPalette& colours, const AppPalette& theme) {
        colours.setColor(QPalette::Text, m_ink(theme));
        colours.setColor(QPalette::Base, Qt::transparent);
        paintMarks(theme);
    });
}

void WrappingText::setMarks(std::vector<std::pair<qsizetype, qsizetype>> marks, InkOf ink)
{
    m_marks = std::move(marks);
    m_markInk = std::move(ink);
    paintMarks(kitPalette());
}

void WrappingText::paintMarks(const AppPalette& theme)
{
    if (m_marks.empty() || !m_markInk)
        return;
    QTextCharFormat format;
    format.setForeground(m_markInk(theme));
    // A change of colour changes no text: the document's report of it, which would read the
    // joiners, is kept quiet.
    const QSignalBlocker quiet(document());
    for (const auto& [start, length] : m_marks) {
        QTextCursor cursor(document());
        cursor.setPosition(documentPosition(start));
        cursor.setPosition(documentPosition(start + length), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

void WrappingText::layOut()
{
    QString shown = m_text;
    m_joiners.clear();
    if (m_breaks == LineBreaks::atSpaces) {
        shown = TextFit::joined(m_text);
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (shown.at(i) == QChar(TextFit::kJoiner))
                m_joiners.push_back(int(i));
    }
    {
        // The document would report the text it holds, joiners and all, to assistive
        // technology: what it reads is the text's own (`setText` tells the change).
        const QSignalBlocker quiet(document());
        setPlainText(shown);
    }
    m_fit.set(shown, font(), document()->defaultTextOption());
    updateGeometry();
}

QMargins WrappingText::frame() const
{
    return contentsMargins() + viewportMargins();
}

int WrappingText::heightForWidth(int width) const
{
    const QMargins m = frame();
    return m_fit.heightAt(width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize WrappingText::sizeHint() const
{
    const QMargins m = frame();
    const int width = m_fit.oneLine() + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrappingText::minimumSizeHint() const
{
    // Any width down to a few characters: a longer word breaks between any two of them.
    const QMargins m = frame();
    return {
        m_fit.leastWidth() + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

void WrappingText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_fit.set(document()->toPlainText(), font(), document()->defaultTextOption());
        updateGeometry();
    }
}

void WrappingText::keyPressEvent(QKeyEvent* event)
{
    const int before = textCursor().position();
    QTextEdit::keyPressEvent(event);
    QTextCursor cursor = textCursor();
    const int at = cursor.position();
    // The place before a joiner is the place after it: the keyboard steps over the joiner the way
    // it went, so each step moves the caret by one character shown.
    if (at == before || !std::binary_search(m_joiners.begin(), m_joiners.end(), at))
        return;
    const auto mode = cursor.anchor() != at ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    cursor.movePosition(
        at > before ? QTextCursor::NextCharacter : QTextCursor::PreviousCharacter, mode);
    setTextCursor(cursor);
}

qsizetype WrappingText::textPosition(int position) const
{
    const auto before = std::lower_bound(m_joiners.begin(), m_joiners.end(), position);
    return std::clamp<qsizetype>(position - (before - m_joiners.begin()), 0, m_text.size());
}

int WrappingText::documentPosition(qsizetype position) const
{
    // Each joiner stands after the character before it: the text's position `p` is the
    // document's `p` plus the joiners in front of it.
    int shown = int(std::clamp<qsizetype>(position, 0, m_text.size()));
    for (const int joiner : m_joiners) {
        if (joiner > shown)
            break;
        ++shown;
    }
    return shown;
}

QMimeData* WrappingText::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    const qsizetype from = textPosition(cursor.selectionStart());
    const qsizetype to = textPosition(cursor.selectionEnd());
    auto* data = new QMimeData;
    data->setText(m_text.mid(from, to - from));
    return data;
}

} // namespace tarnwick
