/*
 * Fills the two embedded scripts with version, digests and public address, signs a manifest over
 * their SHA-256 digests and serves all three over HTTP. prepare() runs first and builds
 * everything; the handlers that install() registers then read the results. The digests form a
 * chain: the installer contains the agent's digest, and the address contains the installer's, so a
 * changed agent also changes the address. m_mutex guards the manifest, the public key and the
 * tampered name, which the test calls can change between requests; the script texts and hashes are
 * written by prepare() alone.
 */
#include "agent_release.h"

#include "secrets.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <stdexcept>

namespace tarnwick::service {

namespace {

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again.
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The address goes into a shell script between double quotes: only characters an address needs.
bool safeInScript(const std::string& url)
{
    if (url.empty() || url.size() > 512)
        return false;
    // unsigned char keeps bytes above 127 from reaching std::isalnum as negative values, which
    // would be undefined behaviour.
    for (const unsigned char c : url)
        if (!(std::isalnum(c)
                || std::string_view(":/.-_[]%~").find(static_cast<char>(c))
                    != std::string_view::npos))
            return false;
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

std::string base64(const unsigned char* bytes, size_t length)
{
    // The encoded length counts the closing NUL: a 32-byte key needs 45 characters, of which 44
    // remain after the resize below.
    std::string text(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

} // namespace

void AgentRelease::prepare(const std::string& publicUrl, const std::string& seed)
{
    m_publicUrl = publicUrl;
    if (!safeInScript(publicUrl))
        throw std::invalid_argument("the public address cannot be written into the agent's "
                                    "installer: "
            + publicUrl);
    if (seed.size() != crypto_sign_SEEDBYTES)
        throw std::invalid_argument("the agent signing key is not a 32-byte seed");
    m_agent = kAgentScriptSource;
    replaceAll(m_agent, "@AGENT_VERSION@", kVersion);
    // Taken only once the version is filled in, because the digest must match the bytes served.
    // The installer needs it next, so the agent is finished first.
    const std::string agentHash = sha256Hex(m_agent);
    m_install = kAgentInstallSource;
    replaceAll(m_install, "@AGENT_VERSION@", kVersion);
    replaceAll(m_install, "@AGENT_SHA256@", agentHash);
    replaceAll(m_install, "@SERVICE_URL@", publicUrl);
    // Must follow the last replacement in the installer: this digest names the folder in the
    // address.
    m_hash = sha256Hex(m_install);
    m_agentHash = agentHash;
    m_seed = seed;
    std::lock_guard lock(m_mutex);
    sign(seed);
}

void AgentRelease::sign(const std::string& seed)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
    // The signature covers this plain text and not the JSON, so a verifier rebuilds it from the
    // version and the two digests.
    const std::string message = signedText(kVersion, m_hash, m_agentHash);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
        message.size(), sk);
    // The expanded secret key is needed for this one signature only, so its stack copy is wiped.
    sodium_memzero(sk, sizeof sk);
    m_publicKey = base64(pk, sizeof pk);
    // ordered_json keeps the members in the order written. The tamper branch in install() searches
    // for the signature member exactly as dump(2) spaces it.
    m_manifest = nlohmann::ordered_json {{"version", kVersion},
                     {"files",
                         {{{"name", "install.sh"}, {"sha256", m_hash}},
                             {{"name", "tarnwick-agent.sh"}, {"sha256", m_agentHash}}}},
                     {"signature", base64(signature, sizeof signature)}}
                     .dump(2)
        + "\n";
}

std::string AgentRelease::manifest() const
{
    std::lock_guard lock(m_mutex);
    return m_manifest;
}

std::string AgentRelease::publicKey() const
{
    std::lock_guard lock(m_mutex);
    return m_publicKey;
}

// Order, labels and line breaks are all part of the signed bytes; changing one invalidates the
// signature for existing verifiers.
std::string AgentRelease::signedText(
    const std::string& version, const std::string& installHash, const std::string& agentHash)
{
    return "tarnwick-agent-manifest\nversion=" + version + "\ninstall.sh=" + installHash
        + "\ntarnwick-agent.sh=" + agentHash + "\n";
}

std::string AgentRelease::installUrl() const
{
    return m_publicUrl + "/agent/" + m_hash + "/install.sh";
}

void AgentRelease::install(httplib::Server& server) const
{
    server.Get("/agent/signing-key", [this](const httplib::Request&, httplib::Response& res) {
        const std::string key = publicKey();
        // The key is empty until prepare() has signed once.
        if (key.empty()) {
            res.status = 404;
            return;
        }
        res.set_content(nlohmann::json {{"public_key", key}}.dump(), "application/json");
        res.set_header("Cache-Control", "no-cache");
    });
    server.Get(R"(/agent/([0-9a-f]{64})/(install\.sh|tarnwick-agent\.sh|manifest\.json))",
        [this](const httplib::Request& req, httplib::Response& res) {
            // Only this release is served; another hash is an installer this service never made.
            if (m_hash.empty() || req.matches[1] != m_hash) {
                res.status = 404;
                return;
            }
            const std::string name = req.matches[2];
            std::lock_guard lock(m_mutex);
            std::string body = name == "install.sh" ? m_install
                : name == "tarnwick-agent.sh"       ? m_agent
                                                    : m_manifest;
            // m_tampered is empty in normal service and so equals none of the three names. The
            // change is made to the local copy, while the hash in the path stays that of the true
            // text.
            if (name == m_tampered) {
                // One character of the script's text, or of the manifest's signature.
                const size_t at = name == "manifest.json" ? body.find("\"signature\": \"") + 14
                                                          : body.size() / 2;
                body[at] = body[at] == 'A' ? 'B' : 'A';
            }
            res.set_content(
                body, name == "manifest.json" ? "application/json" : "text/x-shellscript");
            res.set_header("Cache-Control", "public, max-age=31536000, immutable");
        });
}

} // namespace tarnwick::service

namespace tarnwick::service {

void AgentRelease::tamper(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_tampered = name;
}

void AgentRelease::rekey()
{
    // m_seed is left alone, which is what lets reset() return to the prepared key.
    std::string seed(crypto_sign_SEEDBYTES, '\0');
    randombytes_buf(seed.data(), seed.size());
    std::lock_guard lock(m_mutex);
    sign(seed);
    sodium_memzero(seed.data(), seed.size());
}

void AgentRelease::reset()
{
    std::lock_guard lock(m_mutex);
    m_tampered.clear();
    // Ed25519 signatures are deterministic, so signing again with the same seed restores the
    // identical manifest and public key. Before prepare() there is no seed to sign with.
    if (!m_seed.empty())
        sign(m_seed);
}

} // namespace tarnwick::service
