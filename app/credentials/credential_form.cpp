/*
 * Turns the editor's field values into the secrets to send, the error texts and the key
 * description. The functions hold no state and depend on their arguments and the current language,
 * so the dialog can call them in any order.
 */
#include "credentials/credential_form.h"

#include "credentials/private_key_file.h"
#include "l10n/localization.h"

#include <QStringList>

namespace tarnwick {

using protocol::CredentialKind;

protocol::CredentialSecrets credentialSecrets(const CredentialFormInput& in)
{
    protocol::CredentialSecrets out;
    if (in.kind == CredentialKind::password) {
        // Empty with keeps leaves the member absent; empty without keeps sends an empty password.
        if (!(in.password.isEmpty() && in.keeps))
            out.password = in.password.toStdString();
        return out;
    }
    const QString key = in.key.trimmed();
    if (!(key.isEmpty() && in.keeps))
        out.privateKey = key.toStdString();
    // Judged apart from the key, so a passphrase can be sent while the stored key stays.
    if (!(in.passphrase.isEmpty() && in.keeps))
        out.passphrase = in.passphrase.toStdString();
    return out;
}

// Text that is not a private key is refused even when a stored key could be kept; keeps excuses
// just an empty field.
std::optional<QString> credentialKeyError(const QString& key, bool keeps)
{
    const QString text = key.trimmed();
    if (!text.isEmpty() && !looksLikePrivateKey(text))
        return tx(
            u"This does not look like a key: the private half is needed (not the .pub public key)",
            u"这不是私钥(不是以 .pub 结尾的公钥)");
    if (text.isEmpty() && !keeps)
        return tx(u"Paste the key or choose a key file", u"请粘贴密钥的内容,或者选择密钥文件");
    return std::nullopt;
}

// The two must agree: an encrypted key needs a passphrase, an unencrypted one must have none.
std::optional<QString> passphraseError(bool keyEncrypted, const QString& passphrase)
{
    if (keyEncrypted && passphrase.isEmpty())
        return tx(u"Enter the passphrase for this key", u"请输入这把密钥的口令");
    if (!keyEncrypted && !passphrase.isEmpty())
        return tx(u"This key has no passphrase. Leave it empty or choose another key",
            u"这把密钥没有口令,请留空或更换密钥");
    return std::nullopt;
}

QString keyInfoLine(const protocol::KeyInfo& info)
{
    QStringList parts;
    for (const auto* s : {&info.keyType, &info.fingerprint, &info.comment})
        if (!s->empty())
            parts << QString::fromStdString(*s);
    parts << (info.encrypted ? tx(u"Passphrase", u"有口令") : tx(u"No passphrase", u"没有口令"));
    return parts.join(QStringLiteral(" · "));
}

} // namespace tarnwick
