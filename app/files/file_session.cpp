/*
 * Runs a server's file session: it connects, opens one channel for browsing and one for transfers,
 * keeps the listing, selection and connection state, and carries out changes to files. Once
 * connected, requests on the browse channel pass the gate one by one; a change goes through
 * change, which then lists the folder again. Results land in members and notify tells the
 * watchers. A reported error becomes a notice when the connection still answers, or else a failure
 * of the whole session. The session can go or restart during a wait, so coroutines check it again
 * before they touch members.
 */
#include "file_session.h"

#include "app_api.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "files/permissions.h"
#include "files/remote_path.h"
#include "l10n/localization.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace tarnwick {

namespace api = bindings::api;
using protocol::FileEntry;

WordedText connectionLostText()
{
    return WordedText::words(u"Connection lost", u"连接已断开");
}

namespace {

using namespace std::chrono_literals;

[[noreturn]] void throwState(const WordedText& text)
{
    throw stateError(text);
}

bool isHidden(const std::string& name)
{
    return !name.empty() && name.front() == '.';
}

QString trimmed(const QString& s)
{
    return s.trimmed();
}

// A steady clock does not jump when the system time is set, so its values serve for measuring
// spans, not for dates.
int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One request at a time on the browse channel, in the order asked: the backend answers a
// channel's requests one after another anyway, and overlapping ones have been seen to stall.
class FileSession::ChannelGate : public std::enable_shared_from_this<ChannelGate> {
public:
    // Owns the turn: the gate passes on when this goes out of scope, also by an exception. A
    // coroutine that keeps a hold and acquires the same gate again would wait for itself forever.
    class Hold {
    public:
        explicit Hold(std::shared_ptr<ChannelGate> gate)
            : m_gate(std::move(gate))
        {
        }
        // A moved shared pointer is left null, so the turn is given back once, by the last holder.
        Hold(Hold&& o) noexcept = default;
        ~Hold()
        {
            if (m_gate)
                m_gate->release();
        }

    private:
        std::shared_ptr<ChannelGate> m_gate;
    };
    struct Awaiter {
        std::shared_ptr<ChannelGate> gate;
        // A free gate is taken here at once, with no suspension; otherwise the caller joins the
        // end of the queue.
        bool await_ready()
        {
            if (gate->m_busy)
                return false;
            gate->m_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { gate->m_waiting.push_back(h); }
        Hold await_resume() { return Hold(gate); }
    };
    Awaiter acquire() { return Awaiter {shared_from_this()}; }

private:
    // Say A holds the gate while B and C wait. When A ends, B is resumed and m_busy stays true, so
    // a newcomer D queues behind C instead of slipping in before B runs.
    void release()
    {
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        auto next = m_waiting.front();
        m_waiting.pop_front();
        // Resumed from the event loop, not inside the destructor of the former hold. The waiter's
        // own awaiter keeps the gate alive, even when the session is gone.
        QMetaObject::invokeMethod(
            qApp, [next] { next.resume(); }, Qt::QueuedConnection);
    }
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

FileSession::FileSession(protocol::Server server, std::shared_ptr<ConnectionPool> pool,
    HostKeyQuestion hostKeyConfirm, TransferHook onStationTransferEnd,
    std::function<void()> onTransfersChanged, QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_pool(std::move(pool))
    , m_hostKeyConfirm(std::move(hostKeyConfirm))
    , m_onStationTransferEnd(std::move(onStationTransferEnd))
    , m_onTransfersChanged(std::move(onTransfersChanged))
    , m_clock(steadyMicros)
    , m_station(nullStationPort())
    , m_gate(std::make_shared<ChannelGate>())
{
    // The server and the question are copied before the wait, so nothing reaches back through this
    // afterwards. start holds its own copy of the function, because the closure must outlive the
    // coroutine it started.
    m_connector = [this]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        ConnectOptions options;
        options.pool = m_pool;
        auto server = m_server;
        auto confirm = m_hostKeyConfirm;
        co_return co_await connectTrustingHostKey(server, confirm, options);
    };
}

FileSession::~FileSession()
{
    if (!m_disposed)
        dispose();
}

// Suspends without a look at the state and is resumed by the next notify or by dispose, whatever
// changed. The waiter therefore has to check its condition again.
struct FileSession::SettleAwaiter {
    FileSession* session;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { session->m_waiters.push_back(h); }
    void await_resume() const noexcept { }
};

void FileSession::notify()
{
    if (!m_disposed) {
        emit changed();
        wakeWaiters();
    }
}

void FileSession::wakeWaiters()
{
    // The list is swapped out first, so a waiter that waits again lands in the new one. Resuming
    // over the application object does not depend on this session living on.
    for (auto h : std::exchange(m_waiters, {}))
        QMetaObject::invokeMethod(
            qApp, [h] { h.resume(); }, Qt::QueuedConnection);
}

// Takes places in m_listing, not rows as shown, and sends no signal: that is left to the caller. A
// new selection object replaces the former one, which stays unchanged for whoever still holds it.
void FileSession::setSelection(std::vector<uint32_t> places)
{
    if (places.empty() && m_selection->empty())
        return;
    m_selection = std::make_shared<const FileSelection>(std::move(places), m_listing->size());
}

void FileSession::setSelection(const std::vector<std::string>& names)
{
    std::vector<uint32_t> places;
    places.reserve(names.size());
    for (const auto& name : names)
        if (const int64_t at = m_names->find(*m_listing, name); at >= 0)
            places.push_back(uint32_t(at));
    setSelection(std::move(places));
}

// Connection ---------------------------------------------------------------------------------

QCoro::Task<void> FileSession::start()
{
    QPointer<FileSession> self(this);
    m_started = true;
    m_status = FilesStatus::connecting;
    m_failure.reset();
    m_notice.reset();
    // A newer start raises the number, so an older attempt that wakes later sees the difference
    // and gives up without touching the new state.
    const int64_t attempt = ++m_connectGeneration;
    notify();
    co_await dropConnection();
    if (!self || m_disposed || attempt != m_connectGeneration)
        co_return;
    try {
        auto connector = m_connector;
        auto connection = co_await connector();
        if (!self)
            co_return;
        if (!connection) {
            if (attempt == m_connectGeneration)
                fail(WordedText::words(
                    u"The host key was not trusted, so the connection was cancelled",
                    u"没有信任主机密钥,已取消连接"));
            co_return;
        }
        // The attempt was overtaken while it connected: no member holds this connection, so it is
        // closed here.
        if (m_disposed || attempt != m_connectGeneration) {
            co_await connection->disconnect();
            co_return;
        }
        // Stored before the channels open, so that dispose or a newer start finds it and closes
        // it.
        m_connection = connection;
        auto browse = co_await connection->openFiles();
        if (!self)
            co_return;
        auto transfer = co_await connection->openFiles();
        if (!self)
            co_return;
        auto home = co_await browse->home();
        if (!self || m_disposed || attempt != m_connectGeneration)
            co_return;
        m_browse = browse;
        m_transfer = transfer;
        m_home = home;
        m_status = FilesStatus::ready;
        notify();
        const std::string folder = m_path.empty() ? m_home : m_path;
        co_await load(folder);
        if (!self || m_disposed)
            co_return;
        // A notice here means the former folder could not be listed though the connection works,
        // so the home folder is tried.
        if (m_notice && folder != m_home && m_status == FilesStatus::ready)
            co_await load(m_home);
        if (!self || m_disposed)
            co_return;
        pump();
    } catch (const bindings::TypedError<protocol::ConnectFailure>& e) {
        if (self && attempt == m_connectGeneration)
            fail(e.words() ? WordedText::of(*e.words()) : WordedText::same(e.value().message));
    } catch (...) {
        if (self && attempt == m_connectGeneration)
            fail(WordedText::of(std::current_exception()));
    }
}

void FileSession::ensureStarted()
{
    if (!m_started)
        start();
}

QCoro::Task<bool> FileSession::whenReady()
{
    QPointer<FileSession> self(this);
    if (m_disposed)
        co_return false;
    // A failed session is started again, one that never started is started now. start runs on to
    // its first wait at once, so the status is already connecting when the loop looks at it.
    if (m_started && m_status == FilesStatus::failed)
        start();
    else
        ensureStarted();
    while (self && !m_disposed && m_status == FilesStatus::connecting) {
        SettleAwaiter settled {this}; // Named, never a braced temporary in a co_await.
        co_await settled;
    }
    co_return self && !m_disposed && m_status == FilesStatus::ready;
}

void FileSession::dispose()
{
    if (m_disposed)
        return;
    // Set first: from here notify is silent, which is why the waiters are woken by hand.
    m_disposed = true;
    wakeWaiters(); // Waiters of whenReady answer false.
    // Not awaited: it clears the members before its first wait and uses its own frame after that,
    // so the destructor can come this way too.
    dropConnection();
    QObject::disconnect(this, &FileSession::changed, nullptr, nullptr);
}

QCoro::Task<void> FileSession::dropConnection()
{
    // The members are emptied before the wait, so a start in the meantime cannot have its new
    // connection or channels cleared by this call.
    auto connection = std::exchange(m_connection, nullptr);
    m_browse.reset();
    m_transfer.reset();
    // Through finish, so station hooks fire and incoming station files are thrown away.
    const auto running = m_transfers;
    for (const auto& t : running) {
        // An adoption is local and ends by itself.
        if (t->status != TransferStatus::running || t->adopting)
            continue;
        // Taken out before the call, so it cannot run twice.
        if (auto cancel = std::exchange(t->cancelAction, nullptr))
            cancel();
        finish(t, TransferStatus::failed, connectionLostText());
    }
    if (connection) {
        try {
            co_await connection->disconnect();
        } catch (...) {
        }
    }
}

// Failures -----------------------------------------------------------------------------------

QCoro::Task<void> FileSession::report(std::exception_ptr error)
{
    QPointer<FileSession> self(this);
    // The ping decides what the error means: an answer makes it a notice about one request,
    // silence makes the session failed.
    const bool alive = co_await answersPing(m_connection);
    if (!self || m_disposed)
        co_return;
    if (alive) {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            m_notice = WordedText::of(std::current_exception());
        }
        notify();
    } else {
        fail(connectionLostText());
    }
}

void FileSession::fail(WordedText text)
{
    if (m_disposed)
        return;
    m_status = FilesStatus::failed;
    m_failure = std::move(text);
    m_loading = false;
    notify();
}

std::optional<std::string> FileSession::takeError()
{
    // Hands the notice to the caller and clears it, so the same error is not shown a second time
    // elsewhere.
    auto notice = std::exchange(m_notice, std::nullopt);
    if (!notice)
        return std::nullopt;
    notify();
    return notice->toStdString();
}

std::optional<std::string> FileSession::failure() const
{
    if (!m_failure)
        return std::nullopt;
    return m_failure->toStdString();
}

std::optional<std::string> FileSession::notice() const
{
    if (!m_notice)
        return std::nullopt;
    return m_notice->toStdString();
}

void FileSession::dismissError()
{
    m_notice.reset();
    notify();
}

// Listing and navigation ---------------------------------------------------------------------

QCoro::Task<void> FileSession::load(std::string folder, bool quiet)
{
    auto channel = m_browse;
    if (!channel || folder.empty())
        co_return;
    QPointer<FileSession> self(this);
    // Each load takes a new number; when folders are opened quickly one after another, answers to
    // the older requests are dropped, whichever arrives last.
    const int64_t generation = ++m_loadGeneration;
    // A quiet load, used after a change, shows no loading state and keeps the notice, so the error
    // of a failed change is still there after it.
    if (!quiet) {
        m_loading = true;
        m_notice.reset();
        notify();
    }
    std::exception_ptr error;
    try {
        auto hold = co_await m_gate->acquire();
        auto entries = co_await channel->list(folder);
        if (!self || m_disposed || generation != m_loadGeneration)
            co_return;
        takeListing(std::move(entries), folder == m_path);
        m_path = folder;
        m_loading = false;
        notify();
        co_return;
    } catch (...) {
        // C++ allows no co_await in a handler, so the error is carried out of it and reported
        // below.
        error = std::current_exception();
    }
    if (!self || m_disposed || generation != m_loadGeneration)
        co_return;
    m_loading = false;
    if (quiet)
        notify();
    else
        co_await report(error);
}

void FileSession::takeListing(std::vector<FileEntry> raw, bool sameFolder)
{
    if (!sameFolder)
        setSelection(std::vector<uint32_t> {});
    // The same names in the same order as last time (the common refresh): the new entries stand
    // where the old ones did, so the order, the index and the selection hold as they are.
    const auto& was = *m_listing;
    bool same = sameFolder && raw.size() == was.size();
    for (size_t i = 0; same && i < raw.size(); ++i)
        same = raw[i].isDir == was[i].isDir && raw[i].name == was[i].name;
    // The former listing is kept until the end, because the selected places point into it and
    // their names are read from there.
    auto before
        = std::exchange(m_listing, std::make_shared<const std::vector<FileEntry>>(std::move(raw)));
    if (same)
        return;
    NameOrder byName = nameOrder(*m_listing);
    m_order = std::make_shared<const std::vector<uint32_t>>(std::move(byName.order));
    m_rank = std::move(byName.rank);
    m_names = std::make_shared<const ListingNames>(*m_listing);
    // The selection stays with its entries: by name, without those gone.
    std::vector<uint32_t> kept;
    kept.reserve(m_selection->size());
    // With b selected at place 1 of (a, b) and a new listing (a, aa, b), the name is found at
    // place 2 and the selection moves there.
    for (const uint32_t place : m_selection->places())
        if (const int64_t at = m_names->find(*m_listing, (*before)[place].name); at >= 0)
            kept.push_back(uint32_t(at));
    m_selection = std::make_shared<const FileSelection>(std::move(kept), m_listing->size());
}

QCoro::Task<void> FileSession::refresh()
{
    return load(m_path);
}

QCoro::Task<void> FileSession::goHome()
{
    return load(m_home);
}

QCoro::Task<void> FileSession::up()
{
    return load(parentOf(m_path));
}

QCoro::Task<std::optional<std::string>> FileSession::go(QString typed)
{
    QPointer<FileSession> self(this);
    const QString text = trimmed(typed);
    auto channel = m_browse;
    if (text.isEmpty() || !channel)
        co_return std::nullopt;
    std::string target = text.toStdString();
    // What is typed is read as in a shell: ~ is the home folder, and a path without a leading
    // slash belongs to the folder shown.
    if (text == u"~")
        target = m_home;
    else if (text.startsWith(u"~/"))
        target = joinRemote(m_home, text.mid(2).toStdString());
    else if (!text.startsWith(u'/'))
        target = joinRemote(m_path, target);
    std::string canonical;
    std::exception_ptr error;
    try {
        // The hold ends with this block. load asks for the gate itself and would wait forever
        // behind a hold kept here.
        auto hold = co_await m_gate->acquire();
        canonical = co_await channel->canonicalize(target);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (error) {
        co_await report(error);
        if (!self)
            co_return std::nullopt;
        co_return takeError();
    }
    co_await load(canonical);
    if (!self)
        co_return std::nullopt;
    // load leaves its error as the notice; taking it gives it to whoever asked for the folder. A
    // lost connection stands in the failure instead.
    co_return takeError();
}

QCoro::Task<std::string> FileSession::resolveDir(QString typed)
{
    auto channel = m_browse;
    if (!channel)
        throwState(connectionLostText());
    // Unlike go, an unrooted path starts at the home folder, nothing is opened, and errors are
    // thrown to the caller.
    const QString text = trimmed(typed);
    if (text.isEmpty() || text == u"~")
        co_return std::string(m_home); // A copy: co_return would move the member out.
    std::string target = text.toStdString();
    if (text.startsWith(u"~/"))
        target = joinRemote(m_home, text.mid(2).toStdString());
    else if (!text.startsWith(u'/'))
        target = joinRemote(m_home, target);
    auto hold = co_await m_gate->acquire();
    co_return co_await channel->canonicalize(target);
}

QCoro::Task<std::set<std::string>> FileSession::namesIn(std::string folder)
{
    auto channel = m_browse;
    if (!channel)
        throwState(connectionLostText());
    std::set<std::string> names;
    auto hold = co_await m_gate->acquire();
    for (auto& e : co_await channel->list(folder))
        names.insert(e.name);
    co_return names;
}

std::vector<FileEntry> FileSession::entries() const
{
    std::vector<FileEntry> shown;
    shown.reserve(m_order->size());
    for (const uint32_t place : *m_order)
        if (m_showHidden || !isHidden((*m_listing)[place].name))
            shown.push_back((*m_listing)[place]);
    return shown;
}

std::vector<FileEntry> FileSession::selectedEntries() const
{
    std::vector<uint32_t> rows;
    // Many selected: the order walked once. A few: their rows, so a few selected in a big folder
    // cost only those.
    if (m_selection->size() > m_order->size() / 16) {
        // With 1600 entries the limit is 100: 101 selected walk the order, 100 take the other
        // branch.
        rows.reserve(m_selection->size());
        for (const uint32_t place : *m_order)
            if (m_selection->contains(place))
                rows.push_back(place);
    } else {
        rows.reserve(m_selection->size());
        // m_rank gives the row of a place. The rows are sorted, then turned back into places
        // through m_order, which yields the same order as the walk.
        for (const uint32_t place : m_selection->places())
            rows.push_back(m_rank[place]);
        std::sort(rows.begin(), rows.end());
        for (uint32_t& row : rows)
            row = (*m_order)[row];
    }
    std::vector<FileEntry> selected;
    selected.reserve(rows.size());
    for (const uint32_t place : rows)
        if (m_showHidden || !isHidden((*m_listing)[place].name))
            selected.push_back((*m_listing)[place]);
    return selected;
}

size_t FileSession::selectedCount() const
{
    if (m_showHidden)
        return m_selection->size();
    const auto& places = m_selection->places();
    return size_t(std::count_if(places.begin(), places.end(),
        [&](uint32_t place) { return !isHidden((*m_listing)[place].name); }));
}

std::vector<std::string> FileSession::selection() const
{
    std::vector<std::string> names;
    names.reserve(m_selection->size());
    for (const uint32_t place : m_selection->places())
        names.push_back((*m_listing)[place].name);
    return names;
}

bool FileSession::isSelected(const std::string& name) const
{
    const int64_t at = m_names->find(*m_listing, name);
    return at >= 0 && m_selection->contains(size_t(at));
}

std::set<std::string> FileSession::allNames() const
{
    std::set<std::string> names;
    for (const auto& e : *m_listing)
        names.insert(e.name);
    return names;
}

// Selection ----------------------------------------------------------------------------------

void FileSession::select(const std::string& name)
{
    setSelection(std::vector<std::string> {name});
    notify();
}

void FileSession::toggle(const std::string& name)
{
    if (const int64_t at = m_names->find(*m_listing, name); at >= 0) {
        std::vector<uint32_t> places = m_selection->places();
        if (m_selection->contains(size_t(at)))
            std::erase(places, uint32_t(at));
        else
            places.push_back(uint32_t(at));
        setSelection(std::move(places));
    }
    notify();
}

void FileSession::selectRows(const std::vector<uint32_t>* order, size_t from, size_t to)
{
    const std::vector<uint32_t>& rows = order ? *order : *m_order;
    std::vector<uint32_t> places;
    // Both ends belong to the range and may come in either order: 5 and 2 select rows 2 to 5, four
    // in all. An end outside the rows clears the selection.
    if (from < rows.size() && to < rows.size()) {
        const size_t lo = std::min(from, to);
        const size_t hi = std::max(from, to);
        places.assign(rows.begin() + ptrdiff_t(lo), rows.begin() + ptrdiff_t(hi) + 1);
    }
    setSelection(std::move(places));
    notify();
}

void FileSession::selectAll()
{
    // Those not selected yet join in the order shown by name.
    std::vector<uint32_t> places = m_selection->places();
    places.reserve(m_listing->size());
    for (const uint32_t place : *m_order)
        if ((m_showHidden || !isHidden((*m_listing)[place].name)) && !m_selection->contains(place))
            places.push_back(place);
    setSelection(std::move(places));
    notify();
}

void FileSession::clearSelection()
{
    if (m_selection->empty())
        return;
    setSelection(std::vector<uint32_t> {});
    notify();
}

void FileSession::setShowHidden(bool show)
{
    m_showHidden = show;
    const auto hidden = [&](uint32_t place) { return isHidden((*m_listing)[place].name); };
    // What is no longer visible leaves the selection too; otherwise showing the files again would
    // bring back selected entries the user had lost sight of.
    if (!show && std::any_of(m_selection->places().begin(), m_selection->places().end(), hidden)) {
        std::vector<uint32_t> kept = m_selection->places();
        std::erase_if(kept, hidden);
        setSelection(std::move(kept));
    }
    notify();
}

void FileSession::setShowTransfers(bool show)
{
    if (m_showTransfers == show)
        return;
    m_showTransfers = show;
    notify();
}

// File operations ----------------------------------------------------------------------------

QCoro::Task<bool> FileSession::change(FilesOp op)
{
    auto channel = m_browse;
    if (!channel)
        co_return false;
    QPointer<FileSession> self(this);
    m_notice.reset();
    std::exception_ptr error;
    try {
        // Released before the quiet load below, which needs the gate for itself.
        auto hold = co_await m_gate->acquire();
        // op is a parameter and lives in this frame, so what its lambda captured lasts while the
        // operation waits.
        co_await op(channel);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return false;
    if (error) {
        co_await report(error);
        if (!self)
            co_return false;
        // A failed operation may have done part of its work, so the folder is listed again if the
        // session still stands.
        if (m_status == FilesStatus::ready)
            co_await load(m_path, true);
        co_return false;
    }
    co_await load(m_path, true);
    co_return true;
}

QCoro::Task<bool> FileSession::createFile(std::string name)
{
    // Built now rather than in the lambda: the user can move to another folder while the operation
    // waits for the gate.
    const std::string target = joinRemote(m_path, name);
    FilesOp op = [target](std::shared_ptr<RemoteFiles> f) -> QCoro::Task<void> {
        co_await f->writeText(target, "");
    };
    co_return co_await change(op);
}

QCoro::Task<bool> FileSession::createDir(std::string name)
{
    const std::string target = joinRemote(m_path, name);
    FilesOp op = [target](std::shared_ptr<RemoteFiles> f) -> QCoro::Task<void> {
        co_await f->createDir(target);
    };
    co_return co_await change(op);
}

QCoro::Task<bool> FileSession::rename(FileEntry entry, std::string newName)
{
    const std::string from = joinRemote(m_path, entry.name);
    const std::string to = joinRemote(m_path, newName);
    FilesOp op = [from, to](std::shared_ptr<RemoteFiles> f) -> QCoro::Task<void> {
        co_await f->rename(from, to);
    };
    co_return co_await change(op);
}

QCoro::Task<bool> FileSession::remove(std::vector<FileEntry> entries)
{
    const std::string folder = m_path;
    FilesOp op = [folder, entries](std::shared_ptr<RemoteFiles> f) -> QCoro::Task<void> {
        // Stops at the first failure; what was removed before stays removed.
        for (const auto& e : entries)
            co_await f->remove(joinRemote(folder, e.name));
    };
    co_return co_await change(op);
}

QCoro::Task<bool> FileSession::setPermissions(
    std::vector<FileEntry> entries, uint32_t mode, bool keepOwnSpecial)
{
    const std::string folder = m_path;
    FilesOp op = [folder, entries, mode, keepOwnSpecial](
                     std::shared_ptr<RemoteFiles> f) -> QCoro::Task<void> {
        // The entries are checked before the first is changed, so one link among them leaves the
        // whole set untouched.
        for (const auto& e : entries) {
            // SFTP follows a link and would change its target instead.
            if (e.kind == protocol::FileKind::symlink)
                throwState(WordedText::words(u"Permissions are not changed through the link ",
                               u"不会通过链接修改权限:")
                    + WordedText::same(e.name));
        }
        for (const auto& e : entries) {
            // With 0750 asked for and 02000 as the entry's own special bits, keeping them gives
            // 02750. Permissions that cannot be parsed count as 0 and add nothing.
            uint32_t bits = mode & 07777;
            if (keepOwnSpecial)
                bits = (mode & 0777)
                    | (parsePermissions(QString::fromStdString(e.permissions)).value_or(0)
                        & kSpecialBits);
            co_await f->setPermissions(joinRemote(folder, e.name), bits);
        }
    };
    co_return co_await change(op);
}

QCoro::Task<void> FileSession::execute(
    std::shared_ptr<RemoteConnection> connection, std::string command, std::string tool)
{
    if (!connection)
        throwState(connectionLostText());
    // Ten minutes at most. The gate is held meanwhile, as execute runs inside change, so listings
    // wait for the command.
    const auto out = co_await connection->runCommand(command, 600s);
    if (out.timedOut)
        throwState(WordedText::words(u"The operation timed out and is no longer being waited "
                                     u"for. It may still be running on the server.",
            u"操作超时,已停止等待。它可能仍在服务器上继续执行。"));
    if (out.exitCode && *out.exitCode == 0)
        co_return;
    if (out.exitCode && *out.exitCode == 127)
        throwState(WordedText::words(u"The server has no ", u"服务器上没有 ")
            + WordedText::same(tool)
            + WordedText::words(u" command, so this cannot be done.", u" 命令,无法执行这个操作。"));
    // The command's own words come first; without them an exit code of 2 reads "exit code 2", and
    // a missing one "exit code ?".
    const QString err = QString::fromStdString(out.stderr_).trimmed();
    if (!err.isEmpty())
        throwState(WordedText::same(err));
    const QString code = out.exitCode ? QString::number(*out.exitCode) : QStringLiteral("?");
    throwState(WordedText::words(u"The operation failed (exit code ", u"操作失败(退出码 ")
        + WordedText::same(code) + WordedText::words(u")", u")"));
}

QCoro::Task<bool> FileSession::compress(std::vector<FileEntry> entries, std::string archiveName)
{
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    const std::string command = api::sftp::compressCommand(m_path, names, archiveName);
    // Captures the connection of this moment, so a reconnect before the command's turn does not
    // move it to another one.
    FilesOp op
        = [connection = m_connection, command](std::shared_ptr<RemoteFiles>) -> QCoro::Task<void> {
        co_await execute(connection, command, "tar");
    };
    co_return co_await change(op);
}

QCoro::Task<bool> FileSession::extract(FileEntry entry)
{
    const auto command = api::sftp::extractCommand(m_path, entry.name);
    // No command means this entry cannot be extracted; nothing is sent and no notice is set.
    if (!command)
        co_return false;
    const std::string text = *command;
    const std::string tool = text.substr(0, text.find(' '));
    FilesOp op = [connection = m_connection, text, tool](
                     std::shared_ptr<RemoteFiles>) -> QCoro::Task<void> {
        co_await execute(connection, text, tool);
    };
    co_return co_await change(op);
}

bool FileSession::canExtract(const FileEntry& entry) const
{
    // Asks the same function that extract uses, so the two agree.
    return !entry.isDir && api::sftp::extractCommand(m_path, entry.name).has_value();
}

// Text files ---------------------------------------------------------------------------------

QCoro::Task<protocol::TextFile> FileSession::readText(FileEntry entry)
{
    auto channel = m_browse;
    if (!channel)
        throwState(connectionLostText());
    const std::string target = joinRemote(m_path, entry.name);
    auto hold = co_await m_gate->acquire();
    co_return co_await channel->readText(target);
}

QCoro::Task<protocol::FileStamp> FileSession::writeText(std::string remotePath, std::string text)
{
    auto channel = m_browse;
    if (!channel)
        throwState(connectionLostText());
    QPointer<FileSession> self(this);
    protocol::FileStamp stamp;
    {
        // The inner block releases the gate before the reload asks for it.
        auto hold = co_await m_gate->acquire();
        stamp = co_await channel->writeText(remotePath, text);
    }
    // The reload is started and not awaited, so the writer gets the stamp without waiting for the
    // listing.
    if (self && !m_disposed && m_status == FilesStatus::ready)
        load(m_path, true);
    co_return stamp;
}

QCoro::Task<TextStampCheck> FileSession::textStamp(std::string remotePath)
{
    auto channel = m_browse;
    // Copied, because the session may be gone after the first wait and the second try needs the
    // gate again.
    auto gate = m_gate;
    if (!channel)
        throwState(connectionLostText());
    TextStampCheck check;
    try {
        auto hold = co_await gate->acquire();
        check.stamp = co_await channel->stamp(remotePath);
        check.outcome = TextStampCheck::Outcome::known;
        co_return check;
    } catch (...) {
        check.why = bindings::describeError(std::current_exception());
    }
    // A file that is not there has no stamp; one that is there but cannot be read is unknown.
    try {
        auto hold = co_await gate->acquire();
        // The parent folder settles why no stamp came. If it lists the file, or cannot be listed,
        // the outcome stays as it was and why tells the reason.
        const auto entries = co_await channel->list(parentOf(remotePath));
        const std::string name = baseName(remotePath);
        if (std::none_of(
                entries.begin(), entries.end(), [&](const FileEntry& e) { return e.name == name; }))
            check.outcome = TextStampCheck::Outcome::absent;
    } catch (...) {
    }
    co_return check;
}

} // namespace tarnwick
