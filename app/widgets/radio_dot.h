// A radio dot 16 px across: accent ring and centre dot when selected, a borderStrong ring not.
#pragma once

#include <QWidget>

namespace tarnwick {

class RadioDot final : public QWidget {
    Q_OBJECT
public:
    explicit RadioDot(bool selected, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
};

}  // namespace tarnwick
