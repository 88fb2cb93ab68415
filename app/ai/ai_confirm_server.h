// Asking the user to add a saved server to the chat's execution scope, when the model asks for
// it by name.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QWidget;

namespace tarnwick {

class AppState;

// The server the user added, or none (an empty list asks nothing).
QCoro::Task<std::optional<protocol::Server>> confirmAiServer(
    QWidget* context, AppState* state, std::vector<protocol::Server> matches);

} // namespace tarnwick
