// Reads servers out of an OpenSSH client configuration. Nothing in the text is executed
// (ProxyCommand, Match exec, LocalCommand are ignored) and no other file is included; the only
// files touched are identity files, and only when they are readable, regular private keys.
#pragma once

#include "exchange/import_candidate.h"

#include <string>
#include <vector>

namespace tarnwick::core {

class SshConfigImport {
public:
    // `home` expands "~" in identity file paths.
    static std::vector<ImportCandidate> read(const std::string& text, const std::string& home);
    // The content of an identity file when it is a private key the user can read; else nothing.
    static std::optional<std::string> readKeyFile(const std::string& path);
};

}  // namespace tarnwick::core
