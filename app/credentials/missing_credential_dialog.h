// Asked when a server signs in with a saved credential that this device does not have: choose
// one of this device's credentials (or create one). It only answers which; the caller links it.
#pragma once

#include "credentials/credential_dialog.h"

#include "protocol_types.h"

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace tarnwick {

class AppState;

// The chosen credential's id, or none when cancelled, closed or dismissed.
QCoro::Task<std::optional<int64_t>> showMissingCredentialDialog(
    QWidget* context, protocol::Server server, CredentialDialogDeps deps);
QCoro::Task<std::optional<int64_t>> showMissingCredentialDialog(
    QWidget* context, protocol::Server server, AppState& state);

} // namespace tarnwick
