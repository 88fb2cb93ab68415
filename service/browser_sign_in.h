// Sign-in in a browser through an identity provider ("Sign in with Apple"):
//   start → authorize (redirect to the provider) → callback (one-time ticket, handed to the
//   desktop as tarnwick://apple?ticket=…) → finish (ticket + this process's sign-in session) →
//   signed in, or a link token to link an e-mail account or create one.
// The sign-in session never appears in a URL: the URL carries state = BLAKE2b(session), and a
// ticket is bound to that state, so a ticket caught in the browser or by the desktop's URL
// handler is useless without the session of the process that started the sign-in.
//
// The provider is the real one when --apple-client-id is given: the browser goes to its sign-in
// page, and its RS256 identity tokens are checked against its published keys (identity_token.h).
// Otherwise, in --test-mode, a stand-in provider of the service's own signs identity tokens with
// an HMAC key of the service. Without a provider, start answers 503 apple_unavailable.
#pragma once

#include "accounts.h"

#include <memory>

namespace tarnwick::service {

class ProviderKeys;

class BrowserSignIn {
public:
    BrowserSignIn(ServiceContext& context, Accounts& accounts);
    ~BrowserSignIn();

    void createSchema();
    // Whether a provider is there (the real one, or the stand-in in test mode), behind an https
    // public URL.
    [[nodiscard]] bool available() const;
    void install(httplib::Server& server);
    void reset();

private:
    // The callback's work: checks the identity token against the started state and answers the
    // tarnwick: URL carrying a ticket or an error code.
    std::string callbackUrl(const std::string& idToken, const std::string& state);
    // The nonce the provider is sent for `state` and must put in its token.
    [[nodiscard]] std::string nonceOf(const std::string& state) const;
    std::string standInToken(
        const std::string& state, const std::string& subject, const std::string& email, bool relay);

    ServiceContext& m_context;
    Accounts& m_accounts;
    std::unique_ptr<ProviderKeys> m_keys; // The real provider's keys; none without one.
};

} // namespace tarnwick::service
