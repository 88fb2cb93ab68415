// Runs an action whose failure the user is told of in a short message at the bottom of the
// window ("Something went wrong: " and the failure's text); never throws.
#pragma once

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace tarnwick {

QCoro::Task<void> runReporting(QWidget* context, std::function<QCoro::Task<void>()> action);

// The message shown for a failure: a state error's own sentence, else the backend's text.
[[nodiscard]] QString failureText(const std::exception_ptr& error);

} // namespace tarnwick
