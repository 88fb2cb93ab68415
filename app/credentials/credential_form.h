// The rules of the credential editor that do not need a widget: which secrets a save sends and
// the check of the key text.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <optional>

namespace tarnwick {

struct CredentialFormInput {
    protocol::CredentialKind kind = protocol::CredentialKind::password;
    // Editing a stored credential of the same kind: an empty field keeps the stored secret.
    bool keeps = false;
    QString password {};
    QString key {}; // as typed; trimmed here
    QString passphrase {};
};

// The secrets to send: absent keeps the stored one, present (even empty) replaces it.
[[nodiscard]] protocol::CredentialSecrets credentialSecrets(const CredentialFormInput& input);

// The key field's error, or none: a text that is not a private key, or no key where one is needed.
[[nodiscard]] std::optional<QString> credentialKeyError(const QString& key, bool keeps);

// The passphrase field's error for a described key, or none.
[[nodiscard]] std::optional<QString> passphraseError(bool keyEncrypted, const QString& passphrase);

// "type · fingerprint · comment · Passphrase|No passphrase", the empty parts left out.
[[nodiscard]] QString keyInfoLine(const protocol::KeyInfo& info);

} // namespace tarnwick
