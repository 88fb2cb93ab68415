// A one-line label that shrinks below its text, cutting it with an ellipsis at the right.
#pragma once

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

} // namespace tarnwick
