// The dialog after a terminal's connection attempt failed in a way the user has to act on:
// the failure, the backend's message, Retry and, where a change of the server's settings can
// cure it, a button that leads to that change.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

class TerminalSession;

struct ConnectFix {
    QString label;
    std::optional<QString> hint;
};

// The fix a failure kind offers, or none.
[[nodiscard]] std::optional<ConnectFix> connectFix(
    std::optional<protocol::ConnectFailureKind> kind);

// Shows the dialog (key "connect.failed") built from the session as it is now; completes when
// it closes. Retry and the fix close the dialog first, then run their action.
QCoro::Task<void> showConnectFailedDialog(QWidget* context, std::function<void()> fix,
    std::function<void()> retry, const TerminalSession& session);

} // namespace tarnwick
