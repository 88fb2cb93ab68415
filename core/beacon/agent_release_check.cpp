/*
 * Downloads one release of the monitoring agent and returns it only when a chain of checks holds.
 * The script address must lie on the session's own service and carries the expected hash; the
 * manifest's signature must cover the version and both file hashes; the downloaded scripts must
 * then match those hashes. A check that fails throws, so the caller gets a complete release or
 * none.
 */
#include "beacon/agent_release_check.h"

#include "account/service_client.h"
#include "app/core_language.h"
#include "beacon/agent_signing_key.h"
#include "bridge/core_error.h"
#include "services/service_address.h"
#include "net/json_reader.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <regex>

namespace tarnwick::core {

namespace {

constexpr size_t kMaxFile = 1024 * 1024;

[[noreturn]] void tampered()
{
    throw CoreError(CoreLanguage::pick(
        "在线服务提供的监控代理文件未通过签名或校验和检查,没有在服务器上运行任何东西。",
        "The agent files from the online service did not pass the signature and checksum "
        "checks; nothing was run on the server."));
}

// Returns the first entry of that name with a text sha256. A missing list or entry ends in
// tampered(), so callers have no empty result to handle. The hash counts for nothing until the
// signature over it is verified.
std::string fileHash(const nlohmann::json& manifest, const std::string& name)
{
    const auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array())
        tampered();
    for (const auto& file : *files)
        if (file.is_object() && file.value("name", "") == name && file.contains("sha256")
            && file["sha256"].is_string())
            return file["sha256"].get<std::string>();
    tampered();
}

} // namespace

// The signature covers this text, not the manifest's JSON, so labels, order and the last line feed
// must stay byte for byte as they were signed.
std::string AgentReleaseCheck::signedText(
    const std::string& version, const std::string& installHash, const std::string& agentHash)
{
    return "tarnwick-agent-manifest\nversion=" + version + "\ninstall.sh=" + installHash
        + "\ntarnwick-agent.sh=" + agentHash + "\n";
}

std::string AgentReleaseCheck::sha256Hex(const std::string& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // sodium_bin2hex also writes a closing zero: 32 bytes need 65 characters, and pop_back leaves
    // the 64 digits.
    std::string hex(2 * sizeof digest + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
    hex.pop_back();
    return hex;
}

CheckedRelease AgentReleaseCheck::fetch(
    const std::string& scriptUrl, const std::string& origin, const net::CancelFlag* cancel)
{
    if (sodium_init() < 0)
        throw CoreError("libsodium cannot start");
    const std::string base = ServiceClient::normalise(origin);
    const std::string own = ServiceAddress::origin(base);
    static const std::regex kPath("^/agent/([0-9a-f]{64})/install\\.sh$");
    std::smatch match;
    const std::string url = ServiceClient::normalise(scriptUrl);
    const std::string urlOrigin = ServiceAddress::origin(url);
    // Skips the slashes of the scheme: in an https address "://" is at 5, so the search starts at
    // 8 and finds the slash after the host.
    const auto pathStart
        = url.find('/', url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    const std::string path = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
    // The empty test matters because two addresses without a recognised origin would otherwise
    // compare as equal.
    if (own.empty() || urlOrigin != own || !std::regex_match(path, match, kPath))
        throw CoreError(CoreLanguage::pick("安装脚本的地址不属于当前登录的在线服务。",
            "The install script's address is not on the signed-in account's online service."));
    const std::string hash = match[1];
    const std::string key = AgentSigningKey::keyFor(base);
    // The files come from the session's service, whatever other address the text named.
    const ServiceClient client(base);
    const std::string folder = "/agent/" + hash + "/";
    const auto manifest
        = tarnwick::net::parseJson(client.fetch(folder + "manifest.json", kMaxFile, cancel));
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string()
        || !manifest.contains("signature") || !manifest["signature"].is_string())
        tampered();
    const std::string version = manifest["version"];
    const std::string installHash = fileHash(manifest, "install.sh");
    const std::string agentHash = fileHash(manifest, "tarnwick-agent.sh");
    const std::string signatureText = manifest["signature"];
    unsigned char signature[crypto_sign_BYTES];
    size_t length = 0;
    const std::string message = signedText(version, installHash, agentHash);
    // A shorter signature can decode without an error, so the length is compared as well before
    // all of the buffer is used.
    if (sodium_base642bin(signature, sizeof signature, signatureText.data(), signatureText.size(),
            nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != sizeof signature
        || crypto_sign_verify_detached(signature,
               reinterpret_cast<const unsigned char*>(message.data()), message.size(),
               reinterpret_cast<const unsigned char*>(key.data()))
            != 0)
        tampered();
    // The version goes into what the dialog shows: a plain version word only.
    if (version.empty() || version.size() > 32
        || version.find_first_not_of("0123456789.abcdefghijklmnopqrstuvwxyz-+")
            != std::string::npos)
        tampered();

    CheckedRelease release;
    release.version = version;
    release.installScript = client.fetch(folder + "install.sh", kMaxFile, cancel);
    release.agentScript = client.fetch(folder + "tarnwick-agent.sh", kMaxFile, cancel);
    // The first comparison ties the manifest to the address: a validly signed manifest of another
    // release fails here. sha256Hex writes lower-case digits, so hashes in the manifest must be
    // lower case too.
    if (installHash != hash || sha256Hex(release.installScript) != hash
        || sha256Hex(release.agentScript) != agentHash)
        tampered();
    return release;
}

} // namespace tarnwick::core
