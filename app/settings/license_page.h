// The licence page of the about section: every package the licence registry knows, and the
// licence text of the one chosen.
#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

// Opens the page over the window of `context` and completes when it closes.
QCoro::Task<void> showLicensePage(QWidget* context, QString version);

} // namespace tarnwick
