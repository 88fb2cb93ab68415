// SFTP requests written on a session's channel directly, and the status replies read back:
// many write requests in flight for uploads and saves, and the POSIX rename extension, which
// libssh does not offer. I/O thread only, inside a blocking scope; each function waits for at
// most the replies it is asked to settle.
#pragma once

#include "app/core_language.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct sftp_session_struct;
struct sftp_file_struct;

namespace tarnwick::core {

class SftpSession;

// Bytes per read or write request: the size every SFTP server must accept.
constexpr uint32_t kSftpChunk = 32 << 10;

// Request ids for the requests written here: above the ids libssh gives its own requests.
class SftpRequestIds {
public:
    uint32_t next() { return m_next++; }

private:
    uint32_t m_next = 0x40000000;
};

// The server's reason for a refusal, from its status code: the words SftpSession::error uses.
CoreText sftpReason(uint32_t code);

// Opens `path` with SSH_FXF_* flags (and `mode` for a file it creates) through a request
// written here; returns the server's handle. Throws CoreError "<what> <shown>: <reason>".
std::string openRemoteFile(sftp_session_struct* sftp, SftpRequestIds& ids, const std::string& path,
    uint32_t flags, uint32_t mode, const CoreText& what, const std::string& shown);

// Writes a file through write requests that are answered in any order, then closes it.
class SftpWritePipeline {
public:
    // A file opened by libssh, which also closes it.
    SftpWritePipeline(sftp_file_struct* file, SftpRequestIds& ids, std::string target);
    // A file opened by openRemoteFile, which the pipeline closes.
    SftpWritePipeline(std::string handle, SftpRequestIds& ids, std::string target)
        : m_handle(std::move(handle))
        , m_ids(ids)
        , m_target(std::move(target))
        , m_closes(true)
    {
    }

    // Sends write requests for `data` at `offset`, in chunks.
    void send(sftp_session_struct* sftp, uint64_t offset, std::string_view data);
    // Sends the close of the file behind the writes (the server answers in order, so it needs
    // no round trip of its own); settle() reads its answer. Only for a handle of its own.
    void close(sftp_session_struct* sftp);
    // Reads replies until at most `keep` requests are unanswered; throws CoreError (naming the
    // target) when the server refused one.
    void settle(sftp_session_struct* sftp, size_t keep);
    // After a failure: reads the replies still due, so the channel stays in step, and closes
    // the file when it is open. False when the channel could not be brought back in step.
    // Never throws.
    bool drain(sftp_session_struct* sftp) noexcept;
    [[nodiscard]] size_t pending() const { return m_pending.size(); }
    [[nodiscard]] bool closed() const { return m_closeId.has_value(); }

private:
    std::string m_handle;
    SftpRequestIds& m_ids;
    std::string m_target;
    std::set<uint32_t> m_pending;
    std::optional<uint32_t> m_closeId;
    bool m_closes = false;
};

// Reads a file through read requests written on the channel directly, the replies taken off
// the channel in large pieces. A large read makes libssh grant the server a channel window of
// that size up front, where its own small SFTP reads keep the window near 1 MB, which caps a
// transfer over a long round trip. The close of the file follows the last read at once.
class SftpReadPipeline {
public:
    SftpReadPipeline(std::string handle, SftpRequestIds& ids, std::string path, uint64_t size);

    // Sends read requests while fewer than `window` are unanswered and the file has more;
    // after the last one, the close. All in one channel write.
    void request(sftp_session_struct* sftp, size_t window);
    // Takes replies off the channel until about `budget` bytes of data have come or nothing
    // is awaited, and appends the data that now follows on from what was given before to
    // `out`. Throws CoreError.
    void receive(sftp_session_struct* sftp, size_t budget, std::string& out);
    // Everything asked for has come (or the file turned out shorter), and the file is closed.
    [[nodiscard]] bool finished() const;
    // After a failure: closes the file and reads the replies still due, so the channel stays
    // in step. False when it could not be brought back in step. Never throws.
    bool drain(sftp_session_struct* sftp) noexcept;

private:
    bool takeReply(std::string& out);
    void readChannel(sftp_session_struct* sftp);
    [[nodiscard]] bool allRequested() const
    {
        return m_requested >= m_size || m_requested >= m_end;
    }
    void sendClose(sftp_session_struct* sftp);

    std::string m_handle;
    SftpRequestIds& m_ids;
    std::string m_path;
    uint64_t m_size;
    uint64_t m_requested = 0;
    uint64_t m_delivered = 0; // Data before this offset went to `out`.
    uint64_t m_end = UINT64_MAX; // Where the server said the file ends.
    std::map<uint32_t, uint64_t> m_pending; // Request id, offset.
    std::optional<uint32_t> m_closeId; // The close, once sent.
    bool m_closeAnswered = false;
    bool m_sendFailed = false; // Requests may have been left half sent.
    std::map<uint64_t, std::string> m_ready; // Data that came before the data ahead of it.
    std::string m_inbox; // Bytes off the channel, parsed up to m_inboxAt, filled to m_inboxEnd.
    size_t m_inboxAt = 0;
    size_t m_inboxEnd = 0;
};

// Moves the finished file `temporary` over `target` in the same folder. Atomically where the
// server offers POSIX renames; else the old target is first moved aside to a name of its own,
// and put back when the new file cannot take its place. On failure the temporary file is
// removed only while the target still exists; the error says where the content is otherwise.
void replaceFile(const SftpSession& session, sftp_session_struct* sftp, SftpRequestIds& ids,
    const std::string& temporary, const std::string& target);

} // namespace tarnwick::core
