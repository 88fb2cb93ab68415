/*
 * Encrypts short secrets into self-contained blobs, opens them again, and converts raw bytes to
 * and from base64. Each of the four operations runs ensureSodium before it touches libsodium. What
 * seal produces is exactly what open expects: nonce, authentication tag, ciphertext.
 */
#include "store/secret_box.h"

#include "bridge/core_error.h"

#include <sodium.h>

namespace tarnwick::core {

namespace {

void ensureSodium()
{
    // A local static is initialised once even when threads race here, and a failed start is
    // remembered, so later calls throw too. sodium_init answers 1 when already initialised, hence
    // >= 0.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw CoreError("libsodium could not start");
}

}  // namespace

Blob SecretBox::seal(const uint8_t* key, const std::string& plain)
{
    ensureSodium();
    // 24 bytes of nonce, 16 of tag, then the text: "abc" seals to 43 bytes, an empty text to 40.
    Blob out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    // Must be fresh for each seal: repeating a nonce under one key breaks the cipher's secrecy.
    randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                          out.data(), key);
    return out;
}

std::optional<std::string> SecretBox::open(const uint8_t* key, const Blob& sealed)
{
    ensureSodium();
    // Sizes are unsigned, so without this check the subtraction below would wrap for a short blob.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<uint8_t*>(plain.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(),
                                   key) != 0)
        return std::nullopt;
    return plain;
}

std::string SecretBox::toBase64(const Blob& bytes)
{
    ensureSodium();
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length counts the closing NUL, which the resize below cuts off: 3 bytes need 5
    // here and leave 4 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<Blob> SecretBox::fromBase64(const std::string& text)
{
    ensureSodium();
    // Decoded bytes never outnumber the characters, so this is room enough; the resize trims it.
    Blob out(text.size());
    size_t length = 0;
    // Whitespace is skipped. With a null end pointer, unparsed trailing characters count as
    // failure.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

}  // namespace tarnwick::core
