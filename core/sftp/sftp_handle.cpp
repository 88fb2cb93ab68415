/*
 * Carries out file operations on a server over an SFTP session: listing, reading, saving,
 * renaming, removing and changing permissions. The SftpHandle methods that take a path pass it
 * through requireAddressable(), then hand a lambda to the session: run() for short work,
 * runSteps() for longer work, whose lambda returns true when finished. WholeRead, TreeRemoval and
 * SafeSave hold the progress between steps and tidy up when a step throws. readText() and
 * writeText() both build their result with stampOf(), so that a later stamp() can be compared with
 * it.
 */
#include "sftp/sftp_handle.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/folder_reader.h"
#include "sftp/local_destination.h"
#include "sftp/remote_path.h"
#include "sftp/sftp_packets.h"
#include "sftp/sftp_session.h"
#include "sftp/shown_names.h"
#include "sftp/transfer_sessions.h"
#include "ssh/ssh_connection.h"
#include "wire.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <deque>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace tarnwick::core {

namespace {

constexpr uint32_t kTextChunk = kSftpChunk;
constexpr size_t kSaveBatch = 16; // Write requests sent per step of a save.
// Four batches of 16 may be unanswered at once, so a save need not wait for each reply.
constexpr size_t kSaveWindow = 64; // Write requests in flight.

using Attributes = SftpAttributes;

// The type sits in the S_IFMT bits; sockets, pipes, devices and a mode without type bits come out
// as `other`.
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
    case S_IFDIR:
        text[0] = 'd';
        break;
    case S_IFLNK:
        text[0] = 'l';
        break;
    case S_IFCHR:
        text[0] = 'c';
        break;
    case S_IFBLK:
        text[0] = 'b';
        break;
    case S_IFIFO:
        text[0] = 'p';
        break;
    case S_IFSOCK:
        text[0] = 's';
        break;
    default:
        break;
    }
    const char* letters = "rwxrwxrwx";
    // 0400 is the owner's read bit, and shifting it right by i visits the nine bits in the order
    // of the letters: 0640 gives "rw-r-----".
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            text[1 + i] = letters[i];
    // These bits share a place with the execute letter: 04755 turns "rwx" into "rws", 04644 turns
    // "rw-" into "rwS". This must come after the loop, because it looks at the 'x' written there.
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
    uint64_t hash = 1469598103934665603ULL; // FNV-1a.
    for (const char c : content) {
        // The cast keeps bytes of 0x80 and above from being sign-extended, which would make the
        // mark depend on the platform's char type.
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ULL;
    }
    hash ^= content.size();
    // The mark is for comparing only; the cast may turn it negative.
    return {modified, static_cast<int64_t>(hash)};
}

[[noreturn]] void throwTooLarge(const std::string& path, int64_t limit)
{
    // Rounds down to whole MiB: a limit of 5242880 is shown as 5.
    const std::string mib = std::to_string(limit >> 20);
    throw CoreError(CoreLanguage::pick("文件 ", "The file ") + path
        + CoreLanguage::pick(" 大于 ", " is larger than ") + mib + " MiB");
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives ".", so the result can always be joined with a
// new name.
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads a whole file of at most kMaxTextSize bytes with several reads in flight, a batch of
// replies per step.
class WholeRead {
public:
    // Nothing is sent until the first step(). The session is held by reference and must outlive
    // the read.
    WholeRead(
        const SftpSession& session, std::string path, int64_t limit = SftpHandle::kMaxTextSize)
        : m_session(session)
        , m_path(std::move(path))
        , m_limit(limit)
    {
    }

    // True once the content is complete and the file closed. Throws CoreError.
    bool step(sftp_session sftp)
    {
        if (m_done)
            return true;
        if (!m_file) {
            // Opening takes a step of its own and stays outside the try block below, since a
            // failed open leaves no file to abandon.
            m_file = sftp_open(sftp, m_path.c_str(), O_RDONLY, 0);
            if (!m_file)
                throw CoreError(
                    m_session.error(CoreLanguage::pick("无法打开", "Cannot open"), m_path));
            return false;
        }
        try {
            return read();
        } catch (...) {
            // The session serves later operations too, so replies still under way are collected
            // before the error goes on.
            abandon();
            throw;
        }
    }

    std::string& content() { return m_content; }

private:
    // Fills the window with requests, then takes the replies in the order of sending, so the
    // pieces can be appended without offsets. Each request moves the file's offset on by
    // kTextChunk before it is known how much the server returns, which is why a short piece in the
    // middle cannot be made good. The window holds no more requests than the loop takes replies,
    // so a step that does not throw ends with none outstanding.
    bool read()
    {
        // One request beyond the limit shows a file that is larger than it.
        const uint64_t kLast = static_cast<uint64_t>(m_limit) + kTextChunk;
        while (!m_ended && m_pending.size() < kTextWindow && m_requested < kLast) {
            const int id = sftp_async_read_begin(m_file, kTextChunk);
            if (id < 0)
                throw CoreError(
                    m_session.error(CoreLanguage::pick("无法读取", "Cannot read"), m_path));
            m_pending.push_back(static_cast<uint32_t>(id));
            m_requested += kTextChunk;
        }
        std::string buffer(kTextChunk, '\0');
        for (size_t i = 0; i < kTextWindow && !m_pending.empty(); ++i) {
            const uint32_t id = m_pending.front();
            // Taken off before the reply is read, so that abandon() does not wait for the same id
            // again when the read fails.
            m_pending.pop_front();
            const int n = readReply(buffer, id);
            if (n < 0)
                throw CoreError(
                    m_session.error(CoreLanguage::pick("无法读取", "Cannot read"), m_path));
            // The file ends with the first short piece; a later piece with data would leave a
            // gap (the file grew meanwhile, or the server answers short).
            if (m_ended && n > 0)
                throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + m_path
                    + CoreLanguage::pick(": 文件在读取时改变了", ": it changed while being read"));
            m_content.append(buffer.data(), static_cast<size_t>(n));
            // The file may have grown since the caller looked at its size, so the limit is checked
            // against what has arrived.
            if (static_cast<int64_t>(m_content.size()) > m_limit)
                throwTooLarge(m_path, m_limit);
            // A reply of 0 bytes is short too, which is how a file whose size is an exact multiple
            // of kTextChunk ends.
            m_ended = m_ended || static_cast<uint32_t>(n) < kTextChunk;
        }
        if (!m_pending.empty() || !m_ended)
            return false;
        sftp_close(m_file);
        m_file = nullptr;
        m_done = true;
        return true;
    }

    // The reply to the read request `id`, taken off the channel. Once libssh has seen the end
    // of the file it answers every later read with 0 at once and leaves its reply unread; the
    // session's next exchange would then file those replies in its queue, where nobody takes
    // them for as long as the session lives.
    int readReply(std::string& buffer, uint32_t id)
    {
        m_file->eof = 0;
        return sftp_async_read(m_file, buffer.data(), kTextChunk, id);
    }

    // Reads the answers still due, so none is left queued, and closes the file.
    void abandon() noexcept
    {
        std::string buffer(kTextChunk, '\0');
        // The data is dropped. The loop stops at the first reply that fails, and the file is
        // closed all the same.
        for (const uint32_t id : m_pending)
            if (readReply(buffer, id) < 0)
                break;
        m_pending.clear();
        sftp_close(m_file);
        m_file = nullptr;
    }

    static constexpr size_t kTextWindow = 16;
    const SftpSession& m_session;
    std::string m_path;
    sftp_file m_file = nullptr;
    std::deque<uint32_t> m_pending;
    // Bytes asked for, whatever the server returned.
    uint64_t m_requested = 0;
    // Set by the first short piece: no more requests are sent, but the replies to those already
    // sent are still read.
    bool m_ended = false;
    bool m_done = false;
    std::string m_content;
    int64_t m_limit;
};

// Follows symbolic links, unlike sftp_lstat(), so the size, type and time are those of the target.
Attributes statOf(const SftpSession& s, sftp_session sftp, const std::string& path)
{
    Attributes a(sftp_stat(sftp, path.c_str()));
    if (!a)
        throw CoreError(s.error(CoreLanguage::pick("无法读取", "Cannot read"), path));
    return a;
}

// Removes a file, a link, or a folder with everything inside it: one exchange per step.
class TreeRemoval {
public:
    TreeRemoval(const SftpSession& session, std::string path)
        : m_session(session)
        , m_path(std::move(path))
    {
    }
    ~TreeRemoval() = default;

    bool step(sftp_session sftp)
    {
        try {
            return next(sftp);
        } catch (...) {
            // Only a folder whose listing was cut short is still open; for the others close() has
            // nothing to do.
            for (auto& f : m_folders)
                f.reader->close();
            throw;
        }
    }

private:
    // One level of the walk. The stack of these takes the place of recursion, so that the walk can
    // pause between steps.
    struct Folder {
        std::unique_ptr<FolderReader> reader;
        bool listed = false;
        size_t next = 0; // The entry removed next.
    };

    // Walks depth first: the top folder is listed to its end, then its entries go one per step,
    // and a subfolder is pushed and emptied before its parent goes on. For a folder holding an
    // empty folder b and a file c, in that order, the steps are: push b, list b, rmdir b, unlink
    // c, then rmdir of the folder itself.
    bool next(sftp_session sftp)
    {
        if (!m_started) {
            m_started = true;
            // Looks at the path itself, so a link given as the starting point is unlinked and what
            // it points to stays.
            Attributes a(sftp_lstat(sftp, m_path.c_str()));
            if (!a)
                throw CoreError(failure(m_path));
            if ((a->permissions & S_IFMT) != S_IFDIR) {
                unlink(sftp, m_path);
                return true;
            }
            m_folders.push_back({std::make_unique<FolderReader>(m_session, m_path)});
            return false;
        }
        if (m_folders.empty())
            return true;
        Folder& top = m_folders.back();
        if (!top.listed) {
            top.listed = top.reader->step(sftp);
            return false;
        }
        auto& entries = top.reader->entries();
        if (top.next < entries.size()) {
            // The index moves on before the entry is handled, so the walk continues behind a
            // subfolder once that is popped.
            const auto& entry = entries[top.next++];
            const std::string child = joinPath(top.reader->path(), entry->name);
            // A link to a folder is removed as the link it is.
            if ((entry->permissions & S_IFMT) == S_IFDIR)
                m_folders.push_back({std::make_unique<FolderReader>(m_session, child)});
            else
                unlink(sftp, child);
            return false;
        }
        // Reached when the entries are used up. A server removes only an empty folder, so
        // something created there after the listing makes this fail.
        if (sftp_rmdir(sftp, top.reader->path().c_str()) != 0)
            throw CoreError(failure(top.reader->path()));
        m_folders.pop_back();
        return m_folders.empty();
    }

    void unlink(sftp_session sftp, const std::string& path)
    {
        if (sftp_unlink(sftp, path.c_str()) != 0)
            throw CoreError(failure(path));
    }

    std::string failure(const std::string& path) const
    {
        return m_session.error(CoreLanguage::pick("无法删除", "Cannot remove"), path);
    }

    const SftpSession& m_session;
    std::string m_path;
    bool m_started = false;
    std::vector<Folder> m_folders;
};

// Saves a whole file: written under a temporary name in the same folder with the old file's
// permissions, then renamed over it, so that a save cut short leaves the old content. Only
// where the folder does not let us create a file is the file rewritten in place.
class SafeSave {
public:
    // `content` and `watch` are not copied and must outlive the save; `watch` may be null.
    SafeSave(const SftpSession& session, SftpRequestIds& ids, std::string path,
        const std::string& content, const SftpHandle::SaveWatch* watch = nullptr)
        : m_session(session)
        , m_ids(ids)
        , m_path(std::move(path))
        , m_content(content)
        , m_watch(watch)
    {
    }

    bool step(sftp_session sftp)
    {
        try {
            return next(sftp);
        } catch (...) {
            abandon(sftp);
            throw;
        }
    }

    [[nodiscard]] int64_t modified() const { return m_modified; }
    [[nodiscard]] bool inPlace() const { return m_inPlace; }

private:
    // The phases run in this order and never go back.
    enum class Phase { Prepare, Write, Finish };

    bool next(sftp_session sftp)
    {
        switch (m_phase) {
        case Phase::Prepare:
            prepare(sftp);
            m_phase = Phase::Write;
            return false;
        case Phase::Write:
            // Asked before each batch and before the last replies are awaited, but no longer once
            // Finish is reached. The throw passes through step(), whose abandon() removes the
            // temporary file.
            if (m_watch && m_watch->cancelled && m_watch->cancelled())
                throw CoreError(CoreLanguage::pick("已取消", "Cancelled"));
            if (m_written < m_content.size()) {
                // The last batch is whatever remains. Empty content skips this branch and leaves
                // an empty file.
                const size_t size
                    = std::min(m_content.size() - m_written, size_t {kSaveBatch} * kSftpChunk);
                m_pipeline->send(
                    sftp, m_written, std::string_view(m_content).substr(m_written, size));
                // Counts bytes sent, not bytes confirmed, so the progress reported below can run
                // ahead of the server by the requests in flight.
                m_written += size;
                m_pipeline->settle(sftp, kSaveWindow);
                if (m_watch && m_watch->progress)
                    m_watch->progress(m_written);
                return false;
            }
            // With a window of 0 no write is left unanswered, so a failed one shows before the
            // file is closed and renamed.
            m_pipeline->settle(sftp, 0);
            m_phase = Phase::Finish;
            return false;
        case Phase::Finish:
            finish(sftp);
            return true;
        }
        return true;
    }

    // Settles the target, then its mode, then how it is written. The order matters: the temporary
    // name needs the folder of the resolved target, and the new file needs the mode of the old
    // one.
    void prepare(sftp_session sftp)
    {
        m_target = m_path;
        uint32_t mode = 0644;
        // No result is taken as no file yet: the mode stays 0644 and there is no owner to keep.
        Attributes old(sftp_lstat(sftp, m_path.c_str()));
        if (old && (old->permissions & S_IFMT) == S_IFLNK) {
            // Saving through a link writes the file it points to and keeps the link.
            char* resolved = sftp_canonicalize_path(sftp, m_path.c_str());
            if (!resolved)
                throw CoreError(writeFailure(m_path));
            m_target = resolved;
            ssh_string_free_char(resolved);
            // Asked again for the target, because the mode and owner of the link itself are not
            // those of the file.
            old.reset(sftp_lstat(sftp, m_target.c_str()));
        }
        if (old && (old->permissions & S_IFMT) == S_IFDIR)
            throw CoreError(CoreLanguage::pick("无法写入 ", "Cannot write ") + m_path
                + CoreLanguage::pick(": 这是一个文件夹", ": it is a folder"));
        // Keeps the set-id and sticky bits and drops the file type: 0100755 becomes 0755.
        if (old)
            mode = old->permissions & 07777;

        // Built from m_target and not from m_path, since a link may lie in another folder, perhaps
        // on another file system, where a rename over the target could fail.
        m_temporary = joinPath(folderOf(m_target), LocalDestination::temporaryName());
        m_file = sftp_open(sftp, m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        // The error is that of the latest request, so it is read before another is sent. Other
        // failures, such as a missing folder, do not lead to rewriting in place.
        if (!m_file && sftp_get_error(sftp) == SSH_FX_PERMISSION_DENIED) {
            // The folder takes no new file: the file itself is rewritten.
            m_temporary.clear();
            m_inPlace = true;
            // O_TRUNC empties an existing file here, so from now on a failure can leave it
            // incomplete; writeText() learns of this through inPlace().
            m_file = sftp_open(sftp, m_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        }
        if (!m_file)
            throw CoreError(writeFailure(m_path));
        if (!m_inPlace) {
            // The mode given at creation passes through the server's umask.
            sftp_chmod(sftp, m_temporary.c_str(), mode);
            if (old) {
                // Another owner (a file we may write but do not own) is kept where the server
                // lets us; where not, the file is rewritten in place, which keeps it.
                Attributes made(sftp_fstat(m_file));
                // The owner is changed only where it differs. When sftp_fstat() gives nothing, the
                // save goes on with the owner the server chose.
                if (made && (made->uid != old->uid || made->gid != old->gid)
                    && sftp_chown(sftp, m_temporary.c_str(), old->uid, old->gid) != 0) {
                    // The temporary file is closed, removed and forgotten before the next open, so
                    // that abandon() finds nothing left of it if that open fails.
                    sftp_close(m_file);
                    m_file = nullptr;
                    sftp_unlink(sftp, m_temporary.c_str());
                    m_temporary.clear();
                    m_inPlace = true;
                    // Needs no O_CREAT, since `old` has shown that the file exists.
                    m_file = sftp_open(sftp, m_target.c_str(), O_WRONLY | O_TRUNC, mode);
                    if (!m_file)
                        throw CoreError(writeFailure(m_path));
                }
            }
        }
        // Made last, because the fallback above may have put another file into m_file.
        m_pipeline.emplace(m_file, m_ids, m_path);
    }

    void finish(sftp_session sftp)
    {
        // Taken out of m_file first, so that abandon() does not close it a second time when the
        // close fails.
        sftp_file file = std::exchange(m_file, nullptr);
        if (sftp_close(file) != 0)
            throw CoreError(writeFailure(m_path));
        // The name is cleared as it is handed over, so abandon() does not try to delete the
        // temporary file if replaceFile() or the look at the result throws.
        if (!m_inPlace)
            replaceFile(m_session, sftp, m_ids, std::exchange(m_temporary, {}), m_target);
        // The time is the server's own, asked for under the final name once the content is there,
        // and goes into the stamp that writeText() returns.
        const Attributes a = statOf(m_session, sftp, m_target);
        m_modified = static_cast<int64_t>(a->mtime);
    }

    // Drains the replies to writes first, so that none is left for the session's next operation.
    // When writing in place m_temporary is empty, so the target itself is not deleted.
    void abandon(sftp_session sftp) noexcept
    {
        if (m_pipeline)
            m_pipeline->drain(sftp);
        if (m_file)
            sftp_close(m_file);
        m_file = nullptr;
        if (!m_temporary.empty())
            sftp_unlink(sftp, m_temporary.c_str());
        m_temporary.clear();
    }

    std::string writeFailure(const std::string& path) const
    {
        return m_session.error(CoreLanguage::pick("无法写入", "Cannot write"), path);
    }

    const SftpSession& m_session;
    SftpRequestIds& m_ids;
    std::string m_path;
    const std::string& m_content;
    const SftpHandle::SaveWatch* m_watch; // Not owned.
    Phase m_phase = Phase::Prepare;
    std::string m_target;
    std::string m_temporary; // Empty once renamed or removed, or when writing in place.
    bool m_inPlace = false;
    sftp_file m_file = nullptr;
    std::optional<SftpWritePipeline> m_pipeline;
    size_t m_written = 0;
    int64_t m_modified = 0;
};

} // namespace

std::shared_ptr<SftpHandle> SftpHandle::open(std::shared_ptr<SshConnection> connection)
{
    return std::shared_ptr<SftpHandle>(
        new SftpHandle(std::make_unique<SftpSession>(std::move(connection))));
}

// m_transfers is built from m_session, so m_session must be declared before it in the class:
// members are initialised in the order of declaration, not in the order written here.
SftpHandle::SftpHandle(std::unique_ptr<SftpSession> session)
    : m_session(std::move(session))
    , m_names(std::make_shared<ShownNames>())
    , m_ids(std::make_unique<SftpRequestIds>())
    , m_transfers(std::make_unique<TransferSessions>(m_session->connection(), m_session.get()))
{
}

SftpHandle::~SftpHandle() = default;

SftpLease SftpHandle::leaseTransferSession()
{
    return m_transfers->lease();
}

const std::shared_ptr<SshConnection>& SftpHandle::connection() const
{
    return m_session->connection();
}

std::vector<protocol::FileEntry> SftpHandle::list(const std::string& folder)
{
    m_names->requireAddressable(folder);
    const SftpSession& s = *m_session;
    FolderReader reader(s, folder);
    std::vector<protocol::FileEntry> entries;
    // Keeps the name as the server gave it, since the one returned by show() may differ and the
    // path for sftp_stat() needs the original.
    std::vector<std::pair<size_t, std::string>> links; // Entry, and the link's own name.
    size_t nextLink = 0;
    bool listed = false;
    m_session->runSteps([&](sftp_session sftp) {
        if (!listed) {
            try {
                listed = reader.step(sftp);
            } catch (...) {
                // Closed here because close() belongs on the I/O thread, where this lambda runs.
                reader.close();
                throw;
            }
            if (!listed)
                return false;
            for (const auto& a : reader.entries()) {
                protocol::FileEntry e;
                e.name = m_names->show(folder, a->name);
                e.kind = kindOf(a->permissions);
                e.isDir = e.kind == protocol::FileKind::dir;
                e.size = static_cast<int64_t>(a->size);
                e.permissions = permissionText(a->permissions);
                e.modified = static_cast<int64_t>(a->mtime);
                // entries.size() is the index this entry is about to take.
                if (e.kind == protocol::FileKind::symlink)
                    links.emplace_back(entries.size(), a->name);
                entries.push_back(std::move(e));
            }
            // Frees the attributes before the links are looked up; without links the listing ends
            // with this step.
            reader.entries().clear();
            return links.empty();
        }
        // A link opens as a folder when it points to one: one look per step.
        const auto& [index, name] = links[nextLink++];
        // No result, as for a broken link, is not an error: isDir becomes false and the entry
        // still shows as a link.
        Attributes target(sftp_stat(sftp, joinPath(folder, name).c_str()));
        entries[index].isDir = target && (target->permissions & S_IFMT) == S_IFDIR;
        return nextLink == links.size();
    });
    return entries;
}

std::string SftpHandle::home()
{
    // A server resolves "." to the folder where the session starts, normally the user's home.
    return canonicalize(".");
}

std::string SftpHandle::canonicalize(const std::string& path)
{
    m_names->requireAddressable(path);
    const SftpSession& s = *m_session;
    const std::string resolved = m_session->run([&](sftp_session sftp) {
        char* text = sftp_canonicalize_path(sftp, path.c_str());
        if (!text)
            throw CoreError(s.error(CoreLanguage::pick("无法解析", "Cannot resolve"), path));
        // Copied before the release, because the text was allocated by libssh and has to go back
        // through its own function.
        std::string result = text;
        ssh_string_free_char(text);
        return result;
    });
    return m_names->showPath(resolved);
}

protocol::FileStamp SftpHandle::stamp(const std::string& path)
{
    m_names->requireAddressable(path);
    const SftpSession& s = *m_session;
    Attributes a;
    WholeRead read(s, path);
    m_session->runSteps([&](sftp_session sftp) {
        // An empty `a` marks the first step; the later ones belong to the read.
        if (!a) {
            a = statOf(s, sftp, path);
            // True ends the work without opening the file: above the limit the content is not
            // loaded, and the size takes the place of the hash below.
            return static_cast<int64_t>(a->size) > kMaxTextSize;
        }
        return read.step(sftp);
    });
    if (static_cast<int64_t>(a->size) > kMaxTextSize)
        return protocol::FileStamp {static_cast<int64_t>(a->mtime), static_cast<int64_t>(a->size)};
    return stampOf(static_cast<int64_t>(a->mtime), read.content());
}

protocol::TextFile SftpHandle::readText(const std::string& path)
{
    m_names->requireAddressable(path);
    const SftpSession& s = *m_session;
    Attributes a;
    WholeRead read(s, path);
    m_session->runSteps([&](sftp_session sftp) {
        if (!a) {
            a = statOf(s, sftp, path);
            if ((a->permissions & S_IFMT) == S_IFDIR)
                throw CoreError(CoreLanguage::pick("", "Cannot open ") + path
                    + CoreLanguage::pick(" 是文件夹,不能作为文本打开", " as text: it is a folder"));
            // Turns a large file down before any of it is read; WholeRead checks again in case it
            // grows afterwards.
            if (static_cast<int64_t>(a->size) > kMaxTextSize)
                throw CoreError(CoreLanguage::pick("文件 ", "The file ") + path
                    + CoreLanguage::pick(" 大于 16 MiB,不能作为文本打开",
                        " is larger than 16 MiB and is not opened as text"));
            return false;
        }
        return read.step(sftp);
    });
    protocol::TextFile file;
    file.content = std::move(read.content());
    // Checked on the whole content and not piece by piece, since the border between two pieces may
    // fall inside a multi-byte character.
    if (!wire::isValidUtf8(file.content))
        throw CoreError(CoreLanguage::pick("文件 ", "The file ") + path
            + CoreLanguage::pick(" 不是 UTF-8 文本,为免保存时损坏而不打开",
                " is not UTF-8 text and is not opened, so that "
                "saving cannot damage it"));
    // Built the same way as in stamp(), so an unchanged file gives an equal stamp there.
    file.stamp = stampOf(static_cast<int64_t>(a->mtime), file.content);
    return file;
}

std::string SftpHandle::readBytes(const std::string& path, int64_t limit)
{
    m_names->requireAddressable(path);
    const SftpSession& s = *m_session;
    Attributes a;
    WholeRead read(s, path, limit);
    m_session->runSteps([&](sftp_session sftp) {
        if (!a) {
            a = statOf(s, sftp, path);
            if ((a->permissions & S_IFMT) == S_IFDIR)
                throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + path
                    + CoreLanguage::pick(": 这是一个文件夹", ": it is a folder"));
            if (static_cast<int64_t>(a->size) > limit)
                throwTooLarge(path, limit);
            return false;
        }
        return read.step(sftp);
    });
    // content() returns a reference, so without std::move the bytes would be copied.
    return std::move(read.content());
}

protocol::FileStamp SftpHandle::writeText(const std::string& path, const std::string& content)
{
    // The empty watch is a temporary that lives until this call returns, which is as long as
    // SafeSave holds its address.
    return writeText(path, content, SaveWatch {});
}

protocol::FileStamp SftpHandle::writeText(
    const std::string& path, const std::string& content, const SaveWatch& watch)
{
    m_names->requireAddressable(path);
    SafeSave save(*m_session, *m_ids, path, content, &watch);
    try {
        m_session->runSteps([&](sftp_session sftp) { return save.step(sftp); });
    } catch (const CoreError& e) {
        // A save through a temporary file has not truncated the old one, so its error needs no
        // warning about incomplete content.
        if (!save.inPlace())
            throw;
        throw CoreError(textOf(e)
            + CoreLanguage::pick("(文件是原地改写的,可能已不完整)",
                " (the file was rewritten in place and may now be incomplete)"));
    }
    // Uses the content just sent and the time read after the save, so nothing has to be read back.
    return stampOf(save.modified(), content);
}

void SftpHandle::createDir(const std::string& path)
{
    m_names->requireAddressable(path);
    const SftpSession& s = *m_session;
    m_session->run([&](sftp_session sftp) {
        // The server may take its umask off 0755. A folder that already exists is an error here,
        // unlike in LocalDestination::subFolder().
        if (sftp_mkdir(sftp, path.c_str(), 0755) != 0)
            throw CoreError(
                s.error(CoreLanguage::pick("无法创建文件夹", "Cannot create the folder"), path));
    });
}

void SftpHandle::rename(const std::string& from, const std::string& to)
{
    m_names->requireAddressable(from);
    m_names->requireAddressable(to);
    const SftpSession& s = *m_session;
    m_session->run([&](sftp_session sftp) {
        // A plain rename and not the replaceFile() of SafeSave; what happens when `to` exists is
        // left to the server.
        if (sftp_rename(sftp, from.c_str(), to.c_str()) != 0)
            throw CoreError(s.error(CoreLanguage::pick("无法重命名", "Cannot rename"), from));
    });
}

void SftpHandle::remove(const std::string& path)
{
    m_names->requireAddressable(path);
    TreeRemoval removal(*m_session, path);
    m_session->runSteps([&](sftp_session sftp) { return removal.step(sftp); });
}

void SftpHandle::setPermissions(const std::string& path, uint32_t mode)
{
    m_names->requireAddressable(path);
    const SftpSession& s = *m_session;
    m_session->run([&](sftp_session sftp) {
        // The mask drops file type bits that may come along in a full mode: 0100644 becomes 0644.
        if (sftp_chmod(sftp, path.c_str(), mode & 07777) != 0)
            throw CoreError(s.error(
                CoreLanguage::pick("无法修改权限", "Cannot change the permissions of"), path));
    });
}

// Copying the returned pointer keeps the object alive beyond the handle.
const std::shared_ptr<ShownNames>& SftpHandle::shownNames() const
{
    return m_names;
}

} // namespace tarnwick::core
