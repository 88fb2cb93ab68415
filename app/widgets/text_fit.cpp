/*
 * Measures and lays out text with one QTextDocument kept for the object's life. `set` comes first:
 * it loads text, font and options and stores the one-line width and font measures. Heights and
 * drawing then go through `laidOutAt`, which wraps the same document at the width asked for.
 */
#include "widgets/text_fit.h"

#include <QFont>
#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace tarnwick {

TextFit::TextFit()
    : m_document(std::make_unique<QTextDocument>())
{
    m_document->setDocumentMargin(0);
    m_document->setUndoRedoEnabled(false);
}

TextFit::~TextFit() = default;

QTextOption::WrapMode TextFit::wrapMode(LineBreaks breaks)
{
    // At spaces only: the joiners leave only the spaces to break at, and a word too long for a
    // line breaks anywhere.
    return breaks == LineBreaks::anywhere ? QTextOption::WrapAnywhere
                                          : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

QString TextFit::joined(const QString& text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A break after a space is left open, any other gets a joiner in front of the character:
        // "a-b c" gains one after the hyphen and grows from 5 to 6 units.
        if (i > 0 && !text.at(i - 1).isSpace()) {
            breaks.setPosition(i);
            if (breaks.isAtBoundary())
                shown += QChar(kJoiner);
        }
        shown += text.at(i);
    }
    return shown;
}

void TextFit::set(const QString& shown, const QFont& font, const QTextOption& option)
{
    m_document->setDefaultFont(font);
    m_document->setDefaultTextOption(option);
    m_document->setPlainText(shown);
    // A width of -1 turns wrapping off, so `idealWidth` below is that of the widest unwrapped
    // line; 100.2 gives 101 + 1 = 102.
    m_document->setTextWidth(-1);
    m_oneLine = shown.isEmpty() ? 0 : int(std::ceil(m_document->idealWidth())) + 1;
    const QFontMetrics metrics(font);
    m_lineHeight = metrics.height();
    m_leastCharacters = kLeastCharacters * metrics.averageCharWidth();
}

int TextFit::leastWidth() const
{
    return std::min(m_oneLine, m_leastCharacters);
}

int TextFit::heightAt(int width) const
{
    if (m_oneLine == 0)
        return m_lineHeight;
    return std::max(int(std::ceil(laidOutAt(width).size().height())), m_lineHeight);
}

// The document is shared and changes even though the method is const: the reference holds the
// layout for `width` only until the next call with another width or the next `set`.
QTextDocument& TextFit::laidOutAt(int width) const
{
    // The layout is redone only when the width changes. The floor of 1 keeps a zero or negative
    // width from being taken as "no wrapping".
    if (m_document->textWidth() != std::max(1, width))
        m_document->setTextWidth(std::max(1, width));
    return *m_document;
}

} // namespace tarnwick
