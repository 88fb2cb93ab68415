// Sign-in in a browser through an identity provider ("Sign in with Apple"):
//   start → authorize (redirect to the provider) → callback (one-time ticket, handed to the
//   desktop as tarnwick://apple?ticket=…) → finish (ticket + this process's sign-in session) →
//   signed in, or a link token to link an e-mail account or create one.
// The sign-in session never appears in a URL: the URL carries state = BLAKE2b(session), and a
// ticket is bound to that state, so a ticket caught in the browser or by the desktop's URL
// handler is useless without the session of the process that started the sign-in.
//
// Only the stand-in provider of --test-mode exists so far (identity tokens signed with an HMAC
// key of the service); checking a real provider's RS256 tokens against its published keys is a
// later step. Without a provider, start answers 503 apple_unavailable.
#pragma once

#include "accounts.h"

namespace tarnwick::service {

class BrowserSignIn {
public:
    BrowserSignIn(ServiceContext& context, Accounts& accounts);

    void createSchema();
    // Whether a provider is there: the stand-in in test mode, behind an https public URL.
    [[nodiscard]] bool available() const;
    void install(httplib::Server& server);
    void reset();

private:
    // The callback's work: checks the identity token against the started state and answers the
    // tarnwick: URL carrying a ticket or an error code.
    std::string callbackUrl(const std::string& idToken, const std::string& state);
    std::string standInToken(
        const std::string& state, const std::string& subject, const std::string& email, bool relay);

    ServiceContext& m_context;
    Accounts& m_accounts;
};

} // namespace tarnwick::service
