// The transfer queue of a file session: at most two transfers at a time on the second channel.
#include "bindings/errors.h"
#include "files/file_session.h"
#include "files/remote_path.h"
#include "l10n/localization.h"

#include <QPointer>

namespace tarnwick {

using protocol::FileEntry;
using protocol::TransferEvent;
using protocol::TransferEventKind;

namespace {

// Dropping a subscription from inside one of its own callbacks would destroy the running
// callback; the drop waits for the event loop instead.
void dropLater(QObject* context, bindings::StreamSubscription subscription)
{
    // The shared pointer keeps the subscription alive inside the queued call after this function
    // has returned.
    auto held = std::make_shared<bindings::StreamSubscription>(std::move(subscription));
    // The call is tied to context: if that object is destroyed first, Qt discards the pending call
    // and the subscription is released along with it.
    QMetaObject::invokeMethod(
        context, [held] { held->cancel(); }, Qt::QueuedConnection);
}

} // namespace

// Numbers the transfers in the order given and moves them to the end of the queue, leaving null
// pointers in made. It starts nothing, so each caller follows it with pump().
void FileSession::enqueue(std::vector<TransferPtr> made)
{
    for (auto& t : made) {
        t->id = m_nextTransferId++;
        m_transfers.push_back(std::move(t));
    }
    m_showTransfers = true;
    notify();
}

// Each target is the folder open at the time of the call. Moving to another folder later does not
// redirect an upload, and finish() compares this target with the folder then open.
void FileSession::upload(const std::vector<std::string>& localPaths)
{
    std::vector<TransferPtr> made;
    for (const auto& p : localPaths) {
        auto t = std::make_shared<Transfer>();
        t->direction = TransferDirection::upload;
        t->source = p;
        t->target = m_path;
        made.push_back(t);
    }
    enqueue(std::move(made));
    pump();
}

void FileSession::download(const std::vector<FileEntry>& entries, const std::string& localFolder)
{
    std::vector<TransferPtr> made;
    for (const auto& e : entries) {
        auto t = std::make_shared<Transfer>();
        t->direction = TransferDirection::download;
        t->source = joinRemote(m_path, e.name);
        t->target = localFolder;
        made.push_back(t);
    }
    enqueue(std::move(made));
    pump();
}

// Leaves target empty, because run() asks the station for an incoming path only when the transfer
// gets its turn. The station folder and the replace choice wait in the transfer until shelve()
// needs them.
void FileSession::saveToStation(
    const std::vector<FileEntry>& entries, const std::string& folder, bool replace)
{
    std::vector<TransferPtr> made;
    for (const auto& e : entries) {
        auto t = std::make_shared<Transfer>();
        t->direction = TransferDirection::download;
        t->source = joinRemote(m_path, e.name);
        t->stationSave = true;
        t->stationFolder = folder;
        t->replace = replace;
        made.push_back(t);
    }
    enqueue(std::move(made));
    pump();
}

// Each item carries its whole tree, which makes run() choose the station upload. Its tag makes
// progress() and finish() report it through the station callbacks as well.
void FileSession::uploadStation(
    const std::vector<std::pair<std::string, protocol::StationTree>>& items,
    const std::string& remoteFolder)
{
    std::vector<TransferPtr> made;
    for (const auto& [tag, tree] : items) {
        auto t = std::make_shared<Transfer>();
        t->direction = TransferDirection::upload;
        t->source = tree.name;
        t->target = remoteFolder;
        t->tree = tree;
        t->tag = tag;
        made.push_back(t);
    }
    enqueue(std::move(made));
    // Listeners hear of the new items before pump() can change their status.
    if (m_onTransfersChanged)
        m_onTransfersChanged();
    pump();
}

// Starts queued transfers in list order while fewer than kMaxRunning are running. Without a
// transfer channel it leaves them queued, so it has to be called again once there is one.
void FileSession::pump()
{
    auto channel = m_transfer;
    if (!channel || m_disposed)
        return;
    int running = 0;
    for (const auto& t : m_transfers)
        if (t->status == TransferStatus::running)
            ++running;
    // run() executes at once up to its first suspension and may call finish(), which calls back
    // and pumps again. Iterating over a copy keeps the loop valid if the list changes meanwhile;
    // the status is still read live, so an entry started by a nested call is passed over.
    const auto snapshot = m_transfers;
    for (const auto& t : snapshot) {
        if (running >= kMaxRunning)
            break;
        if (t->status == TransferStatus::queued) {
            run(t, channel);
            ++running;
        }
    }
}

// Takes one transfer from queued to a listened event stream; onEvent() carries it on from there.
// Both parameters are taken by value so that the coroutine owns them across its suspension, when
// references from pump() would be gone.
QCoro::Task<void> FileSession::run(TransferPtr t, std::shared_ptr<RemoteFiles> channel)
{
    // The session can be deleted during the await below, so self is tested before any member is
    // touched again.
    QPointer<FileSession> self(this);
    // Set before any suspension, so that the next pump() counts this transfer and does not start
    // it twice. The resets after it clear what an earlier attempt left behind.
    t->status = TransferStatus::running;
    t->done = 0;
    t->speed.reset();
    t->error.reset();
    t->samples.clear();
    RemoteTransfer started;
    try {
        if (t->tree) {
            // An empty remote folder means the home folder, looked up when the transfer starts. A
            // retry keeps the folder found here.
            if (t->target.empty())
                t->target = m_home;
            started = channel->uploadStation(*t->tree, t->target);
        } else if (t->direction == TransferDirection::upload) {
            started = channel->upload(t->source, t->target);
        } else if (t->stationSave) {
            auto station = m_station;
            const std::string incoming = co_await station->incoming();
            if (!self)
                co_return;
            t->target = incoming;
            // A cancel during the await finished the transfer while its target was still empty, so
            // finish() had no path to discard. The path that has arrived since is thrown away
            // here.
            if (t->status != TransferStatus::running) {
                station->discard(incoming);
                t->target.clear();
                co_return;
            }
            started = channel->download(t->source, t->target);
        } else {
            started = channel->download(t->source, t->target);
        }
    } catch (...) {
        // A transfer cancelled during the await keeps that status even if the call then fails.
        if (self && t->status == TransferStatus::running)
            finish(t, TransferStatus::failed, WordedText::of(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    if (t->status != TransferStatus::running) {
        // The session disconnected meanwhile.
        if (started.cancel)
            started.cancel();
        co_return;
    }
    t->cancelAction = started.cancel;
    // The transfer owns the subscription and the subscription owns the callbacks. A shared pointer
    // captured in them would close a cycle and keep the transfer alive.
    std::weak_ptr<Transfer> weak = t;
    t->subscription
        = std::move(started.events)
              .listen(
                  this,
                  [this, weak](TransferEvent e) {
                      if (auto t = weak.lock())
                          onEvent(t, e);
                  },
                  [this, weak](std::exception_ptr error) {
                      auto t = weak.lock();
                      if (t && t->status == TransferStatus::running && !t->adopting)
                          finish(t, TransferStatus::failed, WordedText::of(error));
                  },
                  [this, weak] {
                      // The stream also ends after a station save's done event, while its
                      // download is still being adopted.
                      auto t = weak.lock();
                      // A stream that ends while the transfer still runs brought no final event,
                      // which is taken as a lost connection.
                      if (t && t->status == TransferStatus::running && !t->adopting)
                          finish(t, TransferStatus::failed, connectionLostText());
                  });
    notify();
}

// Events can still arrive between finish() and the delayed drop of the subscription; the first
// test ignores them, so a final status is not overwritten.
void FileSession::onEvent(const TransferPtr& t, const TransferEvent& e)
{
    if (t->status != TransferStatus::running || t->adopting)
        return;
    switch (e.kind) {
    case TransferEventKind::progress:
        t->done = e.done;
        t->total = e.total;
        t->current = e.current;
        sample(*t);
        notify();
        if (t->tag && m_onTransfersChanged)
            m_onTransfersChanged();
        break;
    case TransferEventKind::done:
        t->done = e.done;
        t->total = e.total;
        t->result = e.detail;
        if (t->stationSave) {
            // The transfer stays running while the station takes the file, so it keeps its slot in
            // pump(). The flag makes cancel() and the stream's end or error leave it alone until
            // shelve() settles it.
            t->adopting = true;
            t->cancelAction = nullptr;
            shelve(t, e.detail);
        } else {
            finish(t, TransferStatus::done);
        }
        break;
    case TransferEventKind::failed:
        finish(t, TransferStatus::failed, WordedText::sent(e.detail));
        break;
    case TransferEventKind::cancelled:
        finish(t, TransferStatus::cancelled);
        break;
    }
}

// Averages the speed over roughly the last three seconds. With 0 bytes at 0 ms and 1,000,000 bytes
// at 500 ms it gives 1,000,000 * 1000 / 500 = 2,000,000 bytes per second.
void FileSession::sample(Transfer& t)
{
    const int64_t now = m_clock();
    t.samples.push_back({now, t.done});
    // Two samples are kept however old they are, so sparse progress still yields a speed. With
    // samples at 0, 2 and 3.5 s the first is dropped and the span becomes 1.5 s.
    while (t.samples.size() > 2 && now - t.samples.front().atMicros > 3'000'000)
        t.samples.pop_front();
    const int64_t elapsedMs = (now - t.samples.front().atMicros) / 1000;
    // Shorter spans would make the figure jump, so the previous speed stands until 300 ms have
    // passed.
    if (elapsedMs >= 300)
        t.speed = double(t.done - t.samples.front().bytes) * 1000.0 / double(elapsedMs);
}

// The common end of a transfer, whatever the outcome: it settles the status, releases the stream,
// cleans up and gives the free slot to the next in the queue. Leaving out error clears an earlier
// one.
void FileSession::finish(
    const TransferPtr& t, TransferStatus status, std::optional<WordedText> error)
{
    t->status = status;
    t->error = std::move(error);
    t->speed.reset();
    t->current.clear();
    t->cancelAction = nullptr;
    dropLater(this, std::move(t->subscription));
    // A station save that did not succeed gives back its incoming path. Clearing target prevents a
    // second discard and lets a retry obtain a fresh path.
    if (t->stationSave && status != TransferStatus::done && !t->target.empty()) {
        m_station->discard(t->target);
        t->target.clear();
    }
    if (t->tag) {
        if (m_onTransfersChanged)
            m_onTransfersChanged();
        if (m_onStationTransferEnd)
            m_onStationTransferEnd(*t);
    }
    // Station listeners above are told even after disposal, but a disposed session neither
    // notifies, starts further transfers nor reloads.
    if (m_disposed)
        return;
    notify();
    pump();
    // Reloads the listing when the upload went into the folder now open, so that the new file
    // appears there.
    if (t->direction == TransferDirection::upload && t->target == m_path
        && m_status == FilesStatus::ready)
        load(m_path, true);
}

// Second half of a station save: hands the downloaded file to the station and finishes the
// transfer with the folder's label as its result. Of several errors the first is shown, and
// finish() then discards the download because target is still set.
QCoro::Task<void> FileSession::shelve(TransferPtr t, std::string localPath)
{
    QPointer<FileSession> self(this);
    const std::string folder = t->stationFolder.value_or("");
    auto station = m_station;
    try {
        const auto errors = co_await station->adopt(localPath, folder, t->replace);
        t->adopting = false;
        if (!self)
            co_return;
        if (!errors.empty()) {
            finish(t, TransferStatus::failed, WordedText::same(errors.front()));
            co_return;
        }
        t->target.clear(); // Adopted: nothing left to throw away.
        t->result = station->folderLabel(folder).toStdString();
        finish(t, TransferStatus::done);
    } catch (...) {
        t->adopting = false;
        if (self)
            finish(t, TransferStatus::failed, WordedText::of(std::current_exception()));
    }
}

// Puts a failed or cancelled transfer back in its old place in the list, with the same id. Any
// other status is left alone, so a running transfer cannot be started twice.
void FileSession::retry(const TransferPtr& t)
{
    if (t->status != TransferStatus::failed && t->status != TransferStatus::cancelled)
        return;
    t->status = TransferStatus::queued;
    t->done = 0;
    t->error.reset();
    notify();
    pump();
}

// A queued transfer ends at once. A running one with a cancel action stays running until its
// stream reports the outcome; without an action, as while waiting for an incoming path, it is
// finished here and run() notices when it resumes.
void FileSession::cancel(const TransferPtr& t)
{
    if (t->status == TransferStatus::queued) {
        finish(t, TransferStatus::cancelled);
    } else if (t->status == TransferStatus::running && !t->adopting) {
        if (t->cancelAction)
            t->cancelAction();
        else
            finish(t, TransferStatus::cancelled);
    }
}

void FileSession::dismiss(const TransferPtr& t)
{
    if (t->active())
        return;
    std::erase(m_transfers, t);
    notify();
}

void FileSession::clearFinished()
{
    std::erase_if(m_transfers, [](const TransferPtr& t) { return !t->active(); });
    notify();
}

int FileSession::activeTransfers() const
{
    return int(std::count_if(
        m_transfers.begin(), m_transfers.end(), [](const TransferPtr& t) { return t->active(); }));
}

int FileSession::failedTransfers() const
{
    return int(std::count_if(m_transfers.begin(), m_transfers.end(),
        [](const TransferPtr& t) { return t->status == TransferStatus::failed; }));
}

// True exactly when clearFinished() would remove something.
bool FileSession::hasFinishedTransfers() const
{
    return std::any_of(
        m_transfers.begin(), m_transfers.end(), [](const TransferPtr& t) { return !t->active(); });
}

} // namespace tarnwick
