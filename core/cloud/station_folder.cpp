/*
 * Does file work relative to open folder descriptors, so each step below a folder takes one
 * checked plain name and does not follow a link. Descriptors travel in a move-only owner that
 * closes them on scope exit, also when an error is thrown. Paths are first split into plain
 * elements, then walked one folder at a time; removal recurses the same way. Copies go to a random
 * temporary name in the target folder and are renamed once complete, so the final name does not
 * show a half-written file. System errors are turned into exceptions together with the errno of
 * the failed call.
 */
#include "cloud/station_folder.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "cloud/content_digest.h"
#include "store/file_failure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::core {

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

namespace station {

void fail(const char* chinese, const char* english, const std::string& what, int error)
{
    throwFileFailure(CoreLanguage::pick(chinese, english) + what, error);
}

void failWriting(const char* chinese, const char* english, const std::string& what, int error)
{
    throwFileFailure(CoreLanguage::pick(chinese, english) + what, error, true);
}

void refusePath(const std::string& path)
{
    std::string shown = path;
    // Replaced because a NUL would end the text early wherever it is read as a C string.
    std::replace(shown.begin(), shown.end(), '\0', '?');
    throw CoreError(CoreLanguage::pick(
                        "拒绝文件站之外的路径 \"", "Refusing a path outside the file station: \"")
        + shown + "\"");
}

std::vector<std::string> listFolder(int folder)
{
    // A description of its own, so listings on several threads keep their own positions.
    UniqueFd copy(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // On success the stream takes over the descriptor; on failure `copy` still owns it and closes
    // it.
    DIR* dir = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
    if (!dir)
        fail("无法读取文件夹", "Cannot read the folder", "", errno);
    // From here closedir closes the descriptor, so `copy` must let go or it would be closed twice.
    copy.release();
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// On false, errno still holds the reason; removeTreeAt reads it to tell a missing entry from a
// real failure.
bool statAt(int folder, const std::string& name, struct stat& st)
{
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

std::vector<std::string> relativeElements(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        refusePath(path);
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes path.size() so that a trailing slash is refused: for "a/" the second
    // round starts at 2, finds an empty element and throws. "a//b" fails the same way, while "a/b"
    // gives "a" and "b".
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        std::string element = path.substr(start, end - start);
        if (!isPlainName(element))
            refusePath(path);
        out.push_back(std::move(element));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return out;
}

void checkAbsolute(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        throw CoreError(CoreLanguage::pick("路径无效: \"", "Not a valid path: \"")
            + (path.find('\0') == std::string::npos ? path : std::string("?")) + "\"");
}

UniqueFd openFolderAt(int parent, const std::string& name, bool create)
{
    if (!isPlainName(name))
        refusePath(name);
    // EEXIST is accepted because another thread may have made the folder first; the open below
    // then checks that the entry really is a folder.
    if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        fail("无法创建文件夹 ", "Cannot create the folder ", name, errno);
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP || errno == ENOTDIR)
            throw CoreError(CoreLanguage::pick("不是文件夹: ", "Not a folder: ") + name);
        fail("无法打开文件夹 ", "Cannot open the folder ", name, errno);
    }
    return fd;
}

UniqueFd openPathAt(int parent, const std::vector<std::string>& elements, bool create)
{
    // Works on a duplicate so the caller keeps `parent` open; with no elements the duplicate
    // itself is returned.
    UniqueFd current(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        fail("无法打开文件夹", "Cannot open the folder", "", errno);
    // The next folder is opened before the assignment closes the one it was reached through.
    for (const auto& element : elements)
        current = openFolderAt(current.get(), element, create);
    return current;
}

// Depth first, since a folder can be unlinked only when empty. The names are listed in full before
// the first deletion, and one descriptor stays open per level of nesting. A link is not a folder
// to statAt, so the link itself is unlinked and its target stays untouched. ENOENT after the stat
// means someone else removed the entry, which is the wanted result.
void removeTreeAt(int parent, const std::string& name)
{
    if (!isPlainName(name))
        refusePath(name);
    struct stat st { };
    if (!statAt(parent, name, st)) {
        if (errno == ENOENT)
            return;
        fail("无法删除 ", "Cannot delete ", name, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        UniqueFd folder = openFolderAt(parent, name, false);
        const auto children = listFolder(folder.get());
        for (const auto& child : children)
            removeTreeAt(folder.get(), child);
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            fail("无法删除 ", "Cannot delete ", name, errno);
        return;
    }
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
        fail("无法删除 ", "Cannot delete ", name, errno);
}

std::string randomToken()
{
    // One generator per thread, so no lock is needed.
    static thread_local std::mt19937_64 random {std::random_device {}()};
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
        static_cast<unsigned long long>(random()));
    return text;
}

std::string partialName()
{
    return ".tarnwick-" + randomToken().substr(0, 16) + ".part";
}

// Reads `from` at its current offset, so the caller must position it first. `mode` is cut to the
// permission bits and still narrowed by the umask.
bool copyInto(int from, int folder, const std::string& name, bool replace, unsigned mode,
    const CopyNames& names, bool keepItsDigest)
{
    if (!isPlainName(name))
        refusePath(name);
    const auto failWrite = [&names](int error) {
        throwFileFailure(CoreLanguage::pick("无法写入 ", "Cannot write ") + names.target, error,
            names.inProfile);
    };
    const std::string temporary = partialName();
    // O_EXCL makes a name collision an error instead of writing into someone else's partial file.
    UniqueFd out(::openat(folder, temporary.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!out.valid())
        failWrite(errno);
    // Unlinks the temporary file on every way out, thrown or returned, until disarmed after the
    // rename.
    struct Cleanup {
        int folder;
        const std::string& name;
        bool armed = true;
        ~Cleanup()
        {
            if (armed)
                ::unlinkat(folder, name.c_str(), 0);
        }
    } cleanup {folder, temporary};

    std::optional<ContentDigest> digest;
    if (keepItsDigest)
        digest.emplace();
    std::vector<char> buffer(256 << 10);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("无法读取 ", "Cannot read ", names.source, errno);
        if (n == 0)
            break;
        // Fed once per block read, outside the write loop, so a partial write cannot count bytes
        // twice.
        if (digest)
            digest->add(buffer.data(), static_cast<size_t>(n));
        // A write may take less than asked: if 100000 of 262144 bytes go out, the next round
        // writes the remaining 162144 from offset 100000.
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + at, static_cast<size_t>(n - at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                failWrite(errno);
            at += w;
        }
    }
    if (digest)
        keepDigest(out.get(), digest->hex());
    // Synced before the rename, so the final name is not given to data still unwritten. Releasing
    // before close keeps the destructor from closing the number again.
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0)
        failWrite(errno);
    if (replace) {
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
            failWrite(errno);
    } else if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE)
        != 0) {
        // The existing file stays as it is, and the still armed cleanup drops the new copy.
        if (errno == EEXIST)
            return false;
        failWrite(errno);
    }
    // The temporary name is gone after the rename, so there is nothing left to unlink.
    cleanup.armed = false;
    return true;
}

} // namespace station

} // namespace tarnwick::core
