// One saved server's remote file browser: an SFTP connection with two channels (the first for
// listings and file operations, the second for transfers), the folder shown, its entries, the
// selection, a copy/cut clipboard and the transfer queue. An observable model: every change
// ends with `changed()`. Runs on the GUI thread only.
#pragma once

#include "backend/connect_trusting_host_key.h"
#include "backend/connection_pool.h"
#include "backend/remote_connection.h"
#include "files/file_station_port.h"
#include "files/listing_places.h"
#include "files/transfer.h"
#include "protocol_types.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class FilesStatus { connecting, ready, failed };

// The names last copied or cut; replaced whole.
struct FileClipboard {
    std::string source;
    std::vector<std::string> names; // In the order shown by name.
    bool cut = false;
};

// A file's version as read just before it is written over.
struct TextStampCheck {
    enum class Outcome {
        known, // `stamp` holds it.
        absent, // No entry of that name: a new file.
        unknown, // It could not be read; `why` says what failed.
    };
    Outcome outcome = Outcome::unknown;
    protocol::FileStamp stamp;
    std::string why;
};

class FileSession final : public QObject {
    Q_OBJECT
public:
    using TransferHook = std::function<void(const Transfer&)>;
    using Connector = std::function<QCoro::Task<std::shared_ptr<RemoteConnection>>()>;
    using Clock = std::function<int64_t()>; // Microseconds, monotonic.
    using TransferPtr = std::shared_ptr<Transfer>;

    FileSession(protocol::Server server, std::shared_ptr<ConnectionPool> pool,
        HostKeyQuestion hostKeyConfirm, TransferHook onStationTransferEnd = {},
        std::function<void()> onTransfersChanged = {}, QObject* parent = nullptr);
    ~FileSession() override;

    // Replaces how the connection is opened (tests, benchmarks).
    void setConnector(Connector connector) { m_connector = std::move(connector); }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setStationPort(std::shared_ptr<FileStationPort> port) { m_station = std::move(port); }
    [[nodiscard]] const std::shared_ptr<FileStationPort>& stationPort() const { return m_station; }

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    // The saved server changed (a reloaded list); the connection stays.
    void setServer(protocol::Server server) { m_server = std::move(server); }
    [[nodiscard]] FilesStatus status() const { return m_status; }
    // Why the connection failed, in the language in force.
    [[nodiscard]] std::optional<std::string> failure() const;
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] const std::string& home() const { return m_home; }
    // The entries as the server sent them, in its order: a new vector for every listing that
    // arrives, never changed in place, so views may keep it (and compare it by address) instead
    // of copying it. `sharedOrder()` is the order they are shown in.
    [[nodiscard]] const std::vector<protocol::FileEntry>& listing() const { return *m_listing; }
    [[nodiscard]] const std::shared_ptr<const std::vector<protocol::FileEntry>>&
    sharedListing() const
    {
        return m_listing;
    }
    // The listing's places row by row: folders first, then by lower-case name, names that
    // compare equal in the server's order. Made again, like the name index, only when a listing
    // arrives whose names (or whose folders) are not those at the same places before.
    [[nodiscard]] const std::shared_ptr<const std::vector<uint32_t>>& sharedOrder() const
    {
        return m_order;
    }
    // Where each name of the listing stands. Made again only when a listing arrives whose names
    // (or whose folders) are not those at the same places before, so its address changes only
    // then: what was worked out from the names and places of one listing holds for the next.
    [[nodiscard]] const std::shared_ptr<const ListingNames>& listingNames() const
    {
        return m_names;
    }
    [[nodiscard]] bool loading() const { return m_loading; }
    // The notice of the last failed action, in the language in force.
    [[nodiscard]] std::optional<std::string> notice() const;
    [[nodiscard]] bool showHidden() const { return m_showHidden; }
    // The names selected, in the order they were.
    [[nodiscard]] std::vector<std::string> selection() const;
    // The same selection as places in the listing, shared: replaced whole on every change.
    [[nodiscard]] const std::shared_ptr<const FileSelection>& sharedSelection() const
    {
        return m_selection;
    }
    // How many entries shown are selected (those of `selectedEntries()`).
    [[nodiscard]] size_t selectedCount() const;
    [[nodiscard]] bool isSelected(const std::string& name) const;
    [[nodiscard]] const std::optional<FileClipboard>& clipboard() const { return m_clipboard; }
    [[nodiscard]] bool showTransfers() const { return m_showTransfers; }
    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] const std::vector<TransferPtr>& transfers() const { return m_transfers; }
    std::optional<std::string> lastDownloadDir;

    QCoro::Task<void> start();
    void ensureStarted();
    // True once ready; false when the connect failed or the session was disposed meanwhile.
    QCoro::Task<bool> whenReady();
    void dispose();

    QCoro::Task<void> load(std::string folder, bool quiet = false);
    QCoro::Task<void> refresh();
    QCoro::Task<void> goHome();
    QCoro::Task<void> up();
    // The error text, or nothing when it worked or nothing was done.
    QCoro::Task<std::optional<std::string>> go(QString typed);
    QCoro::Task<std::string> resolveDir(QString typed);
    QCoro::Task<std::set<std::string>> namesIn(std::string folder);

    [[nodiscard]] bool atRoot() const { return m_path == "/"; }
    // The entries shown (without the hidden ones unless they are shown), in the listing's order.
    [[nodiscard]] std::vector<protocol::FileEntry> entries() const;
    // The selected entries shown, in the listing's order.
    [[nodiscard]] std::vector<protocol::FileEntry> selectedEntries() const;
    [[nodiscard]] std::set<std::string> allNames() const;

    void select(const std::string& name);
    void toggle(const std::string& name);
    // The rows `from` to `to` of `order` (places in the listing, in the order shown; null: the
    // listing's order), in that order. Rows outside the order select nothing.
    void selectRows(const std::vector<uint32_t>* order, size_t from, size_t to);
    void selectAll();
    void clearSelection();
    void setShowHidden(bool show);
    void setShowTransfers(bool show);
    void dismissError();

    QCoro::Task<bool> createFile(std::string name);
    QCoro::Task<bool> createDir(std::string name);
    QCoro::Task<bool> rename(protocol::FileEntry entry, std::string newName);
    QCoro::Task<bool> remove(std::vector<protocol::FileEntry> entries);
    // Sets the nine permission bits of `mode` on each entry. With `keepOwnSpecial` each entry
    // keeps its own setuid/setgid/sticky bits; otherwise those of `mode` are set. Symbolic links
    // are refused: the server would change their targets.
    QCoro::Task<bool> setPermissions(
        std::vector<protocol::FileEntry> entries, uint32_t mode, bool keepOwnSpecial = false);
    QCoro::Task<bool> compress(std::vector<protocol::FileEntry> entries, std::string archiveName);
    QCoro::Task<bool> extract(protocol::FileEntry entry);
    [[nodiscard]] bool canExtract(const protocol::FileEntry& entry) const;

    void copySelection(bool cut = false);
    QCoro::Task<bool> paste();
    [[nodiscard]] std::vector<std::string> pasteConflicts() const;
    [[nodiscard]] std::vector<std::string> conflictsWith(
        const std::vector<std::string>& localPaths) const;

    QCoro::Task<protocol::TextFile> readText(protocol::FileEntry entry);
    QCoro::Task<protocol::FileStamp> writeText(std::string remotePath, std::string text);
    // Throws "Connection lost" without a connection; any other failure is an unknown stamp,
    // unless the file's folder lists without it.
    QCoro::Task<TextStampCheck> textStamp(std::string remotePath);

    // The transfer queue.
    void upload(const std::vector<std::string>& localPaths);
    void download(const std::vector<protocol::FileEntry>& entries, const std::string& localFolder);
    void saveToStation(
        const std::vector<protocol::FileEntry>& entries, const std::string& folder, bool replace);
    void uploadStation(const std::vector<std::pair<std::string, protocol::StationTree>>& items,
        const std::string& remoteFolder);
    void retry(const TransferPtr& transfer);
    void cancel(const TransferPtr& transfer);
    void dismiss(const TransferPtr& transfer);
    void clearFinished();
    // Ends a transfer as its backend events do: hooks, notification, the next one starts.
    void finishTransfer(const TransferPtr& transfer, TransferStatus status,
        std::optional<WordedText> error = std::nullopt)
    {
        finish(transfer, status, std::move(error));
    }
    [[nodiscard]] int activeTransfers() const;
    [[nodiscard]] int failedTransfers() const;
    [[nodiscard]] bool hasFinishedTransfers() const;

    static constexpr int kMaxRunning = 2;

signals:
    void changed();

private:
    void notify();
    void setSelection(std::vector<uint32_t> places);
    void setSelection(const std::vector<std::string>& names);
    // Takes a listing as the server sent it: keeps it so, puts its places in the listing's order
    // (unless its names stand as before), and keeps the selection with its entries.
    void takeListing(std::vector<protocol::FileEntry> raw, bool sameFolder);
    QCoro::Task<void> report(std::exception_ptr error);
    void fail(WordedText text);
    std::optional<std::string> takeError();
    using FilesOp = std::function<QCoro::Task<void>(std::shared_ptr<RemoteFiles>)>;
    QCoro::Task<bool> change(FilesOp op);
    // Runs a built command; a failure is a StateError in the user's words.
    static QCoro::Task<void> execute(
        std::shared_ptr<RemoteConnection> connection, std::string command, std::string tool);
    QCoro::Task<void> dropConnection();
    // What a paste does, fixed before it starts.
    struct PastePlan {
        std::string source;
        std::string dest;
        bool cut = false;
        std::vector<std::string> names; // In `source`, in the order pasted.
        std::vector<std::string> targets; // In `dest`, at the same index.
        std::set<std::string> replace; // Targets the user agreed to replace.
        std::set<std::string> taken; // The names in `dest` as last listed.
    };
    // Appends the index of each item to `pasted` once it is in place.
    static QCoro::Task<void> pasteInto(std::shared_ptr<RemoteConnection> connection,
        std::shared_ptr<RemoteFiles> files, PastePlan plan,
        std::shared_ptr<std::vector<size_t>> pasted);

    void enqueue(std::vector<TransferPtr> made);
    void pump();
    QCoro::Task<void> run(TransferPtr transfer, std::shared_ptr<RemoteFiles> channel);
    void onEvent(const TransferPtr& transfer, const protocol::TransferEvent& event);
    void sample(Transfer& transfer);
    void finish(const TransferPtr& transfer, TransferStatus status,
        std::optional<WordedText> error = std::nullopt);
    QCoro::Task<void> shelve(TransferPtr transfer, std::string localPath);
    // Resumes the waiters of whenReady from the event loop.
    void wakeWaiters();
    struct SettleAwaiter;
    class ChannelGate;

    protocol::Server m_server;
    std::shared_ptr<ConnectionPool> m_pool;
    HostKeyQuestion m_hostKeyConfirm;
    TransferHook m_onStationTransferEnd;
    std::function<void()> m_onTransfersChanged;
    Connector m_connector;
    Clock m_clock;
    std::shared_ptr<FileStationPort> m_station;

    FilesStatus m_status = FilesStatus::connecting;
    std::optional<WordedText> m_failure;
    std::shared_ptr<RemoteConnection> m_connection;
    std::shared_ptr<RemoteFiles> m_browse;
    std::shared_ptr<RemoteFiles> m_transfer;
    std::string m_path;
    std::string m_home;
    std::shared_ptr<const std::vector<protocol::FileEntry>> m_listing
        = std::make_shared<const std::vector<protocol::FileEntry>>();
    std::shared_ptr<const ListingNames> m_names = std::make_shared<const ListingNames>(*m_listing);
    std::shared_ptr<const std::vector<uint32_t>> m_order
        = std::make_shared<const std::vector<uint32_t>>();
    std::vector<uint32_t> m_rank; // The row of each place in `m_order`.
    bool m_loading = false;
    std::optional<WordedText> m_notice;
    int64_t m_loadGeneration = 0;
    int64_t m_connectGeneration = 0;
    bool m_showHidden = true;
    std::shared_ptr<const FileSelection> m_selection = std::make_shared<const FileSelection>();
    std::vector<TransferPtr> m_transfers;
    int64_t m_nextTransferId = 1;
    bool m_started = false;
    bool m_disposed = false;
    bool m_showTransfers = false;
    std::optional<FileClipboard> m_clipboard;
    std::vector<std::coroutine_handle<>> m_waiters;
    std::shared_ptr<ChannelGate> m_gate;
};

// The "Connection lost" text, worded when shown.
[[nodiscard]] WordedText connectionLostText();

} // namespace tarnwick
