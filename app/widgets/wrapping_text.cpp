#include "widgets/wrapping_text.h"

#include <QEvent>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Wide enough for a short word; a longer one breaks.
constexpr int kLeastCharacters = 8;

} // namespace

WrappingText::WrappingText(const QString& text, QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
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
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

void WrappingText::setText(const QString& text)
{
    if (text == toPlainText() && m_oneLine > 0)
        return;
    setPlainText(text);
    setAccessibleName(text);
    measure();
}

QSize WrappingText::sizeHint() const
{
    return {std::max(m_oneLine, minimumSizeHint().width()), height()};
}

QSize WrappingText::minimumSizeHint() const
{
    // Any width down to a few characters: a longer word breaks between any two of them.
    return {std::min(m_oneLine, kLeastCharacters * fontMetrics().averageCharWidth()),
        fontMetrics().height()};
}

void WrappingText::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    fit();
}

void WrappingText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        measure();
}

void WrappingText::measure()
{
    // Laid out as the view lays it out, fallback faces (Chinese in a Latin font) included.
    QTextDocument line;
    line.setDocumentMargin(0);
    line.setDefaultFont(font());
    line.setPlainText(toPlainText());
    m_oneLine = int(std::ceil(line.idealWidth())) + 1;
    updateGeometry();
    fit();
}

void WrappingText::fit()
{
    const int width = viewport()->width();
    if (document()->textWidth() != width)
        document()->setTextWidth(width);
    const int height
        = std::max(int(std::ceil(document()->size().height())), fontMetrics().height());
    if (height != this->height())
        setFixedHeight(height);
}

} // namespace tarnwick
