// A 1 px line across its width (or down its height, standing upright) in the palette's border
// colour, or in `raised` for the lines of dialogs; `room` leaves that much space on both sides of
// the line. It follows the palette in force and takes no clicks.
#pragma once

#include <QWidget>

namespace tarnwick {

class Divider final : public QWidget {
public:
    enum class Tone { border, raised };

    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr,
        Tone tone = Tone::border, int room = 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation m_orientation;
    Tone m_tone;
    int m_room;
};

} // namespace tarnwick
