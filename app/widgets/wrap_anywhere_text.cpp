/*
 * Shows text in a QTextEdit without frame, scroll bars or ground, and keeps its height equal to
 * that of its wrapped lines. The layout decides the width; each resize leads to `fit`, which wraps
 * the document at that width and fixes the height. Colours come from the theme through
 * `applyColours`, at the start and again on palette or style changes.
 */
#include "widgets/wrap_anywhere_text.h"

#include "widgets/kit_theme.h"

#include <QEvent>
#include <QTextDocument>

#include <cmath>

namespace tarnwick {

WrapAnywhereText::WrapAnywhereText(const QString& text, const QFont& font, QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFont(font);
    document()->setDefaultFont(font);
    setPlainText(text);
    setFrameShape(QFrame::NoFrame);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // With no scroll bars, the viewport's width does not depend on the text's height, so `fit`
    // cannot set off a bar that narrows the lines again.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyColours();
    fit();
}

QSize WrapAnywhereText::sizeHint() const
{
    // The whole text on one line; a narrower width gives it more lines (`fit`).
    const int width = std::max(
        fontMetrics().horizontalAdvance(toPlainText()) + 2, fontMetrics().averageCharWidth() * 8);
    // The height is the one `fit` last set for the present width, not that of a single line.
    return {width, height()};
}

QSize WrapAnywhereText::minimumSizeHint() const
{
    // Any width down to a few characters: the text breaks between any two of them.
    return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()};
}

void WrapAnywhereText::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, so that the viewport `fit` measures has its new size.
    QTextEdit::resizeEvent(event);
    fit();
}

void WrapAnywhereText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColours();
}

void WrapAnywhereText::fit()
{
    document()->setTextWidth(viewport()->width());
    const int height
        = std::max(int(std::ceil(document()->size().height())), fontMetrics().height());
    // Fixing the height resizes the widget and so calls `fit` again; the second pass finds the
    // same height and stops. An empty text still gets one font line.
    if (height != this->height())
        setFixedHeight(height);
}

void WrapAnywhereText::applyColours()
{
    const AppPalette& p = kitPalette();
    QPalette palette = this->palette();
    // `setPalette` raises a PaletteChange, which comes back here through `changeEvent`; returning
    // when both colours already match ends that round.
    if (palette.color(QPalette::Text) == p.text()
        && palette.color(QPalette::Base) == QColor(Qt::transparent))
        return;
    palette.setColor(QPalette::Text, p.text());
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
}

} // namespace tarnwick
