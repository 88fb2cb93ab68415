// Reads one remote folder a reply at a time: each step is one request-reply exchange (the
// server answers a listing in batches), so a long listing runs as many short steps. Steps and
// close() on the I/O thread only; the reader may be destroyed on any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct sftp_session_struct;
struct sftp_dir_struct;
struct sftp_attributes_struct;

namespace tarnwick::core {

class SftpSession;

struct SftpAttributesDeleter {
    void operator()(sftp_attributes_struct* a) const;
};
using SftpAttributes = std::unique_ptr<sftp_attributes_struct, SftpAttributesDeleter>;

class FolderReader {
public:
    FolderReader(const SftpSession& session, std::string path)
        : m_session(session)
        , m_path(std::move(path))
    {
    }
    // A folder still open (its listing dropped part-way, as when the connection ended) is
    // closed on the connection's I/O thread; when the connection has ended, only its memory
    // is freed (the server's handle went with the channel).
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Does one exchange; true once every entry is in and the folder is closed. Throws
    // CoreError (after closing the folder).
    bool step(sftp_session_struct* sftp);
    // Closes the folder when still open. Never throws.
    void close() noexcept;

    [[nodiscard]] const std::string& path() const { return m_path; }
    // The entries so far, without "." and "..".
    [[nodiscard]] std::vector<SftpAttributes>& entries() { return m_entries; }

private:
    const SftpSession& m_session;
    std::string m_path;
    sftp_dir_struct* m_dir = nullptr;
    bool m_opened = false;
    std::vector<SftpAttributes> m_entries;
};

} // namespace tarnwick::core
