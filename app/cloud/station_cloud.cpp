/*
 * Drives uploads with a repeating pump and downloads with shared runs. Changes in the station or
 * the sync controller reach `schedule`, which keeps one pump loop going; each pass drops state
 * that no longer applies, asks for the pending list and fills the upload slots, and an upload's
 * end schedules the next pass. A download goes from `joinRun` through its transfer events to
 * `settleTransfer`, then `driveFetch` rereads the station's contents and only then releases the
 * waiters. Both kinds of transfer carry a serial, so late events of an ended job are ignored.
 * Every coroutine here that uses the link after a suspension checks first that it still exists.
 */
#include "cloud/station_cloud.h"

#include "backend/core_backend.h"
#include "bindings/errors.h"
#include "cloud/file_station.h"
#include "l10n/localization.h"
#include "sync/sync_controller.h"

#include "app_api.h"

#include <QTimer>

#include <algorithm>

namespace tarnwick {

using protocol::StationTransferKind;

namespace {

// Packs the failure as an exception pointer, so that it can be stored in a `Once` and thrown later
// in each waiting coroutine.
std::exception_ptr fetchFailure(WordedText message, bool cancelled = false)
{
    return std::make_exception_ptr(StationFetchFailure(std::move(message), cancelled));
}

} // namespace

double StationProgress::fraction() const
{
    // Covers a download that has not reported its size yet: it starts at {0, 0}, which gives 0 and
    // not a division by zero. The clamp below keeps 12 of 10 at 1.0.
    if (total < 1)
        return 0;
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

void StationCloud::Once::fire(std::exception_ptr error)
{
    // Only the first outcome counts; later calls neither replace the failure nor resume anyone.
    if (fired)
        return;
    fired = true;
    failure = std::move(error);
    // The list is moved out before anyone is resumed, and the loop touches no member after that. A
    // resumed coroutine may therefore release the last reference to this object. `fired` and
    // `failure` are set earlier because `await_resume` reads the failure at once.
    for (std::coroutine_handle<> h : std::exchange(waiting, {}))
        h.resume();
}

// Waiter

StationCloud::FetchWaiter::FetchWaiter(StationCloud& cloud, QString id)
    : m_cloud(&cloud)
    , m_id(std::move(id))
    , m_ticket(0)
{
}

StationCloud::FetchWaiter::~FetchWaiter()
{
    leave();
}

QCoro::Task<void> StationCloud::FetchWaiter::wait()
{
    // A waiter that has left, has already joined a run, or whose link is gone or disposed gets the
    // cancelled failure, not a new download.
    if (!m_cloud || m_cloud->disposed() || m_left || m_ticket != 0)
        throw StationFetchFailure({}, true);
    // No run is joined here, so the ticket stays 0 and `leave` has nothing to give back.
    if (m_cloud->m_station && m_cloud->m_station->hasContent(m_id))
        co_return;
    const auto [ticket, run] = m_cloud->joinRun(m_id);
    // Stored before the suspension below, because `leave` may be called while this coroutine waits
    // and needs the ticket to withdraw.
    m_ticket = ticket;
    // Nothing of this waiter is touched once the download ends: it may be gone by then.
    // The awaiter is a named local: GCC 12 destroys a braced temporary awaiter twice.
    OnceAwaiter outcome {run->outcome};
    co_await outcome;
}

void StationCloud::FetchWaiter::leave()
{
    if (m_left)
        return;
    // Marked even when no ticket was taken, so a `wait` that comes after `leave` is refused.
    m_left = true;
    if (m_cloud && m_ticket != 0)
        m_cloud->leave(m_id, m_ticket);
}

// Link

StationCloud::StationCloud(FileStation& station, SyncController& sync, QObject* parent)
    : QObject(parent)
    , m_station(&station)
    , m_sync(&sync)
{
    // The default query; replacing it before `start` makes the first pass use the replacement.
    pendingUploads = [](std::optional<int64_t> freeBytes, std::optional<int64_t> fileLimit) {
        return bindings::api::sync::syncPendingUploads(freeBytes, fileLimit);
    };
}

StationCloud::~StationCloud()
{
    if (!m_disposed)
        dispose();
}

void StationCloud::notify()
{
    if (!m_disposed)
        emit changed();
}

void StationCloud::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    if (m_station)
        connect(m_station, &FileStation::changed, this, [this] { schedule(); });
    if (m_sync)
        connect(m_sync, &SyncController::changed, this, [this] { schedule(); });
    // The first pass does not wait for a notification, so files already pending when the link
    // starts are picked up.
    schedule();
}

void StationCloud::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is cancelled: `notify` and `schedule` do nothing from here on, whatever
    // the cancellations set off.
    m_disposed = true;
    if (m_station)
        disconnect(m_station, nullptr, this, nullptr);
    if (m_sync)
        disconnect(m_sync, nullptr, this, nullptr);
    for (auto& [id, job] : m_uploads) {
        if (job.cancel)
            job.cancel();
        job.subscription.cancel();
    }
    m_uploads.clear();
    for (auto& [id, job] : m_fetches) {
        if (job.cancel)
            job.cancel();
        job.subscription.cancel();
    }
    m_fetches.clear();
    // Whoever waits for a download hears that it ended.
    std::vector<std::shared_ptr<FetchRun>> runs;
    // Copied out and the map emptied first, since firing resumes coroutines that look into this
    // map.
    for (auto& [id, run] : m_fetchRuns)
        runs.push_back(run);
    m_fetchRuns.clear();
    // Fires the transfer, not the outcome: `driveFetch` wakes, skips the refresh because the link
    // is disposed, and passes the cancelled failure on to the waiters.
    for (const auto& run : runs)
        run->transfer->fire(fetchFailure({}, true));
    disconnect(this, nullptr, nullptr, nullptr);
}

bool StationCloud::active() const
{
    return m_sync && m_sync->state() != protocol::SyncState::signedOut
        && m_sync->syncs(protocol::SyncCategory::files);
}

bool StationCloud::holds(const Hold& hold, const Hold& now)
{
    // The file limit must be the same, and so must the free space unless the hold ignores it. A
    // hold of (30, 50) stands under (30, 50) and lifts under (40, 50), but also under (20, 50), as
    // any change counts. A hold of (`kAnySpace`, 50) lifts only when the limit changes.
    return hold.second == now.second && (hold.first == kAnySpace || hold.first == now.first);
}

StationCloud::Hold StationCloud::currentPair() const
{
    // Without usage figures both values are none, and two such pairs compare as equal.
    if (!m_sync || !m_sync->cloudUsage())
        return {};
    const protocol::CloudUsage& usage = *m_sync->cloudUsage();
    // With a total of 100, 60 used and 10 uploading, the free space is 30.
    return {usage.total - usage.used - usage.uploading, usage.fileLimit};
}

// Queries

StationPlace StationCloud::placeOf(const QString& id) const
{
    const bool inCloud = m_station && m_station->inCloud(id);
    if (m_station && m_station->hasContent(id))
        return inCloud ? StationPlace::both : StationPlace::localOnly;
    // Checked before the cloud listing, so a file whose download was answered with `missing`
    // counts as lost even while the station still lists it as in the cloud.
    if (m_lost.count(id) || (m_station && m_station->gone(id)))
        return StationPlace::lost;
    if (inCloud)
        return StationPlace::cloudOnly;
    // Without a signed-in account that has synced at least once there is no ground to call the
    // content lost, so it is only absent.
    if (!m_sync || m_sync->state() == protocol::SyncState::signedOut || !m_sync->lastSync())
        return StationPlace::absent;
    return StationPlace::lost;
}

bool StationCloud::goneWithAccount(const QString& id) const
{
    return m_station && m_station->gone(id);
}

StationWait StationCloud::waitOf(const QString& id) const
{
    // The order decides which reason is shown: first what stops all files, then this link's own
    // state for the file, then the controller's held reason. A failed upload has no value of its
    // own here; `errorOf` tells of it.
    if (!m_sync || m_sync->state() == protocol::SyncState::signedOut)
        return StationWait::signedOut;
    if (!m_sync->syncs(protocol::SyncCategory::files))
        return StationWait::off;
    if (m_uploads.count(id))
        return StationWait::uploading;
    if (m_paused.count(id))
        return StationWait::paused;
    const auto held = m_sync->heldReason(FileStation::kItemPrefix + id);
    if (held == protocol::SyncHeldReason::storageFull)
        return m_sync->spaceFull() ? StationWait::storageFull : StationWait::noRoom;
    if (held == protocol::SyncHeldReason::tooLarge)
        return StationWait::tooLarge;
    return StationWait::waiting;
}

std::optional<StationProgress> StationCloud::uploadOf(const QString& id) const
{
    const auto it = m_uploads.find(id);
    return it == m_uploads.end() ? std::nullopt : std::optional(it->second.progress);
}

std::optional<StationProgress> StationCloud::fetchOf(const QString& id) const
{
    const auto it = m_fetches.find(id);
    return it == m_fetches.end() ? std::nullopt : std::optional(it->second.progress);
}

std::optional<QString> StationCloud::errorOf(const QString& id) const
{
    const auto it = m_failed.find(id);
    return it == m_failed.end() ? std::nullopt : std::optional(it->second.text());
}

bool StationCloud::canEvict(const QString& id) const
{
    return m_station && m_station->hasContent(id) && m_station->inCloud(id) && !m_uploads.count(id)
        && !m_waiting.count(id);
}

int StationCloud::fetchWaiters(const QString& id) const
{
    // A run stays in the map until `driveFetch` removes it, so this is also 0 for a run whose last
    // waiter has left but whose transfer has not ended yet.
    const auto it = m_fetchRuns.find(id);
    return it == m_fetchRuns.end() ? 0 : static_cast<int>(it->second->waiters.size());
}

// Pump

void StationCloud::schedule()
{
    if (m_disposed || !m_started)
        return;
    // Passes never overlap. Requests made during a pass collapse into one flag, so five
    // notifications lead to one further pass.
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    runPumps();
}

QCoro::Task<void> StationCloud::runPumps()
{
    QPointer self(this);
    while (true) {
        // Cleared before the pass, so that a request arriving while it is suspended survives and
        // is seen below.
        m_again = false;
        bool failed = false;
        try {
            co_await pump();
        } catch (...) {
            // Dropped: the next notification pumps again.
            failed = true;
        }
        // The link may have been destroyed during the pass; members, `m_running` included, must
        // not be touched then.
        if (!self)
            co_return;
        // A failed pass ends the loop even if another was requested, so a lasting error does not
        // make it spin.
        if (!m_again || failed || m_disposed)
            break;
    }
    m_running = false;
}

QCoro::Task<void> StationCloud::pump()
{
    QPointer self(this);
    QPointer<FileStation> station = m_station;
    QPointer<SyncController> sync = m_sync;
    if (!station || !sync)
        co_return;
    std::set<QString> ids;
    for (const StationFile& f : station->files())
        ids.insert(f.id);

    // Ids are collected before cancelling, because the end of an upload erases its entry from the
    // map being walked.
    std::vector<QString> gone;
    for (const auto& [id, job] : m_uploads)
        if (!ids.count(id))
            gone.push_back(id);
    for (const QString& id : gone)
        cancelUpload(id);
    for (auto& [id, job] : m_fetches)
        if (!ids.count(id) && !m_uploads.count(id) && job.cancel)
            job.cancel();
    // Erases the entries of files no longer in the station. It serves maps, whose elements carry
    // the id as `first`, and sets, whose elements are the id. `m_waiting` is not passed in, since
    // each completed pass rebuilds it.
    const auto forget = [&ids](auto& container) {
        for (auto it = container.begin(); it != container.end();) {
            const QString& id = [&]() -> const QString& {
                if constexpr (requires { it->first; })
                    return it->first;
                else
                    return *it;
            }();
            it = ids.count(id) ? std::next(it) : container.erase(it);
        }
    };
    forget(m_paused);
    forget(m_failed);
    forget(m_holds);
    forget(m_lost);

    if (!active()) {
        std::vector<QString> running;
        for (const auto& [id, job] : m_uploads)
            running.push_back(id);
        for (const QString& id : running)
            cancelUpload(id);
        // With failures and holds gone, every file gets a new try once syncing of files is on
        // again.
        m_failed.clear();
        m_holds.clear();
        m_uploadedSinceSync = false;
        // Pauses and lost marks outlive switching the files category off; only signing out drops
        // them.
        if (sync->state() == protocol::SyncState::signedOut) {
            m_paused.clear();
            m_lost.clear();
        }
        co_await station->refreshContent();
        if (!self || m_disposed)
            co_return;
        if (!m_waiting.empty()) {
            m_waiting.clear();
            notify();
        }
        co_return;
    }

    // A changed time with no sync running means a pass has ended since the last look. Remembering
    // it makes the steps below run once per pass.
    if (sync->lastSync() != m_lastSyncSeen && !sync->syncing()) {
        m_lastSyncSeen = sync->lastSync();
        // A pass without error gives every failed upload another try.
        if (!sync->lastError())
            m_failed.clear();
        co_await station->refreshContent();
        if (!self || !sync || m_disposed)
            co_return;
    }
    // Uploads that ended since the last look share one sync. While a sync runs the flag stays set,
    // and a later pass of the pump asks. It is cleared before the call, so one batch does not ask
    // twice.
    if (m_uploadedSinceSync && !sync->syncing()) {
        m_uploadedSinceSync = false;
        sync->syncNow();
    }
    // The list is read on another thread: an upload running now may end before its answer
    // comes, and the answer then still names what that upload has just put in the cloud. Those
    // ids wait for the pass the upload's end brings, which asks again.
    std::set<QString> busy;
    for (const auto& [id, job] : m_uploads)
        busy.insert(id);
    // The same pair goes into the query, the check of the holds and any new hold, so a whole pass
    // judges by one set of figures.
    const Hold pair = currentPair();
    // A copy, because the member may be replaced or destroyed with the link while the query is
    // suspended; the callable has to live until its coroutine ends.
    const PendingQuery ask = pendingUploads;
    const std::vector<protocol::StationPending> pending = co_await ask(pair.first, pair.second);
    // The account may have signed out or the category been switched off during the query, and
    // nothing may start then.
    if (!self || m_disposed || !active())
        co_return;
    std::set<QString> waiting;
    for (const protocol::StationPending& entry : pending) {
        const QString id = QString::fromStdString(entry.id);
        if (busy.count(id) || m_uploads.count(id) || !ids.count(id) || m_paused.count(id)
            || m_failed.count(id))
            continue;
        if (const auto hold = m_holds.find(id); hold != m_holds.end() && holds(hold->second, pair))
            continue;
        // Each start adds to `m_uploads`, so the count is current on every turn. With nothing
        // running and three files eligible, two start and the third goes into `waiting`.
        if (static_cast<int>(m_uploads.size()) >= kMaxUploads)
            waiting.insert(id);
        else
            startUpload(entry, pair);
    }
    // Listeners are told only when the set differs; an unconditional notice would redraw on every
    // pass.
    if (waiting != m_waiting) {
        m_waiting = std::move(waiting);
        notify();
    }
}

void StationCloud::startUpload(const protocol::StationPending& entry, Hold pair)
{
    const QString id = QString::fromStdString(entry.id);
    CloudTransfer transfer = CoreBackend::instance().syncUploadFile(entry.id);
    // The same id can be uploaded again after a pause or failure. The serial tells the runs apart,
    // so an event of the earlier one cannot change or end the later one.
    const uint64_t serial = ++m_serial;
    Job& job = m_uploads[id];
    job.cancel = std::move(transfer.cancel);
    job.progress = {0, entry.size};
    job.serial = serial;
    m_holds.erase(id);
    notify();
    job.subscription = std::move(transfer.events)
                           .listen(
                               this,
                               [this, id, serial, pair](protocol::StationTransferEvent event) {
                                   // Checked before any state is written, as a stale event must
                                   // not leave a hold or failure behind.
                                   const auto it = m_uploads.find(id);
                                   if (it == m_uploads.end() || it->second.serial != serial)
                                       return;
                                   switch (event.kind) {
                                   case StationTransferKind::progress:
                                       it->second.progress = {event.done, event.total};
                                       notify();
                                       // Progress leaves the job running; the other kinds fall
                                       // through to `finishUpload`.
                                       return;
                                   case StationTransferKind::done:
                                       m_uploadedSinceSync = true;
                                       break;
                                   case StationTransferKind::storageFull:
                                   case StationTransferKind::tooLarge:
                                       // Too large for the file limit: only another limit
                                       // changes that, not the space that passes use.
                                       m_holds[id] = {event.kind == StationTransferKind::tooLarge
                                               ? std::optional<int64_t>(kAnySpace)
                                               : pair.first,
                                           pair.second};
                                       // Holds are compared with the controller's usage figures,
                                       // so newer figures are requested; a different pair lifts
                                       // the hold.
                                       if (m_sync) {
                                           m_sync->refreshStatus();
                                           m_sync->refreshUsage();
                                       }
                                       break;
                                   case StationTransferKind::failed:
                                   case StationTransferKind::missing:
                                       // Keeps the pump from starting this file again until
                                       // `resume`, a sync pass without error, or a spell of
                                       // inactivity clears the entry.
                                       m_failed[id] = WordedText::sent(event.message);
                                       break;
                                   // Leaves no mark, so a file that is still pending and not
                                   // paused may start again in a later pass.
                                   case StationTransferKind::cancelled:
                                       break;
                                   }
                                   finishUpload(id, serial);
                               },
                               [this, id, serial](std::exception_ptr error) {
                                   const auto it = m_uploads.find(id);
                                   if (it == m_uploads.end() || it->second.serial != serial)
                                       return;
                                   m_failed[id] = WordedText::of(error);
                                   finishUpload(id, serial);
                               },
                               [this, id, serial] { finishUpload(id, serial); });
}

void StationCloud::finishUpload(const QString& id, uint64_t serial)
{
    const auto it = m_uploads.find(id);
    if (it == m_uploads.end() || it->second.serial != serial)
        return;
    // Taken out of the map first, so the slot is free before listeners are told and the next pass
    // counts the uploads.
    Job job = std::move(it->second);
    m_uploads.erase(it);
    job.subscription.cancel();
    notify();
    schedule();
}

void StationCloud::cancelUpload(const QString& id)
{
    // Only asks the transfer to stop. The entry keeps its slot until the stream reports its end
    // and `finishUpload` removes it.
    const auto it = m_uploads.find(id);
    if (it != m_uploads.end() && it->second.cancel)
        it->second.cancel();
}

void StationCloud::pause(const QString& id)
{
    // Marked before cancelling, so the pass that follows the cancelled upload already skips this
    // file.
    m_paused.insert(id);
    cancelUpload(id);
    notify();
    schedule();
}

void StationCloud::resume(const QString& id)
{
    // Clears a failure as well, so this also serves as a retry. A hold stays, and the file waits
    // until the space or limit changes.
    m_paused.erase(id);
    m_failed.erase(id);
    notify();
    schedule();
}

// Downloads

std::pair<uint64_t, std::shared_ptr<StationCloud::FetchRun>> StationCloud::joinRun(
    const QString& id)
{
    // A reference into the map: an empty slot means no run exists, and filling it registers the
    // new one. Callers that find a run share it and start no transfer.
    std::shared_ptr<FetchRun>& slot = m_fetchRuns[id];
    if (!slot) {
        slot = std::make_shared<FetchRun>();
        std::shared_ptr<FetchRun> run = slot;
        CloudTransfer transfer = CoreBackend::instance().syncFetchFile(id.toStdString());
        const uint64_t serial = ++m_serial;
        Job& job = m_fetches[id];
        job.cancel = std::move(transfer.cancel);
        job.progress = {0, 0};
        job.serial = serial;
        job.subscription
            = std::move(transfer.events)
                  .listen(
                      this,
                      [this, id, serial](protocol::StationTransferEvent event) {
                          const auto it = m_fetches.find(id);
                          if (it == m_fetches.end() || it->second.serial != serial)
                              return;
                          switch (event.kind) {
                          case StationTransferKind::progress:
                              it->second.progress = {event.done, event.total};
                              notify();
                              return;
                          case StationTransferKind::done:
                              m_lost.erase(id);
                              settleTransfer(id, serial, nullptr);
                              return;
                          // Marks the file as lost for `placeOf` until a later download succeeds,
                          // the file leaves the station or the account signs out.
                          case StationTransferKind::missing:
                              m_lost.insert(id);
                              settleTransfer(id, serial,
                                  fetchFailure(WordedText::words(u"The cloud no longer has the "
                                                                 u"contents of this file",
                                      u"云端已经没有这个文件的内容了")));
                              return;
                          case StationTransferKind::cancelled:
                              settleTransfer(id, serial, fetchFailure({}, true));
                              return;
                          case StationTransferKind::failed:
                          case StationTransferKind::storageFull:
                          case StationTransferKind::tooLarge:
                              settleTransfer(
                                  id, serial, fetchFailure(WordedText::sent(event.message)));
                              return;
                          }
                      },
                      [this, id, serial](std::exception_ptr error) {
                          settleTransfer(id, serial, fetchFailure(WordedText::of(error)));
                      },
                      [this, id, serial] {
                          // Reached with a live job only when the stream closes without a final
                          // event; after one the serial check turns this into nothing.
                          settleTransfer(id, serial,
                              fetchFailure(
                                  WordedText::words(u"The download was interrupted", u"下载中断")));
                      });
        // Not awaited: it runs to its first suspension and goes on by itself when the transfer
        // fires. It holds its own reference to the run, so removal from the map does not end it.
        driveFetch(id, run);
        // Told once the caller has its operation.
        QTimer::singleShot(0, this, [this] { notify(); });
    }
    // Counted up before use, so a ticket is never 0 and a waiter can take 0 to mean that it has
    // not joined.
    const uint64_t ticket = ++m_serial;
    slot->waiters.insert(ticket);
    return {ticket, slot};
}

void StationCloud::settleTransfer(const QString& id, uint64_t serial, std::exception_ptr failure)
{
    const auto it = m_fetches.find(id);
    if (it == m_fetches.end() || it->second.serial != serial)
        return;
    Job job = std::move(it->second);
    m_fetches.erase(it);
    job.subscription.cancel();
    // The temporary copy keeps the run alive while firing, because the resumed `driveFetch` may
    // erase the map's entry.
    if (const auto run = m_fetchRuns.find(id); run != m_fetchRuns.end())
        std::shared_ptr<FetchRun>(run->second)->transfer->fire(std::move(failure));
}

QCoro::Task<void> StationCloud::driveFetch(QString id, std::shared_ptr<FetchRun> run)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        OnceAwaiter transfer {run->transfer};
        co_await transfer;
    } catch (...) {
        // Kept instead of passed on at once: the station is reread after a failed transfer too,
        // and the waiters hear the failure after that.
        failure = std::current_exception();
    }
    if (self && !m_disposed && m_station) {
        QPointer<FileStation> station = m_station;
        try {
            co_await station->refreshContent();
        } catch (...) {
            // The download's own outcome is what its waiters hear.
        }
        if (self)
            notify();
    }
    if (self) {
        const auto it = m_fetchRuns.find(id);
        // Removed before the outcome fires, so a waiter that reacts by asking again starts a new
        // download and does not join this ended one. The comparison spares a different run under
        // the same id.
        if (it != m_fetchRuns.end() && it->second == run)
            m_fetchRuns.erase(it);
    }
    // Uses only the run, not the link, so waiters are released even when the link has been
    // destroyed meanwhile.
    run->outcome->fire(failure);
}

void StationCloud::leave(const QString& id, uint64_t ticket)
{
    const auto run = m_fetchRuns.find(id);
    if (run == m_fetchRuns.end())
        return;
    // With two waiters, the first to leave only gives back its ticket and the download goes on;
    // the second empties the set and cancels it.
    run->second->waiters.erase(ticket);
    if (!run->second->waiters.empty())
        return;
    // The last waiter has gone: nobody wants the download any more.
    if (const auto job = m_fetches.find(id); job != m_fetches.end() && job->second.cancel)
        job->second.cancel();
}

QCoro::Task<void> StationCloud::fetch(QString id)
{
    // Comes before the check for disposal: content already here counts as success even on a
    // disposed link.
    if (m_station && m_station->hasContent(id))
        co_return;
    if (m_disposed)
        throw StationFetchFailure({}, true);
    // The ticket is never given back, so the set of waiters cannot become empty and other callers
    // leaving cannot cancel this download.
    const auto [ticket, run] = joinRun(id);
    (void)ticket; // This caller waits to the end; only the download's own Cancel stops it.
    OnceAwaiter outcome {run->outcome};
    co_await outcome;
}

void StationCloud::cancelFetch(const QString& id)
{
    // The waiters are not released here; they hear of it when the transfer reports that it was
    // cancelled.
    if (const auto job = m_fetches.find(id); job != m_fetches.end() && job->second.cancel)
        job->second.cancel();
}

QCoro::Task<void> StationCloud::keepOnlyInCloud(QStringList ids)
{
    QPointer self(this);
    QStringList kept;
    for (const QString& id : ids) {
        // Repeated on each turn, since the link may be disposed or destroyed while the backend is
        // asked about the previous id.
        if (!self || m_disposed)
            co_return;
        // Ids that do not qualify are skipped without an error, and the backend is not asked about
        // them.
        if (!canEvict(id))
            continue;
        // The station's own view is not enough to delete the local copy; the backend has to
        // confirm that the cloud holds the file.
        const bool inCloud = co_await bindings::api::sync::syncFileInCloud(id.toStdString());
        if (inCloud)
            kept.append(id);
    }
    if (!self || !m_station)
        co_return;
    QPointer<FileStation> station = m_station;
    co_await station->evict(kept);
    if (self)
        schedule();
}

} // namespace tarnwick
