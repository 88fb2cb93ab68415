/*
 * Decides what the server editor accepts and sends, using values alone and no widgets. A chosen
 * jump host goes through jumpError, which has jumpHops walk the saved map and turns a refused or
 * overlong chain into a message. serverSecrets fills only the fields a save should change. The
 * functions share no state, so they can be called in any order.
 */
#include "servers/server_form.h"

#include "l10n/localization.h"

#include <algorithm>

namespace tarnwick {

using protocol::AuthMethod;

QString portAfterTypeSwitch(const QString& port, bool desktop)
{
    bool ok = false;
    const int value = port.trimmed().toInt(&ok);
    // Only an exact match is swapped: " 22 " becomes "3389" for a desktop, while "2222" or text
    // that is no number comes back as typed.
    if (ok && value == 22 && desktop)
        return QStringLiteral("3389");
    if (ok && value == 3389 && !desktop)
        return QStringLiteral("22");
    return port;
}

std::optional<std::vector<int64_t>> jumpHops(
    int64_t start, std::optional<int64_t> edited, const JumpMap& jumps)
{
    std::vector<int64_t> hops;
    std::optional<int64_t> current = start;
    while (current) {
        if (edited && *current == *edited)
            return std::nullopt;
        // Saved entries may already form a loop. With 5 -> 7 -> 5 the walk would never end without
        // this check.
        if (std::find(hops.begin(), hops.end(), *current) != hops.end())
            return std::nullopt;
        hops.push_back(*current);
        const auto next = jumps.find(*current);
        current = next == jumps.end() ? std::nullopt : std::optional(next->second);
    }
    return hops;
}

std::optional<QString> jumpError(
    std::optional<int64_t> chosen, std::optional<int64_t> edited, const JumpMap& jumps)
{
    if (!chosen)
        return tx(u"Required", u"必填");
    const auto hops = jumpHops(*chosen, edited, jumps);
    if (!hops)
        return tx(u"This jump host is itself reached through this server and cannot be chosen",
            u"这台跳板机要经过当前服务器才能连接,不能选");
    // The chosen host counts too: with 1 -> 2 -> 3 -> 4, choosing 1 gives four hops and is
    // refused, choosing 2 gives three and passes.
    if (int(hops->size()) > kMaxJumpHosts)
        return tx(u"At most 3 jump hosts in a row", u"跳板机最多 3 层");
    return std::nullopt;
}

protocol::Credentials serverSecrets(const ServerSecretInput& in)
{
    protocol::Credentials out;
    switch (in.auth) {
    case AuthMethod::password:
        // A blank field while editing leaves the password absent; a new server sends it even when
        // empty.
        if (!in.editing || !in.password.isEmpty())
            out.password = in.password.toStdString();
        break;
    case AuthMethod::interactive:
        // Nothing is kept for a server that asks every time.
        out.password = std::string();
        break;
    case AuthMethod::key:
        if (in.hasNewKey) {
            out.privateKey = in.newKey.toStdString();
            // Sent even when empty, so a passphrase stored for the previous key does not stay with
            // the new one.
            out.passphrase = in.passphrase.toStdString();
        } else if (in.passphraseShown && !in.passphrase.isEmpty()) {
            out.passphrase = in.passphrase.toStdString();
        }
        break;
    case AuthMethod::credential:
        break;
    }
    return out;
}

bool anyProblem(const ServerFormProblems& p)
{
    return p.keyMissing || p.passphraseMissing || p.credentialMissing || p.hostBlank
        || p.usernameBlank || p.portInvalid || p.advanced;
}

int tabForProblems(const ServerFormProblems& p)
{
    // Repeats the anyProblem list without advanced, so a new Basic field belongs in both. With no
    // problem at all this gives 1, so check anyProblem first.
    const bool basic = p.keyMissing || p.passphraseMissing || p.credentialMissing || p.hostBlank
        || p.usernameBlank || p.portInvalid;
    return basic ? 0 : 1;
}

QString keyDeviceName(const QString& deviceName)
{
    QString name = deviceName;
    // The 6 is the length of ".local". A name that is only ".local" ends up empty and takes the
    // fallback below.
    if (name.endsWith(QLatin1String(".local")))
        name.chop(6);
    return name.isEmpty() ? QStringLiteral("Tarnwick") : name;
}

QString dayText(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString keyComment(const QString& deviceName, const QDate& today)
{
    return keyDeviceName(deviceName) + QStringLiteral(" · ") + dayText(today);
}

} // namespace tarnwick
