/*
 * Computes SHA-256 digests and stores them in an extended attribute along with the file's size and
 * modification time. keepDigest writes that stamp, and keptDigest accepts it only when a stamp
 * rebuilt from the file's present state is the same text.
 */
#include "content_digest.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <new>

namespace tarnwick::core {

namespace {

constexpr const char* kAttribute = "user.tarnwick.sha256";

// "<hex> <size> <modified seconds> <modified nanoseconds>"
std::string stamp(const struct stat& st, const std::string& hex)
{
    return hex + ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + ' '
        + std::to_string(st.st_mtim.tv_nsec);
}

bool isDigest(const std::string& hex)
{
    // SHA-256 gives 32 bytes, hence 64 digits, in the lower case that hex() writes.
    if (hex.size() != 64)
        return false;
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

ContentDigest::ContentDigest()
    : m_context(EVP_MD_CTX_new())
{
    // The destructor does not run when a constructor throws, so the context is freed here;
    // EVP_MD_CTX_free accepts null.
    if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        throw std::bad_alloc();
    }
}

ContentDigest::~ContentDigest()
{
    EVP_MD_CTX_free(m_context);
}

void ContentDigest::add(const void* data, size_t size)
{
    EVP_DigestUpdate(m_context, data, size);
}

std::string ContentDigest::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, digest, &length);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3a becomes "3", then "a".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

std::optional<std::string> keptDigest(int fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    // A stamp takes at most 116 bytes: 64 digits, three spaces and numbers of up to 20, 20 and 9
    // characters. A value too long for the buffer makes the call fail and counts as no digest.
    char value[160];
    const ssize_t n = ::fgetxattr(fd, kAttribute, value, sizeof value);
    if (n <= 0)
        return std::nullopt;
    const std::string kept(value, static_cast<size_t>(n));
    const std::string hex = kept.substr(0, kept.find(' '));
    if (!isDigest(hex) || kept != stamp(st, hex))
        return std::nullopt;
    return hex;
}

void keepDigest(int fd, const std::string& hex)
{
    struct stat st { };
    if (!isDigest(hex) || ::fstat(fd, &st) != 0)
        return;
    const std::string value = stamp(st, hex);
    (void)::fsetxattr(fd, kAttribute, value.data(), value.size(), 0);
}

} // namespace tarnwick::core
