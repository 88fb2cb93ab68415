// The add/edit server dialog: Basic and Advanced tabs (both kept built, so Save checks both),
// the sign-in rows with the key card, the remote-desktop options, jump host and proxy.
// Stored secrets never reach it unless the user asks to reveal one.
#pragma once

#include "credentials/private_key_file.h"
#include "servers/server_form.h"
#include "widgets/saved_secret.h"

#include "protocol_types.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tarnwick {

struct ServerDialogResult {
    protocol::Server server;
    std::optional<int64_t> credentialId;
    std::optional<int64_t> jumpId;
    std::optional<QString> password;
    std::optional<QString> privateKey;
    std::optional<QString> passphrase;
    std::optional<protocol::ProxyEndpoint> proxy;
    std::optional<QString> proxyPassword;
};

struct ServerDialogInput {
    bool allowDesktop = false;
    QString group;
    std::optional<protocol::Server> server; // none: adding
    std::optional<int64_t> jumpId;
    JumpMap jumps;
    std::vector<protocol::Server> sshServers;
    std::vector<protocol::SavedCredential> credentials;
    std::optional<int64_t> credentialId;
    std::optional<protocol::KeyInfo> keyInfo; // of the stored key
    std::optional<protocol::ProxyEndpoint> proxy;
    QString deviceName; // as keyDeviceName gives it

    std::function<QCoro::Task<std::optional<protocol::SavedCredential>>(QWidget*)> createCredential;
    std::function<QCoro::Task<SavedSecret>(protocol::SavedSecretKind)> revealSecret;
    std::function<QCoro::Task<std::optional<protocol::KeyInfo>>(QString)> readKeyInfo;
    std::function<QCoro::Task<protocol::GeneratedKeyPair>()> generateKeyPair;
    std::function<QCoro::Task<std::optional<PickedKeyFile>>(QWidget*)> pickKeyFile;
    // Stores the result while the dialog stays open; a failure (the backend refusing a jump
    // loop or a chain too deep, say) is shown in the dialog and the dialog stays open. Without
    // it the dialog only returns the result.
    std::function<QCoro::Task<void>(ServerDialogResult)> save;
    // The clipboard's text; the system clipboard when empty.
    std::function<QString()> clipboardText;
};

// The result on Save; none on Cancel, Close or a click beside the dialog.
QCoro::Task<std::optional<ServerDialogResult>> showServerDialog(
    QWidget* context, ServerDialogInput input);

} // namespace tarnwick
