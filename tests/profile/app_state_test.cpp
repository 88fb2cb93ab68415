// The application state of a profile opened in the real backend: first-start defaults, its
// settings, labels, the vault's keychain failures, and reachability probes against sshd.
#include "compose/profile_state.h"
#include "backend_fixture.h"

#include "cloud/file_station.h"
#include "state/folder_tree.h"
#include "cloud/station_cloud.h"
#include "support/sshd_server.h"
#include "sync/sync_controller.h"

#include <QSignalSpy>
#include <QTcpServer>

namespace tarnwick {
namespace {

using test::run;
namespace api = bindings::api;
using protocol::Server;

// Builds a profile's state over a real backend database in a temporary directory, with settings
// and keychain replaced by in-memory doubles. A test first prepares the stored values, servers or
// keychain failures, then makes a state and runs init(), which reads them. It then checks what the
// state reports and what was left in the doubles or the backend. The doubles belong to the
// fixture, so they outlive a state and several states can be made over the same values. The last
// test also needs a local sshd and is skipped without one.
class AppStateTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test::initBackend(); }

    void SetUp() override
    {
        // Set anew for each test because notices are compared as text and one test switches the
        // language.
        useLocalizations(AppLocalizationsEn());
        ASSERT_TRUE(tmp.isValid());
        run(test::openBackendStorage(tmp.path() + "/tarnwick.db", tmp.path() + "/files"));
    }

    // The state is returned before init(), so a test can still change what it will read. Servers
    // live in the backend database, while settings and the vault key go to the fixture's in-memory
    // doubles.
    std::unique_ptr<AppState> makeState()
    {
        AppState::Services services;
        services.settings = settings;
        services.secretStore = std::make_shared<KeychainSecretStore>(location, nullptr);
        return std::make_unique<ProfileState>(AppInfo {"1.0", "", ""}, "box", nullptr, nullptr,
            SecretKeys::vaultKeyFor(std::nullopt), std::move(services));
    }

    // Saves straight to the backend, without a state, so a state made earlier would not have heard
    // of the server. The returned copy carries the id the backend gave it in place of 0.
    static Server addServer(const std::string& name, uint16_t port, const std::string& user = "ops")
    {
        Server s {0, name, "", "127.0.0.1", port, user, protocol::AuthMethod::password,
            std::nullopt, std::nullopt};
        return run(api::servers::saveServer(s, protocol::Credentials {}));
    }

    QTemporaryDir tmp;
    std::shared_ptr<test::MemorySettingsStore> settings
        = std::make_shared<test::MemorySettingsStore>();
    std::shared_ptr<test::MemoryLocation> location = std::make_shared<test::MemoryLocation>();
};

TEST_F(AppStateTest, AFirstStartHasTheDefaults)
{
    auto state = makeState();
    run(state->init());
    EXPECT_TRUE(state->sidebarOpen());
    EXPECT_EQ(state->sidebarView(), SidebarView::servers);
    EXPECT_FALSE(state->maskHosts());
    EXPECT_TRUE(state->autoProbe());
    EXPECT_TRUE(state->recentIds().empty());
    EXPECT_FALSE(state->vaultLocked());
    EXPECT_FALSE(state->vaultNotice());
    EXPECT_TRUE(state->aiSettings());
    EXPECT_EQ(state->sync().state(), protocol::SyncState::signedOut);
    EXPECT_TRUE(state->stationCloud().started());
    EXPECT_TRUE(settings->values.empty()) << "nothing is written for defaults";
}

TEST_F(AppStateTest, TheFolderTreesLoadAtStartAndAfterAPull)
{
    // Puts a folder entry directly into the stored values, as if it came from elsewhere. The path
    // is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    const auto mark = [this](const QString& kind, const QString& path) {
        settings->values[FolderTree::keyOf(kind, path)]
            = QStringLiteral("{\"path\":\"") + path + QStringLiteral("\"}");
    };
    mark("script", "Ops");
    mark("note", "Work");
    mark("file", "Docs");
    auto state = makeState();
    run(state->init());
    EXPECT_EQ(state->scriptFolders().marked(), QStringList({"Ops"}));
    EXPECT_EQ(state->noteFolders().marked(), QStringList({"Work"}));
    EXPECT_EQ(state->station().folders().marked(), QStringList({"Docs"}));

    // What a pull brings in is read again.
    mark("script", "Ops/cron");
    // These entries change behind the state's back; the trees pick them up when the after-pull
    // step runs.
    mark("note", "Home");
    mark("file", "Photos");
    run(state->sync().runAfterPull());
    EXPECT_EQ(state->scriptFolders().marked().size(), 2);
    EXPECT_EQ(state->noteFolders().marked().size(), 2);
    EXPECT_EQ(state->station().folders().marked().size(), 2);
    state->dispose();
}

TEST_F(AppStateTest, StoredSettingsAreReadLeniently)
{
    // A list keeps its whole numbers and drops the rest, so [5, "x", 2.5, 7] gives 5 and 7. An
    // object or broken JSON gives an empty list. View names are case-sensitive: "Cloud" is not
    // known and falls back to the servers view.
    const struct {
        QString recent;
        std::vector<int64_t> ids;
        QString view;
        SidebarView shown;
    } cases[] = {
        {"[5, \"x\", 2.5, 7]", {5, 7}, "servers", SidebarView::servers},
        {"{\"a\": 1}", {}, "beacon", SidebarView::beacon},
        {"not json", {}, "Cloud", SidebarView::servers},
        {"[]", {}, "cloud", SidebarView::cloud},
    };
    for (const auto& c : cases) {
        // Replaces the whole map, so nothing carries over from the case before. The sidebar is
        // stored the other way round: collapsed "1" means it is not open.
        settings->values = {{"recent.servers", c.recent}, {"sidebar.view", c.view},
            {"sidebar.maskHosts", "1"}, {"sidebar.collapsed", "1"}, {"servers.autoProbe", "0"}};
        auto state = makeState();
        run(state->init());
        EXPECT_EQ(state->recentIds(), c.ids) << c.recent.toStdString();
        EXPECT_EQ(state->sidebarView(), c.shown) << c.view.toStdString();
        EXPECT_TRUE(state->maskHosts());
        EXPECT_FALSE(state->sidebarOpen());
        EXPECT_FALSE(state->autoProbe());
    }
}

TEST_F(AppStateTest, SettingsNotifyAtOnceAndStoreOnlyWhatDiffersFromTheDefault)
{
    auto state = makeState();
    run(state->init());
    // Attached after init(), so notifications from loading are not counted.
    QSignalSpy changed(state.get(), &AppState::changed);
    run(state->setMaskHosts(true));
    run(state->setSidebarOpen(false));
    run(state->setSidebarView(SidebarView::beacon));
    run(state->setAutoProbe(false));
    // All four values differ from their defaults, so each has an entry, and each change gave one
    // signal.
    EXPECT_EQ(settings->values,
        (std::map<QString, QString> {{"sidebar.maskHosts", "1"}, {"sidebar.collapsed", "1"},
            {"sidebar.view", "beacon"}, {"servers.autoProbe", "0"}}));
    EXPECT_EQ(changed.count(), 4);
    run(state->setMaskHosts(true));
    EXPECT_EQ(changed.count(), 4) << "unchanged: nothing happens";
    // Going back to a default removes the entry instead of storing the default. Probing stays off,
    // so its entry is the one that remains.
    run(state->setMaskHosts(false));
    run(state->setSidebarOpen(true));
    run(state->setSidebarView(SidebarView::servers));
    EXPECT_EQ(settings->values, (std::map<QString, QString> {{"servers.autoProbe", "0"}}));
}

TEST_F(AppStateTest, LabelsHideHostAndPortWhileMasking)
{
    const Server web = addServer("web", 2222);
    const Server bare = addServer("bare", 22, "");
    auto state = makeState();
    run(state->init());
    EXPECT_EQ(state->addressLabel(web), "ops@127.0.0.1:2222");
    // The second argument leaves the port out.
    EXPECT_EQ(state->addressLabel(web, false), "ops@127.0.0.1");
    // The connect label shows the server's name where the address label shows its host.
    EXPECT_EQ(state->connectLabel(web), "ops@web:2222");
    EXPECT_EQ(state->addressLabel(bare), "127.0.0.1:22") << "no user, no @";
    run(state->setMaskHosts(true));
    // Masking hides the port together with the host. The connect label keeps the name, which is
    // not masked, and loses just the port.
    EXPECT_EQ(state->hostLabel(web), "***");
    EXPECT_EQ(state->addressLabel(web), "ops@***");
    EXPECT_EQ(state->connectLabel(web), "ops@web");
}

TEST_F(AppStateTest, SavingSelectsAnSshServerButNotARemoteDesktop)
{
    auto state = makeState();
    run(state->init());
    Server ssh {0, "ssh", "", "127.10.0.1", 22, "ops", protocol::AuthMethod::password, std::nullopt,
        std::nullopt};
    const Server saved = run(state->saveServer(ssh, std::nullopt, {}, {"pw", {}, {}}, {}));
    EXPECT_GT(saved.id, 0);
    EXPECT_EQ(state->selectedId(), saved.id);
    EXPECT_EQ(state->servers().size(), 1u);
    // The copy still has id 0, so it is saved as a second server and does not replace the first.
    Server rdp = ssh;
    rdp.name = "desk";
    rdp.port = 3389;
    rdp.rdp = protocol::RdpOptions {
        "", 1280, 800, false, protocol::RdpClipboard {}, protocol::RdpAudio {}};
    run(state->saveServer(rdp, std::nullopt, {}, {}, {}));
    EXPECT_EQ(state->selectedId(), saved.id) << "a remote desktop is not selected";
    EXPECT_EQ(state->servers().size(), 2u);
    // Read from the backend under the new id, which shows that the password given on saving was
    // stored with that server.
    EXPECT_EQ(
        run(api::servers::getSavedSecret(saved.id, protocol::SavedSecretKind::password)), "pw");
}

TEST_F(AppStateTest, AnUnreadableKeychainLeavesTheVaultLockedAndTheProfileOpen)
{
    addServer("web", 22);
    // Must be set before init(), which is where the keychain is read. The failure is turned into a
    // notice, and loading goes on to the servers.
    location->failReads = true;
    auto state = makeState();
    run(state->init());
    EXPECT_TRUE(state->vaultLocked());
    EXPECT_EQ(state->vaultNotice(),
        QStringLiteral("Could not read the system keychain: the keyring is locked"));
    EXPECT_EQ(state->servers().size(), 1u);
}

TEST_F(AppStateTest, AKeyTheKeychainRefusesIsUsableForThisRunOnly)
{
    // The new key cannot be stored but stays in memory, so the vault is unlocked and the notice
    // warns about the next start.
    location->failWrites = true;
    useLocalizations(AppLocalizationsZh());
    auto state = makeState();
    run(state->init());
    EXPECT_FALSE(state->vaultLocked());
    ASSERT_TRUE(state->vaultNotice());
    EXPECT_EQ(state->vaultNotice(),
        QStringLiteral("加密密钥无法存入系统钥匙串,这次保存的密码在下次启动后将无法使用:"
                       "the keyring refused the item"));
    // Kept, it reads in the language of the moment it is shown.
    useLocalizations(AppLocalizationsEn());
    // The same notice, now in English: the text is put together when asked for. The keychain's own
    // reason is passed through untranslated.
    EXPECT_EQ(state->vaultNotice(),
        QStringLiteral("The encryption key could not be stored in the system keychain, so "
                       "passwords saved now will be unusable after a restart: the keyring "
                       "refused the item"));
    // With writes accepted again, resetting the vault stores a key and clears the notice. The key
    // lands under the local name because makeState() asks for the key of no account.
    location->failWrites = false;
    run(state->resetVault());
    EXPECT_FALSE(state->vaultNotice());
    EXPECT_TRUE(location->items.count("vault.key.local"));
}

TEST_F(AppStateTest, ProbesReachSshdAndKeepTheLastResultOfAFailedOne)
{
    std::string why;
    if (!test::SshdServer::available(&why))
        GTEST_SKIP() << why;
    test::SshdServer sshd;
    sshd.start();
    // Listening without a port number lets the system pick a free one. After closing, connections
    // to it should be refused at once, so the probe need not wait for a timeout.
    QTcpServer closed; // A port that refuses: bound, then closed.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const uint16_t closedPort = closed.serverPort();
    closed.close();

    const Server up = addServer("up", sshd.port());
    const Server down = addServer("down", closedPort);
    auto state = makeState();
    run(state->init());
    EXPECT_TRUE(state->probes().empty()) << "no probing before the shell starts";

    // Not awaited yet: the call itself already marks the server as being probed, which the next
    // line relies on.
    auto first = state->probe(up.id);
    EXPECT_TRUE(state->isProbing(up.id));
    auto second = state->probe(up.id); // Already running: nothing.
    // The second call finishes while the first is still running, so it neither waits for that
    // probe nor clears its mark.
    run(std::move(second));
    EXPECT_TRUE(state->isProbing(up.id));
    run(std::move(first), 30000);
    EXPECT_FALSE(state->isProbing(up.id));
    ASSERT_TRUE(state->probes().count(up.id));
    EXPECT_TRUE(state->probes().at(up.id).reachable);

    // An unreachable server gets an entry too, with reachable false; having no entry means no
    // result is known.
    run(state->probeAll(), 30000);
    ASSERT_TRUE(state->probes().count(down.id));
    EXPECT_FALSE(state->probes().at(down.id).reachable);
    EXPECT_TRUE(state->probes().at(up.id).reachable);

    run(state->setAutoProbe(false));
    EXPECT_TRUE(state->probes().empty()) << "turning probing off forgets every result";
    // Probing counts as started even while the setting is off, but no probe is launched.
    state->startProbing();
    EXPECT_TRUE(state->probingStarted());
    EXPECT_FALSE(state->isProbing(up.id)) << "background probing is off";
}

} // namespace
} // namespace tarnwick
