// A wrapping plain-text label that breaks a word longer than its width (a host name, a path, an
// agent's name) wherever it must, instead of letting that word hold the label, and everything
// around it, wider than the room it has. Words that fit still break only between words.
//
// It stays a label where `WrappingText` is a text view: it takes no focus and no selection and
// reads as a label (a field's buddy, an alert's message); the two measure and lay out their text
// the same way (`TextFit`).
#pragma once

#include "widgets/kit_theme.h"
#include "widgets/text_fit.h"

#include <QLabel>

namespace tarnwick {

class BreakingLabel final : public QLabel {
    Q_OBJECT
public:
    explicit BreakingLabel(const QString& text = {}, QWidget* parent = nullptr);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text as it stands now, laid out (QLabel's text is set through calls that are not ours
    // to see, so it is checked on every use).
    [[nodiscard]] const TextFit& fit() const;
    [[nodiscard]] QMargins textMargins() const;

    mutable TextFit m_fit;
    mutable QString m_fitText;
    mutable QFont m_fitFont;
    mutable Qt::Alignment m_fitAlignment;
    mutable bool m_fitted = false;
};

// A BreakingLabel in the kit's look: `font`, colour `role` of the palette in force.
[[nodiscard]] QLabel* kitBreakingLabel(
    const QString& text, const QFont& font, InkRole role, QWidget* parent = nullptr);

} // namespace tarnwick
