/*
 * Issues signed identity tokens from a local HTTP server, so sign-in code can run end to end
 * against keys the test controls. The constructor makes the keys, registers both handlers, binds a
 * port and then starts the server thread. A sign-in request passes through token(), claims() and
 * sign() into a page that submits itself, and parseForm() takes such a page apart again. Handlers
 * run beside the test's own calls, so m_mutex guards the key list, the user and the last query.
 * That mutex is not recursive: code holding it must not call a method that locks it.
 */
#include "support/apple_provider.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <stdexcept>

namespace tarnwick::test {

namespace {

// The pointer carries EVP_PKEY_free, so a copy taken out of the key list keeps its key alive by
// itself.
std::shared_ptr<EVP_PKEY> newKey()
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key)
        throw std::runtime_error("could not make an RSA key");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::string bigNumber(EVP_PKEY* key, const char* name)
{
    // Starting from null makes OpenSSL allocate the number, which is freed below. The bytes come
    // out big-endian without leading zeros, as a JWK wants them: the exponent 65537 is 01 00 01,
    // or "AQAB" in base64url.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        throw std::runtime_error("could not read the RSA key");
    std::string bytes(static_cast<size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return bytes;
}

std::string signRs256(EVP_PKEY* key, const std::string& input)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The first EVP_DigestSign call has no buffer and only asks for the largest size, 256 bytes
    // for a 2048-bit key; the second one signs. RSA keys default to PKCS #1 v1.5 padding, which is
    // what RS256 requires.
    size_t size = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1
        || EVP_DigestSign(context.get(), nullptr, &size,
               reinterpret_cast<const unsigned char*>(input.data()), input.size())
            != 1)
        throw std::runtime_error("could not sign");
    std::string signature(size, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
            reinterpret_cast<const unsigned char*>(input.data()), input.size())
        != 1)
        throw std::runtime_error("could not sign");
    signature.resize(size);
    return signature;
}

// Single quotes pass through unchanged, so an escaped value must stand between double quotes.
std::string htmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string htmlUnescaped(std::string text)
{
    // "&amp;" has to come last: "&amp;lt;" then gives back "&lt;", while decoding it first would
    // go on to turn that into "<".
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>> {
             {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        // The search resumes after the inserted character, so a decoded "&" cannot start another
        // entity: "&amp;amp;" gives "&amp;".
        for (size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + c.size()))
            text.replace(at, entity.size(), c);
    }
    return text;
}

} // namespace

std::string base64Url(const std::string& bytes)
{
    // The extra byte is for the NUL that EVP_EncodeBlock writes but does not count. One input byte
    // needs 4 * 1 + 1 = 5; n is then 4, and dropping two "=" leaves two characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

AppleProvider::AppleProvider()
{
    // keyId() reads the last entry of m_keys, so one key must exist before a token is asked for.
    addKey();
    // Held outside m_keys, so jwks() never lists it. It does not change after this, which is why
    // it is read without the lock.
    m_unpublished = newKey();
    m_server.Get("/auth/keys", [this](const httplib::Request&, httplib::Response& res) {
        // Counted ahead of the failure check, so fetches answered with 503 are included.
        ++m_keyFetches;
        if (m_keysFailing) {
            res.status = 503;
            return;
        }
        res.set_content(jwks(), "application/json");
    });
    m_server.Get("/auth/authorize", [this](const httplib::Request& req, httplib::Response& res) {
        User user;
        {
            // The lock must end with this block, because token() below takes it again through
            // keyId() and signSegments(). The copied user stays the same for the whole answer even
            // if setUser() runs meanwhile.
            std::lock_guard lock(m_mutex);
            m_lastAuthorize.clear();
            // Recorded before the checks, so lastAuthorize() also shows a query that gets a 400.
            for (const auto& [name, value] : req.params)
                m_lastAuthorize.emplace(name, value);
            user = m_user;
        }
        if (req.get_param_value("response_mode") != "form_post"
            || req.get_param_value("client_id") != kClientId) {
            res.status = 400;
            res.set_content("invalid_request", "text/plain");
            return;
        }
        std::string fields = "<input type=hidden name=state value=\""
            + htmlEscaped(req.get_param_value("state")) + "\">";
        // The state goes back either way; a cancelled sign-in carries an error in place of the
        // code and token.
        if (user.cancel) {
            fields += "<input type=hidden name=error value=user_cancelled_authorize>";
        } else {
            fields += "<input type=hidden name=code value=provider-code>"
                      "<input type=hidden name=id_token value=\""
                + htmlEscaped(token(req.get_param_value("nonce"), user)) + "\">";
        }
        res.set_content("<!doctype html><html><body onload=\"document.forms[0].submit()\">"
                        "<form method=post action=\""
                + htmlEscaped(req.get_param_value("redirect_uri")) + "\">" + fields
                + "</form></body></html>",
            "text/html; charset=utf-8");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the provider could not listen");
    // Bound is listening: connections wait for the thread.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

AppleProvider::~AppleProvider()
{
    // stop() ends listen_after_bind(), which lets the join return before the members used by the
    // handlers are destroyed.
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string AppleProvider::url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> AppleProvider::serviceArgs() const
{
    return {"--apple-client-id", kClientId, "--apple-authorize-url", authorizeUrl(),
        "--apple-keys-url", keysUrl(), "--apple-issuer", issuer()};
}

void AppleProvider::setUser(User user)
{
    std::lock_guard lock(m_mutex);
    m_user = std::move(user);
}

std::string AppleProvider::addKey()
{
    // Made before locking, since generating a key is slow and would hold up the handlers.
    auto key = newKey();
    std::lock_guard lock(m_mutex);
    const std::string kid = "key-" + std::to_string(m_keys.size() + 1);
    m_keys.emplace_back(kid, std::move(key));
    return kid;
}

std::string AppleProvider::keyId() const
{
    std::lock_guard lock(m_mutex);
    return m_keys.back().first;
}

std::multimap<std::string, std::string> AppleProvider::lastAuthorize() const
{
    std::lock_guard lock(m_mutex);
    return m_lastAuthorize;
}

std::string AppleProvider::jwks() const
{
    std::lock_guard lock(m_mutex);
    nlohmann::json keys = nlohmann::json::array();
    // A key of another kind comes first, as key sets may hold them.
    keys.push_back({{"kty", "EC"}, {"kid", "ec-key"}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}});
    for (const auto& [kid, key] : m_keys)
        keys.push_back({{"kty", "RSA"}, {"kid", kid}, {"use", "sig"}, {"alg", "RS256"},
            {"n", base64Url(bigNumber(key.get(), OSSL_PKEY_PARAM_RSA_N))},
            {"e", base64Url(bigNumber(key.get(), OSSL_PKEY_PARAM_RSA_E))}});
    return nlohmann::json {{"keys", keys}}.dump();
}

nlohmann::json AppleProvider::claims(const std::string& nonce, const User& user) const
{
    // One clock reading serves all the times, so exp is exactly 600 seconds after iat.
    const int64_t now = std::time(nullptr);
    nlohmann::json claims {{"iss", issuer()}, {"aud", kClientId}, {"exp", now + 600}, {"iat", now},
        {"sub", user.subject}, {"nonce", nonce}, {"auth_time", now}};
    // Without an email, all three email claims are left out rather than sent empty.
    if (!user.email.empty()) {
        claims["email"] = user.email;
        // Both forms are in use: a text and a boolean.
        claims["email_verified"] = user.verified ? "true" : "false";
        claims["is_private_email"] = user.relay;
    }
    return claims;
}

std::string AppleProvider::sign(
    const nlohmann::json& header, const nlohmann::json& claims, const std::string& kid) const
{
    return signSegments(base64Url(header.dump()), base64Url(claims.dump()), kid);
}

std::string AppleProvider::signSegments(
    const std::string& header64, const std::string& claims64, const std::string& kid) const
{
    // Copied out under the lock, so the slow signing runs without it. An unknown kid leaves this
    // null and throws.
    std::shared_ptr<EVP_PKEY> key;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, k] : m_keys)
            if (id == kid)
                key = k;
    }
    if (!key)
        throw std::runtime_error("no key " + kid);
    const std::string input = header64 + "." + claims64;
    return input + "." + base64Url(signRs256(key.get(), input));
}

std::string AppleProvider::signWithUnpublishedKey(
    const nlohmann::json& header, const nlohmann::json& claims) const
{
    const std::string input = base64Url(header.dump()) + "." + base64Url(claims.dump());
    return input + "." + base64Url(signRs256(m_unpublished.get(), input));
}

std::string AppleProvider::token(const std::string& nonce, const User& user) const
{
    // Read once for both header and signature, so they name the same key even if addKey() runs in
    // between.
    const std::string kid = keyId();
    return sign({{"alg", "RS256"}, {"kid", kid}}, claims(nonce, user), kid);
}

AppleProvider::Form AppleProvider::parseForm(const std::string& html)
{
    Form form;
    std::smatch match;
    if (std::regex_search(html, match, std::regex("<form method=post action=\"([^\"]*)\"")))
        form.action = htmlUnescaped(match[1]);
    const std::regex input("<input type=hidden name=([a-z_]+) value=(\"([^\"]*)\"|[^ >]*)>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), input);
         it != std::sregex_iterator(); ++it) {
        // Group 3 takes part only for a quoted value. Testing for a match, not for emptiness,
        // makes value="" an empty text instead of the two quotes.
        const std::string value = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
        form.fields.emplace((*it)[1], htmlUnescaped(value));
    }
    return form;
}

} // namespace tarnwick::test
