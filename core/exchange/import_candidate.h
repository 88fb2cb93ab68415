// One server found in an import text, with what applying it creates.
#pragma once

#include "protocol_types.h"

#include <optional>
#include <string>

namespace tarnwick::core {

struct ImportCandidate {
    protocol::ImportEntry entry;
    protocol::Server server; // id 0
    // Secrets as the file holds them: sealed with the file password in our own export file.
    protocol::Credentials secrets;
    std::optional<protocol::ProxyEndpoint> proxy;
    std::optional<std::string> proxyPassword;
    std::optional<size_t> jump; // Index of the jump server among the candidates.
    std::optional<std::string> credentialName;
    std::optional<std::string> identityFile; // A key file noted by name only, never read.
};

} // namespace tarnwick::core
