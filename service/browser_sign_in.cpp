#include "browser_sign_in.h"

#include "http_json.h"
#include "identity_token.h"
#include "secrets.h"
#include "net/json_reader.h"

namespace tarnwick::service {

namespace {

// The lifetimes are in seconds and are added to the current time when a row or token is made, so
// 10 * 60 ends it 600 seconds later.
constexpr int64_t kStartLifetime = 10 * 60;
constexpr int64_t kTicketLifetime = 5 * 60;
constexpr int64_t kLinkLifetime = 15 * 60;
constexpr int64_t kIdTokenLifetime = 10 * 60;

// The custom scheme hands control from the browser back to the app. The query is appended without
// escaping.
std::string appleUrl(const std::string& query)
{
    return "tarnwick://apple?" + query;
}

// 303 makes the browser follow with GET even after the provider's form was posted. no-store keeps
// an address with a ticket out of caches, and the page's link serves when the browser does not
// follow by itself. The url goes into the markup as it is, so it has to be one built by appleUrl.
void redirect(httplib::Response& res, const std::string& url)
{
    res.status = 303;
    res.set_header("Location", url);
    res.set_header("Cache-Control", "no-store");
    res.set_content("<!doctype html><meta charset=utf-8><title>Tarnwick</title>"
                    "<p><a href=\""
            + url + "\">Return to Tarnwick</a></p>",
        "text/html; charset=utf-8");
}

// Accepts exactly 64 lowercase hex digits. Callers put the state unescaped into addresses and
// markup, which works only because this form holds no special characters.
bool hexState(const std::string& state)
{
    return state.size() == 64 && state.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

BrowserSignIn::BrowserSignIn(ServiceContext& context, Accounts& accounts)
    : m_context(context)
    , m_accounts(accounts)
{
    if (!context.options.appleClientId.empty())
        m_keys = std::make_unique<ProviderKeys>(context.options.appleKeysUrl);
}

BrowserSignIn::~BrowserSignIn() = default;

void BrowserSignIn::createSchema()
{
    auto& db = *m_context.db;
    db.execute("CREATE TABLE IF NOT EXISTS browser_starts (state TEXT PRIMARY KEY, expires_at "
               "BIGINT NOT NULL)");
    // Tickets and link tokens are stored as hashes, so the usable value exists only on the
    // client's side. The state stays with the ticket so that finish can match it to the session.
    db.execute("CREATE TABLE IF NOT EXISTS browser_tickets (ticket_hash TEXT PRIMARY KEY, state "
               "TEXT NOT NULL, subject TEXT NOT NULL, email TEXT, relay BIGINT NOT NULL, "
               "expires_at BIGINT NOT NULL)");
    db.execute("CREATE TABLE IF NOT EXISTS browser_links (token_hash TEXT PRIMARY KEY, subject "
               "TEXT NOT NULL, email TEXT, relay BIGINT NOT NULL, expires_at BIGINT NOT NULL)");
}

bool BrowserSignIn::available() const
{
    return (m_keys || m_context.options.testMode) && m_context.publicUrl.rfind("https://", 0) == 0;
}

// Drops sign-ins that are under way. Subjects already tied to accounts in browser_identities are
// not touched.
void BrowserSignIn::reset()
{
    m_context.db->transaction([&] {
        for (const char* table : {"browser_starts", "browser_tickets", "browser_links"})
            m_context.db->execute(std::string("DELETE FROM ") + table);
    });
}

// Makes a token of the form payload.signature, which callbackUrl checks when there are no provider
// keys. Its nonce is the state itself, whereas the real provider is given nonceOf(state).
std::string BrowserSignIn::standInToken(
    const std::string& state, const std::string& subject, const std::string& email, bool relay)
{
    nlohmann::json claims {{"iss", "tarnwick-stand-in"}, {"sub", subject}, {"nonce", state},
        {"exp", m_context.now() + kIdTokenLifetime}, {"relay", relay}};
    if (!email.empty())
        claims["email"] = email;
    const std::string payload = base64UrlEncode(claims.dump());
    return payload + "." + hmacBase64Url(m_context.standInKey, payload);
}

// Derived from the state with a server key, so nothing has to be stored: authorize sends it, and
// the callback computes it again and compares. The prefix keeps it apart from other values made
// with the same key.
std::string BrowserSignIn::nonceOf(const std::string& state) const
{
    return hmacBase64Url(m_context.codeKey, "apple-nonce:" + state);
}

// Checks the token and returns the address for the browser, with either a ticket or an error code.
// A refused token leaves the start row in place, because the state is used up only further down.
std::string BrowserSignIn::callbackUrl(const std::string& idToken, const std::string& state)
{
    const int64_t now = m_context.now();
    Identity identity;
    if (m_keys) {
        switch (checkIdentityToken(idToken,
            {m_context.options.appleIssuer, m_context.options.appleClientId, nonceOf(state), now},
            *m_keys, identity)) {
        case TokenCheck::valid:
            break;
        case TokenCheck::invalid:
            return appleUrl("error=apple_token_invalid");
        case TokenCheck::keysUnreachable:
            return appleUrl("error=apple_unavailable");
        }
        if (!identity.email.empty()) {
            // An address that cannot be normalized does not stop the sign-in, since the subject
            // alone identifies the user. The relay flag describes the address and so goes with it.
            try {
                identity.email = Accounts::normalizeEmail(identity.email);
            } catch (const ApiError&) {
                identity.email.clear();
                identity.relay = false;
            }
        }
    } else {
        // The first dot is the separator, as base64url text holds none. The signature is compared
        // before the payload is decoded and parsed.
        const auto dot = idToken.find('.');
        std::string claimsText;
        if (dot == std::string::npos
            || !sameSecret(idToken.substr(dot + 1),
                hmacBase64Url(m_context.standInKey, idToken.substr(0, dot)))
            || !base64UrlDecode(idToken.substr(0, dot), claimsText))
            return appleUrl("error=apple_token_invalid");
        const auto claims = net::parseJson(claimsText);
        // The defaults make missing claims fail: no "exp" counts as 0 and so as expired, no
        // "nonce" cannot equal a state of 64 digits, and an absent "sub" is empty.
        if (!claims.is_object() || claims.value("nonce", "") != state
            || claims.value("exp", int64_t {0}) <= now || claims.value("sub", "").empty())
            return appleUrl("error=apple_token_invalid");
        identity
            = {claims.value("sub", ""), claims.value("email", ""), claims.value("relay", false)};
    }

    const std::string ticket = randomSecret();
    bool started = false;
    m_context.db->transaction([&] {
        // A state is good for one ticket.
        started = m_context.db->execute(
                      "DELETE FROM browser_starts WHERE state = ? AND expires_at > ?", {state, now})
            > 0;
        if (!started)
            return;
        const std::string& email = identity.email;
        m_context.db->execute("INSERT INTO browser_tickets (ticket_hash, state, subject, email, "
                              "relay, expires_at) VALUES (?, ?, ?, ?, ?, ?)",
            {sha256Hex(ticket), state, identity.subject,
                email.empty() ? SqlValue(nullptr) : SqlValue(email),
                int64_t {identity.relay ? 1 : 0}, now + kTicketLifetime});
    });
    if (!started)
        return appleUrl("error=apple_login_expired");
    return appleUrl("ticket=" + ticket);
}

void BrowserSignIn::install(httplib::Server& server)
{
    server.Post("/v1/auth/apple/start",
        withBody(guarded([this](const httplib::Request& req, httplib::Response& res) {
            if (!available())
                throw ApiError("apple_unavailable");
            const int64_t now = m_context.now();
            int retryAfter = 0;
            // Counted per remote address, because no account is known yet: 30 starts in 3600
            // seconds.
            if (!m_context.limits.take(
                    "browser-start:" + req.remote_addr, 30, 3600, now, &retryAfter)) {
                ApiError error("rate_limited");
                error.retryAfter = retryAfter;
                throw error;
            }
            // The session goes only to the app that asked, while the browser sees just its hash.
            // finish can therefore tell whether a ticket is presented by the app that began the
            // sign-in.
            const std::string session = randomSecret();
            const std::string state = blake2bHex(session);
            // Sign-ins that were abandoned leave their rows behind; each new start sweeps out
            // those that have expired.
            m_context.db->execute("DELETE FROM browser_starts WHERE expires_at <= ?", {now});
            m_context.db->execute("INSERT INTO browser_starts (state, expires_at) VALUES (?, ?)",
                {state, now + kStartLifetime});
            answerJson(res,
                {{"url", m_context.publicUrl + "/v1/auth/apple/authorize?state=" + state},
                    {"session", session}});
        })));

    // The browser's first stop: on to the provider's sign-in page.
    server.Get("/v1/auth/apple/authorize",
        guarded([this](const httplib::Request& req, httplib::Response& res) {
            if (!available())
                throw ApiError("apple_unavailable");
            const std::string state = req.get_param_value("state");
            if (!hexState(state))
                throw ApiError("invalid_request", "\"state\" is not valid.");
            res.status = 302;
            res.set_header("Cache-Control", "no-store");
            if (!m_keys) {
                res.set_header(
                    "Location", m_context.publicUrl + "/test/apple/authorize?state=" + state);
                return;
            }
            // The provider posts the identity token back to the callback as a form.
            const auto& options = m_context.options;
            // The configured page may bring its own query, so the parameters join with "&" in that
            // case and with "?" otherwise. The state is hex and the nonce base64url, so neither
            // needs encoding. Apple requires form_post when a scope is asked for, which is why the
            // callback is a POST route.
            const std::string& page = options.appleAuthorizeUrl;
            res.set_header("Location",
                page + (page.find('?') == std::string::npos ? "?" : "&") + "client_id="
                    + httplib::detail::encode_query_param(options.appleClientId) + "&redirect_uri="
                    + httplib::detail::encode_query_param(
                        m_context.publicUrl + "/v1/auth/apple/callback")
                    + "&response_type=code%20id_token&response_mode=form_post&scope=email"
                    + "&state=" + state + "&nonce=" + nonceOf(state));
        }));

    // The provider posts its answer here (form fields code, id_token, state).
    server.Post("/v1/auth/apple/callback",
        withBody([this](const httplib::Request& req, httplib::Response& res) {
            // This handler is not wrapped in guarded: a browser is at the other end, so the
            // outcomes checked here return to the app as tarnwick: addresses and not as JSON
            // errors.
            const std::string state = req.get_param_value("state");
            // The provider's own refusal, e.g. the user stopped on its page.
            if (req.has_param("error") && !req.has_param("id_token")) {
                // user_cancelled_authorize is what Apple sends when the user backs out; any other
                // refusal is reported as an invalid token.
                redirect(res,
                    appleUrl(req.get_param_value("error") == "user_cancelled_authorize"
                            ? "error=cancelled"
                            : "error=apple_token_invalid"));
                return;
            }
            // A malformed state gets the same answer as one that has expired or was never given
            // out.
            if (!hexState(state)) {
                redirect(res, appleUrl("error=apple_login_expired"));
                return;
            }
            redirect(res, callbackUrl(req.get_param_value("id_token"), state));
        }));

    server.Post("/v1/auth/apple/finish",
        withBody(guarded([this](const httplib::Request& req, httplib::Response& res) {
            const auto body = readJsonObject(req);
            const auto ticket = stringMember(body, "ticket", 128);
            const auto session = stringMember(body, "session", 128);
            const auto device = Accounts::deviceOf(body);
            const int64_t now = m_context.now();
            // The transaction only notes what went wrong; the error is thrown after it has ended.
            std::string subject, email, failure;
            bool relay = false;
            m_context.db->transaction([&] {
                const auto row = m_context.db->queryOne("SELECT state, subject, email, relay FROM "
                                                        "browser_tickets WHERE ticket_hash = ? "
                                                        "AND expires_at > ?",
                    {sha256Hex(ticket), now});
                if (!row) {
                    failure = "apple_login_expired";
                    return;
                }
                // A ticket without its session is refused and stays for its own process.
                if (!sameSecret(text((*row)[0]), blake2bHex(session))) {
                    failure = "session_mismatch";
                    return;
                }
                // Deleted in the transaction that read it and only after the session has matched,
                // so a ticket works once and a wrong session does not use it up.
                m_context.db->execute(
                    "DELETE FROM browser_tickets WHERE ticket_hash = ?", {sha256Hex(ticket)});
                subject = text((*row)[1]);
                email = text((*row)[2]);
                relay = integer((*row)[3]) != 0;
            });
            if (!failure.empty())
                throw ApiError(failure);

            const auto known = m_context.db->queryOne(
                "SELECT account_id FROM browser_identities WHERE subject = ?", {subject});
            // A subject that is already tied to an account is signed in at once and needs no link
            // token. The address returned is the account's own, which may differ from the one the
            // provider shared.
            if (known) {
                const std::string accountId = text((*known)[0]);
                answerJson(res,
                    {{"signed_in", true}, {"login", m_accounts.signIn(accountId, device, false)},
                        {"token", ""}, {"email", m_accounts.emailOf(accountId)},
                        {"private_relay", relay}, {"email_has_account", true}});
                return;
            }
            // Nothing is tied to an account yet. The app has 15 minutes to come back with this
            // token, either to link with an existing address or to create an account.
            const std::string link = randomSecret();
            m_context.db->execute("INSERT INTO browser_links (token_hash, subject, email, relay, "
                                  "expires_at) VALUES (?, ?, ?, ?, ?)",
                {sha256Hex(link), subject, email.empty() ? SqlValue(nullptr) : SqlValue(email),
                    int64_t {relay ? 1 : 0}, now + kLinkLifetime});
            // Tells the app which way is open: create refuses an address that has an account, so
            // that case has to go through link. Without a shared address this is false.
            const bool hasAccount = !email.empty() && !m_accounts.accountOfEmail(email).empty();
            answerJson(res,
                {{"signed_in", false}, {"login", nullptr}, {"token", link},
                    {"email", email.empty() ? nlohmann::json(nullptr) : nlohmann::json(email)},
                    {"private_relay", relay}, {"email_has_account", hasAccount}});
        })));

    // Reads a link token without using it up: {subject, email}.
    const auto linkOf = [this](const std::string& token) {
        // Since reading does not delete the row, a mistyped code in link leaves the token good for
        // another try. Unknown and expired tokens get the same error.
        const auto row = m_context.db->queryOne(
            "SELECT subject, email FROM browser_links WHERE token_hash = ? AND expires_at > ?",
            {sha256Hex(token), m_context.now()});
        if (!row)
            throw ApiError("apple_login_expired");
        return std::pair {text((*row)[0]), text((*row)[1])};
    };
    // Uses a link token up and ties its subject to the account; false when it was used meanwhile.
    const auto bind = [this](const std::string& token, const std::string& subject,
                          const std::string& accountId) {
        bool bound = false;
        m_context.db->transaction([&] {
            // Deleting the row claims the token. If two requests use it at once, the one that
            // deletes nothing ties nothing and throws apple_login_expired.
            bound = m_context.db->execute(
                        "DELETE FROM browser_links WHERE token_hash = ?", {sha256Hex(token)})
                > 0;
            if (!bound)
                return;
            // Removes an earlier tie first, so the subject ends up with this one account.
            m_context.db->execute("DELETE FROM browser_identities WHERE subject = ?", {subject});
            m_context.db->execute(
                "INSERT INTO browser_identities (subject, account_id) VALUES (?, ?)",
                {subject, accountId});
        });
        if (!bound)
            throw ApiError("apple_login_expired");
    };

    // Links the browser identity to the account of an e-mail address proven by its code.
    server.Post("/v1/auth/apple/link",
        withBody(guarded([this, linkOf, bind](const httplib::Request& req, httplib::Response& res) {
            const auto body = readJsonObject(req);
            const auto token = stringMember(body, "token", 128);
            const auto email = Accounts::normalizeEmail(stringMember(body, "email", 320));
            const auto code = stringMember(body, "code", 64);
            const auto device = Accounts::deviceOf(body);
            // Read before the code is checked, so a dead token is refused without looking at the
            // code. The shared address plays no part here; the one the user typed and proves is
            // used.
            const auto [subject, shared] = linkOf(token);
            // Has to come before ensureAccount, or an unproven address could lead to an account.
            m_accounts.checkCode(email, "login", code, req.remote_addr);
            const auto [accountId, created] = m_accounts.ensureAccount(email);
            // Comes before signIn, so a token that was used meanwhile ends in an error and no
            // login is given out.
            bind(token, subject, accountId);
            answerJson(res, m_accounts.signIn(accountId, device, created));
        })));

    // Makes a new account for the e-mail address the provider shared.
    server.Post("/v1/auth/apple/create",
        withBody(guarded([this, linkOf, bind](const httplib::Request& req, httplib::Response& res) {
            const auto body = readJsonObject(req);
            const auto token = stringMember(body, "token", 128);
            const auto device = Accounts::deviceOf(body);
            const auto [subject, email] = linkOf(token);
            // No code is asked for here because the address comes from the checked identity token
            // by way of the link row, not from the request. Without one there is nothing to create
            // an account for.
            if (email.empty())
                throw ApiError("no_email");
            // Looked up again although finish reported it, since an account may have appeared in
            // between.
            if (!m_accounts.accountOfEmail(email).empty())
                throw ApiError("email_has_account");
            const auto [accountId, created] = m_accounts.ensureAccount(email);
            bind(token, subject, accountId);
            answerJson(res, m_accounts.signIn(accountId, device, created));
        })));

    // The route below signs whatever identity it is told to, so it exists in test mode only.
    if (!m_context.options.testMode)
        return;

    // The stand-in provider: signs the identity it is told to and posts it back, or with
    // auto=1 goes straight through to the tarnwick: URL; outcome=cancelled stops as a user would.
    server.Get(
        "/test/apple/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string state = req.get_param_value("state");
            if (req.get_param_value("outcome") == "cancelled") {
                redirect(res, appleUrl("error=cancelled"));
                return;
            }
            if (!hexState(state)) {
                redirect(res, appleUrl("error=apple_login_expired"));
                return;
            }
            std::string email;
            if (req.has_param("email") && !req.get_param_value("email").empty()) {
                try {
                    email = Accounts::normalizeEmail(req.get_param_value("email"));
                } catch (const ApiError&) {
                    redirect(res, appleUrl("error=apple_token_invalid"));
                    return;
                }
            }
            // The fixed default makes repeated sign-ins without "sub" the same user.
            const std::string subject
                = req.has_param("sub") ? req.get_param_value("sub") : std::string("stand-in-user");
            const std::string token
                = standInToken(state, subject, email, req.get_param_value("relay") == "1");
            // Calls the same function as the callback route, so the token is checked and the state
            // used up as in the longer way through the form.
            if (req.get_param_value("auto") == "1") {
                redirect(res, callbackUrl(token, state));
                return;
            }
            // The form uses the provider's field names, so the callback route handles it like a
            // real answer. The token is base64url with a dot and the state is hex, so both fit
            // into the attributes unescaped.
            res.set_content("<!doctype html><meta charset=utf-8><title>Sign in</title>"
                            "<form method=post action=\"/v1/auth/apple/callback\">"
                            "<input type=hidden name=code value=stand-in>"
                            "<input type=hidden name=id_token value=\""
                    + token + "\"><input type=hidden name=state value=\"" + state
                    + "\"><button>Continue</button></form>",
                "text/html; charset=utf-8");
        });
}

} // namespace tarnwick::service
