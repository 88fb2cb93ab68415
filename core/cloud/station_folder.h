// Descriptor-based file work below one folder, for the file station: every step is taken
// relative to an open folder with O_NOFOLLOW, so a name can neither climb out ("..", "/") nor
// be redirected through a symbolic link.
#pragma once

#include "app/core_language.h"

#include <cstdint>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::core {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    // Gives up ownership.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

namespace station {

// Throws the text in both languages, `what` and the system's reason: a DiskFullError for a full
// disk, else a CoreError.
[[noreturn]] void fail(
    const char* chinese, const char* english, const std::string& what, int error);
// As `fail`, for a write into the station's own folders (which are the profile's): a file system
// that refuses it is a ProfileUnwritableError.
[[noreturn]] void failWriting(
    const char* chinese, const char* english, const std::string& what, int error);
// Throws CoreError refusing `path` as outside the station (NUL shown as "?").
[[noreturn]] void refusePath(const std::string& path);

// The entries of an open folder (without "." and ".."), sorted by name.
std::vector<std::string> listFolder(int folder);
// lstat of `name` below `folder`; false when it cannot be read.
bool statAt(int folder, const std::string& name, struct stat& st);

// Whether `name` is one plain element: not empty, not "." or "..", no "/" and no NUL.
[[nodiscard]] bool isPlainName(const std::string& name);
// The elements of a relative "/"-separated path; throws CoreError for an empty path, an
// absolute one, or one with an element that is not plain.
std::vector<std::string> relativeElements(const std::string& path);
// Throws CoreError when `path` is empty, relative or holds NUL.
void checkAbsolute(const std::string& path);

// Opens the folder `name` below `parent` without following a link; creates it (mode 0700)
// when `create` is set. Throws CoreError.
UniqueFd openFolderAt(int parent, const std::string& name, bool create);
// Opens the folder at the end of `elements` below `parent`, creating what is missing.
UniqueFd openPathAt(int parent, const std::vector<std::string>& elements, bool create);
// Removes `name` below `parent` with everything inside, never following links; a missing
// entry is no error. Throws CoreError on the first failure.
void removeTreeAt(int parent, const std::string& name);

// A fresh random token of 32 lower-case hex digits.
std::string randomToken();
// A fresh hidden name for a file or folder still being written.
std::string partialName();

// How a copy names what it reads and what it writes when either fails.
struct CopyNames {
    std::string source; // The file read.
    CoreText target; // What is written, in both languages.
    // Whether the copy is written into the station's own folders, which are the profile's.
    bool inProfile = false;
};

// Copies the open regular file `from` into a new file `name` below `folder`, written under a
// temporary name and renamed into place; with `replace` false an existing `name` is an error
// (EEXIST reported through the returned false). With `keepItsDigest`, the copy's SHA-256 is
// taken as it is written and kept with it (content_digest.h). Throws as `fail` (a failed read)
// and `failWriting` (a failed write, into the profile where `names` says so) for anything else.
bool copyInto(int from, int folder, const std::string& name, bool replace, unsigned mode,
    const CopyNames& names, bool keepItsDigest = false);

} // namespace station

} // namespace tarnwick::core
