// SFTP requests written on a session's channel directly, and the status replies read back:
// many write requests in flight for uploads and saves, and the POSIX rename extension, which
// libssh does not offer. I/O thread only, inside a blocking scope; each function waits for at
// most the replies it is asked to settle.
#pragma once

#include <cstdint>
#include <map>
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

// Writes a file through write requests that are answered in any order.
class SftpWritePipeline {
public:
    SftpWritePipeline(sftp_file_struct* file, SftpRequestIds& ids, std::string target)
        : m_file(file)
        , m_ids(ids)
        , m_target(std::move(target))
    {
    }

    // Sends write requests for `data` at `offset`, in chunks.
    void send(sftp_session_struct* sftp, uint64_t offset, std::string_view data);
    // Reads replies until at most `keep` requests are unanswered; throws CoreError (naming the
    // target) when the server refused one.
    void settle(sftp_session_struct* sftp, size_t keep);
    // After a failure: reads the replies still due, so the channel stays in step. Never throws.
    void drain(sftp_session_struct* sftp) noexcept;
    [[nodiscard]] size_t pending() const { return m_pending.size(); }

private:
    sftp_file_struct* m_file;
    SftpRequestIds& m_ids;
    std::string m_target;
    std::set<uint32_t> m_pending;
};

// Reads a file through read requests written on the channel directly, the replies taken off
// the channel in large pieces. A large read makes libssh grant the server a channel window of
// that size up front, where its own small SFTP reads keep the window near 1 MB, which caps a
// transfer over a long round trip.
class SftpReadPipeline {
public:
    SftpReadPipeline(sftp_file_struct* file, SftpRequestIds& ids, std::string path, uint64_t size);

    // Sends read requests while fewer than `window` are unanswered and the file has more.
    void request(sftp_session_struct* sftp, size_t window);
    // Takes replies off the channel until about `budget` bytes of data have come or nothing
    // is awaited, and appends the data that now follows on from what was given before to
    // `out`. Throws CoreError.
    void receive(sftp_session_struct* sftp, size_t budget, std::string& out);
    // Everything asked for has come (or the file turned out shorter).
    [[nodiscard]] bool finished() const;
    // No reply is awaited or half read: libssh may use the session again.
    [[nodiscard]] bool inStep() const { return m_pending.empty() && m_inboxAt == m_inbox.size(); }

private:
    bool takeReply(std::string& out);
    void readChannel(sftp_session_struct* sftp);

    sftp_file_struct* m_file;
    SftpRequestIds& m_ids;
    std::string m_path;
    uint64_t m_size;
    uint64_t m_requested = 0;
    uint64_t m_delivered = 0; // Data before this offset went to `out`.
    uint64_t m_end = UINT64_MAX; // Where the server said the file ends.
    std::map<uint32_t, uint64_t> m_pending; // Request id, offset.
    std::map<uint64_t, std::string> m_ready; // Data that came before the data ahead of it.
    std::string m_inbox; // Bytes off the channel, not yet parsed from m_inboxAt.
    size_t m_inboxAt = 0;
    std::string m_buffer;
};

// Moves the finished file `temporary` over `target` in the same folder. Atomically where the
// server offers POSIX renames; else the old target is first moved aside to a name of its own,
// and put back when the new file cannot take its place. On failure the temporary file is
// removed only while the target still exists; the error says where the content is otherwise.
void replaceFile(const SftpSession& session, sftp_session_struct* sftp, SftpRequestIds& ids,
    const std::string& temporary, const std::string& target);

} // namespace tarnwick::core
