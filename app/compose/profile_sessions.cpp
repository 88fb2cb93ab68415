/*
 * Keeps the live sessions of one profile, keyed by server id: terminal tabs with their split
 * panes, plus at most one file, monitor, Docker and forward session per server, made on first
 * request. Changes in them are funnelled into notify(), which emits changed() until dispose() sets
 * the disposed flag. Tabs are recorded in both m_byServer and m_order, which have to change
 * together, while split panes are reachable through m_panes. Sessions are ended by taking them out
 * of the containers, then disposing them and deleting them later. Callbacks that can outlive this
 * object hold it through a QPointer.
 */
#include "compose/profile_sessions.h"

#include "backend/connection_pool.h"
#include "rdp/remote_desktops.h"
#include "snippets/quick_command_state.h"
#include "state/activity_tabs.h"
#include "terminal/local_terminals.h"
#include "terminal/session_status.h"
#include "terminal/terminal_session.h"
#include "docker/docker_session.h"
#include "files/file_session.h"
#include "forward/forward_session.h"
#include "l10n/localization.h"
#include "monitor/monitor_session.h"
#include "monitor/monitoring_summary.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tarnwick {

using protocol::Server;

// One shared empty list lets sessionsOf() return a reference for a server without tabs, without
// adding an entry to the map.
const std::vector<TerminalSession*> ProfileSessions::kNoSessions;

namespace {

// Orders statuses for statusOf(), where the lowest rank wins: a server with one failed tab (3) and
// one connecting tab (2) shows as connecting.
int statusRank(SessionStatus status)
{
    switch (status) {
    case SessionStatus::connected:
        return 0;
    case SessionStatus::reconnecting:
        return 1;
    case SessionStatus::connecting:
        return 2;
    case SessionStatus::failed:
        return 3;
    case SessionStatus::ended:
        return 4;
    }
    // Reached for a value outside the listed cases, which then loses against every known status.
    return 5;
}

// Ends all sessions of one kind. Deletion waits for the event loop, so a session that is still on
// the call stack stays valid until that work returns, while the cleared map already stops lookups
// from finding it.
template <typename T> void endEach(std::map<int64_t, T*>& sessions)
{
    for (auto& [id, session] : sessions) {
        session->dispose();
        session->deleteLater();
    }
    sessions.clear();
}

// The server's session of one kind, or null.
template <typename T> T* sessionOf(const std::map<int64_t, T*>& sessions, int64_t serverId)
{
    const auto it = sessions.find(serverId);
    return it == sessions.end() ? nullptr : it->second;
}

// Ends one server's session of a kind, and does nothing when there is none. The entry leaves the
// map before dispose(), so code that runs during disposal and looks the server up finds no
// half-ended session.
template <typename T> void endOne(std::map<int64_t, T*>& sessions, int64_t serverId)
{
    const auto it = sessions.find(serverId);
    if (it == sessions.end())
        return;
    T* session = it->second;
    sessions.erase(it);
    session->dispose();
    session->deleteLater();
}

} // namespace

// The four helpers are QObject children of this registry, so they are destroyed with it and need
// no delete of their own.
ProfileSessions::ProfileSessions(Host host, QObject* parent)
    : SessionRegistry(parent)
    , m_host(std::move(host))
    , m_local(new LocalTerminals(this))
    , m_desktops(new RemoteDesktops(this))
    , m_activity(new ActivityTabs(this))
    , m_quick(new QuickCommandState(this))
{
    // Local terminals (a tab renamed, a shell ended) and remote desktops change the tab strip as
    // the server sessions do.
    connect(m_local, &LocalTerminals::changed, this, &ProfileSessions::notify);
    connect(m_desktops, &RemoteDesktops::changed, this, &ProfileSessions::notify);
}

ProfileSessions::~ProfileSessions() = default;

const std::vector<TerminalSession*>& ProfileSessions::sessionOrder() const
{
    return m_order;
}

const std::map<int64_t, std::vector<TerminalSession*>>& ProfileSessions::sessionsByServer() const
{
    return m_byServer;
}

// A counter that goes up by one with each transfer change reported by a file session, so a caller
// can compare it with the value it saw last.
int ProfileSessions::transferRevision() const
{
    return m_transferRevision;
}

LocalTerminals& ProfileSessions::localTerminals()
{
    return *m_local;
}

RemoteDesktops& ProfileSessions::remoteDesktops()
{
    return *m_desktops;
}

ActivityTabs& ProfileSessions::activityTabs()
{
    return *m_activity;
}

QuickCommandState& ProfileSessions::quickCommand()
{
    return *m_quick;
}

bool ProfileSessions::disposed() const
{
    return m_disposed;
}

// The single gate for changed(). Sessions may still report while they are being ended, and after
// dispose() has begun those reports stop here.
void ProfileSessions::notify()
{
    if (!m_disposed)
        emit changed();
}

// The prompt used when a caller passes none. It looks up confirmHostKey when a key has to be
// confirmed, not when the prompt is made, so a hook set later still applies. Without a registry or
// a hook the answer is false, which refuses the key.
SessionRegistry::HostKeyPrompt ProfileSessions::windowHostKeyPrompt()
{
    QPointer<ProfileSessions> self(this);
    return [self](Server host, protocol::HostKeyInfo key, bool changed) -> QCoro::Task<bool> {
        if (!self || !self->confirmHostKey)
            co_return false;
        // The copy lives in the coroutine frame, so the callable survives while the question is
        // open even if dispose() clears confirmHostKey. Nothing after the wait touches self.
        auto ask = self->confirmHostKey;
        const bool trusted = co_await ask(std::move(host), std::move(key), changed);
        co_return trusted;
    };
}

// Terminal tabs

TerminalSession* ProfileSessions::makeSession(
    const Server& server, HostKeyPrompt confirm, OpenOptions options)
{
    if (!confirm)
        confirm = windowHostKeyPrompt();
    TerminalSession::Options made;
    made.command = std::move(options.command);
    made.hostKeyPrompt = confirm;
    made.label = std::move(options.label);
    made.pool = m_host.pool;
    made.server = server;
    made.startInput = std::move(options.startInput);
    // The target follows the session's current server record.
    auto sessionRef = std::make_shared<QPointer<TerminalSession>>();
    // The callback has to exist before the session it asks about, so it reads a shared holder that
    // is filled right after construction. Until then, and again once the session is destroyed, the
    // target is an empty string.
    made.targetOf = [label = m_host.connectLabel, sessionRef]() -> QString {
        const TerminalSession* session = sessionRef->data();
        return session && label ? label(session->server()) : QString();
    };
    auto* session = new TerminalSession(std::move(made), this);
    *sessionRef = session;
    QPointer<ProfileSessions> self(this);
    // The failure hook is a plain callback and not a signal, so disconnecting does not stop it;
    // the checks for self and m_disposed do.
    session->onFailure = [self](TerminalSession* failed) {
        if (self && !self->m_disposed && self->onConnectFailed)
            self->onConnectFailed(failed);
    };
    connect(session, &TerminalSession::changed, this, &ProfileSessions::notify);
    return session;
}

TerminalSession* ProfileSessions::openSession(
    const Server& server, HostKeyPrompt confirm, OpenOptions options)
{
    // Read before options is moved into makeSession(), after which the command can no longer be
    // relied on.
    const bool withCommand = options.command.has_value();
    TerminalSession* session = makeSession(server, confirm, std::move(options));

    auto& list = m_byServer[server.id];
    list.push_back(session);
    m_order.push_back(session);
    if (m_host.markRecent)
        m_host.markRecent(server.id);
    // The new tab becomes the active one: as the third tab of its server it gets index 2.
    m_activeIndex[server.id] = static_cast<int>(list.size()) - 1;
    // Listeners hear of the tab before it starts, so it is already listed when its first status
    // changes arrive.
    notify();
    session->start();
    // Automatic forwards start with the server's first tab, unless that tab just runs a command.
    // Split panes are not in this list and do not count. Forward sessions outlive the tabs, so
    // opening a first tab again reuses the existing one.
    if (list.size() == 1 && !withCommand)
        forwardsFor(server, confirm).startAuto();
    return session;
}

const std::vector<TerminalSession*>& ProfileSessions::sessionsOf(int64_t serverId) const
{
    const auto it = m_byServer.find(serverId);
    return it == m_byServer.end() ? kNoSessions : it->second;
}

// The empty case has to leave early, because the clamp below needs an upper bound of at least 0. A
// stored index past the end falls back to the last tab: index 4 with two tabs gives 1.
TerminalSession* ProfileSessions::activeSessionOf(int64_t serverId) const
{
    const auto& list = sessionsOf(serverId);
    if (list.empty())
        return nullptr;
    const auto it = m_activeIndex.find(serverId);
    const int index = it == m_activeIndex.end() ? 0 : it->second;
    return list[std::clamp(index, 0, static_cast<int>(list.size()) - 1)];
}

// Works for tabs only: a split pane is not in the server's list, so nothing is selected and nobody
// is notified.
void ProfileSessions::showSession(TerminalSession* session)
{
    const int64_t id = session->server().id;
    const auto& list = sessionsOf(id);
    const auto it = std::find(list.begin(), list.end(), session);
    if (it == list.end())
        return;
    if (m_host.selectShown)
        m_host.selectShown(id);
    m_activeIndex[id] = static_cast<int>(it - list.begin());
    notify();
}

// Ends a terminal together with the panes split from it, panes first. It leaves m_byServer and
// m_order alone, so the caller has to take the tab out of both, or replace it there, as the
// pointer goes stale once the deferred deletion runs.
void ProfileSessions::endTerminal(TerminalSession* session)
{
    for (TerminalSession* pane : m_panes.take(session))
        endTerminal(pane);
    // Cut off before dispose(), so status changes during the ending do not set off notify() for
    // each terminal.
    session->disconnect(this);
    session->dispose();
    session->deleteLater();
}

// Closes a tab with all its panes. An unknown session is ignored, so a second call for the same
// tab, while its object still exists, ends nothing twice.
void ProfileSessions::closeSession(TerminalSession* session)
{
    const int64_t id = session->server().id;
    const auto listIt = m_byServer.find(id);
    if (listIt == m_byServer.end())
        return;
    auto& list = listIt->second;
    const auto it = std::find(list.begin(), list.end(), session);
    if (it == list.end())
        return;
    list.erase(it);
    std::erase(m_order, session);
    endTerminal(session);
    const auto indexIt = m_activeIndex.find(id);
    const int previous = indexIt == m_activeIndex.end() ? 0 : indexIt->second;
    // Keeps the active index inside the shortened list: with three tabs and index 2, closing the
    // last one leaves two tabs and gives 1.
    m_activeIndex[id]
        = list.empty() ? 0 : std::clamp(previous, 0, static_cast<int>(list.size()) - 1);
    // This has to come last, since list refers into the entry being erased. Without the entry the
    // map holds only servers that have tabs.
    if (list.empty())
        m_byServer.erase(listIt);
    notify();
}

const PaneLayout* ProfileSessions::panesOf(const TerminalSession* tab) const
{
    return m_panes.of(tab);
}

TerminalSession* ProfileSessions::focusedPane(TerminalSession* tab) const
{
    return m_panes.focused(tab);
}

// Adds a terminal beside the given tab on the same server, with the tab's command and label but
// not its start input. The tab has to be one in m_order; a pane or a closed tab gives null. The
// new terminal is recorded in m_panes alone, so tab counts and indexes do not change.
TerminalSession* ProfileSessions::splitPane(
    TerminalSession* tab, SplitDirection direction, HostKeyPrompt confirm)
{
    if (m_disposed || !tab)
        return nullptr;
    const auto& order = m_order;
    if (std::find(order.begin(), order.end(), tab) == order.end())
        return nullptr;
    OpenOptions options;
    options.command = tab->command();
    options.label = tab->label();
    TerminalSession* added = makeSession(tab->server(), std::move(confirm), std::move(options));
    m_panes.split(tab, direction, added);
    notify();
    added->start();
    return added;
}

void ProfileSessions::focusPane(TerminalSession* tab, TerminalSession* pane)
{
    if (m_panes.focus(tab, pane))
        notify();
}

// Closes one pane of a tab. A tab without a layout has just its own terminal, so closing that
// closes the whole tab, and any other pane is ignored.
void ProfileSessions::closePane(TerminalSession* tab, TerminalSession* pane)
{
    if (!m_panes.of(tab)) {
        if (pane == tab)
            closeSession(tab);
        return;
    }
    const auto removed = m_panes.remove(tab, pane);
    if (!removed.removed)
        return;
    // An heir means that the tab's own terminal is going while others remain. The heir takes its
    // slot in both lists: if B leaves [A, B, C] to D, the result is [A, D, C], so the stored
    // active index still points at the same place.
    if (TerminalSession* heir = removed.heir) {
        // The tab goes on with the terminal that now has the focus, in the same place.
        auto& list = m_byServer[tab->server().id];
        std::replace(list.begin(), list.end(), tab, heir);
        std::replace(m_order.begin(), m_order.end(), tab, heir);
    }
    // The lists are corrected first, so they no longer hold the terminal that is about to be
    // deleted.
    endTerminal(pane);
    notify();
}

// Unlike sessionsOf(), which lists tabs, this includes the split panes. Use it where something has
// to reach every terminal of the server, as syncServers() does.
std::vector<TerminalSession*> ProfileSessions::terminalsOf(int64_t serverId) const
{
    std::vector<TerminalSession*> out;
    for (TerminalSession* tab : sessionsOf(serverId))
        m_panes.appendWithPanes(tab, out);
    return out;
}

std::vector<TerminalSession*> ProfileSessions::allTerminals() const
{
    std::vector<TerminalSession*> out;
    for (TerminalSession* tab : m_order)
        m_panes.appendWithPanes(tab, out);
    return out;
}

// True when one of the server's tabs is connected. Split panes and remote desktops are not looked
// at.
bool ProfileSessions::isConnected(int64_t serverId) const
{
    const auto& list = sessionsOf(serverId);
    return std::any_of(list.begin(), list.end(),
        [](TerminalSession* s) { return s->status() == SessionStatus::connected; });
}

// A remote desktop decides the status alone, even when it is not connected. Otherwise the best
// rank among the tabs counts, and no tabs gives no status.
std::optional<SessionStatus> ProfileSessions::statusOf(int64_t serverId) const
{
    if (RdpSession* desktop = m_desktops->of(serverId))
        return desktop->status();
    std::optional<SessionStatus> best;
    for (TerminalSession* session : sessionsOf(serverId)) {
        // The strict comparison keeps the earlier tab's status when two rank the same.
        if (!best || statusRank(session->status()) < statusRank(*best))
            best = session->status();
    }
    return best;
}

// Takes the first source that applies: a connected remote desktop, then the active tab if it is
// connected, then the host's probe. Once a connected session is chosen its value is returned as it
// is, even if it has no latency yet.
std::optional<int> ProfileSessions::latencyOf(int64_t serverId) const
{
    if (RdpSession* desktop = m_desktops->of(serverId);
        desktop && desktop->status() == SessionStatus::connected)
        return desktop->latency();
    if (TerminalSession* shown = activeSessionOf(serverId);
        shown && shown->status() == SessionStatus::connected)
        return shown->latency();
    if (m_host.probeLatency)
        return m_host.probeLatency(serverId);
    return std::nullopt;
}

// Per-server sessions

FileSession& ProfileSessions::filesFor(const Server& server, HostKeyPrompt confirm)
{
    // One file session serves the whole server. If it is already open, the prompt passed in is
    // dropped and the session keeps the one it was made with.
    if (FileSession* open = filesOf(server.id))
        return *open;
    if (!confirm)
        confirm = windowHostKeyPrompt();
    QPointer<ProfileSessions> self(this);
    const int64_t id = server.id;
    // Both callbacks go through the QPointer because the session can report after the registry is
    // gone. The id is captured instead of the session, so the session is looked up afresh when a
    // send finishes.
    auto* session = new FileSession(
        server, m_host.pool, std::move(confirm),
        [self, id](const Transfer& transfer) {
            if (self)
                self->stationSendFinished(id, transfer);
        },
        [self]() {
            if (self && !self->m_disposed) {
                ++self->m_transferRevision;
                emit self->transfersChanged();
            }
        },
        this);
    if (m_host.stationPort)
        session->setStationPort(m_host.stationPort);
    connect(session, &FileSession::changed, this, &ProfileSessions::notify);
    m_files[id] = session;
    // The map sorts by id, so this list keeps the order of opening, which sendingOf() follows. The
    // early return above keeps an id from being added twice.
    m_filesOrder.push_back(id);
    return *session;
}

// Passes the outcome of a finished send to onStationSent: no error text for a completed one, the
// error or a fallback text for a failed one. Other states are not reported, but the release check
// still follows.
void ProfileSessions::stationSendFinished(int64_t serverId, const Transfer& transfer)
{
    if (m_disposed)
        return;
    FileSession* files = filesOf(serverId);
    if (files && onStationSent) {
        if (transfer.status == TransferStatus::done) {
            onStationSent(files->server(), QString::fromStdString(transfer.name()), std::nullopt);
        } else if (transfer.status == TransferStatus::failed) {
            onStationSent(files->server(), QString::fromStdString(transfer.name()),
                transfer.error ? transfer.error->text() : tx(u"unknown reason", u"未知原因"));
        }
    }
    // After the current work, so the session that reported is not ended while reporting.
    QTimer::singleShot(0, this, [this, serverId] { releaseIdleFiles(serverId); });
}

// Ends a file session that nothing needs any more. It stays while transfers are active or failed,
// while the server has a terminal tab, or while the server is selected. The check runs later than
// the transfer that caused it, so all conditions are read anew here.
void ProfileSessions::releaseIdleFiles(int64_t serverId)
{
    FileSession* files = filesOf(serverId);
    if (m_disposed || !files || files->activeTransfers() > 0 || files->failedTransfers() > 0
        || !sessionsOf(serverId).empty())
        return;
    const auto selected = m_host.selected ? m_host.selected() : std::nullopt;
    if (selected && selected->id == serverId)
        return;
    // Disconnected first, so that ending the session does not trigger notify() through its changed
    // signal.
    files->disconnect(this);
    std::erase(m_filesOrder, serverId);
    endOne(m_files, serverId);
}

MonitorSession& ProfileSessions::monitorFor(const Server& server, HostKeyPrompt confirm)
{
    if (MonitorSession* open = monitorOf(server.id))
        return *open;
    if (!confirm)
        confirm = windowHostKeyPrompt();
    QPointer<ProfileSessions> self(this);
    // The monitor reports through a callback rather than a signal, so it cannot be disconnected.
    // The QPointer covers a registry that is gone, and notify() covers one that is disposed.
    auto* session = new MonitorSession(
        std::move(confirm),
        [self] {
            if (self)
                self->notify();
        },
        m_host.pool, server, this);
    m_monitors[server.id] = session;
    return *session;
}

DockerSession& ProfileSessions::dockerFor(const Server& server, HostKeyPrompt confirm)
{
    if (DockerSession* open = dockerOf(server.id))
        return *open;
    if (!confirm)
        confirm = windowHostKeyPrompt();
    auto* session
        = new DockerSession(std::move(confirm), m_host.loginUser, m_host.pool, server, this);
    m_dockers[server.id] = session;
    return *session;
}

ForwardSession& ProfileSessions::forwardsFor(const Server& server, HostKeyPrompt confirm)
{
    if (ForwardSession* open = forwardOf(server.id))
        return *open;
    if (!confirm)
        confirm = windowHostKeyPrompt();
    auto pool = m_host.pool;
    const int64_t id = server.id;
    // Answers login questions through the pool's prompt, looked up at the time of the question.
    // Without a pool or a prompt the result is nullopt, meaning no answers.
    AuthPromptHandler onPrompt
        = [pool, id](protocol::AuthChallenge challenge) -> QCoro::Task<PromptAnswers> {
        if (!pool || !pool->onAuthPrompt)
            co_return std::nullopt;
        // Copied into the coroutine frame, so replacing the pool's prompt while a question is open
        // does not destroy the running callable.
        auto hook = pool->onAuthPrompt;
        auto answers = co_await hook(id, std::move(challenge));
        co_return answers;
    };
    auto* session = new ForwardSession(
        std::move(confirm), std::move(onPrompt), server, m_host.settings, this);
    connect(session, &ForwardSession::changed, this, &ProfileSessions::notify);
    m_forwards[id] = session;
    // Removing the id before adding it keeps it in the list once, at the end.
    std::erase(m_forwardsOrder, id);
    m_forwardsOrder.push_back(id);
    return *session;
}

FileSession* ProfileSessions::filesOf(int64_t serverId) const
{
    return sessionOf(m_files, serverId);
}

MonitorSession* ProfileSessions::monitorOf(int64_t serverId) const
{
    return sessionOf(m_monitors, serverId);
}

DockerSession* ProfileSessions::dockerOf(int64_t serverId) const
{
    return sessionOf(m_dockers, serverId);
}

ForwardSession* ProfileSessions::forwardOf(int64_t serverId) const
{
    return sessionOf(m_forwards, serverId);
}

// Makes a forward session for every server of the host that has none yet, and loads each one on
// every call. Use forwardSessions() to see those already made without creating more.
std::vector<ForwardSession*> ProfileSessions::allForwards()
{
    std::vector<ForwardSession*> all;
    // A copy, so the loop does not depend on the host's list staying unchanged while sessions are
    // made and loaded.
    const std::vector<Server> servers = m_host.servers();
    for (const Server& server : servers) {
        ForwardSession& session = forwardsFor(server);
        session.load();
        all.push_back(&session);
    }
    return all;
}

std::vector<ForwardSession*> ProfileSessions::forwardSessions() const
{
    std::vector<ForwardSession*> open;
    for (int64_t id : m_forwardsOrder)
        if (ForwardSession* session = forwardOf(id))
            open.push_back(session);
    return open;
}

int ProfileSessions::runningForwards() const
{
    int total = 0;
    for (const auto& [id, session] : m_forwards)
        total += session->running();
    return total;
}

// Starts the servers' forwards one after another, waiting for each before going on. The registry
// may be destroyed or disposed during a wait, so after the first one the code relies on self and
// on its own copy of the server list, and checks again before each server.
QCoro::Task<void> ProfileSessions::startAutoForwards()
{
    QPointer<ProfileSessions> self(this);
    const std::vector<Server> servers = m_host.servers();
    for (const Server& server : servers) {
        if (!self || self->m_disposed)
            co_return;
        QPointer<ForwardSession> session(&self->forwardsFor(server));
        co_await session->startAuto();
    }
}

int ProfileSessions::activeTransfersOf(int64_t serverId) const
{
    FileSession* files = filesOf(serverId);
    return files ? files->activeTransfers() : 0;
}

// Finds the first active transfer with this tag, going through file sessions in the order they
// were opened, and returns its progress with the server's name. A transfer whose fraction is not
// known yet counts as 0.0; no match gives nullopt.
std::optional<std::pair<double, QString>> ProfileSessions::sendingOf(const QString& tag) const
{
    for (int64_t id : m_filesOrder) {
        FileSession* files = filesOf(id);
        if (!files)
            continue;
        for (const auto& transfer : files->transfers()) {
            if (transfer->active() && transfer->tag
                && QString::fromStdString(*transfer->tag) == tag)
                return std::pair {transfer->fraction().value_or(0.0),
                    QString::fromStdString(files->server().name)};
        }
    }
    return std::nullopt;
}

std::optional<QString> ProfileSessions::monitoringSummary(int64_t serverId) const
{
    MonitorSession* monitor = monitorOf(serverId);
    return monitor ? summarizeMonitoring(*monitor) : std::nullopt;
}

// Ends the file, monitor and Docker sessions of a server. Its terminals, forwards and remote
// desktop go on.
void ProfileSessions::closeWorkspace(int64_t serverId)
{
    if (m_host.releaseAssistant)
        m_host.releaseAssistant(serverId);
    // With the file session cut off first, its ending causes no extra notification; the one at the
    // end of the method covers all the changes.
    if (FileSession* files = filesOf(serverId))
        files->disconnect(this);
    std::erase(m_filesOrder, serverId);
    endOne(m_files, serverId);
    endOne(m_monitors, serverId);
    endOne(m_dockers, serverId);
    notify();
}

// Ends everything held for a server, including terminals, forwards and the remote desktop. It does
// not call notify() itself.
void ProfileSessions::removeServer(int64_t serverId)
{
    if (const auto it = m_byServer.find(serverId); it != m_byServer.end()) {
        // A copy is needed because erasing the entry destroys the vector, and the terminals still
        // have to be ended afterwards.
        const std::vector<TerminalSession*> sessions = it->second;
        m_byServer.erase(it);
        for (TerminalSession* session : sessions) {
            std::erase(m_order, session);
            endTerminal(session);
        }
    }
    m_activeIndex.erase(serverId);
    m_activity->forgetServer(serverId);
    if (FileSession* files = filesOf(serverId))
        files->disconnect(this);
    std::erase(m_filesOrder, serverId);
    endOne(m_files, serverId);
    endOne(m_monitors, serverId);
    endOne(m_dockers, serverId);
    if (ForwardSession* forwards = forwardOf(serverId))
        forwards->disconnect(this);
    std::erase(m_forwardsOrder, serverId);
    endOne(m_forwards, serverId);
    if (RdpSession* desktop = m_desktops->of(serverId))
        m_desktops->close(desktop);
}

// Hands the host's current server records to the open sessions, so a renamed or edited server
// reaches them without reopening. Terminals, files, monitors and Docker sessions whose server is
// no longer listed are left as they are here; removeServer() ends them.
void ProfileSessions::syncServers()
{
    const auto& servers = m_host.servers();
    auto find = [&](int64_t id) -> const Server* {
        for (const Server& s : servers)
            if (s.id == id)
                return &s;
        return nullptr;
    };
    for (auto& [id, list] : m_byServer) {
        if (const Server* s = find(id))
            for (TerminalSession* session : terminalsOf(id))
                session->setServer(*s);
    }
    for (auto& [id, files] : m_files)
        if (const Server* s = find(id))
            files->setServer(*s);
    for (auto& [id, monitor] : m_monitors)
        if (const Server* s = find(id))
            monitor->setServer(*s);
    for (auto& [id, docker] : m_dockers)
        if (const Server* s = find(id))
            docker->setServer(*s);
    // Forward sessions can exist for servers that were never opened, since allForwards() makes
    // them, so those without a server record are ended here.
    for (auto it = m_forwards.begin(); it != m_forwards.end();) {
        if (const Server* s = find(it->first)) {
            it->second->setServer(*s);
            ++it;
        } else {
            it->second->disconnect(this);
            it->second->dispose();
            it->second->deleteLater();
            // The id is read from the entry before the next line erases it; erase() then returns
            // the following entry, which keeps the loop valid.
            std::erase(m_forwardsOrder, it->first);
            it = m_forwards.erase(it);
        }
    }
    m_desktops->sync(servers);
}

// Ends all sessions and silences the registry; a second call does nothing. The object itself stays
// until its owner deletes it.
void ProfileSessions::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is ended, because the sessions' callbacks and notify() test it and would
    // otherwise report a registry that is half taken down.
    m_disposed = true;
    onConnectFailed = nullptr;
    confirmHostKey = nullptr;
    onStationSent = nullptr;
    m_activity->dispose();
    m_local->dispose();
    m_desktops->disconnect(this);
    m_desktops->dispose();
    // The file sessions are detached in a pass of their own, since endEach() disposes them without
    // disconnecting.
    for (auto& [id, files] : m_files)
        files->disconnect(this);
    endEach(m_files);
    m_filesOrder.clear();
    endEach(m_monitors);
    for (auto& [id, forwards] : m_forwards)
        forwards->disconnect(this);
    endEach(m_forwards);
    m_forwardsOrder.clear();
    endEach(m_dockers);
    for (auto& [id, list] : m_byServer) {
        // endTerminal() also ends the panes of each tab and does not change m_byServer, so the map
        // can be walked safely and is cleared afterwards.
        for (TerminalSession* session : list)
            endTerminal(session);
    }
    m_byServer.clear();
    m_order.clear();
    // Drops the outside listeners of both signals, whoever connected them, so they need not
    // disconnect themselves.
    disconnect(this, &ProfileSessions::changed, nullptr, nullptr);
    disconnect(this, &ProfileSessions::transfersChanged, nullptr, nullptr);
}

} // namespace tarnwick
