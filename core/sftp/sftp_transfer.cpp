#include "sftp/sftp_transfer.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/local_destination.h"
#include "sftp/remote_path.h"
#include "sftp/sftp_session.h"
#include "sftp/transfer_cancel.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::core {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bytes per read or write request: the size every SFTP server must accept.
constexpr uint32_t kChunk = 32 << 10;
constexpr size_t kWindow = 128;                 // Requests in flight.
constexpr size_t kBatch = 16;                   // Requests answered per turn of the I/O thread.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr int kReplyTimeoutMs = 60000;
constexpr uint32_t kFirstRawId = 0x40000000;    // Above the ids libssh gives its own requests.

constexpr uint8_t kFxpWrite = 6;
constexpr uint8_t kFxpStatus = 101;
constexpr uint8_t kFxpExtended = 200;

struct Cancelled {};

struct AttributesDeleter {
    void operator()(sftp_attributes a) const { sftp_attributes_free(a); }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;

std::string baseName(std::string path)
{
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One file or folder of a transfer, with everything below it.
struct Node {
    std::string name;
    bool isDir = false;
    int64_t size = 0;
    uint32_t mode = 0644;
    std::vector<Node> children;

    [[nodiscard]] int64_t total() const
    {
        int64_t sum = isDir ? 0 : size;
        for (const auto& c : children)
            sum += c.total();
        return sum;
    }
};

// --- SFTP packets written and read on the channel directly (I/O thread) -----------------------

void putU32(std::string& b, uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    b.append(bytes, 4);
}

void putU64(std::string& b, uint64_t v)
{
    putU32(b, static_cast<uint32_t>(v >> 32));
    putU32(b, static_cast<uint32_t>(v));
}

void putString(std::string& b, std::string_view s)
{
    putU32(b, static_cast<uint32_t>(s.size()));
    b.append(s);
}

uint32_t getU32(const std::string& b, size_t at)
{
    if (at + 4 > b.size())
        throw CoreError(CoreLanguage::pick(
            "服务器发送了格式错误的 SFTP 回复", "The server sent a malformed SFTP reply"));
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Prefixes a request's payload with its length.
std::string packet(const std::string& payload)
{
    std::string p;
    putU32(p, static_cast<uint32_t>(payload.size()));
    return p + payload;
}

void channelWrite(ssh_channel channel, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = ssh_channel_write(channel, bytes.data() + sent,
                                        static_cast<uint32_t>(bytes.size() - sent));
        if (n < 0)
            throw CoreError(
                CoreLanguage::pick("SFTP 通道发送失败", "The SFTP channel failed while sending"));
        sent += static_cast<size_t>(n);
    }
}

void channelRead(ssh_channel channel, char* data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const int n = ssh_channel_read_timeout(channel, data + got,
                                               static_cast<uint32_t>(size - got), 0,
                                               kReplyTimeoutMs);
        if (n < 0 || (n == 0 && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))))
            throw CoreError(CoreLanguage::pick("SFTP 通道已关闭", "The SFTP channel closed"));
        if (n == 0)
            throw CoreError(CoreLanguage::pick("服务器已停止响应", "The server stopped answering"));
        got += static_cast<size_t>(n);
    }
}

struct StatusReply {
    uint32_t id = 0;
    uint32_t code = 0;
    std::string message;
};

StatusReply readStatus(ssh_channel channel)
{
    char head[4];
    channelRead(channel, head, 4);
    const uint32_t length = getU32(std::string(head, 4), 0);
    if (length < 9 || length > (1u << 20))
        throw CoreError(CoreLanguage::pick(
            "服务器发送了格式错误的 SFTP 回复", "The server sent a malformed SFTP reply"));
    std::string body(length, '\0');
    channelRead(channel, body.data(), length);
    if (static_cast<uint8_t>(body[0]) != kFxpStatus)
        throw CoreError(CoreLanguage::pick(
            "服务器发送了意外的 SFTP 回复", "The server sent an unexpected SFTP reply"));
    StatusReply reply{getU32(body, 1), getU32(body, 5), {}};
    if (body.size() >= 13) {
        const uint32_t n = getU32(body, 9);
        if (13 + static_cast<size_t>(n) <= body.size())
            reply.message = body.substr(13, n);
    }
    return reply;
}

// --- the transfer ----------------------------------------------------------------------------

class Transfer {
public:
    Transfer(std::shared_ptr<SshConnection> connection, std::shared_ptr<TransferCancel> cancel,
             Sink<protocol::TransferEvent> sink)
        : m_connection(std::move(connection)), m_cancel(std::move(cancel)), m_sink(std::move(sink))
    {
    }

    // Runs `body`, then sends the one final event (or, the connection being lost, none).
    template <class Body>
    void run(Body body)
    {
        try {
            progress({}, true);  // Total still unknown: the list shows it as being prepared.
            m_session = std::make_unique<SftpSession>(m_connection);
            const std::string detail = body();
            progress({}, true);
            m_sink.add({protocol::TransferEventKind::done, m_done, m_total, {}, detail});
        } catch (const Cancelled&) {
            m_sink.add({protocol::TransferEventKind::cancelled, m_done, m_total, {}, {}});
        } catch (const std::exception& e) {
            if (!m_connection->isClosed())
                m_sink.add({protocol::TransferEventKind::failed, m_done, m_total, {}, e.what()});
        }
        m_sink.close();
    }

    void download(const std::string& remotePath, const std::string& localFolder)
    {
        run([&] {
            const std::string name = baseName(remotePath);
            LocalDestination::checkName(name);
            LocalDestination root(localFolder);
            Node top = remoteTree(remotePath, name);
            m_total = top.total();
            progress({}, true);
            if (top.isDir) {
                auto folder = root.subFolder(name);
                downloadChildren(top, remotePath, folder, name);
                return folder.path();
            }
            downloadFile(remotePath, root, top, name);
            return joinPath(root.path(), name);
        });
    }

    void upload(const std::string& localPath, const std::string& remoteFolder)
    {
        run([&] {
            std::error_code ec;
            const fs::path path(localPath);
            const auto status = fs::status(path, ec);
            if (ec || !fs::exists(status))
                throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + localPath
                    + CoreLanguage::pick(": 没有该文件或文件夹", ": no such file or folder"));
            const std::string name = baseName(localPath);
            Node top = localTree(path, name);
            m_total = top.total();
            progress({}, true);
            const std::string target = joinPath(remoteFolder, name);
            if (top.isDir)
                uploadFolder(top, path, target, name);
            else
                uploadFile(path, remoteFolder, top, name);
            return target;
        });
    }

private:
    void checkCancel() const
    {
        if (m_cancel->isCancelled() || m_sink.isClosed())
            throw Cancelled{};
    }

    void progress(const std::string& current, bool force = false)
    {
        const auto now = Clock::now();
        if (!force && current == m_current && now - m_lastProgress < kProgressEvery)
            return;
        m_current = current;
        m_lastProgress = now;
        m_sink.add({protocol::TransferEventKind::progress, m_done, m_total, current, {}});
    }

    // --- download ---

    Node remoteTree(const std::string& path, const std::string& name)
    {
        const SftpSession& s = *m_session;
        return m_session->run([&](sftp_session sftp) {
            Attributes a(sftp_stat(sftp, path.c_str()));
            if (!a)
                throw CoreError(s.error(CoreLanguage::pick("无法读取", "Cannot read"), path));
            Node node{name, (a->permissions & S_IFMT) == S_IFDIR, static_cast<int64_t>(a->size),
                      a->permissions & 0777, {}};
            if (node.isDir)
                listRemote(s, sftp, path, node);
            else if ((a->permissions & S_IFMT) != S_IFREG)
                throw CoreError(CoreLanguage::pick("无法下载 ", "Cannot download ") + path
                    + CoreLanguage::pick(
                        ": 既不是文件也不是文件夹", ": it is not a file or folder"));
            return node;
        });
    }

    // Fills `node` with the folder's contents. Links to folders are not followed (they may
    // lead in circles); links to files are downloaded as files.
    void listRemote(const SftpSession& s, sftp_session sftp, const std::string& path, Node& node)
    {
        checkCancelOnIo();
        sftp_dir dir = sftp_opendir(sftp, path.c_str());
        if (!dir)
            throw CoreError(s.error(CoreLanguage::pick("无法打开", "Cannot open"), path));
        std::vector<Attributes> entries;
        while (Attributes a{sftp_readdir(sftp, dir)})
            entries.push_back(std::move(a));
        const bool complete = sftp_dir_eof(dir);
        sftp_closedir(dir);
        if (!complete)
            throw CoreError(s.error(CoreLanguage::pick("无法列出", "Cannot list"), path));
        for (auto& a : entries) {
            const std::string name = a->name ? a->name : "";
            if (name == "." || name == "..")
                continue;
            LocalDestination::checkName(name);
            const std::string child = joinPath(path, name);
            uint32_t mode = a->permissions;
            int64_t size = static_cast<int64_t>(a->size);
            if ((mode & S_IFMT) == S_IFLNK) {
                Attributes target(sftp_stat(sftp, child.c_str()));
                if (!target || (target->permissions & S_IFMT) != S_IFREG)
                    continue;
                mode = target->permissions;
                size = static_cast<int64_t>(target->size);
            }
            if ((mode & S_IFMT) == S_IFDIR) {
                Node sub{name, true, 0, mode & 0777, {}};
                listRemote(s, sftp, child, sub);
                node.children.push_back(std::move(sub));
            } else if ((mode & S_IFMT) == S_IFREG) {
                node.children.push_back({name, false, size, mode & 0777, {}});
            }
        }
    }

    void checkCancelOnIo() const
    {
        if (m_cancel->isCancelled())
            throw Cancelled{};
    }

    void downloadChildren(const Node& node, const std::string& remote,
                          const LocalDestination& local, const std::string& relative)
    {
        for (const auto& child : node.children) {
            const std::string path = joinPath(remote, child.name);
            const std::string childRelative = relative + "/" + child.name;
            if (child.isDir) {
                auto folder = local.subFolder(child.name);
                downloadChildren(child, path, folder, childRelative);
            } else {
                downloadFile(path, local, child, childRelative);
            }
        }
    }

    void downloadFile(const std::string& remote, const LocalDestination& local, const Node& node,
                      const std::string& relative)
    {
        checkCancel();
        progress(relative, true);
        auto file = local.createFile(node.name, node.mode);
        const SftpSession& s = *m_session;
        sftp_file handle = m_session->run([&](sftp_session sftp) {
            sftp_file f = sftp_open(sftp, remote.c_str(), O_RDONLY, 0);
            if (!f)
                throw CoreError(s.error(CoreLanguage::pick("无法打开", "Cannot open"), remote));
            return f;
        });
        struct Request {
            uint32_t id;
            uint64_t offset;
        };
        std::deque<Request> pending;
        uint64_t requested = 0;
        bool ended = false;
        const auto size = static_cast<uint64_t>(node.size);
        try {
            std::string data;
            while (!ended) {
                checkCancel();
                data.clear();
                m_session->run([&](sftp_session) {
                    while (pending.size() < kWindow && requested < size) {
                        const int id = sftp_async_read_begin(handle, kChunk);
                        if (id < 0)
                            throw CoreError(
                                s.error(CoreLanguage::pick("无法读取", "Cannot read"), remote));
                        pending.push_back({static_cast<uint32_t>(id), requested});
                        requested += kChunk;
                    }
                    std::string buffer(kChunk, '\0');
                    for (size_t i = 0; i < kBatch && !pending.empty(); ++i) {
                        const Request request = pending.front();
                        pending.pop_front();
                        const int n = sftp_async_read(handle, buffer.data(), kChunk, request.id);
                        if (n < 0)
                            throw CoreError(
                                s.error(CoreLanguage::pick("无法读取", "Cannot read"), remote));
                        if (n == 0)
                            break;
                        // Only the file's last piece may be short; anything else would leave
                        // a gap in the copy.
                        if (static_cast<uint64_t>(n) < std::min<uint64_t>(kChunk, size - request.offset))
                            throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + remote
                                + CoreLanguage::pick(": 服务器发送的数据少于请求的",
                                    ": the server sent less than asked for"));
                        data.append(buffer.data(), static_cast<size_t>(n));
                    }
                });
                if (data.empty() && pending.empty())
                    ended = true;  // Everything asked for has arrived (or the file ended early).
                file.write(data.data(), data.size());
                m_done += static_cast<int64_t>(data.size());
                progress(relative);
            }
        } catch (...) {
            closeRemote(handle);
            throw;
        }
        closeRemote(handle);
        file.commit();
    }

    void closeRemote(sftp_file handle)
    {
        try {
            // Answers still on their way are read and dropped with the handle.
            m_session->run([&](sftp_session) { sftp_close(handle); });
        } catch (const std::exception&) {
        }
    }

    // --- upload ---

    static Node localTree(const fs::path& path, const std::string& name)
    {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec)
            throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + path.string() + ": "
                + ec.message());
        Node node{name, fs::is_directory(status), 0,
                  static_cast<uint32_t>(status.permissions()) & 0777, {}};
        if (!node.isDir) {
            if (!fs::is_regular_file(status))
                throw CoreError(CoreLanguage::pick("无法上传 ", "Cannot upload ") + path.string()
                    + CoreLanguage::pick(
                        ": 既不是文件也不是文件夹", ": it is not a file or folder"));
            node.size = static_cast<int64_t>(fs::file_size(path, ec));
            return node;
        }
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            // Links to folders are not followed (they may lead in circles).
            if (entry.is_symlink(ec) && entry.is_directory(ec))
                continue;
            if (entry.is_directory(ec) || entry.is_regular_file(ec))
                node.children.push_back(localTree(entry.path(), entry.path().filename().string()));
        }
        if (ec)
            throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + path.string() + ": "
                + ec.message());
        return node;
    }

    void uploadFolder(const Node& node, const fs::path& local, const std::string& remote,
                      const std::string& relative)
    {
        checkCancel();
        const SftpSession& s = *m_session;
        m_session->run([&](sftp_session sftp) {
            if (sftp_mkdir(sftp, remote.c_str(), node.mode | 0700) == 0)
                return;
            // An existing folder is merged into.
            Attributes a(sftp_stat(sftp, remote.c_str()));
            if (!a || (a->permissions & S_IFMT) != S_IFDIR)
                throw CoreError(s.error(
                    CoreLanguage::pick("无法创建文件夹", "Cannot create the folder"), remote));
        });
        for (const auto& child : node.children) {
            const std::string childRelative = relative + "/" + child.name;
            if (child.isDir)
                uploadFolder(child, local / child.name, joinPath(remote, child.name),
                             childRelative);
            else
                uploadFile(local / child.name, remote, child, childRelative);
        }
    }

    void uploadFile(const fs::path& local, const std::string& remoteFolder, const Node& node,
                    const std::string& relative)
    {
        checkCancel();
        progress(relative, true);
        const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + local.string() + ": "
                + std::strerror(errno));
        struct FdCloser {
            int fd;
            ~FdCloser() { ::close(fd); }
        } closer{fd};

        const std::string target = joinPath(remoteFolder, node.name);
        const std::string temporary = joinPath(remoteFolder, LocalDestination::temporaryName());
        const SftpSession& s = *m_session;
        sftp_file handle = m_session->run([&](sftp_session sftp) {
            sftp_file f = sftp_open(sftp, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                                    node.mode);
            if (!f)
                throw CoreError(s.error(CoreLanguage::pick("无法写入", "Cannot write"), target));
            return f;
        });
        std::set<uint32_t> pending;
        try {
            uint64_t offset = 0;
            bool atEnd = false;
            std::string buffer(kChunk * kBatch, '\0');
            while (!atEnd || !pending.empty()) {
                checkCancel();
                size_t filled = 0;
                while (!atEnd && filled < buffer.size()) {
                    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ")
                            + local.string() + ": " + std::strerror(errno));
                    if (n == 0)
                        atEnd = true;
                    filled += static_cast<size_t>(n);
                }
                m_session->run([&](sftp_session sftp) {
                    for (size_t at = 0; at < filled; at += kChunk) {
                        const size_t size = std::min<size_t>(kChunk, filled - at);
                        std::string payload(1, static_cast<char>(kFxpWrite));
                        const uint32_t id = m_nextId++;
                        putU32(payload, id);
                        putString(payload, std::string_view(ssh_string_get_char(handle->handle),
                                                            ssh_string_len(handle->handle)));
                        putU64(payload, offset);
                        putString(payload, std::string_view(buffer.data() + at, size));
                        channelWrite(sftp->channel, packet(payload));
                        pending.insert(id);
                        offset += size;
                    }
                    // Keep the window full, and at the end wait for every answer.
                    const size_t keep = atEnd ? 0 : kWindow - kBatch;
                    while (pending.size() > keep) {
                        const StatusReply reply = readStatus(sftp->channel);
                        if (!pending.erase(reply.id))
                            throw CoreError(CoreLanguage::pick("服务器回复了未发送的请求",
                                "The server answered a request it was not sent"));
                        if (reply.code != SSH_FX_OK)
                            throw CoreError(CoreLanguage::pick("无法写入 ", "Cannot write ")
                                + target + ": "
                                + (reply.message.empty()
                                        ? CoreLanguage::pick("服务器拒绝", "the server refused")
                                        : reply.message));
                    }
                });
                m_done += static_cast<int64_t>(filled);
                progress(relative);
            }
        } catch (...) {
            abandonUpload(handle, pending, temporary);
            throw;
        }
        m_session->run([&](sftp_session sftp) {
            if (sftp_close(handle) != 0) {
                sftp_unlink(sftp, temporary.c_str());
                throw CoreError(s.error(CoreLanguage::pick("无法写入", "Cannot write"), target));
            }
            replaceWith(sftp, temporary, target);
        });
    }

    // After a failure or cancel: reads the answers still due (so the channel stays in step),
    // closes the file and removes the temporary file.
    void abandonUpload(sftp_file handle, std::set<uint32_t>& pending, const std::string& temporary)
    {
        if (m_connection->isClosed())
            return;
        try {
            m_session->run([&](sftp_session sftp) {
                try {
                    while (!pending.empty())
                        pending.erase(readStatus(sftp->channel).id);
                } catch (const std::exception&) {
                }
                sftp_close(handle);
                sftp_unlink(sftp, temporary.c_str());
            });
        } catch (const std::exception&) {
        }
    }

    // Renames the finished temporary file over the target: atomically where the server offers
    // POSIX renames, else by removing an existing file first.
    void replaceWith(sftp_session sftp, const std::string& temporary, const std::string& target)
    {
        const SftpSession& s = *m_session;
        if (sftp_extension_supported(sftp, "posix-rename@openssh.com", "1")) {
            std::string payload(1, static_cast<char>(kFxpExtended));
            const uint32_t id = m_nextId++;
            putU32(payload, id);
            putString(payload, "posix-rename@openssh.com");
            putString(payload, temporary);
            putString(payload, target);
            channelWrite(sftp->channel, packet(payload));
            const StatusReply reply = readStatus(sftp->channel);
            if (reply.id == id && reply.code == SSH_FX_OK)
                return;
            sftp_unlink(sftp, temporary.c_str());
            throw CoreError(CoreLanguage::pick("无法保存 ", "Cannot save ") + target + ": "
                + (reply.message.empty() ? CoreLanguage::pick("服务器拒绝", "the server refused")
                                         : reply.message));
        }
        if (sftp_rename(sftp, temporary.c_str(), target.c_str()) == 0)
            return;
        Attributes a(sftp_lstat(sftp, target.c_str()));
        if (a && (a->permissions & S_IFMT) != S_IFDIR && sftp_unlink(sftp, target.c_str()) == 0 &&
            sftp_rename(sftp, temporary.c_str(), target.c_str()) == 0)
            return;
        const std::string message = s.error(CoreLanguage::pick("无法保存", "Cannot save"), target);
        sftp_unlink(sftp, temporary.c_str());
        throw CoreError(message);
    }

    std::shared_ptr<SshConnection> m_connection;
    std::shared_ptr<TransferCancel> m_cancel;
    Sink<protocol::TransferEvent> m_sink;
    std::unique_ptr<SftpSession> m_session;
    uint32_t m_nextId = kFirstRawId;
    int64_t m_done = 0;
    int64_t m_total = 0;
    std::string m_current;
    Clock::time_point m_lastProgress{};
};

}  // namespace

void SftpTransfer::download(std::shared_ptr<SshConnection> connection,
                            const std::string& remotePath, const std::string& localFolder,
                            std::shared_ptr<TransferCancel> cancel,
                            Sink<protocol::TransferEvent> sink)
{
    Transfer(std::move(connection), std::move(cancel), std::move(sink))
        .download(remotePath, localFolder);
}

void SftpTransfer::upload(std::shared_ptr<SshConnection> connection, const std::string& localPath,
                          const std::string& remoteFolder, std::shared_ptr<TransferCancel> cancel,
                          Sink<protocol::TransferEvent> sink)
{
    Transfer(std::move(connection), std::move(cancel), std::move(sink))
        .upload(localPath, remoteFolder);
}

}  // namespace tarnwick::core
