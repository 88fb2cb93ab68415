// Symmetric sealing of small secrets with libsodium: XSalsa20-Poly1305 (secretbox) with a random
// nonce stored in front of the ciphertext; and the base64 used for keys and files.
#pragma once

#include "store/database.h"

#include <optional>
#include <string>

namespace tarnwick::core {

class SecretBox {
public:
    static constexpr size_t kKeyBytes = 32;

    static Blob seal(const uint8_t* key, const std::string& plain);
    // Nothing when the value was not sealed with this key or was changed.
    static std::optional<std::string> open(const uint8_t* key, const Blob& sealed);

    static std::string toBase64(const Blob& bytes);
    static std::optional<Blob> fromBase64(const std::string& text);
};

}  // namespace tarnwick::core
