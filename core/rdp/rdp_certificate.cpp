/*
 * Turns the first certificate block of a PEM text into a host key record. The base64 between the
 * markers is decoded to DER, and the hash of those bytes becomes the fingerprint, while the PEM
 * block itself is kept as key text. A missing marker or a body that does not decode gives no key
 * rather than an exception.
 */
#include "rdp/rdp_certificate.h"

#include <sodium.h>

#include <cstdio>
#include <vector>

namespace tarnwick::core {

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

} // namespace

std::optional<protocol::HostKeyInfo> certificateHostKey(std::string_view pem)
{
    const auto begin = pem.find(kBegin);
    if (begin == std::string_view::npos)
        return std::nullopt;
    const auto end = pem.find(kEnd, begin);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string body(pem.substr(begin + kBegin.size(), end - begin - kBegin.size()));

    // Decoded bytes are fewer than their base64 characters, so the body's length is room enough.
    std::vector<unsigned char> der(body.size());
    size_t derLength = 0;
    if (sodium_base642bin(der.data(), der.size(), body.data(), body.size(), " \t\r\n", &derLength,
            nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || derLength == 0)
        return std::nullopt;

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, der.data(), derLength);
    std::string fingerprint;
    for (size_t i = 0; i < sizeof digest; ++i) {
        char hex[4];
        // Upper-case pairs joined by colons, as in 0A:FF; the buffer holds a colon, two digits and
        // the terminator.
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
        fingerprint += hex;
    }

    protocol::HostKeyInfo key;
    key.algorithm = std::string(kCertificateAlgorithm);
    // Text before the block and any later certificates are left out.
    key.keyText = std::string(pem.substr(begin, end + kEnd.size() - begin)) + "\n";
    key.fingerprint = std::move(fingerprint);
    return key;
}

} // namespace tarnwick::core
