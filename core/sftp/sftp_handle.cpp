#include "sftp/sftp_handle.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/remote_path.h"
#include "sftp/sftp_session.h"
#include "ssh/ssh_connection.h"
#include "wire.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwick::core {

namespace {

constexpr uint32_t kTextChunk = 32 << 10;  // The request size every SFTP server accepts.

struct AttributesDeleter {
    void operator()(sftp_attributes a) const { sftp_attributes_free(a); }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;

protocol::FileKind kindOf(uint32_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return protocol::FileKind::file;
    case S_IFDIR:
        return protocol::FileKind::dir;
    case S_IFLNK:
        return protocol::FileKind::symlink;
    default:
        return protocol::FileKind::other;
    }
}

// "drwxr-sr-x": the type letter, then each triple with the set-id and sticky letters.
std::string permissionText(uint32_t mode)
{
    std::string text(10, '-');
    switch (mode & S_IFMT) {
    case S_IFDIR: text[0] = 'd'; break;
    case S_IFLNK: text[0] = 'l'; break;
    case S_IFCHR: text[0] = 'c'; break;
    case S_IFBLK: text[0] = 'b'; break;
    case S_IFIFO: text[0] = 'p'; break;
    case S_IFSOCK: text[0] = 's'; break;
    default: break;
    }
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            text[1 + i] = letters[i];
    const auto special = [&](int place, uint32_t bit, char set, char setWithoutExecute) {
        if (mode & bit)
            text[place] = text[place] == 'x' ? set : setWithoutExecute;
    };
    special(3, S_ISUID, 's', 'S');
    special(6, S_ISGID, 's', 'S');
    special(9, S_ISVTX, 't', 'T');
    return text;
}

// A version mark from the time of the last change and the content itself, so that a change
// within the same second is seen as well.
protocol::FileStamp stampOf(int64_t modified, const std::string& content)
{
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a.
    for (const char c : content) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ULL;
    }
    hash ^= content.size();
    return {modified, static_cast<int64_t>(hash)};
}

// Reads a whole file, which must be at most `limit` bytes. I/O thread.
std::string readWhole(const SftpSession& s, sftp_session sftp, const std::string& path)
{
    sftp_file file = sftp_open(sftp, path.c_str(), O_RDONLY, 0);
    if (!file)
        throw CoreError(s.error(CoreLanguage::pick("无法打开", "Cannot open"), path));
    std::string content;
    std::string buffer(kTextChunk, '\0');
    for (;;) {
        const ssize_t n = sftp_read(file, buffer.data(), buffer.size());
        if (n < 0) {
            const std::string message
                = s.error(CoreLanguage::pick("无法读取", "Cannot read"), path);
            sftp_close(file);
            throw CoreError(message);
        }
        if (n == 0)
            break;
        content.append(buffer.data(), static_cast<size_t>(n));
        if (static_cast<int64_t>(content.size()) > SftpHandle::kMaxTextSize) {
            sftp_close(file);
            throw CoreError(CoreLanguage::pick("文件 ", "The file ") + path
                + CoreLanguage::pick(" 大于 16 MiB", " is larger than 16 MiB"));
        }
    }
    sftp_close(file);
    return content;
}

Attributes statOf(const SftpSession& s, sftp_session sftp, const std::string& path)
{
    Attributes a(sftp_stat(sftp, path.c_str()));
    if (!a)
        throw CoreError(s.error(CoreLanguage::pick("无法读取", "Cannot read"), path));
    return a;
}

void removeTree(const SftpSession& s, sftp_session sftp, const std::string& path)
{
    Attributes a(sftp_lstat(sftp, path.c_str()));
    if (!a)
        throw CoreError(s.error(CoreLanguage::pick("无法删除", "Cannot remove"), path));
    if ((a->permissions & S_IFMT) != S_IFDIR) {
        if (sftp_unlink(sftp, path.c_str()) != 0)
            throw CoreError(s.error(CoreLanguage::pick("无法删除", "Cannot remove"), path));
        return;
    }
    std::vector<std::string> names;
    sftp_dir dir = sftp_opendir(sftp, path.c_str());
    if (!dir)
        throw CoreError(s.error(CoreLanguage::pick("无法打开", "Cannot open"), path));
    while (Attributes entry{sftp_readdir(sftp, dir)}) {
        const std::string name = entry->name ? entry->name : "";
        if (name != "." && name != ".." && !name.empty())
            names.push_back(name);
    }
    sftp_closedir(dir);
    for (const auto& name : names)
        removeTree(s, sftp, joinPath(path, name));
    if (sftp_rmdir(sftp, path.c_str()) != 0)
        throw CoreError(s.error(CoreLanguage::pick("无法删除", "Cannot remove"), path));
}

}  // namespace

std::shared_ptr<SftpHandle> SftpHandle::open(std::shared_ptr<SshConnection> connection)
{
    return std::shared_ptr<SftpHandle>(
        new SftpHandle(std::make_unique<SftpSession>(std::move(connection))));
}

SftpHandle::SftpHandle(std::unique_ptr<SftpSession> session) : m_session(std::move(session)) {}

SftpHandle::~SftpHandle() = default;

const std::shared_ptr<SshConnection>& SftpHandle::connection() const
{
    return m_session->connection();
}

std::vector<protocol::FileEntry> SftpHandle::list(const std::string& folder)
{
    const SftpSession& s = *m_session;
    return m_session->run([&](sftp_session sftp) {
        sftp_dir dir = sftp_opendir(sftp, folder.c_str());
        if (!dir)
            throw CoreError(s.error(CoreLanguage::pick("无法打开", "Cannot open"), folder));
        std::vector<protocol::FileEntry> entries;
        std::vector<size_t> links;
        while (Attributes a{sftp_readdir(sftp, dir)}) {
            const std::string name = a->name ? a->name : "";
            if (name.empty() || name == "." || name == "..")
                continue;
            protocol::FileEntry e;
            e.name = name;
            e.kind = kindOf(a->permissions);
            e.isDir = e.kind == protocol::FileKind::dir;
            e.size = static_cast<int64_t>(a->size);
            e.permissions = permissionText(a->permissions);
            e.modified = static_cast<int64_t>(a->mtime);
            if (e.kind == protocol::FileKind::symlink)
                links.push_back(entries.size());
            entries.push_back(std::move(e));
        }
        const bool complete = sftp_dir_eof(dir);
        sftp_closedir(dir);
        if (!complete)
            throw CoreError(s.error(CoreLanguage::pick("无法列出", "Cannot list"), folder));
        // A link opens as a folder when it points to one.
        for (const size_t i : links) {
            Attributes target(sftp_stat(sftp, joinPath(folder, entries[i].name).c_str()));
            entries[i].isDir = target && (target->permissions & S_IFMT) == S_IFDIR;
        }
        return entries;
    });
}

std::string SftpHandle::home()
{
    return canonicalize(".");
}

std::string SftpHandle::canonicalize(const std::string& path)
{
    const SftpSession& s = *m_session;
    return m_session->run([&](sftp_session sftp) {
        char* resolved = sftp_canonicalize_path(sftp, path.c_str());
        if (!resolved)
            throw CoreError(s.error(CoreLanguage::pick("无法解析", "Cannot resolve"), path));
        std::string result = resolved;
        ssh_string_free_char(resolved);
        return result;
    });
}

protocol::FileStamp SftpHandle::stamp(const std::string& path)
{
    const SftpSession& s = *m_session;
    return m_session->run([&](sftp_session sftp) {
        const Attributes a = statOf(s, sftp, path);
        if (static_cast<int64_t>(a->size) > kMaxTextSize)
            return protocol::FileStamp{static_cast<int64_t>(a->mtime),
                                       static_cast<int64_t>(a->size)};
        return stampOf(static_cast<int64_t>(a->mtime), readWhole(s, sftp, path));
    });
}

protocol::TextFile SftpHandle::readText(const std::string& path)
{
    const SftpSession& s = *m_session;
    return m_session->run([&](sftp_session sftp) {
        const Attributes a = statOf(s, sftp, path);
        if ((a->permissions & S_IFMT) == S_IFDIR)
            throw CoreError(CoreLanguage::pick("", "Cannot open ") + path
                + CoreLanguage::pick(" 是文件夹,不能作为文本打开", " as text: it is a folder"));
        if (static_cast<int64_t>(a->size) > kMaxTextSize)
            throw CoreError(CoreLanguage::pick("文件 ", "The file ") + path
                + CoreLanguage::pick(" 大于 16 MiB,不能作为文本打开",
                    " is larger than 16 MiB and is not opened as text"));
        protocol::TextFile file;
        file.content = readWhole(s, sftp, path);
        if (!wire::isValidUtf8(file.content))
            throw CoreError(CoreLanguage::pick("文件 ", "The file ") + path
                + CoreLanguage::pick(" 不是 UTF-8 文本,为免保存时损坏而不打开",
                    " is not UTF-8 text and is not opened, so that "
                    "saving cannot damage it"));
        file.stamp = stampOf(static_cast<int64_t>(a->mtime), file.content);
        return file;
    });
}

protocol::FileStamp SftpHandle::writeText(const std::string& path, const std::string& content)
{
    const SftpSession& s = *m_session;
    return m_session->run([&](sftp_session sftp) {
        sftp_file file = sftp_open(sftp, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!file)
            throw CoreError(s.error(CoreLanguage::pick("无法写入", "Cannot write"), path));
        size_t offset = 0;
        while (offset < content.size()) {
            const size_t size = std::min<size_t>(kTextChunk, content.size() - offset);
            if (sftp_write(file, content.data() + offset, size) != static_cast<ssize_t>(size)) {
                const std::string message
                    = s.error(CoreLanguage::pick("无法写入", "Cannot write"), path);
                sftp_close(file);
                throw CoreError(message);
            }
            offset += size;
        }
        if (sftp_close(file) != 0)
            throw CoreError(s.error(CoreLanguage::pick("无法写入", "Cannot write"), path));
        const Attributes a = statOf(s, sftp, path);
        return stampOf(static_cast<int64_t>(a->mtime), content);
    });
}

void SftpHandle::createDir(const std::string& path)
{
    const SftpSession& s = *m_session;
    m_session->run([&](sftp_session sftp) {
        if (sftp_mkdir(sftp, path.c_str(), 0755) != 0)
            throw CoreError(
                s.error(CoreLanguage::pick("无法创建文件夹", "Cannot create the folder"), path));
    });
}

void SftpHandle::rename(const std::string& from, const std::string& to)
{
    const SftpSession& s = *m_session;
    m_session->run([&](sftp_session sftp) {
        if (sftp_rename(sftp, from.c_str(), to.c_str()) != 0)
            throw CoreError(s.error(CoreLanguage::pick("无法重命名", "Cannot rename"), from));
    });
}

void SftpHandle::remove(const std::string& path)
{
    const SftpSession& s = *m_session;
    m_session->run([&](sftp_session sftp) { removeTree(s, sftp, path); });
}

void SftpHandle::setPermissions(const std::string& path, uint32_t mode)
{
    const SftpSession& s = *m_session;
    m_session->run([&](sftp_session sftp) {
        if (sftp_chmod(sftp, path.c_str(), mode & 07777) != 0)
            throw CoreError(s.error(
                CoreLanguage::pick("无法修改权限", "Cannot change the permissions of"), path));
    });
}

}  // namespace tarnwick::core
