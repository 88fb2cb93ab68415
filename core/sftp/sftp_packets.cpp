#include "sftp/sftp_packets.h"

#include "app/core_language.h"
#include "app/system_reason.h"
#include "bridge/core_error.h"
#include "sftp/local_destination.h"
#include "sftp/remote_path.h"
#include "sftp/sftp_session.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnwick::core {

namespace {

constexpr int kReplyTimeoutMs = 60000;

constexpr uint8_t kFxpOpen = 3;
constexpr uint8_t kFxpClose = 4;
constexpr uint8_t kFxpRead = 5;
constexpr uint8_t kFxpWrite = 6;
constexpr uint8_t kFxpStatus = 101;
constexpr uint8_t kFxpHandle = 102;
constexpr uint32_t kAttrPermissions = 0x00000004;
constexpr uint8_t kFxpData = 103;
// The largest channel read, and with it the window granted to the server (see
// SftpReadPipeline); above what the read requests in flight can bring.
constexpr size_t kReceiveSize = 8 << 20;
constexpr uint8_t kFxpExtended = 200;

struct AttributesDeleter {
    void operator()(sftp_attributes a) const { sftp_attributes_free(a); }
};
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;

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

[[noreturn]] void malformedReply()
{
    throw CoreError(CoreLanguage::pick(
        "服务器发送了格式错误的 SFTP 回复", "The server sent a malformed SFTP reply"));
}

uint32_t getU32(const std::string& b, size_t at)
{
    if (at + 4 > b.size())
        malformedReply();
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A request of `type` being built: room for its length, then the type.
std::string packet(uint8_t type, size_t reserve = 64)
{
    std::string bytes;
    bytes.reserve(reserve);
    bytes.append(4, '\0');
    bytes.push_back(static_cast<char>(type));
    return bytes;
}

// Sends one request built by packet(), its length filled in first. The session is in blocking
// mode, where libssh waits (up to its timeout) for the server to grant window; a write that
// still moves nothing means the server stopped taking data.
// Fills in the length of a request built by packet().
void seal(std::string& bytes)
{
    const auto length = static_cast<uint32_t>(bytes.size() - 4);
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
}

// Sends requests already sealed, one after the other, in as few channel writes as they fit.
void sendSealed(ssh_channel channel, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = ssh_channel_write(
            channel, bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent));
        if (n < 0)
            throw CoreError(
                CoreLanguage::pick("SFTP 通道发送失败", "The SFTP channel failed while sending"));
        if (n == 0)
            throw CoreError(
                CoreLanguage::pick("服务器已停止接收数据", "The server stopped taking data"));
        sent += static_cast<size_t>(n);
    }
}

void sendRequest(ssh_channel channel, std::string& bytes)
{
    seal(bytes);
    sendSealed(channel, bytes);
}

void channelRead(ssh_channel channel, char* data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const int n = ssh_channel_read_timeout(
            channel, data + got, static_cast<uint32_t>(size - got), 0, kReplyTimeoutMs);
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

// One whole reply: its type byte, id and the rest.
std::string readReply(ssh_channel channel)
{
    char head[4];
    channelRead(channel, head, 4);
    const uint32_t length = getU32(std::string(head, 4), 0);
    if (length < 9 || length > (1u << 20))
        malformedReply();
    std::string body(length, '\0');
    channelRead(channel, body.data(), length);
    return body;
}

[[noreturn]] void unexpectedReply()
{
    throw CoreError(CoreLanguage::pick(
        "服务器发送了意外的 SFTP 回复", "The server sent an unexpected SFTP reply"));
}

StatusReply statusOf(const std::string& body)
{
    if (static_cast<uint8_t>(body[0]) != kFxpStatus)
        unexpectedReply();
    StatusReply reply {getU32(body, 1), getU32(body, 5), {}};
    if (body.size() >= 13) {
        const uint32_t n = getU32(body, 9);
        if (13 + static_cast<size_t>(n) <= body.size())
            reply.message = body.substr(13, n);
    }
    return reply;
}

StatusReply readStatus(ssh_channel channel)
{
    return statusOf(readReply(channel));
}

void sendClose(ssh_channel channel, SftpRequestIds& ids, std::string_view handle, uint32_t& id)
{
    std::string payload = packet(kFxpClose);
    id = ids.next();
    putU32(payload, id);
    putString(payload, handle);
    sendRequest(channel, payload);
}

std::string refusal(const StatusReply& reply)
{
    return reply.message.empty() ? CoreLanguage::pick("服务器拒绝", "the server refused")
                                 : reply.message;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

CoreText sftpReason(uint32_t code)
{
    switch (code) {
    case SSH_FX_EOF:
        return CoreLanguage::pick("文件意外结束", "Unexpected end of file");
    // The server's reasons that the system has too read as the system's do.
    case SSH_FX_NO_SUCH_FILE:
        return systemReason(ENOENT);
    case SSH_FX_PERMISSION_DENIED:
        return systemReason(EACCES);
    case SSH_FX_OP_UNSUPPORTED:
        return CoreLanguage::pick("服务器不支持此操作", "The server does not support this");
    case SSH_FX_FILE_ALREADY_EXISTS:
        return CoreLanguage::pick("已存在", "It already exists");
    default:
        return CoreLanguage::pick("服务器无法完成此操作", "The server could not do it");
    }
}

std::string openRemoteFile(sftp_session sftp, SftpRequestIds& ids, const std::string& path,
    uint32_t flags, uint32_t mode, const CoreText& what, const std::string& shown)
{
    std::string payload = packet(kFxpOpen);
    const uint32_t id = ids.next();
    putU32(payload, id);
    putString(payload, path);
    putU32(payload, flags);
    if (flags & SSH_FXF_CREAT) {
        putU32(payload, kAttrPermissions);
        putU32(payload, mode & 07777);
    } else {
        putU32(payload, 0);
    }
    sendRequest(sftp->channel, payload);
    const std::string body = readReply(sftp->channel);
    if (getU32(body, 1) != id)
        throw CoreError(CoreLanguage::pick(
            "服务器回复了未发送的请求", "The server answered a request it was not sent"));
    if (static_cast<uint8_t>(body[0]) == kFxpHandle) {
        const uint32_t n = getU32(body, 5);
        if (n == 0 || n > 256 || 9 + static_cast<size_t>(n) > body.size())
            malformedReply();
        return body.substr(9, n);
    }
    const StatusReply reply = statusOf(body);
    throw CoreError(what + " " + shown + ": " + sftpReason(reply.code));
}

SftpWritePipeline::SftpWritePipeline(
    sftp_file_struct* file, SftpRequestIds& ids, std::string target)
    : m_handle(ssh_string_get_char(file->handle), ssh_string_len(file->handle))
    , m_ids(ids)
    , m_target(std::move(target))
{
}

void SftpWritePipeline::send(sftp_session sftp, uint64_t offset, std::string_view data)
{
    const std::string_view handle(m_handle);
    for (size_t at = 0; at < data.size(); at += kSftpChunk) {
        const std::string_view piece = data.substr(at, kSftpChunk);
        std::string payload = packet(kFxpWrite, piece.size() + handle.size() + 32);
        const uint32_t id = m_ids.next();
        putU32(payload, id);
        putString(payload, handle);
        putU64(payload, offset + at);
        putString(payload, piece);
        // While the server's window has no room, its answers are read instead: the window
        // opens as it takes the data, and a server that went away ends the wait at once,
        // where a write would wait out the whole timeout.
        while (!m_pending.empty() && ssh_channel_window_size(sftp->channel) < payload.size())
            settle(sftp, m_pending.size() - 1);
        sendRequest(sftp->channel, payload);
        m_pending.insert(id);
    }
}

void SftpWritePipeline::close(sftp_session sftp)
{
    uint32_t id = 0;
    sendClose(sftp->channel, m_ids, m_handle, id);
    m_closeId = id;
    m_pending.insert(id);
}

void SftpWritePipeline::settle(sftp_session sftp, size_t keep)
{
    while (m_pending.size() > keep) {
        const StatusReply reply = readStatus(sftp->channel);
        if (!m_pending.erase(reply.id))
            throw CoreError(CoreLanguage::pick(
                "服务器回复了未发送的请求", "The server answered a request it was not sent"));
        if (reply.code != SSH_FX_OK)
            throw CoreError(CoreLanguage::pick("无法写入 ", "Cannot write ") + m_target + ": "
                + refusal(reply));
    }
}

bool SftpWritePipeline::drain(sftp_session sftp) noexcept
{
    try {
        if (m_closes && !m_closeId)
            close(sftp);
        while (!m_pending.empty())
            m_pending.erase(readStatus(sftp->channel).id);
        return true;
    } catch (const std::exception&) {
        m_pending.clear();
        return false;
    }
}

SftpReadPipeline::SftpReadPipeline(
    std::string handle, SftpRequestIds& ids, std::string path, uint64_t size)
    : m_handle(std::move(handle))
    , m_ids(ids)
    , m_path(std::move(path))
    , m_size(size)
{
}

void SftpReadPipeline::sendClose(sftp_session sftp)
{
    uint32_t id = 0;
    ::tarnwick::core::sendClose(sftp->channel, m_ids, m_handle, id);
    m_closeId = id;
}

void SftpReadPipeline::request(sftp_session sftp, size_t window)
{
    // The requests go out together: a few dozen bytes each, one SSH packet (one encryption,
    // one write to the socket, on both sides) carries many of them.
    const std::string_view handle(m_handle);
    std::string batch;
    while (m_pending.size() < window && m_requested < m_size && m_requested < m_end) {
        std::string payload = packet(kFxpRead);
        const uint32_t id = m_ids.next();
        putU32(payload, id);
        putString(payload, handle);
        putU64(payload, m_requested);
        putU32(payload, kSftpChunk);
        seal(payload);
        batch += payload;
        m_pending.emplace(id, m_requested);
        m_requested += kSftpChunk;
    }
    if (allRequested() && !m_closeId) {
        std::string payload = packet(kFxpClose);
        const uint32_t id = m_ids.next();
        putU32(payload, id);
        putString(payload, handle);
        seal(payload);
        batch += payload;
        m_closeId = id;
    }
    if (batch.empty())
        return;
    try {
        sendSealed(sftp->channel, batch);
    } catch (...) {
        m_sendFailed = true; // Some of them may not have gone: no replies to wait for.
        throw;
    }
}

void SftpReadPipeline::receive(sftp_session sftp, size_t budget, std::string& out)
{
    size_t received = 0;
    while (received < budget && (!m_pending.empty() || (m_closeId && !m_closeAnswered))) {
        const size_t before = m_inboxAt;
        if (!takeReply(out)) {
            readChannel(sftp);
            continue;
        }
        received += m_inboxAt - before;
    }
    // Hand on what follows what was handed on before.
    for (auto it = m_ready.begin(); it != m_ready.end() && it->first == m_delivered;) {
        out += it->second;
        m_delivered += it->second.size();
        it = m_ready.erase(it);
    }
    if (m_inboxAt == m_inboxEnd)
        m_inboxAt = m_inboxEnd = 0;
}

bool SftpReadPipeline::finished() const
{
    return m_pending.empty() && allRequested() && m_closeAnswered;
}

bool SftpReadPipeline::drain(sftp_session sftp) noexcept
{
    if (m_sendFailed)
        return false;
    try {
        if (!m_closeId)
            sendClose(sftp);
        std::string ignored;
        while (!m_pending.empty() || !m_closeAnswered) {
            ignored.clear();
            const size_t before = m_inboxAt;
            bool took = false;
            try {
                took = takeReply(ignored);
            } catch (const CoreError&) {
                // A refused read is answered all the same; a reply that cannot be parsed
                // leaves the channel out of step.
                if (m_inboxAt == before)
                    return false;
                took = true;
            }
            if (!took)
                readChannel(sftp);
        }
        m_ready.clear();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void SftpReadPipeline::readChannel(sftp_session sftp)
{
    // A small file needs no large window (nor a large buffer for each of many files). The
    // inbox also holds what is left of a reply that came in part.
    const auto readSize
        = static_cast<size_t>(std::min<uint64_t>(kReceiveSize, m_size + (64 << 10)));
    if (m_inbox.empty())
        m_inbox.resize(readSize + kSftpChunk + 2048);
    if (m_inboxAt == m_inboxEnd) {
        m_inboxAt = m_inboxEnd = 0;
    } else if (m_inbox.size() - m_inboxEnd < readSize && m_inboxAt > 0) {
        std::memmove(m_inbox.data(), m_inbox.data() + m_inboxAt, m_inboxEnd - m_inboxAt);
        m_inboxEnd -= m_inboxAt;
        m_inboxAt = 0;
    }
    const int n = ssh_channel_read_timeout(sftp->channel, m_inbox.data() + m_inboxEnd,
        static_cast<uint32_t>(m_inbox.size() - m_inboxEnd), 0, kReplyTimeoutMs);
    if (n < 0
        || (n == 0 && (ssh_channel_is_eof(sftp->channel) || ssh_channel_is_closed(sftp->channel))))
        throw CoreError(CoreLanguage::pick("SFTP 通道已关闭", "The SFTP channel closed"));
    if (n == 0)
        throw CoreError(CoreLanguage::pick("服务器已停止响应", "The server stopped answering"));
    m_inboxEnd += static_cast<size_t>(n);
}

// Parses one whole reply from the inbox; false when none is complete yet.
bool SftpReadPipeline::takeReply(std::string& out)
{
    if (m_inboxEnd - m_inboxAt < 4)
        return false;
    const uint32_t length = getU32(m_inbox, m_inboxAt);
    if (length < 5 || length > kSftpChunk + 1024)
        malformedReply();
    if (m_inboxEnd - m_inboxAt < 4 + static_cast<size_t>(length))
        return false;
    const size_t at = m_inboxAt + 4;
    m_inboxAt = at + length;
    const auto type = static_cast<uint8_t>(m_inbox[at]);
    const uint32_t id = getU32(m_inbox, at + 1);
    if (m_closeId && id == *m_closeId) {
        // Nothing is lost when a file that was only read fails to close.
        if (type != kFxpStatus)
            unexpectedReply();
        m_closeAnswered = true;
        return true;
    }
    const auto request = m_pending.find(id);
    if (request == m_pending.end())
        throw CoreError(CoreLanguage::pick(
            "服务器回复了未发送的请求", "The server answered a request it was not sent"));
    const uint64_t offset = request->second;
    m_pending.erase(request);
    if (type == kFxpData) {
        const uint32_t n = getU32(m_inbox, at + 5);
        if (9 + static_cast<size_t>(n) > length || n > kSftpChunk)
            malformedReply();
        // Only the file's last piece may be short; anything else would leave a gap.
        if (n < std::min<uint64_t>(kSftpChunk, m_size - std::min(offset, m_size)))
            throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + m_path
                + CoreLanguage::pick(
                    ": 服务器发送的数据少于请求的", ": the server sent less than asked for"));
        if (offset == m_delivered && offset < m_end) {
            out.append(m_inbox, at + 9, n); // The usual case: replies come in order.
            m_delivered += n;
        } else if (offset < m_end) {
            m_ready.emplace(offset, m_inbox.substr(at + 9, n));
        }
        return true;
    }
    if (type != kFxpStatus || length < 9)
        throw CoreError(CoreLanguage::pick(
            "服务器发送了意外的 SFTP 回复", "The server sent an unexpected SFTP reply"));
    const uint32_t code = getU32(m_inbox, at + 5);
    if (code == SSH_FX_EOF) {
        // The file is shorter than it was: it ends here.
        m_end = std::min(m_end, offset);
        for (auto it = m_ready.lower_bound(m_end); it != m_ready.end();)
            it = m_ready.erase(it);
        return true;
    }
    StatusReply reply {id, code, {}};
    if (length >= 13) {
        const uint32_t n = getU32(m_inbox, at + 9);
        if (13 + static_cast<size_t>(n) <= length)
            reply.message = m_inbox.substr(at + 13, n);
    }
    throw CoreError(
        CoreLanguage::pick("无法读取 ", "Cannot read ") + m_path + ": " + refusal(reply));
}

void replaceFile(const SftpSession& s, sftp_session sftp, SftpRequestIds& ids,
    const std::string& temporary, const std::string& target)
{
    if (sftp_extension_supported(sftp, "posix-rename@openssh.com", "1")) {
        std::string payload = packet(kFxpExtended);
        const uint32_t id = ids.next();
        putU32(payload, id);
        putString(payload, "posix-rename@openssh.com");
        putString(payload, temporary);
        putString(payload, target);
        sendRequest(sftp->channel, payload);
        const StatusReply reply = readStatus(sftp->channel);
        if (reply.id != id)
            throw CoreError(CoreLanguage::pick(
                "服务器回复了未发送的请求", "The server answered a request it was not sent"));
        if (reply.code == SSH_FX_OK)
            return;
        // A server may list the extension and still refuse it by configuration: then the
        // plain rename below is tried.
        if (reply.code != SSH_FX_OP_UNSUPPORTED && reply.code != SSH_FX_PERMISSION_DENIED) {
            sftp_unlink(sftp, temporary.c_str());
            throw CoreError(
                CoreLanguage::pick("无法保存 ", "Cannot save ") + target + ": " + refusal(reply));
        }
    }
    // Without it, a rename does not replace an existing file.
    if (sftp_rename(sftp, temporary.c_str(), target.c_str()) == 0)
        return;
    const Attributes a(sftp_lstat(sftp, target.c_str()));
    if (!a || (a->permissions & S_IFMT) == S_IFDIR) {
        const CoreText message = s.error(CoreLanguage::pick("无法保存", "Cannot save"), target);
        sftp_unlink(sftp, temporary.c_str());
        throw CoreError(message);
    }
    const std::string aside = joinPath(folderOf(target), LocalDestination::temporaryName());
    if (sftp_rename(sftp, target.c_str(), aside.c_str()) != 0) {
        const CoreText message = s.error(CoreLanguage::pick("无法保存", "Cannot save"), target);
        sftp_unlink(sftp, temporary.c_str());
        throw CoreError(message);
    }
    if (sftp_rename(sftp, temporary.c_str(), target.c_str()) == 0) {
        sftp_unlink(sftp, aside.c_str());
        return;
    }
    // The new file could not take the old one's place: the old one goes back, and only then
    // may the new one go. Where even that fails, both are kept and named.
    const CoreText message = s.error(CoreLanguage::pick("无法保存", "Cannot save"), target);
    if (sftp_rename(sftp, aside.c_str(), target.c_str()) == 0) {
        sftp_unlink(sftp, temporary.c_str());
        throw CoreError(message);
    }
    throw CoreError(message + CoreLanguage::pick("。原文件在 ", ". The old file is kept as ")
        + aside + CoreLanguage::pick(",新内容在 ", " and the new content as ") + temporary);
}

} // namespace tarnwick::core
