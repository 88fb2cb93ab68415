// The agent install, update and uninstall commands a user copies to a server. None pipes a
// download into a root shell: each downloads the script into a file of its own (mktemp, so no
// other local user can put another file in its place), checks it against the SHA-256 that the
// script's address carries, and runs it only when it matches.
#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// The SHA-256 (64 lower-case hexadecimal digits) in an install script address of the form
// "http(s)://…/<sha256>/install.sh", or none for any other address or one holding a character a
// shell word could not carry quoted.
[[nodiscard]] std::optional<QString> beaconScriptDigest(const QString& address);

// f=$(mktemp) && curl -fsSLo "$f" '<address>' && echo "<sha256>  $f" | sha256sum -c --quiet &&
// sudo sh "$f"; none when the address carries no digest.
[[nodiscard]] std::optional<QString> beaconInstallCommand(const QString& address);
// The same download and check, then the script's own uninstall.
[[nodiscard]] std::optional<QString> beaconUninstallCommand(const QString& address);

// Whether version `a` is older than `b`; both "1.2.3" with an optional "v", else false.
[[nodiscard]] bool beaconVersionOlder(const QString& a, const QString& b);

} // namespace tarnwick
