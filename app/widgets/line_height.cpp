#include "widgets/line_height.h"

#include <QFontInfo>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace tarnwick {

namespace {

// Qt's plain-text layout with the lines of each block moved apart after it laid them out: the
// editor scrolls, paints, places the cursor and hit-tests through the moved lines and the block
// heights given here.
class LineHeightLayout final : public QPlainTextDocumentLayout {
public:
    LineHeightLayout(QTextDocument* document, qreal factor)
        : QPlainTextDocumentLayout(document)
        , m_factor(factor)
    {
    }

    QRectF blockBoundingRect(const QTextBlock& block) const override
    {
        QRectF box = QPlainTextDocumentLayout::blockBoundingRect(block);
        QTextLayout* layout = block.layout();
        if (!block.isVisible() || !layout || layout->lineCount() == 0)
            return box;
        const qreal pitch = linePitch();
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine line = layout->lineAt(i);
            // Half the extra room above the line's text, half below.
            const qreal top = i * pitch + std::max<qreal>(0, (pitch - line.height()) / 2);
            if (line.y() != top)
                line.setPosition(QPointF(line.x(), top));
        }
        const bool last = !block.next().isValid();
        box.setHeight(std::max(layout->lineCount() * pitch, layout->boundingRect().bottom())
            + (last ? document()->documentMargin() : 0));
        return box;
    }

private:
    [[nodiscard]] qreal linePitch() const
    {
        return std::round(QFontInfo(document()->defaultFont()).pixelSize() * m_factor);
    }

    qreal m_factor;
};

} // namespace

void setLineHeight(QPlainTextEdit* edit, qreal factor)
{
    auto* document = new QTextDocument(edit);
    document->setDefaultFont(edit->font());
    document->setDocumentMargin(edit->document()->documentMargin());
    document->setDocumentLayout(new LineHeightLayout(document, factor));
    edit->setDocument(document);
}

} // namespace tarnwick
