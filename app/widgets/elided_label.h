// A one-line label that shrinks below its text, cutting it with an ellipsis at the right. It
// keeps its horizontal alignment: a centred text is cut at its right and stays centred.
#pragma once

#include "widgets/kit_theme.h"

#include <QLabel>

namespace tarnwick {

class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    [[nodiscard]] QSize minimumSizeHint() const override;
    // The text as drawn at the label's present width.
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A plain-text ElidedLabel in the kit's look: `font`, colour `role` of the palette in force
// (taken again whenever the theme changes), the whole text in its tooltip.
[[nodiscard]] QLabel* kitElidedLabel(
    const QString& text, const QFont& font, InkRole role, QWidget* parent = nullptr);

} // namespace tarnwick
