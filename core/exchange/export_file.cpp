/*
 * Writes server lists as JSON and reads them back, with secrets optionally sealed under a file
 * password. Reading has two stages: read() parses the entries and leaves the secrets sealed, so a
 * preview needs no password, and unseal() later derives the key, checks password and entries, and
 * opens the secrets in place. What the second stage needs (key parameters, version and the
 * canonical text of the entries) travels in Parsed. Writer and reader must produce the same
 * canonical text, or the authentication code will not match. JSON exceptions raised by either
 * reading stage become CoreError.
 */
#include "exchange/export_file.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/secret_box.h"
#include "net/json_reader.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <tuple>

namespace tarnwick::core {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kFormat = "tarnwick-servers";
// Version 2 adds "mac" to the encryption: the server entries, secrets included, authenticated
// with a key derived from the file password, so that an entry cannot be changed (its address
// pointed elsewhere) without the import noticing. Version 1 files are still read.
constexpr int kVersion = 2;
// A known text sealed with the key at export. Opening it on import tells a wrong password apart
// from damaged secrets.
constexpr const char* kCheckText = "tarnwick-export-check";
// Authenticated with each sealed text but not stored in the file. A version 2 file relabelled as
// version 1 therefore fails at the check text and cannot skip the mac comparison that way.
constexpr std::string_view kAssociatedV1 = "tarnwick-servers-v1";
constexpr std::string_view kAssociatedV2 = "tarnwick-servers-v2";
// Spelled out as characters because the context fills its 8 bytes exactly and leaves no room for a
// string's terminating zero.
constexpr char kMacContext[crypto_kdf_CONTEXTBYTES] = {'t', 'n', 'w', 'k', 'x', 'm', 'a', 'c'};
// The cost used for new files: 3 passes over 64 MiB. Both numbers are stored in the file, so
// raising them here leaves older exports readable.
constexpr unsigned long long kOpsLimit = 3;
constexpr size_t kMemLimit = 64u * 1024 * 1024;
// Limits on what a file may demand, since its cost numbers are used before its password can be
// checked: at most 10 passes and 1 GiB.
constexpr unsigned long long kMaxOpsLimit = 10;
constexpr size_t kMaxMemLimit = 1024u * 1024 * 1024;

// In these tables the position of a name is the enum's numeric value, and the names are what files
// contain. Reordering a table or renaming an entry changes the meaning of existing files.
constexpr const char* kAuthNames[] = {"password", "key", "interactive", "credential"};
constexpr const char* kKeySourceNames[] = {"file", "paste", "generated"};
constexpr const char* kClipboardNames[] = {"disabled", "both", "localToRemote", "remoteToLocal"};
constexpr const char* kAudioNames[] = {"local", "remote", "never"};
constexpr const char* kProxyKindNames[] = {"socks5", "http"};

[[noreturn]] void malformed()
{
    throw CoreError(CoreLanguage::pick("导入文件格式无效", "The import file is not valid"));
}

template <class E, size_t N> const char* nameOf(E value, const char* const (&names)[N])
{
    const auto i = static_cast<size_t>(value);
    // A value beyond the table is written as the first name, whereas valueOf() rejects a name it
    // does not know.
    return i < N ? names[i] : names[0];
}

template <class E, size_t N> E valueOf(const json& j, const char* const (&names)[N])
{
    // A JSON value that is not a string throws a json::exception here, which read() reports as an
    // invalid file.
    const auto text = j.get<std::string>();
    for (size_t i = 0; i < N; ++i) {
        if (text == names[i])
            return static_cast<E>(i);
    }
    malformed();
}

using Key = std::array<uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

Key deriveKey(const std::string& password, const Blob& salt, unsigned long long ops, size_t mem)
{
    // sodium_init() may be called repeatedly; it returns 1 when the library is already
    // initialised, and only a negative result is a failure.
    if (sodium_init() < 0)
        throw CoreError("libsodium could not start");
    // crypto_pwhash() takes the salt as a bare pointer and reads a fixed number of bytes, so a
    // short salt would be read past its end. The cost numbers are checked before any memory is
    // spent on them.
    if (salt.size() != crypto_pwhash_SALTBYTES || ops < crypto_pwhash_OPSLIMIT_MIN
        || ops > kMaxOpsLimit || mem < crypto_pwhash_MEMLIMIT_MIN || mem > kMaxMemLimit)
        malformed();
    Key key {};
    if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(), ops,
            mem, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw CoreError(CoreLanguage::pick(
            "内存不足,无法处理文件密码", "Not enough memory to process the file password"));
    return key;
}

std::string_view associatedFor(int version)
{
    return version >= 2 ? kAssociatedV2 : kAssociatedV1;
}

// The entries as one canonical text (keys sorted, no spaces), whatever layout the file has.
std::string canonicalServers(const json& servers)
{
    // Here {"port":22,"host":"a"} becomes {"host":"a","port":22}. Arrays keep their order, so
    // moving an entry changes the text.
    return servers.dump();
}

// Hashes the text under a subkey derived from the file key, so the key that encrypts the secrets
// is not also used directly for authentication. The subkey is wiped before returning.
std::string macOf(const Key& key, const std::string& text)
{
    // The derivation reads its full key length from a bare pointer, so the two key sizes have to
    // agree.
    static_assert(crypto_kdf_KEYBYTES == std::tuple_size_v<Key>);
    std::array<uint8_t, crypto_generichash_KEYBYTES> macKey {};
    crypto_kdf_derive_from_key(macKey.data(), macKey.size(), 1, kMacContext, key.data());
    Blob mac(crypto_generichash_BYTES);
    crypto_generichash(mac.data(), mac.size(), reinterpret_cast<const uint8_t*>(text.data()),
        text.size(), macKey.data(), macKey.size());
    sodium_memzero(macKey.data(), macKey.size());
    return SecretBox::toBase64(mac);
}

// Produces base64 of nonce, ciphertext and tag in that order. A 10-byte secret takes 24 + 10 + 16
// = 50 bytes before encoding.
std::string sealText(const Key& key, const std::string& plain, std::string_view associated)
{
    Blob out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size()
        + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    // One key seals all the secrets of a file, so each needs its own nonce; at 24 bytes, random
    // ones do not repeat in practice.
    randombytes_buf(out.data(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &length,
        reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
        reinterpret_cast<const uint8_t*>(associated.data()), associated.size(), nullptr, out.data(),
        key.data());
    return SecretBox::toBase64(out);
}

// Reverses sealText(). Bad base64, too few bytes and failed authentication all give nullopt, and
// the caller decides what that means: a wrong password for the check text, an invalid file for a
// secret.
std::optional<std::string> openText(
    const Key& key, const std::string& sealed, std::string_view associated)
{
    const auto bytes = SecretBox::fromBase64(sealed);
    constexpr size_t overhead
        = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // Shorter input would make the subtraction below wrap around. Exactly `overhead` bytes is
    // valid and opens to an empty text.
    if (!bytes || bytes->size() < overhead)
        return std::nullopt;
    std::string plain(bytes->size() - overhead, '\0');
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(plain.data()),
            &length, nullptr, bytes->data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            bytes->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            reinterpret_cast<const uint8_t*>(associated.data()), associated.size(), bytes->data(),
            key.data())
        != 0)
        return std::nullopt;
    plain.resize(static_cast<size_t>(length));
    return plain;
}

// Writes the part of an entry that is readable without a password; write() adds the sealed
// secrets. Optional parts are left out when unset, matching the contains() tests in candidateOf().
ordered_json serverJson(const ImportCandidate& c)
{
    const auto& s = c.server;
    ordered_json j;
    j["name"] = s.name;
    j["group"] = s.group;
    j["host"] = s.host;
    j["port"] = s.port;
    j["username"] = s.username;
    j["auth"] = nameOf(s.auth, kAuthNames);
    if (s.keyLabel) {
        j["keyLabel"]
            = {{"name", s.keyLabel->name}, {"source", nameOf(s.keyLabel->source, kKeySourceNames)},
                {"addedAt", s.keyLabel->addedAt}};
    }
    if (const auto& r = s.rdp) {
        j["rdp"] = {{"domain", r->domain}, {"width", r->width}, {"height", r->height},
            {"hidpi", r->hidpi}, {"clipboard", nameOf(r->clipboard, kClipboardNames)},
            {"audio", nameOf(r->audio, kAudioNames)}};
    }
    if (c.proxy) {
        ordered_json p = {{"kind", nameOf(c.proxy->kind, kProxyKindNames)}, {"host", c.proxy->host},
            {"port", c.proxy->port}};
        if (c.proxy->username)
            p["username"] = *c.proxy->username;
        j["proxy"] = p;
    }
    // A position in the exported list, so the entries have to be written in the order the
    // candidates came in.
    if (c.jump)
        j["jump"] = *c.jump;
    if (c.credentialName)
        j["credential"] = *c.credentialName;
    return j;
}

// Needs name, host, port and auth, and at() throws when one is missing; group and user name
// default to empty. Secrets are copied as they stand, still sealed.
ImportCandidate candidateOf(const json& j)
{
    ImportCandidate c;
    auto& s = c.server;
    s.name = j.at("name").get<std::string>();
    s.group = j.value("group", std::string());
    s.host = j.at("host").get<std::string>();
    s.port = j.at("port").get<uint16_t>();
    s.username = j.value("username", std::string());
    s.auth = valueOf<protocol::AuthMethod>(j.at("auth"), kAuthNames);
    if (j.contains("keyLabel")) {
        const auto& k = j["keyLabel"];
        s.keyLabel = protocol::KeyLabel {k.at("name").get<std::string>(),
            valueOf<protocol::KeySource>(k.at("source"), kKeySourceNames),
            k.at("addedAt").get<int64_t>()};
    }
    if (j.contains("rdp")) {
        const auto& r = j["rdp"];
        s.rdp = protocol::RdpOptions {r.at("domain").get<std::string>(),
            r.at("width").get<uint16_t>(), r.at("height").get<uint16_t>(),
            r.at("hidpi").get<bool>(),
            valueOf<protocol::RdpClipboard>(r.at("clipboard"), kClipboardNames),
            valueOf<protocol::RdpAudio>(r.at("audio"), kAudioNames)};
    }
    if (j.contains("proxy")) {
        const auto& p = j["proxy"];
        protocol::ProxyEndpoint e {valueOf<protocol::ProxyKind>(p.at("kind"), kProxyKindNames),
            p.at("host").get<std::string>(), p.at("port").get<uint16_t>(), std::nullopt};
        if (p.contains("username"))
            e.username = p["username"].get<std::string>();
        c.proxy = e;
    }
    if (j.contains("jump"))
        c.jump = j["jump"].get<size_t>();
    if (j.contains("credential"))
        c.credentialName = j["credential"].get<std::string>();
    if (j.contains("secrets")) {
        const auto& x = j["secrets"];
        auto field = [&](const char* name) -> std::optional<std::string> {
            if (!x.contains(name))
                return std::nullopt;
            return x[name].get<std::string>();
        };
        c.secrets = {field("password"), field("privateKey"), field("passphrase")};
        c.proxyPassword = field("proxyPassword");
    }
    // The entry repeats the server's fields for the preview. Its flag records that the file holds
    // some secret for this server, which read() gathers into hasSecrets.
    auto& e = c.entry;
    e.name = s.name;
    e.group = s.group;
    e.host = s.host;
    e.port = s.port;
    e.username = s.username;
    e.auth = s.auth;
    e.extraText = c.credentialName;
    e.extraFlag
        = c.secrets.password || c.secrets.privateKey || c.secrets.passphrase || c.proxyPassword;
    return c;
}

} // namespace

std::string ExportFile::write(
    const std::vector<ImportCandidate>& candidates, const std::optional<std::string>& password)
{
    ordered_json root;
    root["format"] = kFormat;
    root["version"] = kVersion;
    std::optional<Key> key;
    if (password && !password->empty()) {
        Blob salt(crypto_pwhash_SALTBYTES);
        if (sodium_init() < 0)
            throw CoreError("libsodium could not start");
        randombytes_buf(salt.data(), salt.size());
        key = deriveKey(*password, salt, kOpsLimit, kMemLimit);
        // Salt and cost are stored beside the check text because unseal() has to repeat the same
        // derivation from the password.
        root["encryption"] = {{"kdf", "argon2id13"}, {"salt", SecretBox::toBase64(salt)},
            {"opsLimit", kOpsLimit}, {"memLimit", kMemLimit}, {"cipher", "xchacha20poly1305-ietf"},
            {"check", sealText(*key, kCheckText, kAssociatedV2)}};
    }
    ordered_json servers = ordered_json::array();
    for (const auto& c : candidates) {
        auto j = serverJson(c);
        if (key) {
            ordered_json secrets = ordered_json::object();
            auto put = [&](const char* name, const std::optional<std::string>& value) {
                // Empty secrets are left out, so on import they come back as absent and not as
                // empty text.
                if (value && !value->empty())
                    secrets[name] = sealText(*key, *value, kAssociatedV2);
            };
            put("password", c.secrets.password);
            put("privateKey", c.secrets.privateKey);
            put("passphrase", c.secrets.passphrase);
            put("proxyPassword", c.proxyPassword);
            if (!secrets.empty())
                j["secrets"] = secrets;
        }
        servers.push_back(std::move(j));
    }
    if (key) {
        // Parsing the ordered text again gives the sorted form that read() will build from the
        // file; a mac over the insertion order would not match. It is taken after the secrets were
        // added, so it covers their sealed text too.
        root["encryption"]["mac"] = macOf(*key, canonicalServers(json::parse(servers.dump())));
        // sodium_memzero() is not optimised away, as a plain memset before the end of the key's
        // life could be.
        sodium_memzero(key->data(), key->size());
    }
    root["servers"] = std::move(servers);
    return root.dump(2) + "\n";
}

bool ExportFile::recognises(const std::string& text)
{
    // The first character decides cheaply for ordinary SSH configuration, which is then not parsed
    // as JSON. JSON without our format name is not recognised either.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '{')
        return false;
    const auto root = tarnwick::net::parseJson(text);
    return root.is_object() && root.contains("format") && root["format"] == kFormat;
}

ExportFile::Parsed ExportFile::read(const std::string& text)
{
    Parsed out;
    try {
        const auto root = tarnwick::net::parseJson(text);
        if (root.is_discarded())
            malformed();
        out.version = root.at("version").get<int>();
        // Refused before any entry is read, so a newer layout gets its own message and not the
        // general one for an invalid file.
        if (out.version > kVersion)
            throw CoreError(CoreLanguage::pick(
                "导入文件来自较新版本的 Tarnwick", "The import file was made by a newer Tarnwick"));
        // Kept as text and not examined yet; faults in it surface in unseal(), when a password is
        // given.
        if (root.contains("encryption"))
            out.encryption = root["encryption"].dump();
        out.servers = canonicalServers(root.at("servers"));
        for (const auto& j : root.at("servers"))
            out.candidates.push_back(candidateOf(j));
    } catch (const json::exception&) {
        malformed();
    }
    // Runs after all entries are read because a jump may point forward. With 3 entries, index 3 is
    // out of range and is dropped, as is an entry's jump to itself; the server then imports
    // without a jump.
    for (auto& c : out.candidates) {
        if (c.jump && (*c.jump >= out.candidates.size() || &out.candidates[*c.jump] == &c))
            c.jump.reset();
        if (c.jump)
            c.entry.jump = out.candidates[*c.jump].entry.name;
        out.hasSecrets = out.hasSecrets || c.entry.extraFlag;
    }
    // Secrets without key parameters cannot be opened, so they are reported as none and apply()
    // clears them.
    out.hasSecrets = out.hasSecrets && !out.encryption.empty();
    return out;
}

// Checks the password first, then the entries, and opens secrets only after both have passed. They
// are opened in place, so after an exception `parsed` may hold a mix of opened and sealed values
// and must not be used.
void ExportFile::unseal(Parsed& parsed, const std::string& password)
{
    std::optional<Key> key;
    try {
        // An empty text, from a file without encryption, fails to parse here and is reported as an
        // invalid file.
        const auto e = json::parse(parsed.encryption);
        const auto salt = SecretBox::fromBase64(e.at("salt").get<std::string>());
        if (!salt || e.at("kdf").get<std::string>() != "argon2id13")
            malformed();
        key = deriveKey(password, *salt, e.at("opsLimit").get<unsigned long long>(),
            e.at("memLimit").get<size_t>());
        if (openText(*key, e.at("check").get<std::string>(), associatedFor(parsed.version))
            != kCheckText) {
            sodium_memzero(key->data(), key->size());
            throw CoreError(CoreLanguage::pick("文件密码不正确", "The file password is wrong"));
        }
        if (parsed.version >= 2) {
            const std::string expected = macOf(*key, parsed.servers);
            // A version 2 file without a mac yields an empty string, which differs in length and
            // is refused like a wrong one.
            const std::string given = e.value("mac", std::string());
            // sodium_memcmp() takes one length for both sides, so the sizes are compared first;
            // its running time does not depend on where the bytes differ.
            if (given.size() != expected.size()
                || sodium_memcmp(given.data(), expected.data(), expected.size()) != 0) {
                sodium_memzero(key->data(), key->size());
                throw CoreError(CoreLanguage::pick("导入文件在导出后被改动过,不予导入",
                    "The import file was changed after it was exported and is not imported"));
            }
        }
    } catch (const json::exception&) {
        malformed();
    }
    auto open = [&](std::optional<std::string>& value) {
        // An absent secret stays absent. One that fails to open ends the import, with the key
        // wiped before the exception leaves.
        if (!value)
            return;
        auto plain = openText(*key, *value, associatedFor(parsed.version));
        if (!plain) {
            sodium_memzero(key->data(), key->size());
            malformed();
        }
        value = std::move(plain);
    };
    for (auto& c : parsed.candidates) {
        open(c.secrets.password);
        open(c.secrets.privateKey);
        open(c.secrets.passphrase);
        open(c.proxyPassword);
    }
    sodium_memzero(key->data(), key->size());
}

} // namespace tarnwick::core
