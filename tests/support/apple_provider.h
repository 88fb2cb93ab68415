// A browser sign-in provider on 127.0.0.1 (port 0) for tests, with RSA keys made when it starts:
// it publishes its keys as a JWKS (GET /auth/keys) and has a sign-in page (GET /auth/authorize)
// that answers, as the real one does with response_mode=form_post, a page whose form posts a
// signed identity token for the user it is told to sign in back to the redirect_uri.
// serviceArgs() are the flags that point tarnwick-service at it.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

class AppleProvider {
public:
    struct User {
        std::string subject = "provider-user";
        std::string email; // Empty: none shared.
        bool relay = false;
        bool verified = true;
        bool cancel = false; // The user stops on the sign-in page.
    };

    AppleProvider();
    ~AppleProvider();
    AppleProvider(const AppleProvider&) = delete;
    AppleProvider& operator=(const AppleProvider&) = delete;

    static constexpr const char* kClientId = "net.tarnwick.test";
    [[nodiscard]] std::string url() const; // http://127.0.0.1:PORT
    [[nodiscard]] std::string issuer() const { return url(); }
    [[nodiscard]] std::string authorizeUrl() const { return url() + "/auth/authorize"; }
    [[nodiscard]] std::string keysUrl() const { return url() + "/auth/keys"; }
    // The key set it publishes there.
    [[nodiscard]] std::string jwks() const;
    [[nodiscard]] std::vector<std::string> serviceArgs() const;

    // Who the sign-in page signs in next.
    void setUser(User user);
    // A new published key; its key id. Tokens are signed with the newest key unless told.
    std::string addKey();
    [[nodiscard]] std::string keyId() const; // The newest key's id.
    // The key set answers 503 while failing.
    void setKeysFailing(bool failing) { m_keysFailing = failing; }
    [[nodiscard]] int keyFetches() const { return m_keyFetches; }
    // The query of the last sign-in page asked for.
    [[nodiscard]] std::multimap<std::string, std::string> lastAuthorize() const;

    // The claims of a good token for `user` with `nonce`, issued now.
    [[nodiscard]] nlohmann::json claims(const std::string& nonce, const User& user) const;
    // header.claims.signature, signed RS256 with the key named `kid` (the header as given; its
    // kid may name another key or none).
    [[nodiscard]] std::string sign(
        const nlohmann::json& header, const nlohmann::json& claims, const std::string& kid) const;
    // header64.claims64.signature: segments as given, signed with the key named `kid`.
    [[nodiscard]] std::string signSegments(
        const std::string& header64, const std::string& claims64, const std::string& kid) const;
    // A good token for `user` with `nonce`.
    [[nodiscard]] std::string token(const std::string& nonce, const User& user) const;
    // Signs with a key of its own that is not published, under `kid`.
    [[nodiscard]] std::string signWithUnpublishedKey(
        const nlohmann::json& header, const nlohmann::json& claims) const;

    // The form of a form_post page: its action and fields.
    struct Form {
        std::string action;
        httplib::Params fields;
    };
    static Form parseForm(const std::string& html);

private:

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::shared_ptr<EVP_PKEY>>> m_keys; // Oldest first.
    std::shared_ptr<EVP_PKEY> m_unpublished;
    User m_user;
    std::multimap<std::string, std::string> m_lastAuthorize;
    std::atomic<bool> m_keysFailing {false};
    std::atomic<int> m_keyFetches {0};
};

// base64url without padding.
std::string base64Url(const std::string& bytes);

} // namespace tarnwick::test
