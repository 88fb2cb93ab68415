// Random tokens, codes and ids, and the hashes the service keeps instead of them.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::service {

// Call once before anything below (libsodium's start-up).
void initSecrets();

// 32 random bytes as 43 base64url characters, no padding.
[[nodiscard]] std::string randomSecret();
// A token: `prefix` ("tws_", "twa_", "twm_") followed by randomSecret().
[[nodiscard]] std::string randomToken(std::string_view prefix);
// Six random decimal digits, uniformly drawn.
[[nodiscard]] std::string randomCode();
// A random lower-case UUID (version 4).
[[nodiscard]] std::string randomUuid();
// Whether `text` is a lower-case UUID in the 8-4-4-4-12 form.
[[nodiscard]] bool isLowerUuid(std::string_view text);

// SHA-256 of `text`, as lower-case hex: what the service keeps of a session or link token.
[[nodiscard]] std::string sha256Hex(std::string_view text);
// Unkeyed BLAKE2b-256 of `text`, as lower-case hex (the browser sign-in's state).
[[nodiscard]] std::string blake2bHex(std::string_view text);
// BLAKE2b-256 of `text` keyed with `key` (32 bytes), as lower-case hex (codes at rest).
[[nodiscard]] std::string keyedHashHex(std::string_view key, std::string_view text);
// HMAC-SHA-256 of `text` with `key`, as base64url.
[[nodiscard]] std::string hmacBase64Url(std::string_view key, std::string_view text);
// Constant-time comparison of two strings.
[[nodiscard]] bool sameSecret(std::string_view a, std::string_view b);

[[nodiscard]] std::string base64UrlEncode(std::string_view bytes);
// Decodes base64url without padding; false when `text` is not valid.
bool base64UrlDecode(std::string_view text, std::string& bytes);

} // namespace tarnwick::service
