// The link between the profile's file station and the account's cloud space. It uploads the
// files the backend lists as waiting, at most two at a time, and keeps for each file why its
// upload is not running (waiting for a slot, paused, failed, held because the cloud is full or
// the file too large for the plan). It downloads a file's content on request, one download per
// file however many callers wait for it, and frees local space for files the cloud holds.
//
// A download is shared by its waiters. A waiter that loses interest (a preview moving on)
// leaves; the download is cancelled only when its last waiter has left, or when the user
// cancels that download itself (`cancelFetch`). GUI thread only.
#pragma once

#include "bindings/stream.h"
#include "l10n/worded_text.h"
#include "protocol_types.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <vector>

#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tarnwick {

class FileStation;
class SyncController;

struct StationProgress {
    int64_t done = 0;
    int64_t total = 0;
    // 0 without a total, else done / total within 0…1.
    [[nodiscard]] double fraction() const;
    bool operator==(const StationProgress&) const = default;
};

// How a download failed: the text shown (empty when cancelled), in both languages for a caller
// that keeps it, and whether it was cancelled.
class StationFetchFailure final : public std::exception {
public:
    StationFetchFailure(WordedText message, bool cancelled)
        : m_message(std::move(message))
        , m_utf8(m_message.toStdString())
        , m_cancelled(cancelled)
    {
    }
    // In the language in force.
    [[nodiscard]] QString message() const { return m_message.text(); }
    [[nodiscard]] const WordedText& words() const { return m_message; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    WordedText m_message;
    std::string m_utf8;
    bool m_cancelled;
};

// Where a file's content lives.
enum class StationPlace { both, localOnly, cloudOnly, lost, absent };
// Why a file's content is not in the cloud.
// noRoom: held for room while the space is not full (the file is larger than the room left).
enum class StationWait {
    signedOut,
    off,
    uploading,
    paused,
    storageFull,
    noRoom,
    tooLarge,
    waiting
};

class StationCloud final : public QObject {
    Q_OBJECT

public:
    // One caller's interest in a file's download. `wait` joins the download (starting it when
    // none runs) and completes when the content is here; `leave`, or destroying the waiter,
    // lets go of it, which cancels the download only when no one else waits for it.
    class FetchWaiter {
    public:
        FetchWaiter(StationCloud& cloud, QString id);
        ~FetchWaiter();
        FetchWaiter(const FetchWaiter&) = delete;
        FetchWaiter& operator=(const FetchWaiter&) = delete;

        [[nodiscard]] const QString& id() const { return m_id; }
        // Fails with StationFetchFailure. Once per waiter.
        QCoro::Task<void> wait();
        void leave();

    private:
        QPointer<StationCloud> m_cloud;
        QString m_id;
        uint64_t m_ticket;
        bool m_left = false;
    };

    // Neither argument is owned; both outlive the link's use of them.
    StationCloud(FileStation& station, SyncController& sync, QObject* parent = nullptr);
    ~StationCloud() override;

    // Once: follows the station and the sync controller, and pumps.
    void start();
    [[nodiscard]] bool started() const { return m_started; }
    // Cancels every transfer and silences the link.
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

    // The content went with a deleted account's cloud (FileStation::gone).
    [[nodiscard]] bool goneWithAccount(const QString& id) const;
    [[nodiscard]] StationPlace placeOf(const QString& id) const;
    [[nodiscard]] StationWait waitOf(const QString& id) const;
    [[nodiscard]] std::optional<StationProgress> uploadOf(const QString& id) const;
    [[nodiscard]] std::optional<StationProgress> fetchOf(const QString& id) const;
    // Why the file's last upload failed, in the language in force.
    [[nodiscard]] std::optional<QString> errorOf(const QString& id) const;
    // Local content, in the cloud, and neither uploading nor waiting for a slot.
    [[nodiscard]] bool canEvict(const QString& id) const;
    // Ids that could upload now but find both slots taken.
    [[nodiscard]] const std::set<QString>& waitingIds() const { return m_waiting; }
    [[nodiscard]] int uploadsRunning() const { return static_cast<int>(m_uploads.size()); }
    // A pump pass runs or is due.
    [[nodiscard]] bool pumping() const { return m_running; }
    // How many callers wait for the file's download (0 when none runs).
    [[nodiscard]] int fetchWaiters(const QString& id) const;

    // Completes when the content is on this device; one download per id for every caller.
    // The caller waits until the download ends (it cannot leave; see FetchWaiter).
    QCoro::Task<void> fetch(QString id);
    // The download's own Cancel: ends it for every waiter.
    void cancelFetch(const QString& id);
    // Deletes the local content of the ids whose cloud copy the backend confirms.
    QCoro::Task<void> keepOnlyInCloud(QStringList ids);
    void pause(const QString& id);
    void resume(const QString& id);

    static constexpr int kMaxUploads = 2;

    // Asks which station contents wait for upload (free space, file limit): the backend's list
    // by default; a test puts its own in place.
    using PendingQuery = std::function<QCoro::Task<std::vector<protocol::StationPending>>(
        std::optional<int64_t> freeBytes, std::optional<int64_t> fileLimit)>;
    PendingQuery pendingUploads;

signals:
    void changed();

private:
    struct Job {
        std::function<void()> cancel;
        StationProgress progress;
        bindings::StreamSubscription subscription;
        uint64_t serial = 0;
    };
    // Something that happens once, and the coroutines waiting for it.
    struct Once {
        bool fired = false;
        std::exception_ptr failure;
        std::vector<std::coroutine_handle<>> waiting;
        void fire(std::exception_ptr error);
    };
    struct OnceAwaiter {
        std::shared_ptr<Once> once;
        bool await_ready() const noexcept { return once->fired; }
        void await_suspend(std::coroutine_handle<> h) { once->waiting.push_back(h); }
        void await_resume() const
        {
            if (once->failure)
                std::rethrow_exception(once->failure);
        }
    };
    // One shared download of a file: its waiters, the transfer's end and the whole outcome
    // (after the station has read its contents again).
    struct FetchRun {
        std::set<uint64_t> waiters;
        std::shared_ptr<Once> transfer = std::make_shared<Once>();
        std::shared_ptr<Once> outcome = std::make_shared<Once>();
    };
    // (free space, per-file limit) when the cloud answered storageFull or tooLarge.
    using Hold = std::pair<std::optional<int64_t>, std::optional<int64_t>>;

    [[nodiscard]] bool active() const;
    [[nodiscard]] Hold currentPair() const;
    // The free space of a hold that any free space keeps (a file over the file limit).
    static constexpr int64_t kAnySpace = std::numeric_limits<int64_t>::min();
    // Whether a hold still stands under the current pair.
    [[nodiscard]] static bool holds(const Hold& hold, const Hold& now);
    void schedule();
    QCoro::Task<void> runPumps();
    QCoro::Task<void> pump();
    void startUpload(const protocol::StationPending& entry, Hold pair);
    void finishUpload(const QString& id, uint64_t serial);
    void cancelUpload(const QString& id);
    // A new waiter of the file's download, started when none runs: its ticket and the run.
    std::pair<uint64_t, std::shared_ptr<FetchRun>> joinRun(const QString& id);
    void leave(const QString& id, uint64_t ticket);
    QCoro::Task<void> driveFetch(QString id, std::shared_ptr<FetchRun> run);
    void settleTransfer(const QString& id, uint64_t serial, std::exception_ptr failure);
    void notify();

    QPointer<FileStation> m_station;
    QPointer<SyncController> m_sync;
    std::map<QString, Job> m_uploads;
    std::map<QString, Job> m_fetches;
    std::map<QString, std::shared_ptr<FetchRun>> m_fetchRuns;
    std::set<QString> m_waiting;
    std::set<QString> m_paused;
    std::map<QString, WordedText> m_failed;
    std::map<QString, Hold> m_holds;
    std::set<QString> m_lost;
    bool m_uploadedSinceSync = false;
    std::optional<QDateTime> m_lastSyncSeen;
    bool m_started = false;
    bool m_disposed = false;
    bool m_running = false;
    bool m_again = false;
    uint64_t m_serial = 0;
};

} // namespace tarnwick
