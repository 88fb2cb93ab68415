// Public facts about private key texts (OpenSSH, PEM and PuTTY formats) and new Ed25519 keys.
#pragma once

#include "protocol_types.h"

#include <optional>
#include <string>

namespace tarnwick::core {

class KeyFacts {
public:
    // Nothing when the text is not a private key this backend can read. Never needs the
    // passphrase: an encrypted key is described from its public part where the format has one.
    static std::optional<protocol::KeyInfo> read(const std::string& privateKey);
    // A new Ed25519 key in the OpenSSH format, carrying `comment`.
    static protocol::GeneratedKeyPair generateEd25519(const std::string& comment);
};

}  // namespace tarnwick::core
