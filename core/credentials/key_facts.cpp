#include "credentials/key_facts.h"

#include "bridge/core_error.h"
#include "store/plain_text.h"
#include "store/secret_box.h"

#include <libssh/libssh.h>
#include <sodium.h>

#include <memory>
#include <sstream>

namespace tarnwick::core {

namespace {

constexpr const char* kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr const char* kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

struct KeyDeleter {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// Reads the big-endian, length-prefixed fields of the SSH wire format.
class BlobReader {
public:
    explicit BlobReader(const Blob& b) : m_b(b) {}
    std::optional<uint32_t> u32()
    {
        if (m_b.size() - m_pos < 4)
            return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | m_b[m_pos++];
        return v;
    }
    std::optional<std::string> string()
    {
        const auto n = u32();
        if (!n || m_b.size() - m_pos < *n)
            return std::nullopt;
        std::string s(m_b.begin() + static_cast<std::ptrdiff_t>(m_pos),
                      m_b.begin() + static_cast<std::ptrdiff_t>(m_pos + *n));
        m_pos += *n;
        return s;
    }
    bool magic(std::string_view m)
    {
        if (m_b.size() < m.size() || std::string_view(reinterpret_cast<const char*>(m_b.data()), m.size()) != m)
            return false;
        m_pos = m.size();
        return true;
    }

private:
    const Blob& m_b;
    size_t m_pos = 0;
};

Blob bytesOf(const std::string& s)
{
    return Blob(s.begin(), s.end());
}

std::string oneLine(const std::string& comment)
{
    std::string out = comment;
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    }
    return trimmed(out);
}

// Bits of an RSA modulus in a public blob ("ssh-rsa", e, n).
int rsaBits(const Blob& blob)
{
    BlobReader r(blob);
    r.string();
    r.string();
    const auto n = r.string();
    if (!n)
        return 0;
    size_t i = 0;
    while (i < n->size() && (*n)[i] == 0)
        ++i;
    if (i == n->size())
        return 0;
    int bits = static_cast<int>((n->size() - i) * 8);
    for (auto top = static_cast<uint8_t>((*n)[i]); !(top & 0x80); top <<= 1)
        --bits;
    return bits;
}

std::string displayType(const std::string& type, const Blob& blob)
{
    if (type == "ssh-ed25519")
        return "ED25519";
    if (type == "ssh-rsa")
        return "RSA " + std::to_string(rsaBits(blob));
    if (type == "ssh-dss")
        return "DSA";
    if (type == "ecdsa-sha2-nistp256")
        return "ECDSA P-256";
    if (type == "ecdsa-sha2-nistp384")
        return "ECDSA P-384";
    if (type == "ecdsa-sha2-nistp521")
        return "ECDSA P-521";
    if (type == "sk-ssh-ed25519@openssh.com")
        return "ED25519-SK";
    if (type == "sk-ecdsa-sha2-nistp256@openssh.com")
        return "ECDSA-SK";
    return type;
}

// The facts of a public key given as its wire blob; libssh checks that it is a real key.
std::optional<protocol::KeyInfo> describePublic(const Blob& blob, const std::string& comment,
                                                bool encrypted)
{
    BlobReader r(blob);
    const auto type = r.string();
    if (!type)
        return std::nullopt;
    const std::string b64 = SecretBox::toBase64(blob);
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(type->c_str()), &raw) !=
        SSH_OK)
        return std::nullopt;
    KeyPtr key(raw);
    unsigned char* hash = nullptr;
    size_t hashLength = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != 0)
        return std::nullopt;
    char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
    ssh_clean_pubkey_hash(&hash);
    std::string fingerprint = fp ? fp : "";
    ssh_string_free_char(fp);

    const std::string line = oneLine(comment);
    protocol::KeyInfo info;
    info.keyType = displayType(*type, blob);
    info.fingerprint = fingerprint;
    info.publicKey = *type + " " + b64 + (line.empty() ? "" : " " + line);
    info.comment = line;
    info.encrypted = encrypted;
    return info;
}

// The private fields before the comment, by key type.
int privateFieldCount(const std::string& type)
{
    if (type == "ssh-ed25519")
        return 2;
    if (type == "ssh-rsa")
        return 6;
    if (type == "ssh-dss")
        return 5;
    if (type.rfind("ecdsa-sha2-", 0) == 0)
        return 3;
    return -1;
}

std::optional<protocol::KeyInfo> readOpenSsh(const std::string& text)
{
    const auto begin = text.find(kOpenSshBegin);
    const auto end = text.find(kOpenSshEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return std::nullopt;
    const auto start = begin + std::char_traits<char>::length(kOpenSshBegin);
    const auto data = SecretBox::fromBase64(text.substr(start, end - start));
    if (!data)
        return std::nullopt;
    BlobReader r(*data);
    if (!r.magic(kOpenSshMagic))
        return std::nullopt;
    const auto cipher = r.string();
    r.string();  // kdf name
    r.string();  // kdf options
    const auto count = r.u32();
    const auto publicBlob = r.string();
    if (!cipher || !count || *count < 1 || !publicBlob)
        return std::nullopt;
    for (uint32_t i = 1; i < *count; ++i)
        r.string();
    const bool encrypted = *cipher != "none";
    std::string comment;
    if (!encrypted) {
        // The comment follows the private fields; an encrypted key hides it with them.
        const auto section = r.string();
        if (!section)
            return std::nullopt;
        const Blob sectionBytes = bytesOf(*section);
        BlobReader p(sectionBytes);
        p.u32();
        p.u32();
        const auto type = p.string();
        const int fields = type ? privateFieldCount(*type) : -1;
        for (int i = 0; i < fields; ++i)
            p.string();
        if (fields >= 0)
            comment = p.string().value_or("");
        // The private part must really be a key.
        ssh_key raw = nullptr;
        auto refuse = [](const char*, char*, size_t, int, int, void*) { return SSH_ERROR; };
        if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, refuse, nullptr, &raw) != SSH_OK)
            return std::nullopt;
        ssh_key_free(raw);
    }
    return describePublic(bytesOf(*publicBlob), comment, encrypted);
}

std::optional<protocol::KeyInfo> readPem(const std::string& text)
{
    const bool encrypted = text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos ||
                           text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string::npos;
    if (encrypted) {
        // The public half is sealed too; only the kind of key shows.
        std::string type;
        if (text.find("BEGIN RSA PRIVATE KEY") != std::string::npos)
            type = "RSA";
        else if (text.find("BEGIN EC PRIVATE KEY") != std::string::npos)
            type = "ECDSA";
        else if (text.find("BEGIN DSA PRIVATE KEY") != std::string::npos)
            type = "DSA";
        return protocol::KeyInfo{type, "", "", "", true};
    }
    ssh_key raw = nullptr;
    auto refuse = [](const char*, char*, size_t, int, int, void*) { return SSH_ERROR; };
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, refuse, nullptr, &raw) != SSH_OK)
        return std::nullopt;
    KeyPtr key(raw);
    ssh_key pub = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(key.get(), &pub) != SSH_OK)
        return std::nullopt;
    KeyPtr pubKey(pub);
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(pubKey.get(), &b64) != SSH_OK)
        return std::nullopt;
    const auto blob = SecretBox::fromBase64(b64);
    ssh_string_free_char(b64);
    if (!blob)
        return std::nullopt;
    return describePublic(*blob, "", false);
}

std::optional<protocol::KeyInfo> readPutty(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    bool header = false;
    bool encrypted = false;
    std::string comment;
    std::string publicText;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty())
            continue;
        const auto colon = line.find(": ");
        const std::string name = colon == std::string::npos ? line : line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        if (name.rfind("PuTTY-User-Key-File-", 0) == 0) {
            header = true;
        } else if (name == "Encryption") {
            encrypted = value != "none";
        } else if (name == "Comment") {
            comment = value;
        } else if (name == "Public-Lines") {
            int lines = 0;
            try {
                lines = std::stoi(value);
            } catch (...) {
                return std::nullopt;
            }
            for (int i = 0; i < lines && std::getline(in, line); ++i)
                publicText += trimmed(line);
        }
    }
    if (!header || publicText.empty())
        return std::nullopt;
    const auto blob = SecretBox::fromBase64(publicText);
    if (!blob)
        return std::nullopt;
    return describePublic(*blob, comment, encrypted);
}

void putU32(Blob& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void putString(Blob& out, const uint8_t* data, size_t size)
{
    putU32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), data, data + size);
}

void putString(Blob& out, const std::string& s)
{
    putString(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

std::optional<protocol::KeyInfo> KeyFacts::read(const std::string& privateKey)
{
    const std::string text = trimmed(privateKey);
    if (text.rfind("PuTTY-User-Key-File-", 0) == 0)
        return readPutty(text);
    if (text.find(kOpenSshBegin) != std::string::npos)
        return readOpenSsh(text);
    if (text.find("PRIVATE KEY-----") != std::string::npos)
        return readPem(text);
    return std::nullopt;
}

protocol::GeneratedKeyPair KeyFacts::generateEd25519(const std::string& comment)
{
    if (sodium_init() < 0)
        throw CoreError("libsodium could not start");
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    uint8_t sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const std::string label = oneLine(comment);

    Blob publicBlob;
    putString(publicBlob, std::string("ssh-ed25519"));
    putString(publicBlob, pk, sizeof pk);

    Blob section;
    uint32_t check = 0;
    randombytes_buf(&check, sizeof check);
    putU32(section, check);
    putU32(section, check);
    putString(section, std::string("ssh-ed25519"));
    putString(section, pk, sizeof pk);
    putString(section, sk, sizeof sk);
    putString(section, label);
    for (uint8_t pad = 1; section.size() % 8 != 0; ++pad)
        section.push_back(pad);
    sodium_memzero(sk, sizeof sk);

    Blob file(kOpenSshMagic.begin(), kOpenSshMagic.end());
    putString(file, std::string("none"));
    putString(file, std::string("none"));
    putString(file, std::string());
    putU32(file, 1);
    putString(file, publicBlob.data(), publicBlob.size());
    putString(file, section.data(), section.size());
    sodium_memzero(section.data(), section.size());

    const std::string b64 = SecretBox::toBase64(file);
    sodium_memzero(file.data(), file.size());
    std::string pem = std::string(kOpenSshBegin) + "\n";
    for (size_t i = 0; i < b64.size(); i += 70)
        pem += b64.substr(i, 70) + "\n";
    pem += std::string(kOpenSshEnd) + "\n";

    protocol::GeneratedKeyPair out;
    out.privateKey = std::move(pem);
    out.publicKey = "ssh-ed25519 " + SecretBox::toBase64(publicBlob) + (label.empty() ? "" : " " + label);
    return out;
}

}  // namespace tarnwick::core
