// A label that shrinks below its text, cutting it with an ellipsis at the right: on one line, or
// wrapped at word boundaries over at most `setMaxLines` lines with the ellipsis on the last. Every
// line keeps the label's horizontal alignment: a centred text is cut at its right and stays
// centred. Wrapped lines stand as tall as the faces they are drawn in (a Chinese line in a Latin
// font is taller than the font's own line), never less than the font's line spacing.
#pragma once

#include "widgets/kit_theme.h"

#include <QLabel>

#include <vector>

namespace tarnwick {

class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    // Lines the text may wrap over before the rest is cut (1, the default: never wraps).
    void setMaxLines(int lines);
    [[nodiscard]] int maxLines() const { return m_maxLines; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return m_maxLines > 1; }
    [[nodiscard]] int heightForWidth(int width) const override;
    // The text as drawn at the label's present width, its lines joined by line breaks.
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        qreal height;
    };
    // The lines shown at `width`, the last elided when the text runs on.
    [[nodiscard]] std::vector<Line> linesAt(int width) const;

    int m_maxLines = 1;
};

// A plain-text ElidedLabel in the kit's look: `font`, colour `role` of the palette in force
// (taken again whenever the theme changes), the whole text in its tooltip.
[[nodiscard]] QLabel* kitElidedLabel(
    const QString& text, const QFont& font, InkRole role, QWidget* parent = nullptr);

} // namespace tarnwick
