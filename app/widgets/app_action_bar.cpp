#include "widgets/app_action_bar.h"

#include "widgets/app_button.h"

#include <QHBoxLayout>

namespace tarnwick {

namespace {

void fitToBar(AppButton* button)
{
    if (button->kind() == AppButton::Kind::text)
        button->setControlFill(true);
    button->setSheetBar(false);
}

}  // namespace

AppActionBar::AppActionBar(QList<AppButton*> actions, AppButton* leading, int horizontalPadding,
                           QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, 14, horizontalPadding, 14);
    row->setSpacing(8);
    if (leading) {
        fitToBar(leading);
        row->addWidget(leading);
    }
    row->addStretch(1);
    for (AppButton* action : actions) {
        fitToBar(action);
        row->addWidget(action);
    }
}

}  // namespace tarnwick
