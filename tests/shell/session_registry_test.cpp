/*
 * Drives a registry of per-server sessions (terminal tabs, files, monitor, docker, forwards,
 * remote desktops) through a fixture whose host callbacks read and write plain members. The tests
 * open or queue work, set statuses by hand rather than connect, and read the outcome from the
 * registry's lookups and those members. Releasing an idle files session is deferred, so the tests
 * about it run the event loop before they look. The last tests use the activity tabs on their own,
 * comparing the list, its change signal and the scopes passed to `onShow`.
 */
#include "files/file_session.h"
#include "forward/forward_session.h"
#include "compose/profile_sessions.h"
#include "rdp/remote_desktops.h"
#include "state/activity_tabs.h"
#include "terminal/local_terminals.h"
#include "terminal/session_status.h"
#include "terminal/terminal_session.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::Server;

namespace {

// A station send queued on `files` (it waits: the session is not connected).
void queueSend(FileSession& files, const std::string& tag, const std::string& name)
{
    // Only the name is filled in. The tag sent along with the tree is what `sendingOf` is later
    // asked about.
    protocol::StationTree tree;
    tree.name = name;
    files.uploadStation({{tag, tree}}, "");
}

// The id also becomes the last part of the host, so each server gets its own and a check on a
// session's target tells which server it belongs to.
Server ssh(int64_t id, const char* name)
{
    Server s;
    s.id = id;
    s.name = name;
    s.host = "127.10.0." + std::to_string(id);
    s.port = 22;
    return s;
}

// The callbacks given to the registry capture `this`, so a fixture has to stay where it was built.
// `registry` is the last member and is therefore destroyed first, while the state its callbacks
// use still exists.
struct RegistryFixture {
    std::vector<Server> servers {ssh(1, "alpha"), ssh(2, "beta"), ssh(3, "gamma")};
    std::optional<int64_t> selectedId;
    std::vector<int64_t> recent;
    std::map<int64_t, int> probes;
    int notifications = 0;
    std::unique_ptr<ProfileSessions> registry;

    RegistryFixture()
    {
        ProfileSessions::Host host;
        host.servers = [this]() -> const std::vector<Server>& { return servers; };
        // Gives nothing when no id is selected, when the id matches no server, or when the server
        // it matches is an `rdp` one.
        host.selected = [this]() -> std::optional<Server> {
            for (const auto& s : servers)
                if (selectedId && s.id == *selectedId && !s.rdp)
                    return s;
            return std::nullopt;
        };
        host.connectLabel = [](const Server& s) { return QString::fromStdString(s.host); };
        // Newest first without duplicates: the id is taken out of its old place before it goes to
        // the front.
        host.markRecent = [this](int64_t id) {
            std::erase(recent, id);
            recent.insert(recent.begin(), id);
        };
        host.selectShown = [this](int64_t id) { selectedId = id; };
        host.probeLatency = [this](int64_t id) -> std::optional<int> {
            const auto it = probes.find(id);
            return it == probes.end() ? std::nullopt : std::optional(it->second);
        };
        registry = std::make_unique<ProfileSessions>(std::move(host));
        QObject::connect(registry.get(), &SessionRegistry::changed, [this] { ++notifications; });
    }

    // `index` counts from zero while ids count from one, so `open(0)` opens a tab on server 1.
    TerminalSession* open(int index, std::optional<QString> command = {})
    {
        SessionRegistry::OpenOptions options;
        options.command = std::move(command);
        return registry->openSession(servers[index], {}, options);
    }
};

} // namespace

TEST(SessionRegistry, OpeningTabsKeepsOrderStartsThemAndAutoForwardsOnce)
{
    RegistryFixture f;
    TerminalSession* a = f.open(0);
    TerminalSession* b = f.open(1);
    TerminalSession* a2 = f.open(0);
    // The overall order is the order of opening, across servers; a server's own list is the same
    // order with the other servers left out.
    EXPECT_EQ(f.registry->sessionOrder(), (std::vector {a, b, a2}));
    EXPECT_EQ(f.registry->sessionsOf(1), (std::vector {a, a2}));
    EXPECT_TRUE(f.registry->sessionsOf(9).empty());
    EXPECT_EQ(f.registry->activeSessionOf(1), a2);
    // Later tabs, even one on the same server, must not start the first one again.
    EXPECT_EQ(a->startCount(), 1);
    EXPECT_EQ(a->target(), "127.10.0.1");
    // Opened as 1, 2, 1: the list goes {1}, {2, 1}, then {1, 2}, since the second open of server 1
    // moves it instead of adding it twice.
    EXPECT_EQ(f.recent, (std::vector<int64_t> {1, 2}));
    EXPECT_GT(f.notifications, 0);
    // Only the first tab of a server starts its automatic forwards.
    EXPECT_EQ(f.registry->forwardOf(1)->autoStarts(), 1);
    EXPECT_EQ(f.registry->forwardOf(2)->autoStarts(), 1);
    // A first tab opened with a command never does.
    f.open(2, QStringLiteral("docker exec -it web sh"));
    // Not merely zero automatic starts: server 3 has no forward session at all.
    EXPECT_EQ(f.registry->forwardOf(3), nullptr);
}

TEST(SessionRegistry, ClosingTabsKeepsTheIndex)
{
    RegistryFixture f;
    TerminalSession* a = f.open(0);
    TerminalSession* b = f.open(0);
    TerminalSession* c = f.open(0);
    f.registry->showSession(b);
    // Nothing was selected before, so the id can only have come through the host's `selectShown`.
    EXPECT_EQ(f.selectedId, 1);
    // Closing a tab before the shown one: the one that followed the shown tab is shown.
    f.registry->closeSession(a);
    // The shown tab was b, at position 1 of {a, b, c}. With a gone the list is {b, c}, and
    // position 1 now holds c.
    EXPECT_EQ(f.registry->activeSessionOf(1), c);
    // Reads the session after it was closed, so closing must not destroy the object at once.
    EXPECT_TRUE(a->disposed());
    // Closing the shown last tab: the new last one.
    f.registry->closeSession(c);
    EXPECT_EQ(f.registry->activeSessionOf(1), b);
    f.registry->closeSession(b);
    EXPECT_EQ(f.registry->activeSessionOf(1), nullptr);
    EXPECT_TRUE(f.registry->sessionOrder().empty());
    // A session closed twice changes nothing.
    f.registry->closeSession(b);
}

TEST(SessionRegistry, StatusAndLatencyOfAServer)
{
    RegistryFixture f;
    EXPECT_FALSE(f.registry->statusOf(1));
    TerminalSession* a = f.open(0);
    TerminalSession* b = f.open(0);
    a->setStatus(SessionStatus::connected);
    b->setStatus(SessionStatus::failed);
    // One connected tab is enough for the server to count as connected, although a later tab has
    // failed.
    EXPECT_EQ(f.registry->statusOf(1), SessionStatus::connected);
    EXPECT_TRUE(f.registry->isConnected(1));
    a->setStatus(SessionStatus::ended);
    // With no tab connected, the failure of one tab is reported rather than the normal end of the
    // other.
    EXPECT_EQ(f.registry->statusOf(1), SessionStatus::failed);
    EXPECT_FALSE(f.registry->isConnected(1));

    f.probes[1] = 80;
    // The shown tab (b) is not connected: the probe answers.
    b->setLatency(12);
    // The 12 set on b is ignored while b is failed, so the host's probe value of 80 is used.
    EXPECT_EQ(f.registry->latencyOf(1), 80);
    b->setStatus(SessionStatus::connected);
    EXPECT_EQ(f.registry->latencyOf(1), 12);
    // Server 2 has neither a tab nor a probe value, so there is no latency, not a zero.
    EXPECT_FALSE(f.registry->latencyOf(2));
}

TEST(SessionRegistry, AStationSendReportsAndReleasesAnIdleFilesSession)
{
    RegistryFixture f;
    std::vector<std::pair<QString, std::optional<QString>>> reports;
    f.registry->onStationSent = [&](Server, QString name, std::optional<QString> error) {
        reports.emplace_back(name, error);
    };
    FileSession& files = f.registry->filesFor(f.servers[0], {});
    // Taken after the session is created, so the later comparison measures the queued sends alone.
    const int revision = f.registry->transferRevision();
    queueSend(files, "station-7", "a.txt");
    queueSend(files, "station-8", "b.txt");
    EXPECT_GT(f.registry->transferRevision(), revision);
    const auto sending = f.registry->sendingOf("station-8");
    ASSERT_TRUE(sending);
    EXPECT_EQ(sending->second, "alpha");

    // The transfers are ended by hand, as nothing is connected to carry them out. Index 1 on the
    // next line still means the second send, so finishing the first must leave it in the list.
    files.finishTransfer(files.transfers()[0], TransferStatus::done);
    files.finishTransfer(files.transfers()[1], TransferStatus::failed);
    ASSERT_EQ(reports.size(), 2u);
    // A send that worked reports no error; a failed one reports some text even though no reason
    // was given here.
    EXPECT_FALSE(reports[0].second);
    EXPECT_FALSE(reports[1].second->isEmpty()); // "unknown reason"
    // Gives a deferred release its chance to run; without this the next check would pass whether
    // or not the failure holds the session.
    QCoreApplication::processEvents();
    // A failed transfer not cleared keeps the session.
    EXPECT_NE(f.registry->filesOf(1), nullptr);

    FileSession& other = f.registry->filesFor(f.servers[1], {});
    // Asking again for the same server returns the session it already has, not a second one.
    EXPECT_EQ(&f.registry->filesFor(f.servers[1], {}), &other);
    queueSend(other, "station-9", "c.txt");
    other.finishTransfer(other.transfers()[0], TransferStatus::done);
    EXPECT_NE(f.registry->filesOf(2), nullptr); // released after the current work
    // Past this point `other` must not be used, since the registry lets go of its session here.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.registry->filesOf(2), nullptr);
}

TEST(SessionRegistry, FilesOfASelectedOrOpenServerStay)
{
    RegistryFixture f;
    // The two reasons to stay are split: server 1 is selected but has no tab, server 2 has a tab
    // but is not the selected one.
    f.selectedId = 1;
    f.open(1);
    for (int index : {0, 1}) {
        FileSession& files = f.registry->filesFor(f.servers[index], {});
        queueSend(files, "s", "x");
        files.cancel(files.transfers()[0]);
    }
    QCoreApplication::processEvents();
    EXPECT_NE(f.registry->filesOf(1), nullptr);
    EXPECT_NE(f.registry->filesOf(2), nullptr);
}

TEST(SessionRegistry, WorkspaceCloseAndServerRemoval)
{
    RegistryFixture f;
    std::vector<int64_t> released;
    TerminalSession* a = f.open(0);
    f.registry->filesFor(f.servers[0], {});
    f.registry->monitorFor(f.servers[0], {});
    f.registry->dockerFor(f.servers[0], {});
    f.registry->closeWorkspace(1);
    EXPECT_EQ(f.registry->filesOf(1), nullptr);
    EXPECT_EQ(f.registry->monitorOf(1), nullptr);
    EXPECT_EQ(f.registry->dockerOf(1), nullptr);
    // This forward session exists because opening the first tab started the server's automatic
    // forwards.
    EXPECT_NE(f.registry->forwardOf(1), nullptr); // forwards stay

    f.registry->activityTabs().open({1, {}});
    f.registry->activityTabs().open({2, {}});
    f.registry->remoteDesktops().open(f.servers[0], {});
    f.registry->removeServer(1);
    EXPECT_TRUE(a->disposed());
    EXPECT_TRUE(f.registry->sessionOrder().empty());
    EXPECT_EQ(f.registry->forwardOf(1), nullptr);
    EXPECT_EQ(f.registry->remoteDesktops().of(1), nullptr);
    // Of the scopes for servers 1 and 2, only the one for the removed server goes.
    EXPECT_EQ(f.registry->activityTabs().tabs().size(), 1u);
}

TEST(SessionRegistry, DisposeEndsEverythingAndSilences)
{
    RegistryFixture f;
    TerminalSession* a = f.open(0);
    FileSession& files = f.registry->filesFor(f.servers[1], {});
    files.upload({"/tmp/big.iso"});
    // Set by hand because the unconnected session would leave it waiting, and the test needs a
    // copy that `dispose` interrupts.
    files.transfers()[0]->status = TransferStatus::running; // As if its copy had begun.
    f.registry->localTerminals().open();
    f.registry->dispose();
    EXPECT_TRUE(a->disposed());
    EXPECT_EQ(files.transfers()[0]->status, TransferStatus::failed);
    EXPECT_TRUE(f.registry->localTerminals().sessions().empty());
    // Counted after `dispose`, which may itself notify; only changes made to a session afterwards
    // have to be silent.
    const int before = f.notifications;
    a->setStatus(SessionStatus::connected);
    EXPECT_EQ(f.notifications, before);
}

TEST(ActivityTabs, OpenReplaceAndForget)
{
    ActivityTabs tabs;
    std::vector<QString> shown;
    tabs.onShow = [&](const ActivityScope& s) { shown.push_back(s.key()); };
    // A scope names a server, a chat or, with both empty, everything; the keys are "server-1",
    // "chat-5" and "all". Three opens give two tabs because the second repeats a scope, and the
    // plain open of the chat is not passed to `onShow`.
    tabs.open({1, {}});
    tabs.open({1, {}}, true);
    tabs.open({{}, 5});
    EXPECT_EQ(tabs.tabs().size(), 2u);
    EXPECT_EQ(shown, (std::vector<QString> {"server-1"}));
    tabs.replace({1, {}}, {});
    EXPECT_EQ(tabs.tabs()[0].key(), "all");
    tabs.replace({}, {{}, 5}); // already open: the old tab goes
    EXPECT_EQ(tabs.tabs().size(), 1u);
    EXPECT_EQ(shown.back(), "chat-5");
}

// Replacing: in place, onto an open tab (which keeps its place), and the two cases that change
// nothing at all, neither the tabs nor what is shown.
TEST(ActivityTabs, ReplaceChangesOnlyAnOpenTab)
{
    using Scopes = std::vector<ActivityScope>;
    const ActivityScope all {};
    const ActivityScope s1 {1, {}};
    const ActivityScope s2 {2, {}};
    const ActivityScope c5 {{}, 5};
    // `open` is the list before the call and `after` the list expected from replacing `from` by
    // `to`. In the second row s1 gives way to c5, which is already last, so {s1, all, c5} shrinks
    // to {all, c5}.
    struct Case {
        const char* name;
        Scopes open;
        ActivityScope from;
        ActivityScope to;
        Scopes after;
        bool notifies;
    };
    const Case cases[] {
        {"in place", {s1, all, c5}, all, s2, {s1, s2, c5}, true},
        {"onto an open tab", {s1, all, c5}, s1, c5, {all, c5}, true},
        {"not open", {s1, c5}, all, s2, {s1, c5}, false},
        {"not open, new one open", {s1, c5}, all, c5, {s1, c5}, false},
        {"to itself", {s1, c5}, s1, s1, {s1, c5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActivityTabs tabs;
        for (const ActivityScope& s : c.open)
            tabs.open(s);
        int notified = 0;
        // Connected, like `onShow` below, only once the starting tabs are open, so that opening
        // them is not counted.
        QObject::connect(&tabs, &ActivityTabs::changed, [&] { ++notified; });
        std::vector<QString> shown;
        tabs.onShow = [&](const ActivityScope& s) { shown.push_back(s.key()); };
        tabs.replace(c.from, c.to);
        EXPECT_EQ(tabs.tabs(), c.after);
        EXPECT_EQ(notified, c.notifies ? 1 : 0);
        // A change is announced once and shows the new scope, even when that scope's tab was
        // already open.
        EXPECT_EQ(shown, c.notifies ? std::vector<QString> {c.to.key()} : std::vector<QString> {});
    }
}
