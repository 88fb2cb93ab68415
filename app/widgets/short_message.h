// The text of a short message at the bottom of the window: plain text in the window's background
// colour on a rounded box of the text colour, inverted from the page beneath it. `ToastHost`
// gives it its width and place.
#pragma once

#include <QLabel>

namespace tarnwick {

class ShortMessage final : public QLabel {
public:
    static constexpr int kRadius = 6;

    explicit ShortMessage(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyInk();
};

} // namespace tarnwick
