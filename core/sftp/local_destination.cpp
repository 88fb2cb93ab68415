/*
 * Writes a download below one open folder descriptor. A LocalDestination owns its descriptor,
 * opens deeper ones through subFolder() and makes PartialFiles through createFile(), which borrow
 * it. In a PartialFile the bytes go from write() to writeBuffered() or, past kBufferedPart, into
 * m_stage and out through writeStaged(), with a way back to the page cache when direct writing is
 * refused. commit() must be the last call: it empties the stage, closes the file and renames it.
 */
#include "sftp/local_destination.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/remote_path.h"
#include "store/file_failure.h"

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::core {

namespace {

std::atomic<bool> g_syncBeforeRename {true};

} // namespace

void LocalDestination::setSyncBeforeRename(bool sync)
{
    g_syncBeforeRename.store(sync);
}

std::string LocalDestination::temporaryName()
{
    static thread_local std::mt19937_64 random {std::random_device {}()};
    // The text takes 10 + 16 + 5 = 31 characters and a final NUL; %016llx pads with zeros, so the
    // length does not vary.
    char text[40];
    std::snprintf(
        text, sizeof text, ".tarnwick-%016llx.part", static_cast<unsigned long long>(random()));
    return text;
}

LocalDestination::LocalDestination(const std::string& folder)
    : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    , m_path(folder)
{
    if (m_fd < 0)
        throwFileFailure(
            CoreLanguage::pick("无法打开文件夹 ", "Cannot open the folder ") + folder, errno);
}

LocalDestination::LocalDestination(int fd, std::string path)
    : m_fd(fd)
    , m_path(std::move(path))
{
}

// The source is left with -1, so its destructor closes nothing. The descriptor's number does not
// change, so PartialFiles that borrowed it go on working.
LocalDestination::LocalDestination(LocalDestination&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

LocalDestination::~LocalDestination()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void LocalDestination::checkName(const std::string& name)
{
    // A "/" or ".." could lead outside the folder, and a NUL would cut the name short at c_str(),
    // so that another name than the one checked would be created.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        throw CoreError(
            CoreLanguage::pick("拒绝服务器发送的不安全名称 \"", "Refusing the unsafe name \"")
            + name + CoreLanguage::pick("\"", "\" sent by the server"));
}

LocalDestination LocalDestination::subFolder(const std::string& name) const
{
    checkName(name);
    const std::string path = joinPath(m_path, name);
    // EEXIST is accepted whatever holds the name; the openat() below finds out whether it is a
    // folder.
    if (::mkdirat(m_fd, name.c_str(), 0755) != 0 && errno != EEXIST)
        throwFileFailure(
            CoreLanguage::pick("无法创建文件夹 ", "Cannot create the folder ") + path, errno);
    // O_NOFOLLOW covers only the last component of a path, and checkName() has ensured that there
    // is just one.
    const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            throw CoreError(CoreLanguage::pick("无法写入 ", "Cannot write into ") + path
                + CoreLanguage::pick(": 它不是文件夹", ": it is not a folder"));
        throwFileFailure(
            CoreLanguage::pick("无法打开文件夹 ", "Cannot open the folder ") + path, errno);
    }
    return LocalDestination(fd, path);
}

LocalDestination::PartialFile LocalDestination::createFile(
    const std::string& name, unsigned mode) const
{
    checkName(name);
    // A name already taken gives EEXIST and another is drawn, for ten tries in all (attempt 0 to
    // 9); a different error ends the loop at once.
    for (int attempt = 0;; ++attempt) {
        std::string temporary = temporaryName();
        // O_EXCL ensures that the file is new, so the destructor cannot delete somebody else's.
        // The mask drops the set-id and sticky bits: 04755 becomes 0755, less the umask.
        const int fd = ::openat(m_fd, temporary.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (fd >= 0)
            return PartialFile(m_fd, fd, std::move(temporary), name);
        if (errno != EEXIST || attempt > 8)
            throwFileFailure(CoreLanguage::pick("无法在文件夹 ", "Cannot create a file in ")
                    + m_path + CoreLanguage::pick(" 中创建文件", ""),
                errno);
    }
}

LocalDestination::PartialFile::PartialFile(
    int folderFd, int fd, std::string temporary, std::string name)
    : m_folderFd(folderFd)
    , m_fd(fd)
    , m_temporary(std::move(temporary))
    , m_name(std::move(name))
{
}

// The source gives up both duties: with m_fd at -1 it closes nothing, and with m_committed true it
// does not delete the temporary file that now belongs here.
LocalDestination::PartialFile::PartialFile(PartialFile&& other) noexcept
    : m_folderFd(other.m_folderFd)
    , m_fd(std::exchange(other.m_fd, -1))
    , m_temporary(std::move(other.m_temporary))
    , m_name(std::move(other.m_name))
    , m_written(other.m_written)
    , m_flushed(other.m_flushed)
    , m_committed(std::exchange(other.m_committed, true))
    , m_direct(other.m_direct)
    , m_directTried(other.m_directTried)
    , m_stage(std::move(other.m_stage))
    , m_staged(std::exchange(other.m_staged, 0))
{
}

LocalDestination::PartialFile::~PartialFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Also reached after a commit() that threw, since m_committed is set only once the rename has
    // succeeded.
    if (!m_committed)
        ::unlinkat(m_folderFd, m_temporary.c_str(), 0);
}

void LocalDestination::PartialFile::FreeBlock::operator()(char* p) const
{
    std::free(p);
}

void LocalDestination::PartialFile::fail(int error) const
{
    throwFileFailure(
        CoreLanguage::pick("无法写入下载的文件 ", "Cannot write the downloaded file ") + m_name,
        error);
}

// Loops because write() may take fewer bytes than asked or be interrupted. m_written grows with
// each part, so it stays right even when a later part fails.
void LocalDestination::PartialFile::writeAll(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
        m_written += static_cast<uint64_t>(n);
    }
}

void LocalDestination::PartialFile::writeBuffered(const char* data, size_t size)
{
    writeAll(data, size);
    // Start writing what has piled up to the disk now, so that the wait for it at the end is
    // short. Only a start: it does not wait.
    if (m_written - m_flushed >= kFlushEvery) {
        ::sync_file_range(m_fd, static_cast<off_t>(m_flushed),
            static_cast<off_t>(m_written - m_flushed), SYNC_FILE_RANGE_WRITE);
        m_flushed = m_written;
    }
}

bool LocalDestination::PartialFile::startDirect()
{
    // Set before anything can fail, so that a refusal is final for this file and write() does not
    // ask again.
    m_directTried = true;
    const int flags = ::fcntl(m_fd, F_GETFL);
    // A file system that cannot write directly refuses the flag here.
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_DIRECT) != 0)
        return false;
    // O_DIRECT generally needs memory, file offset and length aligned. Without memory for the
    // stage the flag is taken off again and the file goes on through the page cache.
    m_stage.reset(static_cast<char*>(std::aligned_alloc(kAlign, kDirectBlock)));
    if (!m_stage) {
        ::fcntl(m_fd, F_SETFL, flags);
        return false;
    }
    m_direct = true;
    m_staged = 0;
    return true;
}

// Back to writing through the page cache; what is staged stays staged.
void LocalDestination::PartialFile::stopDirect()
{
    m_direct = false;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0)
        fail(errno);
}

// Writes the first `size` staged bytes (a multiple of kAlign) straight to the disk and keeps
// the rest staged. Where the disk refuses the alignment, they go through the page cache.
void LocalDestination::PartialFile::writeStaged(size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, m_stage.get() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL) {
            // This call wrote nothing, so `done` still marks where writeAll() takes over below.
            stopDirect();
            break;
        }
        if (n < 0)
            fail(errno);
        done += static_cast<size_t>(n);
        m_written += static_cast<uint64_t>(n);
        if (n % kAlign != 0) {
            // A short write leaves the rest unaligned in the file.
            stopDirect();
            break;
        }
    }
    if (!m_direct)
        writeAll(m_stage.get() + done, size - done);
    // Moves the tail to the front: with 10000 bytes staged and a size of 8192, 1808 bytes move and
    // stay staged.
    std::memmove(m_stage.get(), m_stage.get() + size, m_staged - size);
    m_staged -= size;
    m_flushed = m_written;
}

void LocalDestination::PartialFile::write(const char* data, size_t size)
{
    if (!m_direct && !m_directTried) {
        // The page cache takes the first part; direct writes start on the aligned boundary.
        if (m_written + size >= kBufferedPart && m_written <= kBufferedPart) {
            // Fills the file to exactly kBufferedPart, a multiple of kAlign. With 3 MiB written
            // and 2 MiB arriving, 1 MiB goes through the page cache and 1 MiB is left for the
            // stage.
            const auto head = static_cast<size_t>(kBufferedPart - m_written);
            writeBuffered(data, head);
            data += head;
            size -= head;
            startDirect();
        }
    }
    if (!m_direct) {
        if (m_staged > 0) {
            // Staged bytes left from direct writes that stopped go first.
            const size_t staged = std::exchange(m_staged, 0);
            writeBuffered(m_stage.get(), staged);
        }
        writeBuffered(data, size);
        return;
    }
    while (size > 0) {
        // Takes no more than the stage has room for; a full stage is written at once and is empty
        // again before the next round.
        const size_t n = std::min(size, kDirectBlock - m_staged);
        std::memcpy(m_stage.get() + m_staged, data, n);
        m_staged += n;
        data += n;
        size -= n;
        if (m_staged == kDirectBlock) {
            writeStaged(kDirectBlock);
            if (!m_direct) {
                // Direct writing has just stopped, so the rest takes the buffered branch.
                // m_directTried keeps it from starting again, so the recursion is one level deep.
                write(data, size);
                return;
            }
        }
    }
}

void LocalDestination::PartialFile::commit()
{
    if (m_direct) {
        // The whole blocks straight to the disk, the tail through the page cache.
        writeStaged(m_staged / kAlign * kAlign);
        if (m_direct)
            stopDirect();
    }
    if (m_staged > 0) {
        const size_t staged = std::exchange(m_staged, 0);
        writeAll(m_stage.get(), staged);
    }
    m_stage.reset();
    // The data reaches the disk before the name does, so that a crash cannot leave a file
    // of the final name with missing content.
    if (g_syncBeforeRename.load() && ::fsync(m_fd) != 0) {
        // close() may change errno, so the error of fsync() is kept first.
        const int error = errno;
        ::close(std::exchange(m_fd, -1));
        fail(error);
    }
    // m_fd becomes -1 before the result is looked at, because a descriptor must not be closed
    // twice even when close() fails. Some file systems report a failed write only here.
    if (::close(std::exchange(m_fd, -1)) != 0)
        fail(errno);
    // Both names lie in the same folder, so the rename replaces an existing file in one step.
    if (::renameat(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str()) != 0)
        throwFileFailure(CoreLanguage::pick("无法保存 ", "Cannot save ") + m_name, errno);
    m_committed = true;
}

} // namespace tarnwick::core
