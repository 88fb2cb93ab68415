/*
 * Builds the shell commands for installing and uninstalling, and compares versions. Both commands
 * come from one helper, which first has the address checked and its digest extracted by a strict
 * pattern, so an address that does not match yields no command at all.
 */
#include "beacon_commands.h"

#include <QRegularExpression>

#include <array>

namespace tarnwick {

namespace {

// A scheme, then only characters that are plain inside single quotes and mean nothing to curl's
// URL globbing ({}[] are refused except the brackets of an IPv6 literal host).
const QRegularExpression& scriptAddress()
{
    static const QRegularExpression re(QStringLiteral(
        R"(^https?://(?:\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(?::[0-9]{1,5})?(?:/[A-Za-z0-9._~%@+-]+)*/([0-9a-f]{64})/install\.sh\z)"));
    return re;
}

std::optional<QString> downloadAndCheck(const QString& address)
{
    // The check comes first because the address is pasted into single quotes below.
    const std::optional<QString> digest = beaconScriptDigest(address);
    if (!digest)
        return std::nullopt;
    // The two spaces between digest and file name are the format sha256sum reads, and each &&
    // stops the chain at the first failure.
    return QStringLiteral("f=$(mktemp) && curl -fsSLo \"$f\" '") + address
        + QStringLiteral("' && echo \"") + *digest
        + QStringLiteral("  $f\" | sha256sum -c --quiet && sudo sh \"$f\"");
}

std::optional<std::array<quint32, 3>> versionNumbers(const QString& text)
{
    // Nine digits at most keep every part within 32 bits.
    static const QRegularExpression re(
        QStringLiteral(R"(^v?([0-9]{1,9})\.([0-9]{1,9})\.([0-9]{1,9})\z)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return std::array<quint32, 3> {
        m.captured(1).toUInt(), m.captured(2).toUInt(), m.captured(3).toUInt()};
}

} // namespace

std::optional<QString> beaconScriptDigest(const QString& address)
{
    const QRegularExpressionMatch m = scriptAddress().match(address);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

std::optional<QString> beaconInstallCommand(const QString& address)
{
    return downloadAndCheck(address);
}

std::optional<QString> beaconUninstallCommand(const QString& address)
{
    std::optional<QString> command = downloadAndCheck(address);
    // The helper's text ends with the script call, so the appended word becomes the script's
    // argument.
    if (command)
        *command += QStringLiteral(" uninstall");
    return command;
}

bool beaconVersionOlder(const QString& a, const QString& b)
{
    const auto x = versionNumbers(a);
    const auto y = versionNumbers(b);
    if (!x || !y)
        return false;
    // The first differing part decides, compared as numbers: 1.9.3 is older than 1.10.0.
    for (size_t i = 0; i < 3; ++i)
        if ((*x)[i] != (*y)[i])
            return (*x)[i] < (*y)[i];
    return false;
}

} // namespace tarnwick
