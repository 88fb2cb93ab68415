// The footer row of dialogs and sheets: the leading button at the left, the actions at the right.
#pragma once

#include <QList>
#include <QWidget>

namespace tarnwick {

class AppButton;

class AppActionBar final : public QWidget {
    Q_OBJECT
public:
    AppActionBar(QList<AppButton*> actions, AppButton* leading, int horizontalPadding,
                 QWidget* parent = nullptr);
};

}  // namespace tarnwick
