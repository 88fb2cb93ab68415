// A switch 26 × 24 px. It shows `value`; a click reports the opposite through `changed`, and
// the owner sets it. Changes of the shown value animate over 120 ms.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace tarnwick {

class AppSwitch final : public QWidget {
    Q_OBJECT
public:
    explicit AppSwitch(bool value, QWidget* parent = nullptr);

    void setValue(bool value);
    [[nodiscard]] bool value() const { return m_value; }

signals:
    void changed(bool value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_value;
    QVariantAnimation m_position;  // 0 off … 1 on.
};

}  // namespace tarnwick
