// Opening, switching and merging profiles with the real backend in a temporary data folder; the
// vault key in the Secret Service on a private bus, or in a keychain that fails on demand.
#include "compose/profile_state.h"
#include "backend_fixture.h"

#include "platform/secret_service_location.h"
#include "platform/method_channel.h"
#include "shell/profile_host.h"
#include "shell/app_shell.h"
#include "shell/tarnwick_app.h"
#include "glib_session_bus.h"
#include "support/private_session_bus.h"

#include <QDir>
#include <QFile>

namespace tarnwick {
namespace {

using test::run;
namespace api = bindings::api;

// Runs sign-in, sign-out, merge and restart through a ProfileController and checks what each
// leaves behind: the active id, the "active" file, the profile folders and the vault key entries.
// The backend calls name no profile, so a server or setting goes into the profile open at that
// moment; the order of switches and saves decides whose data a test touches. A vault key has to
// travel with the database it belongs to, which is why tests read a saved password back after a
// move. The last two tests repeat the main path with a real keyring and check that the root view
// follows the controller.
const QString kAccount = QStringLiteral("0b7c3d1e-1111-4222-8333-444455556666");

// The e-mail is the same for every id. It is what the merge question receives as its account text,
// while folders and vault keys go by the id.
protocol::SyncPendingLogin login(const QString& id = kAccount)
{
    return {id.toStdString(), "ada@example.com", false, false};
}

// An absent file gives a marker text, because an empty file has a meaning of its own: the local
// profile is open.
QByteArray activeFile(const DirectoryProfiles& profiles)
{
    QFile f(profiles.folder() + "/active");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A server with a saved password in the open profile.
int64_t addServerWithPassword(const std::string& password)
{
    // The server goes in with id 0; callers use the id that saveServer returns. The open
    // ProfileState is not told, so tests that need the server in it call load() afterwards.
    protocol::Server s {0, "web", "", "127.10.0.5", 22, "ops", protocol::AuthMethod::password,
        std::nullopt, std::nullopt};
    protocol::Credentials secrets {password, std::nullopt, std::nullopt};
    return run(api::servers::saveServer(s, secrets)).id;
}

class ProfileControllerTest : public test::ProfilesFixture { };

TEST_F(ProfileControllerTest, StartOpensTheLocalProfileAndKeepsItsVaultKey)
{
    QSignalSpy changed(controller.get(), &ProfileController::changed);
    // The controller counts as busy from its making until start() has finished, not only during a
    // switch.
    EXPECT_TRUE(controller->busy());
    run(controller->start());
    ASSERT_TRUE(controller->state());
    EXPECT_FALSE(controller->busy());
    EXPECT_EQ(controller->activeId(), std::nullopt);
    // Empty, not "<missing>": start writes the file even when the local profile is the one it
    // opens.
    EXPECT_EQ(activeFile(profiles()), "");
    EXPECT_TRUE(QFile::exists(profiles().dir(std::nullopt) + "/tarnwick.db"));
    EXPECT_TRUE(location->items.count("vault.key.local")) << "the new key went to the keychain";
    EXPECT_FALSE(controller->state()->vaultLocked());
    EXPECT_GE(changed.count(), 1);
}

TEST_F(ProfileControllerTest, AnAccountTheServiceNoLongerKnowsFallsBackToTheLocalProfile)
{
    (void)profiles().databasePath(kAccount);
    // Only the folder and the marker are made by hand, and no login was ever adopted, so start
    // finds an active account that is not signed in. It must rewrite the marker too, or the next
    // start would meet the same account again.
    profiles().writeActive(kAccount);
    run(controller->start());
    EXPECT_EQ(controller->activeId(), std::nullopt);
    EXPECT_EQ(activeFile(profiles()), "");
    EXPECT_FALSE(controller->busy());
}

TEST_F(ProfileControllerTest, SigningInWithNothingLocalSwitchesWithoutAskingAndSignOutRemoves)
{
    int asked = 0;
    // The lambda is a coroutine, so its captures live in the lambda object and not in the
    // coroutine frame. The controller keeps that object; the counter it refers to must outlive the
    // sign-in.
    controller->setAskBringLocal(
        [&](QString, ProfileSummary) -> QCoro::Task<std::optional<BringChoice>> {
            ++asked;
            co_return BringChoice::bring;
        });
    run(controller->start());
    run(controller->signedIn(login()));
    // start() has already made a local database, so the file alone does not lead to the question;
    // the local profile has to hold something.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(controller->activeId(), kAccount);
    // The generation is 0 after start and goes up by one with each finished switch: 1 after this
    // sign-in, 2 after the sign-out below.
    EXPECT_EQ(controller->generation(), 1);
    EXPECT_EQ(activeFile(profiles()), kAccount.toUtf8());
    EXPECT_TRUE(location->items.count(SecretKeys::vaultKeyFor(kAccount)));

    // With true, the account's folder and its vault key both go. A key left behind would open
    // nothing, and a folder left without its key would hold passwords that can't be read.
    run(controller->signedOut(true));
    EXPECT_EQ(controller->activeId(), std::nullopt);
    EXPECT_EQ(controller->generation(), 2);
    EXPECT_FALSE(QDir(profiles().dir(kAccount)).exists());
    EXPECT_FALSE(location->items.count(SecretKeys::vaultKeyFor(kAccount)));
    EXPECT_TRUE(location->items.count("vault.key.local")) << "the local profile is untouched";
}

TEST_F(ProfileControllerTest, MergingMovesTheLocalDataWithAReadableVault)
{
    std::optional<ProfileSummary> seen;
    QString seenAccount;
    controller->setAskBringLocal(
        [&](QString account, ProfileSummary s) -> QCoro::Task<std::optional<BringChoice>> {
            seen = s;
            seenAccount = account;
            co_return BringChoice::bring;
        });
    run(controller->start());
    // Read before the sign-in, because the merge takes this entry away and the test needs its
    // value to compare.
    const QString localKey = location->items.at("vault.key.local");
    const int64_t id = addServerWithPassword("s3cret");
    // The server was saved past the open state, so the state loads again to take it in.
    run(controller->state()->load());

    run(controller->signedIn(login()));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->servers, 1u);
    EXPECT_EQ(seenAccount, "ada@example.com");
    EXPECT_EQ(controller->activeId(), kAccount);
    ASSERT_EQ(controller->state()->servers().size(), 1u);
    EXPECT_FALSE(controller->state()->vaultLocked());
    // The old id still finds the password: the database moved as a whole instead of its rows being
    // copied under new ids. It can be read only because the key moved with it.
    EXPECT_EQ(run(api::servers::getSavedSecret(id, protocol::SavedSecretKind::password)), "s3cret");
    // The account's entry holds the old local key itself. A new key could not open passwords saved
    // before the merge.
    EXPECT_EQ(location->items.at(SecretKeys::vaultKeyFor(kAccount)), localKey);
    EXPECT_FALSE(location->items.count("vault.key.local"));

    run(controller->signedOut(false));
    EXPECT_EQ(controller->activeId(), std::nullopt);
    // The merge took the local folder and its key away, so this sign-out has to make both anew. A
    // server showing up here would mean that the data was copied and not moved.
    EXPECT_TRUE(controller->state()->servers().empty()) << "the local profile starts afresh";
    EXPECT_TRUE(QDir(profiles().dir(kAccount)).exists()) << "kept without remove";
}

TEST_F(ProfileControllerTest, AFailingKeychainWriteLosesNothing)
{
    controller->setAskBringLocal(
        [](QString, ProfileSummary) -> QCoro::Task<std::optional<BringChoice>> {
            co_return BringChoice::bring;
        });
    run(controller->start());
    // The key has to be stored before writes start to fail; start() itself needs a working
    // keychain.
    const QString localKey = location->items.at("vault.key.local");
    const int64_t id = addServerWithPassword("kept");
    run(controller->state()->load());

    location->failWrites = true;
    // The error reaches the caller, but only after the controller has gone back to the local
    // profile: the checks below find it idle, with a state that can be used.
    EXPECT_THROW(run(controller->signedIn(login())), KeychainError);
    EXPECT_EQ(controller->activeId(), std::nullopt);
    EXPECT_FALSE(controller->busy());
    ASSERT_TRUE(controller->state());
    EXPECT_EQ(controller->state()->servers().size(), 1u);
    EXPECT_FALSE(controller->state()->vaultLocked());
    // Reading the password shows more than the server count does: the old database is open again
    // together with the key that fits it.
    EXPECT_EQ(run(api::servers::getSavedSecret(id, protocol::SavedSecretKind::password)), "kept");
    EXPECT_EQ(location->items.at("vault.key.local"), localKey);
    // A database in the account's folder would now be there without a stored key, and its saved
    // passwords would be lost.
    EXPECT_FALSE(QFile::exists(profiles().dir(kAccount) + "/tarnwick.db")) << "nothing moved";
    EXPECT_TRUE(QFile::exists(profiles().dir(std::nullopt) + "/tarnwick.db"));
}

// The backend notes a deleted account in its profile; the sign-out that follows decides from
// the note and from what the signed-out profile holds.
TEST_F(ProfileControllerTest, ADeletedAccountsDataBecomesTheSignedOutProfilesWithItsKey)
{
    run(controller->start());
    run(controller->signedIn(login()));
    // The data was saved under this key, so after the sign-out it must be found in the local
    // entry, replacing the key that the empty local profile had.
    const QString accountKey = location->items.at(SecretKeys::vaultKeyFor(kAccount));
    const int64_t id = addServerWithPassword("kept");
    // The note is an ordinary setting in the account's own database, with the account's id as its
    // value. It has to be written while that profile is open.
    run(api::settings::setSetting("account.deleted", kAccount.toStdString()));

    // Even a sign-out asked to delete the data keeps it: none of it is in a cloud any more.
    run(controller->signedOut(true));
    EXPECT_EQ(controller->activeId(), std::nullopt);
    ASSERT_EQ(controller->state()->servers().size(), 1u);
    EXPECT_FALSE(controller->state()->vaultLocked());
    EXPECT_EQ(run(api::servers::getSavedSecret(id, protocol::SavedSecretKind::password)), "kept");
    // The local profile had a key of its own from the first start. Keeping that one would leave
    // the adopted passwords unreadable.
    EXPECT_EQ(location->items.at("vault.key.local"), accountKey);
    EXPECT_FALSE(location->items.count(SecretKeys::vaultKeyFor(kAccount)));
    EXPECT_FALSE(QDir(profiles().dir(kAccount)).exists());
}

// The program ended after the backend had noted the deletion, before the switch: the next start
// finds the account signed out and keeps its data the same way.
TEST_F(ProfileControllerTest, AStartThatFindsTheAccountDeletedKeepsItsData)
{
    run(controller->start());
    run(controller->signedIn(login()));
    const int64_t id = addServerWithPassword("kept");
    run(api::settings::setSetting("account.deleted", kAccount.toStdString()));
    // Closing comes first because the next controller opens the same folders through the same
    // backend.
    run(controller->close());

    // The same secret store is handed on, so the keys outlive the controller as they would a
    // restart of the program.
    makeController(secrets);
    run(controller->start());
    EXPECT_EQ(controller->activeId(), std::nullopt);
    EXPECT_EQ(activeFile(profiles()), "");
    ASSERT_EQ(controller->state()->servers().size(), 1u);
    EXPECT_EQ(run(api::servers::getSavedSecret(id, protocol::SavedSecretKind::password)), "kept");
    EXPECT_FALSE(QDir(profiles().dir(kAccount)).exists());
}

TEST_F(ProfileControllerTest, ADeletedAccountsDataNeverReplacesSignedOutDataOfItsOwn)
{
    const QString other = QStringLiteral("9f9f9f9f-1111-4222-8333-444455556666");
    // Answering "leave" is what gives both profiles data of their own: the local server stays
    // behind and the account starts empty.
    controller->setAskBringLocal(
        [](QString, ProfileSummary) -> QCoro::Task<std::optional<BringChoice>> {
            co_return BringChoice::leave;
        });
    run(controller->start());
    const QString localKey = location->items.at("vault.key.local");
    const int64_t local = addServerWithPassword("local");
    run(controller->state()->load());
    run(controller->signedIn(login()));
    // Both profiles now hold one server named "web". Counts and names can't tell them apart; only
    // the passwords "local" and "account" can.
    addServerWithPassword("account");

    struct Case {
        const char* what;
        std::optional<QString> noted;
    };
    // Each round begins with the account open and ends by signing in to it again, so the cases do
    // not depend on what the round before did.
    for (const Case& c : {Case {"the account was deleted", kAccount},
             Case {"another account was noted", other}, Case {"nothing was noted", {}}}) {
        std::optional<std::string> noted;
        if (c.noted)
            noted = c.noted->toStdString();
        // Without a value the setting is cleared. The last case needs this, since the note of the
        // case before it is still in the account's database.
        run(api::settings::setSetting("account.deleted", noted));
        run(controller->signedOut(false));
        ASSERT_EQ(controller->activeId(), std::nullopt) << c.what;
        ASSERT_EQ(controller->state()->servers().size(), 1u) << c.what;
        // This is the check that tells whose data is open. Had the account's data replaced the
        // local data, the one server would still be there, but not with this password.
        EXPECT_EQ(
            run(api::servers::getSavedSecret(local, protocol::SavedSecretKind::password)), "local")
            << c.what;
        EXPECT_EQ(location->items.at("vault.key.local"), localKey) << c.what;
        EXPECT_TRUE(QFile::exists(profiles().dir(kAccount) + "/tarnwick.db")) << c.what;
        EXPECT_TRUE(location->items.count(SecretKeys::vaultKeyFor(kAccount))) << c.what;
        // No second question is due here: the account already has a database on this computer, so
        // its own data simply opens.
        run(controller->signedIn(login()));
        ASSERT_EQ(controller->state()->servers().size(), 1u) << c.what;
        EXPECT_EQ(controller->state()->servers().front().name, "web") << c.what;
    }
}

TEST_F(ProfileControllerTest, AskedOnlyWhenLocalDataMeetsAnAccountNewToThisComputer)
{
    const QString other = QStringLiteral("9f9f9f9f-1111-4222-8333-444455556666");
    int asked = 0;
    controller->setAskBringLocal(
        [&](QString, ProfileSummary) -> QCoro::Task<std::optional<BringChoice>> {
            ++asked;
            co_return BringChoice::leave;
        });
    run(controller->start());
    addServerWithPassword("x");
    run(controller->state()->load());

    // The account already has a profile here: its own data opens, the local data stays local.
    (void)profiles().databasePath(kAccount);
    // databasePath makes the folder but not the file, so an empty file stands for the account's
    // database. The temporary QFile closes it at the end of the statement, before the sign-in
    // opens it.
    QFile(profiles().databasePath(kAccount)).open(QIODevice::WriteOnly);
    run(controller->signedIn(login()));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(controller->activeId(), kAccount);
    // Switching accounts: no question either.
    run(controller->signedIn(login(other)));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(controller->activeId(), other);
    // Back to the local profile, whose data is still there; signing out with remove while it
    // is open deletes nothing.
    run(controller->signedOut(false));
    run(controller->signedOut(true));
    EXPECT_EQ(controller->state()->servers().size(), 1u);
    EXPECT_TRUE(location->items.count("vault.key.local"));
    EXPECT_TRUE(QDir(profiles().dir(other)).exists());
    // A new account with local data present: asked; "keep separate" leaves the data local.
    const QString third = QStringLiteral("3c3c3c3c-1111-4222-8333-444455556666");
    // All the conditions for the question now meet: the local profile is open, it holds a server,
    // and this account has no database here. The earlier sign-ins each lacked one of them.
    run(controller->signedIn(login(third)));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(controller->activeId(), third);
    EXPECT_TRUE(controller->state()->servers().empty());
    EXPECT_TRUE(QFile::exists(profiles().dir(std::nullopt) + "/tarnwick.db"));
}

TEST_F(ProfileControllerTest, DismissingTheQuestionKeepsTheLocalProfile)
{
    controller->setAskBringLocal(
        [](QString, ProfileSummary) -> QCoro::Task<std::optional<BringChoice>> {
            // No value means dismissed, which is not the same as BringChoice::leave: the sign-in
            // is given up, nothing is switched and the generation stays 0. It ends without an
            // exception.
            co_return std::nullopt;
        });
    run(controller->start());
    addServerWithPassword("x");
    run(controller->state()->load());
    run(controller->signedIn(login()));
    EXPECT_EQ(controller->activeId(), std::nullopt);
    EXPECT_EQ(controller->generation(), 0);
    EXPECT_FALSE(QFile::exists(profiles().dir(kAccount) + "/tarnwick.db"));
}

// Each profile speaks its own language, as start-up makes their states. A sign-in whose
// profile fails to open was worded in that profile's language; the user reads why in the
// language of the profile open after it.
TEST_F(ProfileControllerTest, AFailedOpeningIsToldInTheLanguageOfTheProfileOpenAfterIt)
{
    // The language is set before the state is built, from the settings of the profile being
    // opened. Passing an English locale keeps the result the same on a computer with another
    // system language.
    auto make = [](AccountId id, ProfileController& c) {
        useLanguage(c.theme().language(), QLocale(QLocale::English));
        AppState::Services services;
        services.settings = c.settings();
        services.secretStore = c.secrets();
        return std::make_unique<ProfileState>(AppInfo {"1.0", "Linux", "x86_64"}, "test-box", &c,
            nullptr, SecretKeys::vaultKeyFor(id), std::move(services));
    };
    struct Case {
        const char* account; // The account profile's language; the signed-out one's is English.
        const char* shown;
    };
    // With "en" the error is already in the language of the local profile, so its own text is
    // shown. With "zh" it was worded in Chinese, which the English profile can't show, so a
    // general English sentence takes its place.
    for (const Case& c : {Case {"en", "The service could not be reached."},
             Case {"zh",
                 "The profile could not be opened on this computer, so nothing was switched."}}) {
        // The backend has to be free before the test opens the account's database itself. In the
        // first round the controller was never started, so close() must cope with that too.
        run(controller->close());
        controller.reset();
        const DirectoryProfiles folders(tmp.path() + "/profiles");
        run(test::openBackendStorage(folders.databasePath(kAccount), folders.filesDir(kAccount)));
        // Written while the account's storage is open, so the language belongs to the account; the
        // local profile gets none.
        run(api::settings::setSetting("appearance.language", std::string(c.account)));
        controller = std::make_unique<ProfileController>(
            make, folders, test::openBackendStorage, theme, secrets);
        controller->setWaitForFrame([]() -> QCoro::Task<void> { co_return; });
        controller->setAdoptLogin([]() -> QCoro::Task<void> {
            throw bindings::StateError(
                tx(u"The service could not be reached.", u"无法连接在线服务。").toStdString());
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of being kept in the task until it is awaited.
            co_return;
        });
        run(controller->start());
        std::string shown;
        try {
            run(controller->signedIn(login()));
        } catch (const bindings::StateError& e) {
            shown = e.message();
        }
        EXPECT_EQ(shown, c.shown) << c.account;
        EXPECT_EQ(controller->activeId(), std::nullopt) << c.account;
        // The language is shared by the whole process, so going back to the local profile must
        // also set it back, not only reopen the data.
        EXPECT_EQ(currentLocalizations().localeName(), "en") << c.account;
    }
}

TEST_F(ProfileControllerTest, SwitchesRunOneAtATimeAndDrainTheSettingsFirst)
{
    run(controller->start());
    std::vector<bool> busy;
    QObject::connect(controller.get(), &ProfileController::changed, controller.get(),
        [&] { busy.push_back(controller->busy()); });
    // A write queued just before the switch lands in the profile it was made in.
    AppState* before = controller->state();
    before->setMaskHosts(true);
    int finished = 0;
    // Both runs refer to this lambda's captures while suspended, so it must stay in scope until
    // both have finished; the wait below sees to that.
    auto signOut = [&]() -> QCoro::Task<void> {
        co_await controller->signedOut(false);
        ++finished;
    };
    // A QCoro task starts when it is called and runs on when its handle is dropped, so the second
    // sign-out is requested while the first is still under way.
    signOut();
    signOut();
    ASSERT_TRUE(test::spinUntil([&] { return finished == 2; }));
    // Overlapping switches would report busy twice in a row, as in true, true, false, false.
    EXPECT_EQ(busy, (std::vector<bool> {true, false, true, false}));
    // The local profile was open all along, yet each sign-out still counts as a switch and builds
    // a new state.
    EXPECT_EQ(controller->generation(), 2);
    // Read from the new state; the pointer taken before the switches belongs to a state that has
    // since been replaced.
    EXPECT_TRUE(controller->state()->maskHosts()) << "the mask setting reached the database";
}

// The main path once more with the real Secret Service (gnome-keyring-daemon on a bus of this
// test's own).
TEST(ProfilesWithSecretService, OpenSignInAndBackKeepTheKeysInTheKeyring)
{
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus.startKeyring()) << "gnome-keyring-daemon did not start";
    const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Set before anything connects: GLib shares one session bus connection in a process, and a
    // later change of the address would not move it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    // GLib by default ends the process when its shared session bus connection closes, which would
    // happen here once the private bus shuts down.
    test::keepProcessWhenSessionBusCloses();
    test::initBackend();

    QTemporaryDir tmp;
    ThemeController theme {std::make_shared<test::MemorySettingsStore>()};
    auto secrets = std::make_shared<KeychainSecretStore>();
    auto make = [](AccountId id, ProfileController& c) {
        AppState::Services services;
        services.settings = c.settings();
        services.secretStore = c.secrets();
        return std::make_unique<ProfileState>(
            AppInfo {}, "box", &c, nullptr, SecretKeys::vaultKeyFor(id), std::move(services));
    };
    ProfileController controller(make, DirectoryProfiles(tmp.path() + "/profiles"),
        test::openBackendStorage, theme, secrets);
    controller.setAdoptLogin([]() -> QCoro::Task<void> { co_return; });
    controller.setAskBringLocal(
        [](QString, ProfileSummary) -> QCoro::Task<std::optional<BringChoice>> {
            co_return BringChoice::bring;
        });
    run(controller.start(), 30000);
    const auto localKey = run(secrets->read("vault.key.local"), 30000);
    ASSERT_TRUE(localKey);
    const int64_t id = addServerWithPassword("via keyring");
    run(controller.state()->load());
    run(controller.signedIn(login()), 30000);
    EXPECT_EQ(controller.activeId(), kAccount);
    // The merge leaves the same key value under the account's name, this time written to and read
    // from the real keyring.
    EXPECT_EQ(run(secrets->read(SecretKeys::vaultKeyFor(kAccount)), 30000), localKey);
    // A missing entry reads as no value and not as an error.
    EXPECT_EQ(run(secrets->read("vault.key.local"), 30000), std::nullopt);
    EXPECT_EQ(
        run(api::servers::getSavedSecret(id, protocol::SavedSecretKind::password)), "via keyring");
    run(controller.signedOut(true), 30000);
    EXPECT_EQ(run(secrets->read(SecretKeys::vaultKeyFor(kAccount)), 30000), std::nullopt);
    qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// The root view: blank while the controller is busy, and a new application view after every
// switch.
TEST_F(ProfileControllerTest, TheRootViewIsRebuiltForEverySwitch)
{
    // The host keeps using the channel, so the channel is declared first and destroyed last.
    MethodChannel window {QStringLiteral("tarnwick/window")};
    ProfileHost host(*controller, window);
    host.resize(800, 600);
    host.show();
    EXPECT_FALSE(host.app()) << "blank while starting";
    run(controller->start());
    // A QPointer turns null when the view is deleted, so the test can watch the old view go
    // without holding a dangling pointer.
    QPointer<TarnwickApp> first = host.app();
    ASSERT_TRUE(first);
    auto* shell = first->findChild<AppShell*>("shell.frame");
    ASSERT_TRUE(shell);
    // The addresses are compared: the shell must show the controller's current state object
    // itself, since one from before a switch is gone.
    EXPECT_EQ(&shell->state(), controller->state());

    std::vector<bool> blankWhileBusy;
    // Connected after the host was made: Qt calls slots in the order of their connection, so the
    // host has already reacted when this looks at it. It records whether "busy" and "no view"
    // agree.
    QObject::connect(controller.get(), &ProfileController::changed, &host,
        [&] { blankWhileBusy.push_back(controller->busy() == (host.app() == nullptr)); });
    run(controller->signedIn(login()));
    ASSERT_TRUE(host.app());
    EXPECT_NE(host.app(), first.data());
    // A deferred deletion waits for the event loop to come round, so it is carried out here by
    // hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the old view is gone";
    // Two notices for one switch: busy with no view, then idle with the new one.
    EXPECT_EQ(blankWhileBusy, (std::vector<bool> {true, true}));
    auto* next = host.app()->findChild<AppShell*>("shell.frame");
    ASSERT_TRUE(next);
    EXPECT_EQ(&next->state(), controller->state());
}

} // namespace
} // namespace tarnwick
