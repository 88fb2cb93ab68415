// Reads servers out of an OpenSSH client configuration. Nothing in the text is executed
// (ProxyCommand, Match exec, LocalCommand are ignored) and no other file is read: not included
// files, nor identity files, which are only noted by name.
#pragma once

#include "exchange/import_candidate.h"

#include <string>
#include <vector>

namespace tarnwick::core {

class SshConfigImport {
public:
    // `home` expands "~" in identity file paths.
    static std::vector<ImportCandidate> read(const std::string& text, const std::string& home);
};

} // namespace tarnwick::core
