// The one editor of the credentials vault: creates a credential or edits one (name, kind, user
// name, secret, place) and saves it through the credential store. Stored secrets are never
// loaded into it; on edit an empty secret field keeps the stored secret.
#pragma once

#include "credentials/private_key_file.h"

#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

class AppState;
class CredentialStore;

struct CredentialDialogDeps {
    // Not owned; the profile's store, gone when a profile switch deletes it (the dialog stays).
    QPointer<CredentialStore> store;
    // Whether the Cloud place may be chosen (signed in, master password set, vault unlocked).
    std::function<bool()> cloudReady;
    // Called after a successful save.
    std::function<void()> markChanged;
    std::function<QCoro::Task<std::optional<PickedKeyFile>>(QWidget*)> pickKeyFile;
    std::function<QCoro::Task<std::optional<protocol::KeyInfo>>(std::string)> readKeyInfo;
};

// The saved credential, or none when cancelled.
QCoro::Task<std::optional<protocol::SavedCredential>> showCredentialDialog(QWidget* context,
    CredentialDialogDeps deps, std::optional<protocol::SavedCredential> existing = std::nullopt);
QCoro::Task<std::optional<protocol::SavedCredential>> showCredentialDialog(QWidget* context,
    AppState& state, std::optional<protocol::SavedCredential> existing = std::nullopt);

// The dependencies of the dialog for a profile's state.
[[nodiscard]] CredentialDialogDeps credentialDialogDeps(AppState& state);

} // namespace tarnwick
