/*
 * Checks the signed tokens of a sign-in provider against the RSA keys that provider publishes.
 * checkIdentityToken cuts a token at its dots, decodes the parts, asks ProviderKeys::find for the
 * key the header names, verifies the signature and only then judges the claims. A key id that is
 * not in memory makes find fetch the key document, and parse and rsaKey turn it into a new map.
 * That map and the time of the last fetch are shared between callers and are used under m_mutex.
 * The caller's Identity is written only after the last check has passed.
 */
#include "identity_token.h"

#include "secrets.h"
#include "service_log.h"
#include "net/json_reader.h"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

namespace tarnwick::service {

namespace {

// In seconds, counted from the last try whether it worked or not, so a run of unknown key ids
// costs one request a minute at most.
constexpr int64_t kRefetchInterval = 60;
// In seconds. With now = 1000, an "exp" of 941 is still taken and 940 is not; an "iat" of 1060 is
// taken and 1061 is not.
constexpr int64_t kLeeway = 60;
constexpr size_t kMaxKeySet = 256 * 1024;
constexpr size_t kMaxToken = 16 * 1024;
constexpr int kMinModulusBits = 2048;

// The write callback of libcurl. Returning less than it was given makes curl_easy_perform fail, so
// fetchDocument gives nullopt and never a cut-off document.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    auto& body = *static_cast<std::string*>(target);
    if (body.size() + size * count > kMaxKeySet)
        return 0; // Ends the transfer: no key set is this large.
    body.append(data, size * count);
    return size * count;
}

// A GET of `url` over libcurl: the peer and its name verified, no redirects, bounded in size
// and time. The body when the answer is 200.
std::optional<std::string> fetchDocument(const std::string& url)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return std::nullopt;
    std::string body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this libcurl may use signals for its timeouts, which does not suit a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // This sets the lowest version accepted; later TLS versions can still be agreed on.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "tarnwick-service");
    const CURLcode result = curl_easy_perform(c);
    // Stays 0 when no answer came. The transfer's result is tested before it, because a transfer
    // that broke off midway can still report 200.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
        logLine(
            std::string("the provider's keys could not be fetched: ") + curl_easy_strerror(result));
        return std::nullopt;
    }
    if (status != 200) {
        logLine("the provider's keys answered " + std::to_string(status));
        return std::nullopt;
    }
    return body;
}

// Builds a public key from two big-endian numbers as the key set carries them, or gives nullptr.
// The size test counts significant bits, so leading zero bytes do not help: 256 bytes whose top
// bit is clear make 2047 bits and are refused.
std::shared_ptr<EVP_PKEY> rsaKey(const std::string& modulus, const std::string& exponent)
{
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()),
            static_cast<int>(modulus.size()), nullptr),
        BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> e(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()),
            static_cast<int>(exponent.size()), nullptr),
        BN_free);
    if (!n || !e || BN_num_bits(n.get()) < kMinModulusBits || BN_is_zero(e.get()))
        return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(
        OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get())
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return nullptr;
    // The builder refers to n and e until this call has made the finished parameters, so both must
    // live at least this long.
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(builder.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0
        || EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// An RSA signature is as long as the modulus, 256 bytes for a 2048-bit key, and any other length
// is refused at once. The padding is left at OpenSSL's default for RSA, PKCS #1 v1.5, which RS256
// needs. Results are compared with 1 because OpenSSL can report errors as negative numbers, which
// would count as true.
bool verifyRs256(EVP_PKEY* key, const std::string& input, const std::string& signature)
{
    if (signature.size() != static_cast<size_t>(EVP_PKEY_get_size(key)))
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
               signature.size(), reinterpret_cast<const unsigned char*>(input.data()), input.size())
        == 1;
}

// A JSON object from one base64url segment; a discarded value otherwise.
nlohmann::json segment(const std::string& text)
{
    std::string bytes;
    if (text.empty() || !base64UrlDecode(text, bytes))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    auto value = net::parseJson(bytes);
    if (!value.is_object())
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return value;
}

// A member that is a text; nullopt when it is absent or of another type.
std::optional<std::string> textOf(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// A claim that is true, as a boolean or as the text "true" (both forms are in use).
bool claimTrue(const nlohmann::json& claims, const char* name)
{
    const auto it = claims.find(name);
    if (it == claims.end())
        return false;
    return (it->is_boolean() && it->get<bool>()) || (it->is_string() && *it == "true");
}

// The audience may be a text or an array. For client "a", both "a" and ["a"] pass, while ["a","b"]
// fails although "a" is in it.
bool audienceIs(const nlohmann::json& claims, const std::string& clientId)
{
    const auto it = claims.find("aud");
    if (it == claims.end())
        return false;
    if (it->is_string())
        return *it == clientId;
    // Several audiences: this service must be the only one.
    return it->is_array() && it->size() == 1 && (*it)[0].is_string() && (*it)[0] == clientId;
}

} // namespace

ProviderKeys::ProviderKeys(std::string url)
    : m_url(std::move(url))
{
    // libcurl's global setup has to come before its other use; the flag is shared by all
    // instances, so it runs once however many are made.
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ProviderKeys::~ProviderKeys() = default;

// Gives nullopt only when the outer shape is wrong. Entries that cannot be used are skipped one by
// one, so a set without a usable key yields an empty map, which fetch stores like any other.
std::optional<std::map<std::string, std::shared_ptr<EVP_PKEY>>> ProviderKeys::parse(
    const std::string& document)
{
    const auto set = net::parseJson(document);
    if (!set.is_object() || !set.contains("keys") || !set["keys"].is_array())
        return std::nullopt;
    std::map<std::string, std::shared_ptr<EVP_PKEY>> keys;
    for (const auto& entry : set["keys"]) {
        if (!entry.is_object())
            continue;
        // A member's text, `absent` when it is not there; a member of another type leaves the
        // key out, as a wrong value does.
        const auto text = [&](const char* name, const char* absent) {
            return entry.contains(name) ? textOf(entry, name) : std::optional<std::string>(absent);
        };
        // An empty optional is unequal to every text, so a member of the wrong type skips the key
        // here. A missing "use" or "alg" counts as fitting; a missing "kty" does not.
        if (text("kty", "") != "RSA" || text("use", "sig") != "sig"
            || text("alg", "RS256") != "RS256")
            continue;
        const std::string kid = text("kid", "").value_or("");
        std::string n, e;
        if (kid.empty() || !base64UrlDecode(text("n", "").value_or(""), n)
            || !base64UrlDecode(text("e", "").value_or(""), e) || n.empty() || e.empty())
            continue;
        // emplace keeps the first of two keys with the same id.
        if (auto key = rsaKey(n, e))
            keys.emplace(kid, std::move(key));
    }
    return keys;
}

// Runs with m_mutex held by find. A failure leaves the old keys in place; a success replaces the
// whole map, so keys the provider has dropped go too.
bool ProviderKeys::fetch()
{
    const auto document = fetchDocument(m_url);
    if (!document)
        return false;
    auto keys = parse(*document);
    if (!keys) {
        logLine("the provider's keys are not a key set");
        return false;
    }
    m_keys = std::move(*keys);
    m_fetched = true;
    return true;
}

ProviderKeys::Lookup ProviderKeys::find(
    const std::string& kid, int64_t now, std::shared_ptr<EVP_PKEY>& key)
{
    // Held during the fetch as well, so other callers wait for its result and do not start a fetch
    // of their own.
    std::lock_guard lock(m_mutex);
    auto it = m_keys.find(kid);
    if (it == m_keys.end() && (!m_lastTry || now - *m_lastTry >= kRefetchInterval)) {
        // Set before the fetch so that a failed one counts too: after a try at 100, an unknown id
        // causes the next at 160 or later.
        m_lastTry = now;
        fetch();
        it = m_keys.find(kid);
    }
    if (it != m_keys.end()) {
        key = it->second;
        return Lookup::found;
    }
    // Once a set has been read, a failed refetch reports unknown. Before that, calls within the
    // minute after a failure report unreachable without a new try.
    return m_fetched ? Lookup::unknown : Lookup::unreachable;
}

TokenCheck checkIdentityToken(const std::string& token, const IdentityExpectations& expected,
    ProviderKeys& keys, Identity& identity)
{
    if (token.size() > kMaxToken)
        return TokenCheck::invalid;
    const auto first = token.find('.');
    // A missing first dot carries npos over, so one test below covers tokens with no dot and with
    // one; a third dot is refused too.
    const auto second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        return TokenCheck::invalid;
    const auto header = segment(token.substr(0, first));
    const auto claims = segment(token.substr(first + 1, second - first - 1));
    std::string signature;
    if (header.is_discarded() || claims.is_discarded()
        || !base64UrlDecode(token.substr(second + 1), signature) || signature.empty())
        return TokenCheck::invalid;
    // RS256 only, whatever else the header offers; no extension this checker cannot honour.
    const auto kid = textOf(header, "kid");
    if (textOf(header, "alg") != "RS256" || !kid || header.contains("crit"))
        return TokenCheck::invalid;

    // The format and header tests come before this, so a malformed token never causes a fetch.
    std::shared_ptr<EVP_PKEY> key;
    switch (keys.find(*kid, expected.now, key)) {
    case ProviderKeys::Lookup::found:
        break;
    case ProviderKeys::Lookup::unknown:
        return TokenCheck::invalid;
    case ProviderKeys::Lookup::unreachable:
        return TokenCheck::keysUnreachable;
    }
    // What was signed is the encoded text as received, header and claims with the dot between
    // them, not the decoded JSON.
    if (!verifyRs256(key.get(), token.substr(0, second), signature))
        return TokenCheck::invalid;

    // A time given as a text or a fraction counts as missing, and that refuses the token below.
    const auto integerClaim = [&](const char* name) -> std::optional<int64_t> {
        const auto it = claims.find(name);
        if (it == claims.end() || !it->is_number_integer())
            return std::nullopt;
        return it->get<int64_t>();
    };
    const auto exp = integerClaim("exp");
    const auto iat = integerClaim("iat");
    const auto nonce = textOf(claims, "nonce");
    const auto subject = textOf(claims, "sub");
    // A missing "iss" is an empty optional and so differs from the expected issuer.
    if (textOf(claims, "iss") != expected.issuer || !audienceIs(claims, expected.clientId) || !exp
        || *exp + kLeeway <= expected.now || !iat || *iat > expected.now + kLeeway || !nonce
        || !sameSecret(*nonce, expected.nonce) || !subject || subject->empty()
        || subject->size() > 255)
        return TokenCheck::invalid;

    identity.subject = *subject;
    identity.email.clear();
    // An address the provider has not verified is not taken as the user's.
    if (const auto email = textOf(claims, "email"); email && claimTrue(claims, "email_verified"))
        identity.email = *email;
    // Depends on the address kept above: without a verified one this is false whatever the claim
    // says.
    identity.relay = !identity.email.empty() && claimTrue(claims, "is_private_email");
    return TokenCheck::valid;
}

} // namespace tarnwick::service
