// The SHA-256 of a station file's content, and the copy of it kept with the file. The station
// keeps a file's digest in an extended attribute as it copies the file in, so an upload (which
// names the digest before the body) need not read the file twice. The kept digest counts only
// while the file's size and modification time are those it was taken at.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick::core {

// SHA-256 over a stream of pieces, in lower-case hex.
class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void add(const void* data, size_t size);
    // Ends the digest: call once.
    [[nodiscard]] std::string hex();

private:
    EVP_MD_CTX* m_context;
};

// The digest kept with the open file `fd`, when the file is still as it was taken.
std::optional<std::string> keptDigest(int fd);
// Keeps `hex` with the open file `fd`, for its present size and modification time. A file
// system without extended attributes keeps nothing: the digest is then taken again when needed.
void keepDigest(int fd, const std::string& hex);

} // namespace tarnwick::core
