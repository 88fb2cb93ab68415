// One SFTP session for browsing and editing remote files: the backend object behind the app's
// SftpHandle. Every call blocks its worker thread while the connection's I/O thread does the
// exchanges, in short steps between which it serves the connection's shells. Transfers started
// from a handle run on its transfer sessions (TransferSessions): its own session when idle, else
// one kept open from an earlier transfer.
//
// Names that are not UTF-8 are listed with U+FFFD in place of the bytes that are not; an
// operation on such a shown name fails with a clear error (ShownNames).
#pragma once

#include "protocol_types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::core {

class ShownNames;
class SftpRequestIds;
class SftpLease;
class SftpSession;
class SshConnection;
class TransferSessions;

class SftpHandle {
public:
    // Text files larger than this are not opened as text.
    static constexpr int64_t kMaxTextSize = 16 << 20;

    static std::shared_ptr<SftpHandle> open(std::shared_ptr<SshConnection> connection);
    ~SftpHandle();
    SftpHandle(const SftpHandle&) = delete;
    SftpHandle& operator=(const SftpHandle&) = delete;

    std::vector<protocol::FileEntry> list(const std::string& folder);
    std::string home();
    std::string canonicalize(const std::string& path);
    protocol::FileStamp stamp(const std::string& path);
    protocol::TextFile readText(const std::string& path);
    // Saves under a temporary name in the same folder, then renames it over the file, so that
    // a save cut short leaves the old content; rewrites in place only when the folder takes no
    // new file (and then says so in its error).
    protocol::FileStamp writeText(const std::string& path, const std::string& content);
    // What a save reports and asks between its steps: the bytes written so far, and whether to
    // stop (a stopped save removes its temporary file and throws CoreError "Cancelled").
    struct SaveWatch {
        std::function<bool()> cancelled;
        std::function<void(uint64_t written)> progress;
    };
    protocol::FileStamp writeText(
        const std::string& path, const std::string& content, const SaveWatch& watch);
    // A whole file's bytes; fails for a folder or a file larger than `limit` bytes.
    std::string readBytes(const std::string& path, int64_t limit);
    void createDir(const std::string& path);
    void rename(const std::string& from, const std::string& to);
    // Removes a file, a link, or a folder with everything inside it.
    void remove(const std::string& path);
    void setPermissions(const std::string& path, uint32_t mode);

    [[nodiscard]] const std::shared_ptr<SshConnection>& connection() const;
    // The names this handle had to show changed; transfers check their paths against them.
    [[nodiscard]] const std::shared_ptr<ShownNames>& shownNames() const;
    // A session for a transfer to hold alone until the lease goes; the handle must outlive it.
    // Throws CoreError when a new session is needed and cannot be opened.
    SftpLease leaseTransferSession();

private:
    explicit SftpHandle(std::unique_ptr<SftpSession> session);
    std::unique_ptr<SftpSession> m_session;
    std::shared_ptr<ShownNames> m_names;
    std::unique_ptr<SftpRequestIds> m_ids; // Ids of the requests written on the channel.
    std::unique_ptr<TransferSessions> m_transfers;
};

} // namespace tarnwick::core
