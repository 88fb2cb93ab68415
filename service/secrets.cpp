/*
 * Wraps libsodium's random source, hashes and encodings so that callers deal only in strings.
 * Random bytes and raw digests leave as text through hex or base64UrlEncode, and randomToken
 * builds on randomSecret. No state is kept here, but initSecrets has to succeed first, because
 * libsodium must be started before its other functions are used.
 */
#include "secrets.h"

#include "account/account_id.h"

#include <sodium.h>

#include <stdexcept>

namespace tarnwick::service {

namespace {

std::string hex(const unsigned char* data, size_t size)
{
    // sodium_bin2hex also writes a terminating zero, so the buffer has one byte more and pop_back
    // drops it: 32 bytes need 65 and give 64 characters.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

const unsigned char* bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

void initSecrets()
{
    // A repeated call returns 1, not an error, so only a negative result counts as failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
}

std::string base64UrlEncode(std::string_view data)
{
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length includes a terminating zero, cut off below: 32 bytes give 44, then 43.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes(data), data.size(), variant);
    out.resize(out.size() - 1);
    return out;
}

bool base64UrlDecode(std::string_view text, std::string& out)
{
    // Decoding never yields more bytes than it reads characters, so this size is enough. With no
    // end pointer passed, libsodium also fails when it stops before the end of `text`.
    out.assign(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
            text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
        != 0)
        return false;
    out.resize(length);
    return true;
}

std::string randomSecret()
{
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    const auto out = base64UrlEncode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
    sodium_memzero(raw, sizeof raw);
    return out;
}

std::string randomToken(std::string_view prefix)
{
    return std::string(prefix) + randomSecret();
}

std::string randomCode()
{
    // The draw is 0 to 999999, and to_string drops leading zeros, so they are put back: 42 becomes
    // "000042".
    std::string code = std::to_string(randombytes_uniform(1000000));
    return std::string(6 - code.size(), '0') + code;
}

std::string randomUuid()
{
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    // Sets the version and variant bits: 0xff in byte 6 becomes 0x4f, and in byte 8 it becomes
    // 0xbf.
    raw[6] = (raw[6] & 0x0f) | 0x40;
    raw[8] = (raw[8] & 0x3f) | 0x80;
    const std::string h = hex(raw, sizeof raw);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4)
        + "-" + h.substr(20);
}

bool isLowerUuid(std::string_view text)
{
    return tarnwick::core::isAccountId(text); // The app's backend takes ids by the same rule.
}

std::string sha256Hex(std::string_view text)
{
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, bytes(text), text.size());
    return hex(out, sizeof out);
}

std::string blake2bHex(std::string_view text)
{
    unsigned char out[32];
    crypto_generichash(out, sizeof out, bytes(text), text.size(), nullptr, 0);
    return hex(out, sizeof out);
}

std::string keyedHashHex(std::string_view key, std::string_view text)
{
    unsigned char out[32];
    crypto_generichash(out, sizeof out, bytes(text), text.size(), bytes(key), key.size());
    return hex(out, sizeof out);
}

std::string hmacBase64Url(std::string_view key, std::string_view text)
{
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    // The multi-part calls take a key of any length, where the one-shot call expects a fixed size.
    crypto_auth_hmacsha256_init(&state, bytes(key), key.size());
    crypto_auth_hmacsha256_update(&state, bytes(text), text.size());
    crypto_auth_hmacsha256_final(&state, out);
    return base64UrlEncode(std::string_view(reinterpret_cast<char*>(out), sizeof out));
}

bool sameSecret(std::string_view a, std::string_view b)
{
    // Sizes are compared first because sodium_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace tarnwick::service
