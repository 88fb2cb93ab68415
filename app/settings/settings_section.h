// One category's content in the settings window: a column of cards that reads the models it
// shows again on `refresh` without rebuilding itself, so focus and typing survive.
#pragma once

#include <QWidget>

namespace tarnwick {

class SettingsSection : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    virtual void refresh() { }
};

} // namespace tarnwick
