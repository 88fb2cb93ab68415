// Asked when a server's sign-in needs a secret this device does not have. A server that signs
// in with a saved credential it lacks: choose one of this device's credentials (or create one);
// it only answers which, the caller links it. A server that signs in with a password but has
// none saved (imported without passwords, for one): type it; the caller saves it.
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
// The password as typed (never empty), or none when cancelled, closed or dismissed.
QCoro::Task<std::optional<QString>> showMissingPasswordDialog(
    QWidget* context, protocol::Server server);

} // namespace tarnwick
