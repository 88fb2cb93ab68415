#include "sftp/sftp_transfer.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/file_failure.h"
#include "sftp/folder_reader.h"
#include "sftp/local_destination.h"
#include "sftp/remote_path.h"
#include "sftp/sftp_handle.h"
#include "sftp/sftp_packets.h"
#include "sftp/sftp_session.h"
#include "sftp/shown_names.h"
#include "sftp/transfer_cancel.h"
#include "sftp/transfer_sessions.h"
#include "ssh/command_runner.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::core {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunk = kSftpChunk;
constexpr size_t kWindow = 128; // Requests in flight.
constexpr size_t kBatch = 16; // Requests answered per turn of the I/O thread.
constexpr size_t kReceiveBudget = kBatch * kChunk * 4; // Bytes a download takes in per turn.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr int64_t kLaneMinimum = 8 << 20; // Uploads from this size use two channels.
constexpr size_t kLaneWindow = 64; // Requests in flight per channel then.

struct Cancelled { };

using Attributes = SftpAttributes;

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

// --- the transfer ----------------------------------------------------------------------------

// Where a transfer's sessions come from.
using Leases = std::function<SftpLease()>;

// Waits for work started on the I/O thread, whatever it threw (on the way out of a failure).
void settleQuietly(std::future<void>& work)
{
    if (!work.valid())
        return;
    try {
        work.get();
    } catch (...) {
    }
}

// A failed transfer's detail as sent: valid UTF-8, with its words in both languages in front.
std::string failedDetail(const std::exception& e)
{
    const std::string shown = CommandRunner::validUtf8(e.what());
    const auto* held = dynamic_cast<const FailureWordsHolder*>(&e);
    if (!held || !held->words())
        return shown;
    return sentText(CoreText(CommandRunner::validUtf8(held->words()->chinese()),
                        CommandRunner::validUtf8(held->words()->english())),
        shown);
}

class Transfer {
public:
    Transfer(std::shared_ptr<SshConnection> connection, Leases leases,
        std::shared_ptr<TransferCancel> cancel, Sink<protocol::TransferEvent> sink,
        std::shared_ptr<const ShownNames> names)
        : m_connection(std::move(connection))
        , m_leases(std::move(leases))
        , m_cancel(std::move(cancel))
        , m_sink(std::move(sink))
        , m_names(std::move(names))
    {
    }

    // Runs `body`, then sends the one final event (or, the connection being lost, none). The
    // sessions are given back first, so that a transfer started on the final event finds them
    // free.
    template <class Body> void run(Body body)
    {
        std::optional<protocol::TransferEvent> final;
        try {
            progress({}, true); // Total still unknown: the list shows it as being prepared.
            m_lease.emplace(m_leases());
            const std::string detail = body();
            progress({}, true);
            final = protocol::TransferEvent {protocol::TransferEventKind::done, m_done, m_total, {},
                CommandRunner::validUtf8(detail)};
        } catch (const Cancelled&) {
            final = protocol::TransferEvent {
                protocol::TransferEventKind::cancelled, m_done, m_total, {}, {}};
        } catch (const std::exception& e) {
            if (!m_connection->isClosed())
                final = protocol::TransferEvent {
                    protocol::TransferEventKind::failed, m_done, m_total, {}, failedDetail(e)};
        }
        m_extra.reset();
        m_lease.reset();
        if (final)
            m_sink.add(*final);
        m_sink.close();
    }

    void download(const std::string& remotePath, const std::string& localFolder)
    {
        run([&] {
            if (m_names)
                m_names->requireAddressable(remotePath);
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
                throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + localPath + ": "
                    + systemReason(ec ? ec.value() : ENOENT));
            if (m_names)
                m_names->requireAddressable(remoteFolder);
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
    SftpSession& session() const { return m_lease->session(); }
    // Runs fn on the I/O thread with the session held by this transfer.
    template <class Fn> auto io(Fn fn) { return m_lease->session().run(m_lease->hold(), fn); }

    void checkCancel() const
    {
        if (m_cancel->isCancelled() || m_sink.isClosed())
            throw Cancelled {};
    }

    void progress(const std::string& current, bool force = false)
    {
        const auto now = Clock::now();
        if (!force && current == m_current && now - m_lastProgress < kProgressEvery)
            return;
        m_current = current;
        m_lastProgress = now;
        // Names on either side need not be UTF-8; the app takes text.
        m_sink.add({protocol::TransferEventKind::progress, m_done, m_total,
            CommandRunner::validUtf8(current), {}});
    }

    // --- download ---

    // The tree below `path`, listed one server reply per step. Links to folders are not
    // followed (they may lead in circles); links to files are downloaded as files.
    Node remoteTree(const std::string& path, const std::string& name)
    {
        const SftpSession& s = session();
        Node top;
        // Folders still being read, each with the node it fills (nodes of finished folders
        // are moved into their parent's children only when the folder below is done).
        struct Open {
            std::unique_ptr<FolderReader> reader;
            Node node;
            bool listed = false;
            size_t next = 0; // The entry looked at next.
        };
        std::vector<Open> open;
        bool started = false;
        const auto closeAll = [&] {
            for (auto& o : open)
                o.reader->close();
        };
        session().runSteps(m_lease->hold(), [&](sftp_session sftp) {
            try {
                checkCancelOnIo();
                if (!started) {
                    started = true;
                    Attributes a(sftp_stat(sftp, path.c_str()));
                    if (!a)
                        throw CoreError(
                            s.error(CoreLanguage::pick("无法读取", "Cannot read"), path));
                    top = Node {name, (a->permissions & S_IFMT) == S_IFDIR,
                        static_cast<int64_t>(a->size), a->permissions & 0777, {}};
                    if (!top.isDir) {
                        if ((a->permissions & S_IFMT) != S_IFREG)
                            throw CoreError(CoreLanguage::pick("无法下载 ", "Cannot download ")
                                + path
                                + CoreLanguage::pick(
                                    ": 既不是文件也不是文件夹", ": it is not a file or folder"));
                        return true;
                    }
                    open.push_back({std::make_unique<FolderReader>(s, path), std::move(top)});
                    return false;
                }
                return treeStep(sftp, open, top);
            } catch (...) {
                closeAll();
                throw;
            }
        });
        return top;
    }

    template <class Open> bool treeStep(sftp_session sftp, std::vector<Open>& open, Node& top)
    {
        Open& o = open.back();
        if (!o.listed) {
            o.listed = o.reader->step(sftp);
            return false;
        }
        auto& entries = o.reader->entries();
        while (o.next < entries.size()) {
            const auto& a = entries[o.next++];
            const std::string entryName = a->name;
            LocalDestination::checkName(entryName);
            const std::string child = joinPath(o.reader->path(), entryName);
            uint32_t mode = a->permissions;
            int64_t size = static_cast<int64_t>(a->size);
            if ((mode & S_IFMT) == S_IFLNK) {
                // One exchange: the rest waits for the next step.
                Attributes target(sftp_stat(sftp, child.c_str()));
                if (!target || (target->permissions & S_IFMT) != S_IFREG)
                    return false;
                o.node.children.push_back({entryName, false, static_cast<int64_t>(target->size),
                    target->permissions & 0777, {}});
                return false;
            }
            if ((mode & S_IFMT) == S_IFDIR) {
                Node sub {entryName, true, 0, mode & 0777, {}};
                open.push_back({std::make_unique<FolderReader>(session(), child), std::move(sub)});
                return false;
            }
            if ((mode & S_IFMT) == S_IFREG)
                o.node.children.push_back({entryName, false, size, mode & 0777, {}});
        }
        // This folder is done: it joins its parent, or is the whole tree.
        Node done = std::move(o.node);
        open.pop_back();
        if (open.empty()) {
            top = std::move(done);
            return true;
        }
        open.back().node.children.push_back(std::move(done));
        return false;
    }

    void checkCancelOnIo() const
    {
        if (m_cancel->isCancelled())
            throw Cancelled {};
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
        SftpSession& s = session();
        const std::string handle = io([&](sftp_session sftp) {
            return openRemoteFile(sftp, m_ids, remote, SSH_FXF_READ, 0,
                CoreLanguage::pick("无法打开", "Cannot open"), remote);
        });
        SftpReadPipeline pipeline(handle, m_ids, remote, static_cast<uint64_t>(node.size));
        // Batches taken in by the I/O thread. Two are always queued there, so that it goes on
        // from one to the next without waiting for this thread, which meanwhile writes the
        // batch before them to the file.
        struct Batch {
            std::string data;
            bool last = false; // Set on the I/O thread: the pipeline had finished.
            std::future<void> work;
        };
        std::array<Batch, 3> batches;
        const auto takeIn = [&](Batch& batch) {
            batch.data.clear();
            batch.work = s.start(m_lease->hold(), [&pipeline, &batch](sftp_session sftp) {
                pipeline.request(sftp, kWindow);
                pipeline.receive(sftp, kReceiveBudget, batch.data);
                batch.last = pipeline.finished();
            });
        };
        try {
            takeIn(batches[0]);
            takeIn(batches[1]);
            for (size_t turn = 0;; ++turn) {
                Batch& batch = batches[turn % batches.size()];
                batch.work.get();
                // After the last batch, the one queued behind it has nothing left to do.
                if (!batch.last && !m_cancel->isCancelled())
                    takeIn(batches[(turn + 2) % batches.size()]);
                file.write(batch.data.data(), batch.data.size());
                m_done += static_cast<int64_t>(batch.data.size());
                progress(relative);
                checkCancel();
                if (batch.last)
                    break;
            }
            for (auto& batch : batches)
                if (batch.work.valid())
                    batch.work.get();
        } catch (...) {
            for (auto& batch : batches)
                settleQuietly(batch.work);
            // The replies still due are read and the file closed, so the session can serve
            // the next transfer.
            bool inStep = false;
            if (!m_connection->isClosed()) {
                try {
                    inStep = io([&](sftp_session sftp) { return pipeline.drain(sftp); });
                } catch (const std::exception&) {
                }
            }
            if (!inStep)
                s.markOutOfStep();
            throw;
        }
        file.commit();
    }

    // --- upload ---

    static Node localTree(const fs::path& path, const std::string& name)
    {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec)
            throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ") + path.string() + ": "
                + systemReason(ec.value()));
        Node node {name, fs::is_directory(status), 0,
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
                + systemReason(ec.value()));
        return node;
    }

    void uploadFolder(const Node& node, const fs::path& local, const std::string& remote,
        const std::string& relative)
    {
        checkCancel();
        const SftpSession& s = session();
        io([&](sftp_session sftp) {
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
                uploadFolder(
                    child, local / child.name, joinPath(remote, child.name), childRelative);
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
                + systemReason(errno));
        struct FdCloser {
            int fd;
            ~FdCloser() { ::close(fd); }
        } closer {fd};

        const std::string target = joinPath(remoteFolder, node.name);
        const std::string temporary = joinPath(remoteFolder, LocalDestination::temporaryName());
        const CoreText cannotWrite = CoreLanguage::pick("无法写入", "Cannot write");
        std::vector<Lane> lanes;
        lanes.push_back({m_lease.operator->(), std::nullopt});
        lanes[0].pipeline.emplace(io([&](sftp_session sftp) {
            return openRemoteFile(sftp, m_ids, temporary,
                SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL, node.mode, cannotWrite, target);
        }),
            m_ids, target);
        // Bytes read from the file: sent from one while the next is filled. A small file's
        // buffer has one byte more than the file, so that its first read also finds the end.
        const auto bufferSize
            = static_cast<size_t>(std::min<int64_t>(node.size + 1, int64_t {kChunk * kBatch}));
        std::string sending(bufferSize, '\0');
        std::string filling(bufferSize, '\0');
        std::future<void> work;
        try {
            // A large file also goes through a second SFTP channel: the server grants each
            // channel its own window, which over a long round trip limits what is in flight.
            if (node.size >= kLaneMinimum)
                if (SftpLease* extra = extraLane()) {
                    try {
                        std::string handle
                            = extra->session().run(extra->hold(), [&](sftp_session sftp) {
                                  return openRemoteFile(sftp, m_ids, temporary, SSH_FXF_WRITE, 0,
                                      cannotWrite, target);
                              });
                        lanes.push_back({extra, std::nullopt});
                        lanes.back().pipeline.emplace(std::move(handle), m_ids, target);
                    } catch (const std::exception&) {
                        if (m_connection->isClosed())
                            throw;
                    }
                }
            // One lane may fill the server's window (its writes then wait for more); with
            // several, each stays below it, so that no lane waits while another could send.
            const size_t keep = lanes.size() == 1 ? kWindow - kBatch : kLaneWindow - kBatch;
            bool atEnd = false;
            const auto fill = [&](std::string& buffer) {
                size_t filled = 0;
                while (!atEnd && filled < buffer.size()) {
                    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        throw CoreError(CoreLanguage::pick("无法读取 ", "Cannot read ")
                            + local.string() + ": " + systemReason(errno));
                    if (n == 0)
                        atEnd = true;
                    filled += static_cast<size_t>(n);
                }
                return filled;
            };
            uint64_t offset = 0;
            size_t filled = fill(sending);
            for (size_t turn = 0;; ++turn) {
                checkCancel();
                const bool last = atEnd;
                Lane& lane = lanes[turn % lanes.size()];
                work = lane.lease->session().start(lane.lease->hold(),
                    [&lane, &sending, filled, offset, keep, last](sftp_session sftp) {
                        lane.pipeline->send(sftp, offset, std::string_view(sending.data(), filled));
                        if (!last)
                            lane.pipeline->settle(sftp, keep);
                    });
                const size_t next = last ? 0 : fill(filling);
                work.get();
                offset += filled;
                m_done += static_cast<int64_t>(filled);
                progress(relative);
                if (last)
                    break;
                std::swap(sending, filling);
                filled = next;
            }
            // Every answer, then every handle closed before the file is moved into place: the
            // close follows the writes without a round trip of its own.
            for (auto it = lanes.rbegin(); it != lanes.rend(); ++it) {
                Lane& lane = *it;
                lane.lease->session().run(lane.lease->hold(), [&](sftp_session sftp) {
                    lane.pipeline->close(sftp);
                    lane.pipeline->settle(sftp, 0);
                });
            }
        } catch (...) {
            settleQuietly(work);
            abandonUpload(lanes, temporary);
            throw;
        }
        const SftpSession& s = session();
        io([&](sftp_session sftp) { replaceFile(s, sftp, m_ids, temporary, target); });
    }

    // One SFTP channel an upload writes through, with its requests in flight.
    struct Lane {
        SftpLease* lease;
        std::optional<SftpWritePipeline> pipeline;
    };

    // The second SFTP session for large uploads, taken on first use; none when the server
    // refuses another channel.
    SftpLease* extraLane()
    {
        if (!m_extraTried) {
            m_extraTried = true;
            try {
                m_extra.emplace(m_leases());
            } catch (const std::exception&) {
            }
        }
        return m_extra ? &*m_extra : nullptr;
    }

    // After a failure or cancel: reads the answers still due (so the channels stay in step),
    // closes the files and removes the temporary file.
    void abandonUpload(std::vector<Lane>& lanes, const std::string& temporary)
    {
        if (m_connection->isClosed())
            return;
        for (auto it = lanes.rbegin(); it != lanes.rend(); ++it) {
            Lane& lane = *it;
            bool inStep = false;
            try {
                lane.lease->session().run(lane.lease->hold(), [&](sftp_session sftp) {
                    inStep = lane.pipeline->drain(sftp);
                    if (inStep && &lane == &lanes.front())
                        sftp_unlink(sftp, temporary.c_str());
                });
            } catch (const std::exception&) {
            }
            if (!inStep)
                lane.lease->session().markOutOfStep();
        }
    }

    std::shared_ptr<SshConnection> m_connection;
    Leases m_leases;
    std::shared_ptr<TransferCancel> m_cancel;
    Sink<protocol::TransferEvent> m_sink;
    std::optional<SftpLease> m_lease;
    std::optional<SftpLease> m_extra; // The second lane of large uploads.
    bool m_extraTried = false;
    std::shared_ptr<const ShownNames> m_names; // Of the handle the app started it from.
    SftpRequestIds m_ids;
    int64_t m_done = 0;
    int64_t m_total = 0;
    std::string m_current;
    Clock::time_point m_lastProgress {};
};

} // namespace

namespace {

// A session of the transfer's own, closed when it ends.
Leases ownSession(const std::shared_ptr<SshConnection>& connection)
{
    return [connection] { return SftpLease(std::make_unique<SftpSession>(connection), nullptr); };
}

Leases sessionsOf(const std::shared_ptr<SftpHandle>& handle)
{
    return [handle] { return handle->leaseTransferSession(); };
}

} // namespace

void SftpTransfer::download(std::shared_ptr<SftpHandle> handle, const std::string& remotePath,
    const std::string& localFolder, std::shared_ptr<TransferCancel> cancel,
    Sink<protocol::TransferEvent> sink)
{
    auto names = handle->shownNames();
    Transfer(handle->connection(), sessionsOf(handle), std::move(cancel), std::move(sink),
        std::move(names))
        .download(remotePath, localFolder);
}

void SftpTransfer::upload(std::shared_ptr<SftpHandle> handle, const std::string& localPath,
    const std::string& remoteFolder, std::shared_ptr<TransferCancel> cancel,
    Sink<protocol::TransferEvent> sink, bool checkNames)
{
    std::shared_ptr<const ShownNames> names;
    if (checkNames)
        names = handle->shownNames();
    Transfer(handle->connection(), sessionsOf(handle), std::move(cancel), std::move(sink),
        std::move(names))
        .upload(localPath, remoteFolder);
}

void SftpTransfer::download(std::shared_ptr<SshConnection> connection,
    const std::string& remotePath, const std::string& localFolder,
    std::shared_ptr<TransferCancel> cancel, Sink<protocol::TransferEvent> sink,
    std::shared_ptr<const ShownNames> names)
{
    auto leases = ownSession(connection);
    Transfer(std::move(connection), std::move(leases), std::move(cancel), std::move(sink),
        std::move(names))
        .download(remotePath, localFolder);
}

void SftpTransfer::upload(std::shared_ptr<SshConnection> connection, const std::string& localPath,
    const std::string& remoteFolder, std::shared_ptr<TransferCancel> cancel,
    Sink<protocol::TransferEvent> sink, std::shared_ptr<const ShownNames> names)
{
    auto leases = ownSession(connection);
    Transfer(std::move(connection), std::move(leases), std::move(cancel), std::move(sink),
        std::move(names))
        .upload(localPath, remoteFolder);
}

} // namespace tarnwick::core
