// A square check box 16 × 16 px; it has no callback: the row or cell holding it takes the click.
#pragma once

#include <QWidget>

namespace tarnwick {

class AppCheckbox final : public QWidget {
    Q_OBJECT
public:
    explicit AppCheckbox(bool checked, QWidget* parent = nullptr);

    void setChecked(bool checked);
    [[nodiscard]] bool isChecked() const { return m_checked; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_checked;
};

}  // namespace tarnwick
