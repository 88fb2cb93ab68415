// The agent's checks and install on a server, over an SSH connection.
//
//   check       one read-only command: architecture, user, service manager, download tool, how
//               to become root, the agent installed now and the system's name.
//   verifySudo  sudo -S -k with the password on standard input.
//   install     the checked installer and agent (AgentReleaseCheck) copied through standard
//               input into a private temporary folder on the server (the download stage), then
//               the installer run with sudo. The password and the token travel only on standard
//               input or in 0600 files in that folder, which a trap removes on every way out.
//               The installer's markers become progress; its output is redacted.
// Blocking; worker threads only, never a connection's I/O thread.
#pragma once

#include "app/core_language.h"
#include "protocol_types.h"

#include <memory>
#include <optional>
#include <string>

namespace tarnwick::core {

class BeaconInstallJob;
class SshConnection;

class BeaconInstaller {
public:
    // `blockerWords`, when given, takes the blocker's text in both languages.
    static protocol::BeaconServerCheck check(
        const std::shared_ptr<SshConnection>& connection, CoreText* blockerWords = nullptr);
    static void verifySudo(
        const std::shared_ptr<SshConnection>& connection, const std::string& password);
    static protocol::BeaconInstallOutcome install(const std::shared_ptr<SshConnection>& connection,
        const std::string& scriptUrl, const protocol::BeaconServerCheck& check,
        const std::optional<std::string>& sudoPassword, const std::optional<std::string>& token,
        const std::shared_ptr<BeaconInstallJob>& job);

    // Reads the check command's output (key=value lines) into the record.
    static protocol::BeaconServerCheck readCheck(
        const std::string& output, CoreText* blockerWords = nullptr);
    // The text in single quotes for sh.
    static std::string quote(const std::string& text);
};

} // namespace tarnwick::core
