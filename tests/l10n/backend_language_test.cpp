// The backend's worded failures in the language in force, against the real backend and a real
// sshd: told through the hook start-up installs, each failure reads in the language the app is
// in when it happens, switched either way; and a failure a model keeps to show later (a
// forward's, a transfer's, the files pane's notice, a terminal's, a remote desktop's, Docker's,
// the monitor's, the MCP service's, the station's uploads, the editor's, an agent install's, the
// vault's notice, a probe's, sync's) reads anew after a switch. The remote desktop is FreeRDP's
// shadow server; the online service is the reference service, stopped once signed in to. The
// system's common reasons read in both languages where the user meets them.
#include "app_api.h"
#include "backend/connect_trusting_host_key.h"
#include "backend/connection_pool.h"
#include "backend/core_settings_store.h"
#include "beacon/beacon_install_session.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "cloud/file_station.h"
#include "cloud/station_cloud.h"
#include "compose/profile_state.h"
#include "docker/docker_session.h"
#include "files/file_editor.h"
#include "files/file_session.h"
#include "forward/forward_session.h"
#include "l10n/localization.h"
#include "l10n/worded_text.h"
#include "mcp/mcp_controller.h"
#include "monitor/monitor_session.h"
#include "platform/secret_keys.h"
#include "profile/backend_fixture.h"
#include "rdp/rdp_session.h"
#include "support/deaf_port.h"
#include "support/desktop_threads.h"
#include "support/memory_settings_store.h"
#include "support/rdp_shadow_server.h"
#include "support/service_server.h"
#include "support/silent_listener.h"
#include "support/sshd_saved_server.h"
#include "sync/sync_controller.h"
#include "terminal/connect_failed_dialog.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_session.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextCursor>

#include <algorithm>
#include <functional>

namespace tarnwick::test {

namespace {

namespace api = bindings::api;

// Answers no when asked about a host key, so the sshd connects below depend on the key that SetUp
// has already trusted through trustSshdHostKey.
QCoro::Task<bool> decline(protocol::Server, protocol::HostKeyInfo, bool)
{
    // The co_return makes this a coroutine, which the Task<bool> return type needs; a plain return
    // would not compile.
    co_return false;
}

// Switches through useLocalizations, the same call SetUp makes with the hook installed, so the
// models' texts and the backend's wording change together.
void useLanguageOf(bool english)
{
    if (english)
        useLocalizations(AppLocalizationsEn());
    else
        useLocalizations(AppLocalizationsZh());
}

// An environment variable set for as long as this lives, and put back after.
class ScopedVariable {
public:
    // Sets the variable at once and overwrites an existing value. The name is kept as a pointer,
    // so it has to outlive this object; the callers pass string literals.
    ScopedVariable(const char* name, const std::string& value)
        : m_name(name)
    {
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returns may no longer be valid once the variable changes.
        if (const char* before = std::getenv(name))
            m_before = before;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        // A variable that was not set before is removed again rather than left empty, since getenv
        // tells the two apart.
        if (m_before)
            ::setenv(m_name, m_before->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would put the old value back a second time, at the end of its own life, and could
    // undo a later change.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Not owned: only the pointer is stored.
    const char* m_name;
    // Empty when the variable did not exist before, which is what sends the destructor to
    // unsetenv.
    std::optional<std::string> m_before;
};

// Runs the task with a limit of 30000 ms and hands back what it threw, or null when it finished
// without throwing. The exception_ptr keeps the exception alive after the catch block, so a caller
// can word it later and more than once.
std::exception_ptr failureOf(QCoro::Task<void> task)
{
    try {
        run(std::move(task), 30000);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Two profile databases of the test's own on the fixture's sshd, each with the sshd's server
// saved in it and its host key trusted: one whose vault is open, one whose vault is locked (its
// key is not given). The sshd's commands find nothing on their PATH, as on a server without
// Docker.
class BackendLanguageTest : public SshdSavedServerTest {
protected:
    // Prepares the locked profile first and the unlocked one last, so a test body starts with the
    // unlocked profile open. Both servers are saved and their host keys trusted while the vault of
    // their own database is still open, which the locked one never is again. A skip or a failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        // As start-up does: the hook tells the backend, which starts in its own language.
        installCoreLanguageHook();
        useLocalizations(AppLocalizationsEn(), HookRun::always);
        ASSERT_TRUE(m_emptyPath.isValid());
        if (!startServer("SetEnv PATH=" + m_emptyPath.path().toStdString()))
            GTEST_SKIP() << skipReason();
        ASSERT_TRUE(m_unlocked.isValid() && m_locked.isValid());
        run(api::app::openStore(path(m_locked)));
        // Creating the vault yields a key that is dropped here on purpose: without it, a later
        // openVault on this database reports locked.
        ASSERT_EQ(run(api::app::openVault(std::nullopt)).status, protocol::VaultStatus::created);
        m_lockedServer = saveSshdServer("sealed", sshd);
        trustSshdHostKey(sshd);
        run(api::app::openStore(path(m_unlocked)));
        // This key is kept, since openUnlocked has to present it each time the tests come back to
        // this database.
        m_unlockedKey = run(api::app::openVault(std::nullopt)).key;
        ASSERT_TRUE(m_unlockedKey);
        server = saveSshdServer("tools", sshd);
        trustSshdHostKey(sshd);
    }
    // The language goes back to English while the hook is still installed, so the backend is told
    // too; only then is the hook taken out. The reverse order would leave the backend in the last
    // language a test used.
    void TearDown() override
    {
        useLocalizations(AppLocalizationsEn());
        setLanguageHook({});
    }

    // The database file inside a profile's folder. Opening and reopening a profile both go through
    // this, so they agree on the file.
    static std::string path(const QTemporaryDir& folder)
    {
        return (folder.path() + "/tarnwick.db").toStdString();
    }
    // Makes the unlocked profile the open one. The backend works on one open store at a time, so
    // whatever runs next reads servers and credentials from here. A failed assertion returns from
    // this helper only, not from the test that called it.
    void openUnlocked()
    {
        run(api::app::openStore(path(m_unlocked)));
        ASSERT_EQ(run(api::app::openVault(m_unlockedKey)).status, protocol::VaultStatus::unlocked);
    }
    // Makes the locked profile the open one by giving no key for a vault that already exists.
    // Callers go back with openUnlocked afterwards, because later steps need credentials that can
    // be read.
    void openLocked()
    {
        run(api::app::openStore(path(m_locked)));
        ASSERT_EQ(run(api::app::openVault(std::nullopt)).status, protocol::VaultStatus::locked);
    }

    // Connects to the fixture's own server with a limit of 30000 ms. The unlocked profile has to
    // be open, as its vault holds what the login needs.
    std::shared_ptr<RemoteConnection> connect()
    {
        return run(connectTrustingHostKey(server, &decline), 30000);
    }

    // An empty folder that serves as the sshd's whole PATH, so a command looked up by name is not
    // found.
    QTemporaryDir m_emptyPath;
    QTemporaryDir m_unlocked;
    QTemporaryDir m_locked;
    // The server as saved in the locked database. Its id belongs to that database and can equal
    // the id of `server`, so it is used only while the locked profile is open and with a pool of
    // its own.
    protocol::Server m_lockedServer;
    // The key handed out when the unlocked profile's vault was created; a reopened vault does not
    // open without it.
    std::optional<std::string> m_unlockedKey;
};

// The unlocked profile signed in to a reference service of its own, which has stopped since:
// what reaches for the service finds nothing there. Its station is in `folder`.
void signInThenStopTheService(const QString& folder)
{
    // The code is looked up by this same address, so the request, the lookup and the login have to
    // agree on it.
    constexpr const char* kEmail = "language@example.org";
    // Lives only as long as this function, so the service stops on return while
    // TARNWICK_SERVICE_URL still names its address. That leaves a signed-in profile whose service
    // no longer answers.
    ServiceServer service(ServiceServerOptions {false, true});
    ::setenv("TARNWICK_SERVICE_URL", service.url().c_str(), 1);
    run(api::sync::syncSetClient("Linux 12", "0.1.0"));
    // The code has to be requested before the login, which reads it back from the service with
    // lastCode instead of from a mailbox.
    run(api::sync::syncRequestLoginCode(kEmail));
    run(api::sync::syncLogin(kEmail, service.lastCode(kEmail), "language-box", "0.1.0"));
    run(api::sync::syncAdoptLogin());
    // Opens the station last, once the login has been adopted, and while the unlocked profile is
    // still the open store.
    run(api::cloud::openStation(folder.toStdString()));
}

// The text of the label `name` of `window`, once a switch of language has reached it: the
// application hands the event on to each window by posting it again.
QString shownLabel(QWidget& window, const char* name)
{
    // With a null receiver, sendPostedEvents delivers pending events of this type to whichever
    // objects have them. The first round reaches the application, which posts the event on to its
    // windows; the second delivers those. One round would leave the windows in the old language.
    for (int round = 0; round < 2; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    // Widgets replaced during the switch may be waiting in deleteLater. Deleting them now keeps
    // findChild from returning an outdated label of the same name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Looked up anew on each call, as the label may have been rebuilt; when there is none, the
    // placeholder gives a readable mismatch instead of a null dereference.
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

// Every backend failure below is worded in the language in force when it happens, English and
// Chinese either way round; kept as the app keeps a failure it shows later, it reads in the
// language of the moment it is read.
TEST_F(BackendLanguageTest, FailuresReadInTheLanguageInForceSwitchedBothWays)
{
    // A port on 127.0.0.1 that something already listens on.
    const SilentListener taken;
    // The port is chosen at run time, so the expected texts are put together from it.
    const std::string port = std::to_string(taken.port);
    // The process id keeps the name from meeting a folder left by another run.
    const std::string missing = "/tmp/tarnwick-no-such-folder-" + std::to_string(::getpid());
    struct Case {
        const char* name;
        // Brings the failure about from scratch on each call, so the backend words it in the
        // language in force at that moment. Null means the operation did not fail.
        std::function<std::exception_ptr()> fail;
        std::string english;
        std::string chinese;
    };
    // The lambdas capture the locals of this test by reference, so the list must not outlive them.
    // The two vault cases leave the unlocked profile open again, since the cases that connect rely
    // on it in the next round.
    const std::vector<Case> cases {
        {"a forward on a port in use",
            [&] {
                auto connection = connect();
                // The connection and the port go in as parameters rather than captures: a
                // coroutine copies its parameters into its own frame, so its body does not depend
                // on how long the lambda object lives.
                return failureOf([](std::shared_ptr<RemoteConnection> c,
                                     uint16_t listen) -> QCoro::Task<void> {
                    co_await c->startForward(false, listen, false, std::string("127.0.0.1"), 22);
                }(connection, taken.port));
            },
            "Port " + port + " is already in use", "端口 " + port + " 已被占用"},
        {"a folder that does not exist",
            [&] {
                auto connection = connect();
                return failureOf(
                    [](std::shared_ptr<RemoteConnection> c, std::string path) -> QCoro::Task<void> {
                        // Opening the file channel is expected to work; the failure under test
                        // comes from the list call that follows.
                        auto files = co_await c->openFiles();
                        co_await files->list(path);
                    }(connection, missing));
            },
            "Cannot open " + missing + ": No such file or folder",
            "无法打开 " + missing + ": 没有该文件或文件夹"},
        {"a credential saved while the vault is locked",
            [&] {
                openLocked();
                protocol::Credentials secret;
                secret.password = "hunter2";
                // A copy with the id cleared and another name, so that the save is for a further
                // server and does not touch the one the next case connects to.
                protocol::Server more = m_lockedServer;
                more.id = 0;
                more.name = "more";
                // The exception is caught and held here, so that openUnlocked still runs before
                // the failure is returned.
                auto failure = failureOf(
                    [](protocol::Server s, protocol::Credentials c) -> QCoro::Task<void> {
                        co_await api::servers::saveServer(s, c);
                    }(more, secret));
                openUnlocked();
                return failure;
            },
            "The credential vault is locked: saved passwords and keys can't be used until you "
            "reset them with “Reset credentials” in the banner at the top of the window and enter "
            "them again",
            "凭据库已锁定,保存的密码和密钥无法使用,要用窗口顶部提示栏里的“重置凭据”重置后重新填写"},
        {"a connect whose key the locked vault holds",
            [&] {
                openLocked();
                std::exception_ptr failure;
                // A try block instead of failureOf, because this task yields a connection and
                // failureOf takes a Task<void>.
                try {
                    run(connectTrustingHostKey(m_lockedServer, &decline), 30000);
                } catch (...) {
                    failure = std::current_exception();
                }
                // Runs whether or not the connect threw, so the following case finds the unlocked
                // profile open.
                openUnlocked();
                return failure;
            },
            "The credential vault is locked: saved passwords and keys can't be used until you "
            "reset them with “Reset credentials” in the banner at the top of the window and enter "
            "them again",
            "凭据库已锁定,保存的密码和密钥无法使用,要用窗口顶部提示栏里的“重置凭据”重置后重新填写"},
    };

    // Three passes, so both directions of the switch come before a new failure: English to
    // Chinese, then Chinese back to English.
    for (const bool english : {true, false, true}) {
        useLanguageOf(english);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (english ? " in English" : " in Chinese"));
            const std::exception_ptr failure = c.fail();
            // A null here means the operation succeeded, and there would be no message to compare.
            ASSERT_TRUE(failure);
            // In the Chinese pass `now` is the Chinese text and `other` the English one. For port
            // 5000 in use, `other` would then be "Port 5000 is already in use".
            const std::string& now = english ? c.english : c.chinese;
            const std::string& other = english ? c.chinese : c.english;
            // Read before any switch, so this checks the wording the failure got when it was
            // thrown.
            EXPECT_EQ(bindings::describeError(failure), now);
            // Built once and then read three times, in the pass's language, in the other and in
            // the first again, so the later reads test the kept object and not a new failure.
            const WordedText kept = WordedText::of(failure);
            EXPECT_EQ(kept.toStdString(), now);
            useLanguageOf(!english);
            EXPECT_EQ(kept.toStdString(), other) << "kept, read after a switch";
            // Goes back to the pass's language, both for the check below and so that the next case
            // fails in the right one.
            useLanguageOf(english);
            EXPECT_EQ(kept.toStdString(), now) << "kept, read after switching back";
        }
    }
}

// What the models keep to show later: worded when read, so what each shows reads in the
// language in force: the forwards pane, the transfer list, the files pane's notice, a terminal's
// status, a remote desktop's failure, the Docker pane's, the monitor's, the MCP service's and its
// local-network exposure's, the station's failed upload, the editor's failed save, an agent
// install's failure, the vault's notice, a server's reachability, the sync error.
TEST_F(BackendLanguageTest, KeptFailuresReadAnewAfterASwitch)
{
    // A port on 127.0.0.1 that something already listens on.
    const SilentListener taken;
    const std::string port = std::to_string(taken.port);
    const std::string missing = "/tmp/tarnwick-no-such-file-" + std::to_string(::getpid());
    const std::string locked = "The credential vault is locked: saved passwords and keys can't be "
                               "used until you reset them with “Reset credentials” in the banner "
                               "at the top of the window and enter them again";
    const std::string lockedZh
        = "凭据库已锁定,保存的密码和密钥无法使用,要用窗口顶部提示栏里的“重置凭据”重置后重新填写";
    // Declared outside the loop, like the pools and the profiles, so both passes use the same
    // folders and databases.
    QTemporaryDir downloads;
    auto pool = ConnectionPool::create();
    // Its own: the locked profile's server has the same id as the open one's.
    auto lockedPool = ConnectionPool::create();

    RdpShadowServer shadow;
    // A machine where the shadow server cannot start skips this test rather than failing it.
    try {
        shadow.start();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    protocol::Server desktop;
    desktop.name = "desk";
    desktop.host = "127.0.0.1";
    desktop.port = shadow.port();
    desktop.username = "tester";
    desktop.auth = protocol::AuthMethod::password;
    desktop.rdp = protocol::RdpOptions {};
    protocol::Credentials desktopPassword;
    desktopPassword.password = "not-checked";
    // Saved while the unlocked profile is open, as a locked vault refuses to store a password. The
    // result replaces the local copy, so the session gets the server as it was saved.
    desktop = run(api::servers::saveServer(desktop, desktopPassword));

    // A file to edit, and a link whose permissions are not changed through it.
    QTemporaryDir work;
    const std::string edited = (work.path() + "/edited.txt").toStdString();
    {
        // The inner scope closes the file, and so writes out its buffer, before a session reads it
        // over the sshd.
        QFile file(QString::fromStdString(edited));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("listen 80;\n");
    }
    // QFile::link takes the target first and the new link second. The link is itself named "link",
    // which is why the expected notice reads "through the link link".
    ASSERT_TRUE(QFile::link(work.path() + "/edited.txt", work.path() + "/link"));

    // The MCP service's port 0 is the default port; the test switch is left to the row that
    // wants a free one.
    qunsetenv("TARNWICK_TEST_MCP_PORT");
    // An address this computer is expected not to have, so that opening the local-network exposure
    // on it is refused.
    const std::string foreignAddress = "10.254.254.254";
    LanLink foreign;
    foreign.interfaceName = QStringLiteral("lo-test");
    foreign.address = QString::fromStdString(foreignAddress);
    foreign.kind = LanKind::ethernet;

    // A port that refuses, for a server's reachability.
    QTcpServer closing;
    // Listening with no port given lets the system pick a free one; once the listener is closed, a
    // connect to that port is refused.
    ASSERT_TRUE(closing.listen(QHostAddress::LocalHost));
    // Read before close, since serverPort returns 0 once the server no longer listens.
    const uint16_t refusing = closing.serverPort();
    closing.close();
    const std::string refusingAt = "127.0.0.1:" + std::to_string(refusing);

    // A profile of its own for the application state, whose keychain cannot be read.
    QTemporaryDir plain;
    run(api::app::openStore(path(plain)));
    run(api::cloud::openStation((plain.path() + "/files").toStdString()));
    protocol::Server down;
    down.name = "down";
    down.host = "127.0.0.1";
    down.port = refusing;
    down.username = "ops";
    down.auth = protocol::AuthMethod::password;
    // Saved while the plain profile is open, so its id means something in that database only; the
    // probe below reopens it first.
    down = run(api::servers::saveServer(down, protocol::Credentials {}));
    openUnlocked();

    QTemporaryDir stationFolder;
    QTemporaryDir uploads;
    // Remembers what the variable held before, because signInThenStopTheService overwrites it with
    // a plain setenv. When the test ends, the destructor puts the earlier state back.
    const ScopedVariable noService("TARNWICK_SERVICE_URL", "");
    signInThenStopTheService(stationFolder.path());

    // Each pass makes every model fail anew in one language and then reads the kept failures in
    // both, so a text fixed at the time of failure would show up in either pass.
    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "failed in English" : "failed in Chinese");
        useLanguageOf(english);

        ForwardSession forwards(&decline, nullptr, server, std::make_shared<MemorySettingsStore>());
        ForwardRule rule;
        rule.id = QStringLiteral("in-use");
        rule.kind = ForwardKind::local;
        rule.localPort = taken.port;
        rule.targetHost = QStringLiteral("127.0.0.1");
        rule.targetPort = 22;
        // The rule is saved before it is started. The failed start does not throw here: the
        // session keeps it, and statusOf and errorOf report it.
        run(forwards.save(rule));
        run(forwards.start(rule), 30000);
        ASSERT_EQ(forwards.statusOf(rule), ForwardStatus::failed);

        FileSession files(server, pool, &decline);
        run(files.whenReady(), 30000);
        ASSERT_EQ(files.status(), FilesStatus::ready) << files.failure().value_or("");
        // The download below names its file relative to the folder that is loaded, so /tmp has to
        // be loaded first.
        run(files.load("/tmp"), 30000);
        protocol::FileEntry gone;
        // Keeps what follows the last slash: "/tmp/tarnwick-no-such-file-4321" gives
        // "tarnwick-no-such-file-4321". The entry is made by hand because no listing would contain
        // it.
        gone.name = missing.substr(missing.rfind('/') + 1);
        files.download({gone}, downloads.path().toStdString());
        ASSERT_FALSE(files.transfers().empty());
        // The pointer is held for the rest of the pass, so the transfer's error can be read again
        // after each switch.
        const FileSession::TransferPtr transfer = files.transfers().back();
        // The download call returns before the transfer is over, so its end has to be waited for.
        ASSERT_TRUE(spinUntil([&] { return !transfer->active(); }, 30000));
        ASSERT_EQ(transfer->status, TransferStatus::failed);
        // Loading a path that does not exist leaves a notice on the session. It comes after the
        // download, which needed /tmp as the loaded folder.
        run(files.load(missing), 30000);
        ASSERT_TRUE(files.notice());

        RdpSession rdp({}, desktop);
        run(rdp.start(1024, 768), 60000);
        ASSERT_EQ(rdp.status(), SessionStatus::failed);

        // With the sshd's PATH pointing at an empty folder, no docker command is found, which
        // gives the expected "not installed" failure.
        DockerSession docker(&decline, nullptr, pool, server);
        run(docker.start(), 30000);
        ASSERT_EQ(docker.status(), DockerStatus::failed);

        // A second session, because a session has one notice at a time and `files` must keep the
        // one about the missing folder.
        FileSession linkFiles(server, pool, &decline);
        run(linkFiles.whenReady(), 30000);
        run(linkFiles.load(work.path().toStdString()), 30000);
        protocol::FileEntry link;
        link.name = "link";
        link.kind = protocol::FileKind::symlink;
        // The entry is marked as a symlink, so the session declines the change itself and says so
        // in its notice, rather than passing on a reason from the server.
        run(linkFiles.setPermissions({link}, 0600, false), 30000);
        ASSERT_TRUE(linkFiles.notice());

        McpController::Deps deps;
        deps.settings = std::make_shared<MemorySettingsStore>();
        deps.pool = pool;
        McpController mcpInUse(deps);
        // The port is set before the service is enabled, since enabling is what makes it listen
        // and fail on the taken port.
        run(mcpInUse.setPort(taken.port));
        run(mcpInUse.setEnabled(true), 60000);
        ASSERT_FALSE(mcpInUse.running());
        // An optional lets the controller be built inside the scope that sets the port variable
        // and still live on after it.
        std::optional<McpController> mcpRunning;
        {
            ScopedVariable freePort("TARNWICK_TEST_MCP_PORT", "0");
            // A fresh store, because the first one was used to save the port that is in use.
            deps.settings = std::make_shared<MemorySettingsStore>();
            mcpRunning.emplace(deps);
            run(mcpRunning->setEnabled(true), 60000);
        }
        // The service itself has to be running, so that the only thing left to fail is the
        // exposure on the foreign address.
        ASSERT_TRUE(mcpRunning->running()) << mcpRunning->error().value_or("").toStdString();
        run(mcpRunning->openLan({foreign}), 60000);

        // Signed in, with the service gone: the upload fails, and so does a sync.
        run(api::cloud::openStation(stationFolder.path().toStdString()));
        SyncController sync(QStringLiteral("0.1.0"), QStringLiteral("language-box"), nullptr);
        // Intervals of an hour keep the timed syncs out of a pass that lasts far less, so the
        // failures come from the calls made here.
        sync.changeInterval = std::chrono::hours(1);
        sync.syncInterval = std::chrono::hours(1);
        // The sign-in was made through the backend, so the controller has to read it before
        // signedIn can be true.
        run(sync.refreshStatus());
        ASSERT_TRUE(sync.signedIn());
        ASSERT_TRUE(sync.syncs(protocol::SyncCategory::files));
        FileStation station(std::make_shared<CoreSettingsStore>());
        run(station.load());
        // The station folder is shared by both passes, so each pass adds a file of its own name
        // and the second does not meet the first one's.
        const QString source = uploads.path() + (english ? "/english.txt" : "/chinese.txt");
        {
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("kept on this computer\n");
        }
        const StationAddReport added = run(station.addPaths({source}, QString(), false));
        ASSERT_EQ(added.items.size(), 1u) << added.errors.join(u'\n').toStdString();
        // Uploads are tracked by file id, so this is what errorOf needs to find the failure.
        const QString upload = added.items.front().file->id;
        StationCloud cloud(station, sync);
        cloud.start();
        // The upload runs in the background after start; the pass goes on only when its failure
        // has been recorded.
        ASSERT_TRUE(spinUntil([&] { return cloud.errorOf(upload).has_value(); }, 60000));
        run(sync.syncNow(), 60000);
        ASSERT_TRUE(sync.lastError());

        QWidget window;
        window.resize(1000, 700);
        window.show();
        // A session of its own for the editor, since it is disposed while the editor is open and
        // `files` has to stay usable.
        FileSession editorFiles(server, pool, &decline);
        run(editorFiles.whenReady(), 30000);
        run(editorFiles.load(work.path().toStdString()), 30000);
        const protocol::TextFile text = run(editorFiles.readText([&] {
            protocol::FileEntry e;
            e.name = "edited.txt";
            return e;
        }()));
        // The window is the parent, so it owns the editor and deletes it; nothing here deletes it
        // by hand.
        auto* editor = new FileEditor(&window, text, edited, &editorFiles);
        editor->open();
        // A new cursor stands at the start of the document, so the text becomes "# listen 80;".
        // The edit gives the save something to write.
        QTextCursor(editor->textArea()->document()).insertText(QStringLiteral("# "));
        // The connection goes while the editor is open.
        editorFiles.dispose();
        // The session is already disposed, so the save cannot reach the server and the editor
        // shows the failure in its own error label.
        run(editor->save(), 30000);

        auto state = std::make_unique<ProfileState>(AppInfo {"1.0", "", ""}, "box", nullptr,
            nullptr, SecretKeys::vaultKeyFor(std::nullopt), [] {
                auto location = std::make_shared<MemoryLocation>();
                // Makes reads from the keychain fail, which is what the application state turns
                // into the vault's notice. The reason inside it, "the keyring is locked", comes
                // from outside the translations and stays English in both languages.
                location->failReads = true;
                AppState::Services services;
                services.settings = std::make_shared<MemorySettingsStore>();
                services.secretStore = std::make_shared<KeychainSecretStore>(location, nullptr);
                return services;
            }());
        // The application state works on whichever store is open, so the plain profile has to be
        // in place before init and probe run.
        run(api::app::openStore(path(plain)));
        run(api::cloud::openStation((plain.path() + "/files").toStdString()));
        run(state->init(), 30000);
        run(state->probe(down.id), 30000);
        openUnlocked();

        openLocked();
        // The locked profile is open from here until the three models below have failed. Their
        // connects need a secret from its vault, so each ends with the locked-vault message.
        TerminalSession terminal(TerminalSession::Options {std::nullopt, &decline,
            [] { return QStringLiteral("sealed"); }, std::nullopt, lockedPool, m_lockedServer,
            std::nullopt, ModelClock::system()});
        terminal.start();
        ASSERT_TRUE(spinUntil([&] { return terminal.status() == SessionStatus::failed; }, 30000));
        MonitorSession monitor(&decline, {}, lockedPool, m_lockedServer);
        monitor.start();
        ASSERT_TRUE(spinUntil([&] { return monitor.status() == MonitorStatus::failed; }, 30000));
        BeaconSession agents(sync);
        BeaconInstallSession install(agents, &decline, lockedPool, m_lockedServer, false);
        install.start();
        // This wait, like the two before it, has to end before the store is switched back; a
        // connect still under way would otherwise read the unlocked database.
        ASSERT_TRUE(
            spinUntil([&] { return install.phase() == BeaconInstallPhase::failed; }, 30000));
        openUnlocked();

        struct Kept {
            const char* name;
            // Asks the model again on each call, so the test sees what a view would show at that
            // moment.
            std::function<std::string()> shown;
            std::string english;
            std::string chinese;
        };
        const Kept kept[] {
            {"the forward's failure",
                [&] { return forwards.errorOf(rule).value_or("<none>").toStdString(); },
                "Port " + port + " is already in use", "端口 " + port + " 已被占用"},
            {"the files pane's notice", [&] { return files.notice().value_or("<none>"); },
                "Cannot open " + missing + ": No such file or folder",
                "无法打开 " + missing + ": 没有该文件或文件夹"},
            {"the transfer's failure",
                [&] {
                    return transfer->error ? transfer->error->toStdString() : std::string("<none>");
                },
                "Cannot read " + missing + ": No such file or folder",
                "无法读取 " + missing + ": 没有该文件或文件夹"},
            {"the terminal's status",
                [&] { return terminal.statusDetail().value_or("<none>").toStdString(); }, locked,
                lockedZh},
            {"the remote desktop's failure",
                [&] { return rdp.failure().value_or("<none>").toStdString(); },
                "The server's certificate is not trusted yet", "尚未信任服务器的证书"},
            {"Docker's failure", [&] { return docker.failure().value_or("<none>").toStdString(); },
                "Docker is not installed on this server", "此服务器未安装 Docker"},
            {"the files pane's notice of its own",
                [&] { return linkFiles.notice().value_or("<none>"); },
                "Permissions are not changed through the link link", "不会通过链接修改权限:link"},
            {"the monitor's failure",
                [&] { return monitor.message().value_or("<none>").toStdString(); }, locked,
                lockedZh},
            {"the MCP service's failure",
                [&] { return mcpInUse.error().value_or("<none>").toStdString(); },
                "Could not listen on port " + port + " (it may be in use)",
                "无法在端口 " + port + " 上监听(可能已被占用)"},
            {"the local-network exposure's failure",
                [&] { return mcpRunning->lanError().value_or("<none>").toStdString(); },
                "This computer has no address " + foreignAddress,
                "此地址不属于这台电脑:" + foreignAddress},
            {"the station's failed upload",
                [&] { return cloud.errorOf(upload).value_or("<none>").toStdString(); },
                "Could not connect to 127.0.0.1", "无法连接 127.0.0.1"},
            {"the sync error", [&] { return sync.shownError().value_or("<none>").toStdString(); },
                "Could not connect to 127.0.0.1", "无法连接 127.0.0.1"},
            {"the editor's failed save",
                [&] { return shownLabel(window, "editor.error").toStdString(); }, "Connection lost",
                "连接已断开"},
            {"the agent install's failure",
                [&] { return install.error().value_or("<none>").toStdString(); }, locked, lockedZh},
            {"the vault's notice",
                [&] { return state->vaultNotice().value_or("<none>").toStdString(); },
                "Could not read the system keychain: the keyring is locked",
                "无法读取系统钥匙串:the keyring is locked"},
            {"a server's reachability",
                [&] {
                    // The probe's result may be absent, so it is checked before its message is
                    // read.
                    const auto probe = state->probeOf(down.id);
                    return probe ? probe->message : std::string("<none>");
                },
                refusingAt + ": Connection refused", "无法连接 " + refusingAt + ": 连接被拒绝"},
        };
        // Read in the language of the failure, then in the other, then in the first again: in the
        // second pass that is Chinese, English, Chinese.
        for (const bool shownInEnglish : {english, !english, english}) {
            useLanguageOf(shownInEnglish);
            for (const Kept& k : kept)
                EXPECT_EQ(k.shown(), shownInEnglish ? k.english : k.chinese)
                    << k.name << (shownInEnglish ? ", shown in English" : ", shown in Chinese");
        }
        // Models go before what they were built on: the install before the agents session, and the
        // uploads before the sync controller.
        install.dispose();
        agents.dispose();
        monitor.dispose();
        terminal.dispose();
        state->dispose();
        // Closes the editor's dialog, which was opened without blocking and is still up.
        editor->done(0);
        cloud.dispose();
        sync.dispose();
        mcpRunning->dispose();
        mcpInUse.dispose();
        linkFiles.dispose();
        docker.dispose();
        rdp.dispose();
        files.dispose();
        forwards.dispose();
        // Comes after the disposals and before the locals are destroyed, so that work still
        // winding down can finish while the objects exist.
        test::settle();
    }
    // Checked once after both passes, when both remote desktop sessions have been disposed.
    EXPECT_TRUE(desktopSessionsEnded()) << "a desktop session is still running";
}

// The system's common reasons where the user meets them, in the language in force: a connect
// that the address refuses (the terminal's status and its "* " line, the connect failure dialog,
// the sidebar's reachability), a connect that hears nothing back (the sidebar's reachability),
// and an upload that the server's permissions refuse or whose file is gone from this computer
// (the transfer list). What is kept to show later reads anew after a switch. The reasons that no
// test can bring about here are worded in net_test.
TEST_F(BackendLanguageTest, TheSystemsCommonReasonsReadInTheLanguageInForceWhereTheyAreShown)
{
    std::string why;
    // The refused upload needs a login as a different user, so a machine without that account
    // skips the test.
    if (!SshdServer::passwordAccountAvailable(&why))
        GTEST_SKIP() << why;
    QTcpServer closing;
    ASSERT_TRUE(closing.listen(QHostAddress::LocalHost));
    const uint16_t refusing = closing.serverPort();
    closing.close();
    const DeafPort deaf(true);
    // Port 0 would mean that no silent port was obtained, and the timeout case could not be
    // tested.
    ASSERT_NE(deaf.port(), 0);
    const std::string refusedAt = "127.0.0.1:" + std::to_string(refusing);
    const std::string deafAt = "127.0.0.1:" + std::to_string(deaf.port());

    // The servers that cannot be reached, in a profile of its own with the application state.
    QTemporaryDir plain;
    run(api::app::openStore(path(plain)));
    run(api::cloud::openStation((plain.path() + "/files").toStdString()));
    // Saves a server in the open profile and returns it as saved, with the id the probes need. No
    // key is given: these connects fail before any login is tried.
    const auto saveAt = [](const char* name, uint16_t port) {
        protocol::Server s;
        s.name = name;
        s.host = "127.0.0.1";
        s.port = port;
        s.username = "ops";
        s.auth = protocol::AuthMethod::key;
        return run(api::servers::saveServer(s, protocol::Credentials {}));
    };
    const protocol::Server refused = saveAt("refused", refusing);
    const protocol::Server silent = saveAt("silent", deaf.port());
    // The application state lives across both passes. Unlike in the test above, its keychain can
    // be read, so only the probes fail.
    auto state = std::make_unique<ProfileState>(AppInfo {"1.0", "", ""}, "box", nullptr, nullptr,
        SecretKeys::vaultKeyFor(std::nullopt), [] {
            AppState::Services services;
            services.settings = std::make_shared<MemorySettingsStore>();
            services.secretStore = std::make_shared<KeychainSecretStore>(
                std::make_shared<MemoryLocation>(), nullptr);
            return services;
        }());
    run(state->init(), 30000);

    // The sshd's test account, which cannot write a folder of ours.
    openUnlocked();
    protocol::Server tester;
    tester.name = "tester";
    tester.host = "127.0.0.1";
    tester.port = sshd.port();
    tester.username = SshdServer::kTestUser;
    tester.auth = protocol::AuthMethod::password;
    protocol::Credentials password;
    password.password = SshdServer::kTestPassword;
    // Saved in the unlocked profile, because its password has to be stored in an open vault; the
    // upload step reopens that profile.
    tester = run(api::servers::saveServer(tester, password));
    QTemporaryDir closed;
    // These flags are mode 0755. QTemporaryDir creates its folder for the owner alone, so without
    // this the test account could not even list it. With it, the folder loads and only the write
    // is refused.
    ASSERT_TRUE(QFile::setPermissions(closed.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther));
    QTemporaryDir local;
    const std::string kept = (local.path() + "/kept.txt").toStdString();
    {
        QFile file(QString::fromStdString(kept));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    // Never created, so the upload fails when it reads the local file.
    const std::string gone = (local.path() + "/gone.txt").toStdString();
    // The refused upload reports the path on the server, whereas the one whose file is gone
    // reports the path on this computer.
    const std::string target = closed.path().toStdString() + "/kept.txt";
    auto pool = ConnectionPool::create();

    struct Reason {
        const char* name;
        std::string english;
        std::string chinese;
    };
    const Reason reasons[] = {
        {"refused", refusedAt + ": Connection refused", "无法连接 " + refusedAt + ": 连接被拒绝"},
        {"timed out", deafAt + ": Connection timed out", "无法连接 " + deafAt + ": 连接超时"},
        {"permission denied", "Cannot write " + target + ": Permission denied",
            "无法写入 " + target + ": 没有权限"},
        {"no such file", "Cannot read " + gone + ": No such file or folder",
            "无法读取 " + gone + ": 没有该文件或文件夹"},
    };
    // Finds the expected text by its short name. The string_view makes the comparison one of
    // characters rather than of pointers, and an unknown name gives a text that matches no
    // message.
    const auto said = [&](const char* name, bool english) {
        for (const Reason& r : reasons)
            if (std::string_view(r.name) == name)
                return english ? r.english : r.chinese;
        return std::string("<no such reason>");
    };

    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "failed in English" : "failed in Chinese");
        useLanguageOf(english);

        run(api::app::openStore(path(plain)));
        // Probed again in each pass, so the kept result was made in that pass's language.
        run(state->probe(refused.id), 30000);
        run(state->probe(silent.id), 30000);
        // Started while the plain profile is open, as `refused` was saved there; the switch to the
        // unlocked profile waits until this connect has failed.
        TerminalSession terminal(TerminalSession::Options {std::nullopt, &decline,
            [] { return QStringLiteral("127.0.0.1"); }, std::nullopt, pool, refused, std::nullopt,
            ModelClock::system()});
        terminal.start();
        ASSERT_TRUE(spinUntil([&] { return terminal.status() == SessionStatus::failed; }, 30000));
        QWidget window;
        window.resize(1280, 800);
        window.show();
        // The task is kept instead of being run to its end here, because it finishes only when the
        // dialog is closed, further down.
        QCoro::Task<void> dialog = showConnectFailedDialog(&window, {}, {}, terminal);
        QWidget* alert = nullptr;
        // The dialog is ready when it both exists and is visible; the pointer found here is used
        // until it is closed.
        ASSERT_TRUE(spinUntil([&] {
            alert = window.findChild<QWidget*>(QStringLiteral("connect.failed"));
            return alert && alert->isVisible();
        }));
        // Copied now, as is the terminal's screen below, so both are checked in the language of
        // the failure and not after a switch.
        QStringList dialogTexts;
        for (const QLabel* label : alert->findChildren<QLabel*>(QStringLiteral("alert.message")))
            dialogTexts << label->text();
        // Works through output still waiting in the terminal, so that the failure line is on the
        // rows before they are read.
        terminal.terminal().drain();
        const QString screen = terminal.terminal().rowsAsText().join(u'\n');

        // The test account's password is in this profile's vault, so it has to be open before the
        // file session connects.
        openUnlocked();
        FileSession files(tester, pool, &decline);
        run(files.whenReady(), 30000);
        ASSERT_EQ(files.status(), FilesStatus::ready) << files.failure().value_or("");
        run(files.load(closed.path().toStdString()), 30000);
        // The order matters: the checks below take transfer 0 to be the refused file and transfer
        // 1 the missing one.
        files.upload({kept, gone});
        ASSERT_TRUE(spinUntil(
            [&] {
                // The count is checked as well, because none_of is true for an empty list and the
                // wait could end before the uploads were listed.
                const auto all = files.transfers();
                return all.size() == 2 && std::none_of(all.begin(), all.end(), [](const auto& t) {
                    return t->active();
                });
            },
            30000));
        const auto transferError = [&](size_t index) {
            const auto& t = files.transfers().at(index);
            return t->error ? t->error->toStdString() : std::string("<none>");
        };

        const std::string refusedText = said("refused", english);
        EXPECT_EQ(terminal.statusDetail().value_or("<none>").toStdString(), refusedText);
        // The terminal line puts its own translated prefix before the reason, so the whole line is
        // compared, prefix and reason in the same language.
        EXPECT_TRUE(screen.contains(QString::fromStdString(
            (english ? "* Connection failed: " : "* 连接失败:") + refusedText)))
            << screen.toStdString();
        EXPECT_TRUE(dialogTexts.contains(QString::fromStdString(refusedText)))
            << dialogTexts.join(u'\n').toStdString();

        struct Kept {
            const char* name;
            // The name of an entry in `reasons`, so that one expected pair serves both the
            // terminal and the probe of the refusing port.
            const char* reason;
            std::function<std::string()> shown;
        };
        const Kept keptTexts[] = {
            {"the terminal's status", "refused",
                [&] { return terminal.statusDetail().value_or("<none>").toStdString(); }},
            {"the sidebar's reachability of a refusing port", "refused",
                [&] {
                    const auto probe = state->probeOf(refused.id);
                    return probe ? probe->message : std::string("<none>");
                }},
            {"the sidebar's reachability of a silent port", "timed out",
                [&] {
                    const auto probe = state->probeOf(silent.id);
                    return probe ? probe->message : std::string("<none>");
                }},
            {"the upload the server refused", "permission denied",
                [&] { return transferError(0); }},
            {"the upload whose file is gone", "no such file", [&] { return transferError(1); }},
        };
        // The failing language first, then the other, which is the switch a kept text has to
        // follow.
        for (const bool shownInEnglish : {english, !english}) {
            useLanguageOf(shownInEnglish);
            for (const Kept& k : keptTexts)
                EXPECT_EQ(k.shown(), said(k.reason, shownInEnglish))
                    << k.name << (shownInEnglish ? ", shown in English" : ", shown in Chinese");
        }
        // Undoes the last switch, so the dialog is closed in the language it was opened in.
        useLanguageOf(english);

        auto* close = alert->findChild<QAbstractButton*>(QStringLiteral("connect.close"));
        ASSERT_TRUE(close);
        close->click();
        // The click lets the dialog's task finish, and running it to the end here means it no
        // longer refers to the window or the terminal when they go.
        run(std::move(dialog));
        files.dispose();
        terminal.dispose();
        test::settle();
    }
    // Disposed after the loop, since both passes probe through the same application state.
    state->dispose();
}

} // namespace tarnwick::test
