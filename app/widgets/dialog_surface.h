// The surface of dialogs and alerts: the elevated fill, corners of 6, a raised-colour outline
// in dark themes and the floating shadow around it.
#pragma once

#include <QWidget>

namespace tarnwick {

class DialogSurface final : public QWidget {
    Q_OBJECT
public:
    explicit DialogSurface(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnwick
