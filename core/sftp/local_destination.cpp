#include "sftp/local_destination.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/remote_path.h"

#include <atomic>
#include <cerrno>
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
        throw CoreError(CoreLanguage::pick("无法打开文件夹 ", "Cannot open the folder ") + folder
            + ": " + std::strerror(errno));
}

LocalDestination::LocalDestination(int fd, std::string path)
    : m_fd(fd)
    , m_path(std::move(path))
{
}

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
    if (::mkdirat(m_fd, name.c_str(), 0755) != 0 && errno != EEXIST)
        throw CoreError(CoreLanguage::pick("无法创建文件夹 ", "Cannot create the folder ") + path
            + ": " + std::strerror(errno));
    const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            throw CoreError(CoreLanguage::pick("无法写入 ", "Cannot write into ") + path
                + CoreLanguage::pick(": 它不是文件夹", ": it is not a folder"));
        throw CoreError(CoreLanguage::pick("无法打开文件夹 ", "Cannot open the folder ") + path
            + ": " + std::strerror(errno));
    }
    return LocalDestination(fd, path);
}

LocalDestination::PartialFile LocalDestination::createFile(
    const std::string& name, unsigned mode) const
{
    checkName(name);
    for (int attempt = 0;; ++attempt) {
        std::string temporary = temporaryName();
        const int fd = ::openat(m_fd, temporary.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (fd >= 0)
            return PartialFile(m_fd, fd, std::move(temporary), name);
        if (errno != EEXIST || attempt > 8)
            throw CoreError(CoreLanguage::pick("无法在文件夹 ", "Cannot create a file in ") + m_path
                + CoreLanguage::pick(" 中创建文件: ", ": ") + std::strerror(errno));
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

LocalDestination::PartialFile::PartialFile(PartialFile&& other) noexcept
    : m_folderFd(other.m_folderFd)
    , m_fd(std::exchange(other.m_fd, -1))
    , m_temporary(std::move(other.m_temporary))
    , m_name(std::move(other.m_name))
    , m_written(other.m_written)
    , m_flushed(other.m_flushed)
    , m_committed(std::exchange(other.m_committed, true))
{
}

LocalDestination::PartialFile::~PartialFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        ::unlinkat(m_folderFd, m_temporary.c_str(), 0);
}

void LocalDestination::PartialFile::write(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CoreError(
                CoreLanguage::pick("无法写入下载的文件: ", "Cannot write the downloaded file: ")
                + std::strerror(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
        m_written += static_cast<uint64_t>(n);
    }
    // Start writing what has piled up to the disk now, so that the wait for it at the end is
    // short. Only a start: it does not wait.
    if (m_written - m_flushed >= kFlushEvery && g_syncBeforeRename.load()) {
        ::sync_file_range(m_fd, static_cast<off_t>(m_flushed),
            static_cast<off_t>(m_written - m_flushed), SYNC_FILE_RANGE_WRITE);
        m_flushed = m_written;
    }
}

void LocalDestination::PartialFile::commit()
{
    // The data reaches the disk before the name does, so that a crash cannot leave a file
    // of the final name with missing content.
    if (g_syncBeforeRename.load() && ::fsync(m_fd) != 0) {
        const int error = errno;
        ::close(std::exchange(m_fd, -1));
        throw CoreError(
            CoreLanguage::pick("无法写入下载的文件: ", "Cannot write the downloaded file: ")
            + std::strerror(error));
    }
    if (::close(std::exchange(m_fd, -1)) != 0)
        throw CoreError(
            CoreLanguage::pick("无法写入下载的文件: ", "Cannot write the downloaded file: ")
            + std::strerror(errno));
    if (::renameat(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str()) != 0)
        throw CoreError(
            CoreLanguage::pick("无法保存 ", "Cannot save ") + m_name + ": " + std::strerror(errno));
    m_committed = true;
}

} // namespace tarnwick::core
