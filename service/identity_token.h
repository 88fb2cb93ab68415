// A browser sign-in provider's identity tokens (JWTs signed with RS256) and the key set it
// publishes (a JWKS), fetched over libcurl and kept in memory.
//
// A token is taken only when its header names RS256 and the key id of a key in the set, its
// signature verifies with that key, it was issued by the expected issuer for this service's
// client id, it has not expired and was not issued in the future (60 s leeway both ways) and its
// nonce is the one this sign-in sent. Anything else (another algorithm, "none", an unknown key,
// bad base64url or JSON) is refused.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::service {

// The provider's published keys by key id. find() fetches the set at first use, and again when
// an unknown key id arrives, at most once a minute (by the clock `now` it is given).
class ProviderKeys {
public:
    explicit ProviderKeys(std::string url);
    ~ProviderKeys();
    ProviderKeys(const ProviderKeys&) = delete;
    ProviderKeys& operator=(const ProviderKeys&) = delete;

    enum class Lookup { found, unknown, unreachable };
    // The key named `kid`; with `unreachable` when the set has never been fetched and the fetch
    // failed now. Blocks while a fetch runs (10 s at most to connect, 20 s in all).
    Lookup find(const std::string& kid, int64_t now, std::shared_ptr<EVP_PKEY>& key);

    // The RSA keys of a JWKS document by key id (keys for other uses or algorithms, or shorter
    // than 2048 bits, are left out); nullopt when the document is not a key set.
    static std::optional<std::map<std::string, std::shared_ptr<EVP_PKEY>>> parse(
        const std::string& document);

private:
    bool fetch();

    const std::string m_url;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<EVP_PKEY>> m_keys;
    bool m_fetched = false; // A set has been read at least once.
    std::optional<int64_t> m_lastTry;
};

struct IdentityExpectations {
    std::string issuer;
    std::string clientId;
    std::string nonce;
    int64_t now = 0;
};

struct Identity {
    std::string subject;
    std::string email; // Empty unless the provider shared an address and says it is verified.
    bool relay = false; // The address is the provider's private relay address.
};

enum class TokenCheck { valid, invalid, keysUnreachable };

// Checks `token` as the file's comment says; `identity` is set when it is valid.
TokenCheck checkIdentityToken(const std::string& token, const IdentityExpectations& expected,
    ProviderKeys& keys, Identity& identity);

} // namespace tarnwick::service
