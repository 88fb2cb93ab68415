// A wrapping plain-text label that breaks a word longer than its width (a host name, a path, an
// agent's name) wherever it must, instead of letting that word hold the label, and everything
// around it, wider than the room it has. Words that fit still break only between words.
#pragma once

#include "widgets/kit_theme.h"

#include <QLabel>

class QTextLayout;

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
    void prepare(QTextLayout& layout) const;
    [[nodiscard]] QMargins textMargins() const;
};

// A BreakingLabel in the kit's look: `font`, colour `role` of the palette in force.
[[nodiscard]] QLabel* kitBreakingLabel(
    const QString& text, const QFont& font, InkRole role, QWidget* parent = nullptr);

} // namespace tarnwick
