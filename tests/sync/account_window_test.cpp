// Signing in by a mailed code, signing out, deleting the account and reading the account state,
// through the account screens with the real backend and the profile controller on temporary
// profiles, against the reference service over HTTPS on loopback with the test CA.
#include "backend_fixture.h"
#include "support/scoped_environment.h"
#include "support/service_server.h"

#include "bindings/errors.h"
#include "cloud/file_station.h"
#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "state/credential_store.h"
#include "credentials/credentials_page.h"
#include "forward/forward_rule.h"
#include "forward/forward_session.h"
#include "widgets/file_pickers.h"
#include "l10n/localization.h"
#include "notes/note_store.h"
#include "profile/ask_bring_local.h"
#include "state/profile_store.h"
#include "servers/sidebar.h"
#include "snippets/snippet_store.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "support/sshd_server.h"
#include "terminal/terminal_session.h"
#include "sync/recovery_code_dialog.h"
#include "sync/account_center_page.h"
#include "sync/account_views.h"
#include "platform/method_channel.h"
#include "shell/nav_rail.h"
#include "shell/profile_host.h"
#include "sync/password_dialogs.h"
#include "sync/sign_in_dialog.h"
#include "sync/sign_out.h"
#include "sync/sync_settings_page.h"
#include "sync/sync_controller.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_tag.h"
#include "widgets/kit_theme.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFileDialog>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace tarnwick::test {

namespace {

ServiceServer& service()
{
    return ServiceServer::shared({.https = true});
}

template <class T = QWidget> T* find(const QString& name)
{
    // A page rebuilt in place may still hold its old, hidden copy of the control.
    for (QWidget* top : QApplication::topLevelWidgets())
        for (T* found : top->findChildren<T*>(name))
            if (found->isVisible())
                return found;
    return nullptr;
}

template <class T = QWidget> T* waitFor(const QString& name)
{
    T* found = nullptr;
    spinUntil([&] { return (found = find<T>(name)) != nullptr; });
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

void click(const QString& name)
{
    auto* button = waitFor<QAbstractButton>(name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(spinUntil([&] { return button->isEnabled(); })) << name.toStdString();
    button->click();
}

// Runs one statement on a profile's database, beside the backend's own connection.
void execute(const QString& database, const char* statement)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, statement, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A call to the service as another client makes it: the answer's status and body.
std::pair<int, nlohmann::json> callService(const std::string& method, const std::string& path,
    const nlohmann::json& body = nullptr, const std::string& token = {})
{
    httplib::Client client(service().url());
    client.set_ca_cert_path(service().caFile().c_str());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    const std::string text = body.is_null() ? std::string() : body.dump();
    httplib::Result result = method == "GET" ? client.Get(path, headers)
        : method == "DELETE"                 ? client.Delete(path, headers)
        : method == "PUT"                    ? client.Put(path, headers, text, "application/json")
                                             : client.Post(path, headers, text, "application/json");
    if (!result) {
        ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(result.error());
        return {0, nullptr};
    }
    return {result->status,
        result->body.empty() ? nlohmann::json()
                             : nlohmann::json::parse(result->body, nullptr, false)};
}

// Points the program at another service address while it lives, then back at the test service.
class ServiceAddressOverride {
public:
    explicit ServiceAddressOverride(const std::string& address)
    {
        ::setenv("TARNWICK_SERVICE_URL", address.c_str(), 1);
    }
    ~ServiceAddressOverride() { ::setenv("TARNWICK_SERVICE_URL", service().url().c_str(), 1); }
    ServiceAddressOverride(const ServiceAddressOverride&) = delete;
    ServiceAddressOverride& operator=(const ServiceAddressOverride&) = delete;
};

struct OtherDevice {
    std::string id;
    std::string token;
};

// Signs one more device in to the account of `email`, as another computer would.
OtherDevice signInElsewhere(const std::string& email, const std::string& name)
{
    service().advanceClock(61); // One code a minute per address.
    EXPECT_EQ(callService("POST", "/v1/auth/code", {{"email", email}}).first, 204);
    const auto [status, answer] = callService("POST", "/v1/auth/login",
        {{"email", email}, {"code", service().lastCode(email)},
            {"device", {{"name", name}, {"platform", "Linux 12"}, {"app_version", "1.0"}}}});
    EXPECT_EQ(status, 200) << answer.dump();
    if (status != 200)
        return {};
    return {answer.value("device_id", ""), answer.value("token", "")};
}

// A relay on a free loopback port in front of the service: while it is down, every connection
// is cut as it arrives and the ones open are cut too, as when the service has stopped.
class ServiceGate : public QObject {
public:
    explicit ServiceGate(int target)
        : m_target(target)
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    [[nodiscard]] std::string url() const
    {
        return "https://127.0.0.1:" + std::to_string(m_server.serverPort());
    }

    void setDown(bool down)
    {
        m_down = down;
        if (down)
            for (QTcpSocket* socket : findChildren<QTcpSocket*>())
                socket->abort();
    }

private:
    void accept()
    {
        while (QTcpSocket* in = m_server.nextPendingConnection()) {
            if (m_down) {
                in->abort();
                in->deleteLater();
                continue;
            }
            in->setParent(this);
            auto* out = new QTcpSocket(this);
            auto pipe = [](QTcpSocket* from, QTcpSocket* to) {
                QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] {
                    if (to->state() == QAbstractSocket::ConnectedState)
                        to->write(from->readAll());
                });
                QObject::connect(
                    from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
                QObject::connect(from, &QTcpSocket::disconnected, from, &QObject::deleteLater);
            };
            pipe(in, out);
            pipe(out, in);
            QObject::connect(
                out, &QTcpSocket::connected, in, [in, out] { out->write(in->readAll()); });
            QObject::connect(out, &QTcpSocket::errorOccurred, in, [in] { in->abort(); });
            out->connectToHost(QHostAddress::LocalHost, quint16(m_target));
        }
    }

    int m_target;
    bool m_down = false;
    QTcpServer m_server;
};

class AccountWindow : public ProfilesFixture {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("TARNWICK_SERVICE_URL", service().url().c_str(), 1);
        ::setenv("TARNWICK_SERVICE_CA_FILE", service().caFile().c_str(), 1);
        ProfilesFixture::SetUpTestSuite();
        bindings::api::app::setCoreLanguage(true);
        run(bindings::api::sync::syncSetClient("Linux 12", "1.0"));
    }

    void SetUp() override
    {
        service().reset();
        ProfilesFixture::SetUp();
        // The real hand-over of a finished sign-in.
        controller->setAdoptLogin(
            []() -> QCoro::Task<void> { co_await bindings::api::sync::syncAdoptLogin(); });
        run(controller->start());
        connect();
        window.resize(1000, 700);
        window.show();
    }

    void TearDown() override
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* route : top->findChildren<QDialog*>())
                route->reject();
        run(controller->close());
        ProfilesFixture::TearDown();
    }

    void connect()
    {
        QObject::connect(
            controller.get(), &ProfileController::switchEnded, &window, [this] { ++switches; });
    }

    SyncController& sync() { return controller->state()->sync(); }

    // Signs in through the dialog; the account id.
    QString signInAs(const std::string& email)
    {
        // A code mailed before (an earlier sign-in at this address) is not the one to type.
        const std::string earlier = service().lastCode(email);
        showSignInDialog(&window, &sync());
        auto* field = waitFor<QLineEdit>("sync.email");
        field->setText(QString::fromStdString(email));
        click("sync.sendCode");
        std::string code;
        spinUntil([&] {
            code = service().lastCode(email);
            return !code.empty() && code != earlier;
        });
        EXPECT_FALSE(code.empty());
        auto* digits = waitFor<QLineEdit>("sync.code");
        const int before = controller->generation();
        QTest::keyClicks(digits, QString::fromStdString(code));
        EXPECT_TRUE(
            spinUntil([&] { return controller->generation() > before && !controller->busy(); }));
        return controller->activeId().value_or(QString());
    }

    // System authentication passes; recovery files go to `folder`; the clock is fixed.
    void fixCollaborators(const QString& folder)
    {
        sync().authenticate
            = [](QString) -> QCoro::Task<AuthOutcome> { co_return AuthOutcome::passed; };
        sync().writeTextFile
            = [folder](QString name, QString text) -> QCoro::Task<std::optional<QString>> {
            const QString path = folder + QLatin1Char('/') + name;
            FilePickers::writeText(path, text);
            co_return path;
        };
        sync().now = [] { return QDateTime(QDate(2025, 1, 7), QTime(9, 5, 41)); };
    }

    // Closes the open profile and starts this computer's: profiles in `folder`, vault keys in
    // `keyring`, the real hand-over of a finished sign-in.
    // `prepare` sees the new controller before it starts.
    void openDevice(const QString& folder, std::shared_ptr<MemoryLocation> keyring,
        const std::function<void(ProfileController&)>& prepare = {})
    {
        run(controller->close());
        makeController(std::make_shared<KeychainSecretStore>(std::move(keyring), nullptr), folder);
        controller->setAdoptLogin(
            []() -> QCoro::Task<void> { co_await bindings::api::sync::syncAdoptLogin(); });
        if (prepare)
            prepare(*controller);
        run(controller->start());
        connect();
    }

    // One computer: its profiles folder and its keyring (each names the vault key after the
    // account). One profile is open at a time in this process: opening a device closes the
    // profile open before.
    struct Device {
        QString folder;
        std::shared_ptr<MemoryLocation> keyring;
    };

    void open(const Device& device)
    {
        openDevice(device.folder, device.keyring);
        fixCollaborators(QDir::tempPath());
        spinUntil([&] { return !sync().syncing(); });
    }

    // Signs in as `email` and sets the master password; the account id.
    QString signInWithVault(const std::string& email)
    {
        const QString account = signInAs(email);
        EXPECT_FALSE(account.isEmpty());
        fixCollaborators(QDir::tempPath());
        EXPECT_FALSE(run(sync().setup(kMasterPassword)).isEmpty());
        spinUntil([&] { return !sync().syncing(); });
        return account;
    }

    // The other computer of a two-computer test: its profiles folder and keyring.
    Device otherComputer()
    {
        EXPECT_TRUE(m_otherComputer.isValid());
        return {m_otherComputer.path() + "/profiles", m_otherKeyring};
    }
    Device thisComputer() { return {tmp.path() + "/profiles", location}; }

    static constexpr const char* kMasterPassword = "harbour lights 42";

    struct DeleteAsked {
        AccountCenterPage* page = nullptr;
        QLineEdit* codeField = nullptr;
        std::string code; // As mailed to the account's address.
    };
    // Opens the account centre and asks to delete the account of `email`, up to the code.
    DeleteAsked askToDeleteAccount(const std::string& email)
    {
        DeleteAsked asked;
        asked.page
            = new AccountCenterPage(&sync(), &controller->state()->profile(), {}, {}, &window);
        asked.page->resize(900, 700);
        asked.page->show();
        click("sync.deleteAccount");
        click("alert.confirm");
        asked.codeField = waitFor<QLineEdit>("sync.confirmCode");
        EXPECT_TRUE(spinUntil([&] {
            asked.code = service().lastCode(email, "deleteAccount");
            return !asked.code.empty();
        }));
        return asked;
    }

    QWidget window;
    int switches = 0;

private:
    QTemporaryDir m_otherComputer;
    std::shared_ptr<MemoryLocation> m_otherKeyring = std::make_shared<MemoryLocation>();
};

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The golden recovery file with this account's address and code in place of the sample's.
QString goldenFor(const char* name, const QString& email, const QString& code)
{
    QString text = readFile(qEnvironmentVariable("TARNWICK_SOURCE_DIR")
        + QStringLiteral("/tests/sync/golden/") + QLatin1String(name));
    EXPECT_FALSE(text.isEmpty()) << name;
    return text.replace(QStringLiteral("ada@example.com"), email)
        .replace(QStringLiteral("7K2M-9QXA-4RTB-C8ZP-1D5N-HWE3-6FGV-YJ0S"), code);
}

// Notes the merge question's summary and answers it.
QCoro::Task<std::optional<BringChoice>> answerMerge(
    std::vector<ProfileSummary>* asked, std::optional<BringChoice> answer, ProfileSummary summary)
{
    asked->push_back(summary);
    co_return answer;
}

} // namespace

TEST_F(AccountWindow, SignsInByMailedCodeOnceAndKeepsTheDialogOnAWrongCode)
{
    ASSERT_FALSE(sync().signedIn());
    showSignInDialog(&window, &sync());
    auto* field = waitFor<QLineEdit>("sync.email");
    ASSERT_NE(field, nullptr);

    // Only blanks: nothing is asked of the service.
    field->setText("   ");
    click("sync.sendCode");
    QTest::qWait(0);
    EXPECT_EQ(find("sync.code"), nullptr);
    EXPECT_EQ(service().lastCode(""), "");

    field->setText(" ada@example.com ");
    click("sync.sendCode");
    std::string code;
    ASSERT_TRUE(spinUntil([&] { return !(code = service().lastCode("ada@example.com")).empty(); }));
    auto* digits = waitFor<QLineEdit>("sync.code");
    ASSERT_NE(digits, nullptr);
    auto* resend = waitFor<QAbstractButton>("sync.resend");
    EXPECT_EQ(resend->text(), "Resend in 60s");
    EXPECT_FALSE(resend->isEnabled());

    // A wrong code: the service's own text, and the code step stays.
    const QString wrong = QString::fromStdString(code == "000000" ? "111111" : "000000");
    QTest::keyClicks(digits, wrong);
    auto* error = waitFor<QLabel>("sync.error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "The code is not correct.");
    EXPECT_TRUE(find("sync.code") != nullptr);
    EXPECT_EQ(switches, 0);

    digits->clear();
    QTest::keyClicks(digits, QString::fromStdString(code));
    ASSERT_TRUE(
        spinUntil([&] { return controller->activeId().has_value() && !controller->busy(); }));
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(DirectoryProfiles::isAccountId(*controller->activeId()));
    EXPECT_EQ(sync().email(), "ada@example.com");
    EXPECT_TRUE(sync().signedIn());
    EXPECT_TRUE(spinUntil([] { return find("sync.signInDialog") == nullptr; }));
}

namespace {

QCoro::Task<void> signInWithAppleCancelled(SyncController& sync)
{
    const AppleSignInResult result = co_await sync.signInWithApple();
    if (!std::holds_alternative<AppleCancelled>(result))
        throw std::runtime_error("the cancelled browser did not cancel the sign-in");
}

// Awaits a step to its end: whether it failed.
template <class T> QCoro::Task<bool> failed(QCoro::Task<T> step)
{
    try {
        co_await std::move(step);
    } catch (const std::exception&) {
        co_return true;
    }
    co_return false;
}

} // namespace

// A profile switch deletes the controller while an account step waits for the service or the
// backend; the answer then arrives and the step ends as it would have, without reaching back
// into the deleted controller (the sanitized build reports any such read).
TEST_F(AccountWindow, AnAccountStepEndsQuietlyWhenItsControllerIsDeletedMeanwhile)
{
    const QString email = QStringLiteral("gone@example.com");
    run(sync().requestLoginCode(email));
    QString code;
    ASSERT_TRUE(spinUntil([&] {
        return !(code = QString::fromStdString(service().lastCode(email.toStdString()))).isEmpty();
    }));

    struct Case {
        const char* name;
        bool signedIn; // Run once the profile is signed in to an account.
        std::function<QCoro::Task<bool>(SyncController&)> start;
        bool fails;
    };
    const std::vector<Case> cases {
        {"sign-in by mailed code", false,
            [&](SyncController& s) { return failed(s.login(email, code)); }, false},
        {"sign-in in the browser", false,
            [](SyncController& s) { return failed(signInWithAppleCancelled(s)); }, false},
        {"a device rename the service refuses", false,
            [](SyncController& s) { return failed(s.renameDevice("nowhere", "x")); }, true},
        {"master password setup", true,
            [](SyncController& s) { return failed(s.setup("correct horse battery")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signedIn && !sync().signedIn()) {
            ASSERT_FALSE(signInAs("stays@example.com").isEmpty());
        }
        // Without a hand-over, as a deleted profile's controller has none left to call.
        auto* gone = new SyncController(
            QStringLiteral("1.0"), QStringLiteral("test-device"), nullptr, &window);
        gone->authenticate
            = [](QString) -> QCoro::Task<AuthOutcome> { co_return AuthOutcome::passed; };
        gone->appleAuthenticate
            = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        QCoro::Task<bool> step = c.start(*gone);
        delete gone;
        EXPECT_EQ(run(std::move(step)), c.fails);
        // A sign-in it left waiting for a hand-over ends here.
        if (!c.signedIn) {
            try {
                run(bindings::api::sync::syncDiscardLogin());
            } catch (const bindings::BackendError&) {
            }
        }
    }
}

TEST_F(AccountWindow, TheBrowserChoiceShowsOnlyWithAService)
{
    showSignInDialog(&window, &sync());
    auto* apple = waitFor<QAbstractButton>("sync.apple");
    ASSERT_NE(apple, nullptr);
    for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* route : top->findChildren<QDialog*>())
            route->reject();
    ASSERT_TRUE(spinUntil([] { return find("sync.signInDialog") == nullptr; }));

    // No service named: no browser choice.
    const ServiceAddressOverride noService("");
    showSignInDialog(&window, &sync());
    ASSERT_NE(waitFor("sync.email"), nullptr);
    EXPECT_EQ(find("sync.apple"), nullptr);
}

TEST_F(AccountWindow, NewPasswordEntriesThatDifferAskNothingOfTheBackend)
{
    ASSERT_FALSE(signInAs("fay@example.com").isEmpty());
    ASSERT_EQ(sync().state(), protocol::SyncState::needsSetup);
    int asked = 0;
    sync().authenticate = [&asked](QString) -> QCoro::Task<AuthOutcome> {
        ++asked;
        co_return AuthOutcome::passed;
    };
    showSyncPasswordDialog(&window, &sync());
    auto* first = waitFor<QLineEdit>("sync.password");
    auto* again = waitFor<QLineEdit>("sync.passwordAgain");
    ASSERT_TRUE(first && again);
    first->setText("harbour lights 42");
    again->setText("harbour lights 42 ");
    click("sync.enable");
    auto* error = waitFor<QLabel>("sync.error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "The two entries do not match");
    EXPECT_EQ(asked, 0);
    // The backend's own check words a password it refuses.
    again->setText("short");
    first->setText("short");
    click("sync.enable");
    EXPECT_EQ(error->text(), "The master password needs at least 8 characters");
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(find("sync.setupDialog") != nullptr);
    EXPECT_EQ(sync().state(), protocol::SyncState::needsSetup);
}

TEST_F(AccountWindow, SignOutWithNothingUnsyncedDeletesOnlyThatProfile)
{
    const QString account = signInAs("bea@example.com");
    ASSERT_FALSE(account.isEmpty());
    const QString accountDir = profiles().dir(account);
    const QString localDir = profiles().dir(std::nullopt);
    ASSERT_TRUE(QDir(accountDir).exists());
    // Both vault keys exist: the account's and the signed-out profile's.
    const QString accountKey = SecretKeys::vaultKeyFor(account);
    const QString localKey = SecretKeys::vaultKeyFor(std::nullopt);
    ASSERT_TRUE(location->items.count(accountKey));
    ASSERT_TRUE(location->items.count(localKey));
    const QString localKeyValue = location->items[localKey];

    signOut(&window, &sync());
    click("sync.signOut.delete");
    click("sync.signOut.confirm");
    ASSERT_TRUE(spinUntil([&] { return !controller->activeId() && !controller->busy(); }));
    EXPECT_FALSE(QDir(accountDir).exists());
    EXPECT_FALSE(location->items.count(accountKey));
    EXPECT_TRUE(QDir(localDir).exists());
    EXPECT_EQ(location->items[localKey], localKeyValue);
    EXPECT_FALSE(sync().signedIn());
}

TEST_F(AccountWindow, SignOutKeepsTheDataWhenServersAreNotInTheCloud)
{
    const QString account = signInAs("cy@example.com");
    ASSERT_FALSE(account.isEmpty());
    for (const char* name : {"web", "db"}) {
        protocol::Server s {0, name, "", "127.0.0.1", 22, "ops", protocol::AuthMethod::password,
            std::nullopt, std::nullopt};
        run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
    }
    signOut(&window, &sync());
    // The line about data that never syncs is there only while that data is to be deleted.
    auto* row = waitFor<QAbstractButton>("sync.signOut.delete");
    ASSERT_NE(row, nullptr);
    auto* never = row->parentWidget()->findChild<QWidget*>("sync.signOut.neverSynced");
    ASSERT_NE(never, nullptr);
    EXPECT_FALSE(never->isVisible());
    click("sync.signOut.delete");
    EXPECT_TRUE(never->isVisible());
    click("sync.signOut.delete");
    EXPECT_FALSE(never->isVisible());
    click("sync.signOut.delete");
    click("sync.signOut.confirm");
    auto* message = waitFor<QLabel>("alert.message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(
        ">2 servers aren't in the cloud yet, so this account's data stays on this device.<"))
        << message->text().toStdString();
    // Cancel: still signed in, nothing deleted.
    click("alert.cancel");
    QTest::qWait(0);
    EXPECT_EQ(controller->activeId(), account);
    EXPECT_TRUE(QDir(profiles().dir(account)).exists());

    // "Sign out anyway" signs out and keeps the account's folder.
    signOut(&window, &sync());
    click("sync.signOut.delete");
    click("sync.signOut.confirm");
    click("alert.confirm");
    ASSERT_TRUE(spinUntil([&] { return !controller->activeId() && !controller->busy(); }));
    EXPECT_TRUE(QDir(profiles().dir(account)).exists());
}

TEST_F(AccountWindow, SignOutOfALockedAccountListsTheServersWaitingForThePassword)
{
    // Another computer gave the account its master password; this one has not been told it.
    const std::string email = "lock@example.com";
    const OtherDevice other = signInElsewhere(email, "other computer");
    const nlohmann::json box = {{"nonce", "bm9uY2Vub25jZW5vbmNlbm9uY2Vub25j"}, {"ct", "AA=="}};
    const nlohmann::json kdf
        = {{"alg", "argon2id13"}, {"ops", 3}, {"mem", 268435456}, {"salt", "AA=="}};
    ASSERT_EQ(callService("PUT", "/v1/vault",
                  {{"epoch", 1}, {"kdf", kdf}, {"password_box", box}, {"recovery_kdf", kdf},
                      {"recovery_box", box},
                      {"auth_verifier", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY="}},
                  other.token)
                  .first,
        201);
    service().advanceClock(61);
    const QString account = signInAs(email);
    ASSERT_FALSE(account.isEmpty());
    ASSERT_EQ(sync().state(), protocol::SyncState::locked);
    for (const char* name : {"web", "db"}) {
        protocol::Server s {0, name, "", "127.0.0.1", 22, "ops", protocol::AuthMethod::password,
            std::nullopt, std::nullopt};
        run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
    }

    signOut(&window, &sync());
    click("sync.signOut.delete");
    click("sync.signOut.confirm");
    auto* message = waitFor<QLabel>("alert.message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(
        ">2 servers aren't in the cloud yet, so this account's data stays on this device.<"))
        << message->text().toStdString();
    click("alert.confirm");
    ASSERT_TRUE(spinUntil([&] { return !controller->activeId() && !controller->busy(); }));
    EXPECT_TRUE(QDir(profiles().dir(account)).exists());
}

TEST_F(AccountWindow, DeletingTheAccountWithAMailedCodeReturnsToSignedOut)
{
    const QString account = signInAs("dee@example.com");
    ASSERT_FALSE(account.isEmpty());
    const DeleteAsked asked = askToDeleteAccount("dee@example.com");
    QLineEdit* field = asked.codeField;
    ASSERT_NE(field, nullptr);
    // The field stands on a form line labelled "Code", which names it.
    auto* dialog = waitFor<QWidget>("sync.codeDialog");
    ASSERT_NE(dialog, nullptr);
    QStringList labels;
    for (auto* label : dialog->findChildren<QLabel*>())
        if (label->isVisible())
            labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Code"))) << labels.join(" | ").toStdString();
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Code"));
    const std::string& code = asked.code;
    ASSERT_FALSE(code.empty());
    // A wrong code keeps the dialog with the service's text.
    field->setText(code == "000000" ? "111111" : "000000");
    click("sync.confirmCode.submit");
    auto* error = waitFor<QLabel>("sync.error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(spinUntil([&] { return !error->text().isEmpty(); }));
    field->setText(QString::fromStdString(" " + code + " "));
    click("sync.confirmCode.submit");
    ASSERT_TRUE(spinUntil([&] { return !controller->activeId() && !controller->busy(); }));
    EXPECT_FALSE(sync().signedIn());
    // The account is gone on the service: signing in with that address makes a new one.
    service().advanceClock(61);
    EXPECT_NE(signInAs("dee@example.com"), account);
}

// A second code asked for within the minute is refused by the service. What tells it has no
// code field to enter: its title says that no code could be sent and its text why, with the
// wait, in the language in force.
TEST_F(AccountWindow, ACodeRefusedAsTooSoonIsToldByItsTitleAndItsWait)
{
    ASSERT_FALSE(signInAs("soon@example.com").isEmpty());
    const DeleteAsked asked = askToDeleteAccount("soon@example.com");
    ASSERT_NE(asked.codeField, nullptr);
    auto* codeDialog = waitFor<QDialog>("sync.codeDialog");
    ASSERT_NE(codeDialog, nullptr);
    codeDialog->reject();
    ASSERT_TRUE(spinUntil([] { return !find("sync.codeDialog"); }));
    struct Words {
        bool english;
        QString title;
        QString wait;
    };
    for (const Words& w : {Words {true, QStringLiteral("Couldn't send a code"),
                               QStringLiteral("Too many requests. Try again in ")},
             Words {false, QStringLiteral("无法发送验证码"), QStringLiteral("请求太频繁,请 ")}}) {
        SCOPED_TRACE(w.english ? "English" : "Chinese");
        if (w.english)
            useLocalizations(AppLocalizationsEn());
        else
            useLocalizations(AppLocalizationsZh());
        bindings::api::app::setCoreLanguage(w.english);
        click("sync.deleteAccount");
        click("alert.confirm");
        QLabel* message = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            message = find<QLabel>("alert.message");
            return message && message->text().contains(w.wait);
        })) << (message ? message->text().toStdString() : "no message");
        QWidget* alert = message;
        while (alert && !qobject_cast<AppAlert*>(alert))
            alert = alert->parentWidget();
        ASSERT_NE(alert, nullptr);
        auto* title = alert->findChild<QLabel*>("alert.title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), w.title);
        EXPECT_FALSE(find("sync.confirmCode"));
        click("alert.ok");
        ASSERT_TRUE(spinUntil([] { return !find("alert.ok"); }));
    }
    useLocalizations(AppLocalizationsEn());
    bindings::api::app::setCoreLanguage(true);
}

TEST_F(AccountWindow, AFailedStatusReadKeepsTheStateAndTheTimersAndOpensTheProfile)
{
    const QString account = signInAs("eve@example.com");
    ASSERT_FALSE(account.isEmpty());
    const QString database = profiles().databasePath(account);
    ASSERT_EQ(sync().state(), protocol::SyncState::needsSetup);
    ASSERT_TRUE(sync().timersRunning());

    // The status cannot be read for a while: nothing signs out, the error shows, the next
    // read recovers.
    // The pass that signing in started reads the profile in transactions of its own, which may
    // still see the table; the status read below must be the one that misses it.
    ASSERT_TRUE(spinUntil([&] { return !sync().syncing(); }));
    execute(database, "ALTER TABLE account_session RENAME TO account_session_away");
    QPointer<SyncController> same(&sync());
    run(same->refreshStatus());
    // Nothing signs out, now or once the event loop has turned.
    test::settle();
    ASSERT_FALSE(controller->busy());
    ASSERT_EQ(controller->activeId(), account);
    ASSERT_EQ(same.data(), &sync());
    EXPECT_EQ(sync().state(), protocol::SyncState::needsSetup);
    EXPECT_TRUE(sync().timersRunning());
    ASSERT_TRUE(sync().statusError().has_value());
    EXPECT_EQ(sync().shownError().has_value(), true);
    EXPECT_TRUE(needsAttention(sync()));
    EXPECT_EQ(switches, 1);
    execute(database, "ALTER TABLE account_session_away RENAME TO account_session");
    run(sync().refreshStatus());
    EXPECT_FALSE(sync().statusError().has_value());
    EXPECT_EQ(sync().state(), protocol::SyncState::needsSetup);

    // A profile whose first status read fails still opens, as that account.
    run(controller->close());
    execute(database, "ALTER TABLE account_session RENAME TO account_session_away");
    makeController(secrets);
    run(controller->start());
    EXPECT_EQ(controller->activeId(), account);
    EXPECT_TRUE(sync().statusError().has_value());
    EXPECT_TRUE(sync().timersRunning());
    execute(database, "ALTER TABLE account_session_away RENAME TO account_session");
}

TEST_F(AccountWindow, SetupSavesTheRecoveryFileAndARecoveryUnlockAsksOnlyForANewPassword)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    ASSERT_FALSE(signInAs("gus@example.com").isEmpty());
    ASSERT_EQ(sync().state(), protocol::SyncState::needsSetup);
    const auto programWriter = sync().writeTextFile;
    fixCollaborators(files.path());

    // Setup, then the one showing of the recovery code.
    showSyncPasswordDialog(&window, &sync());
    auto* first = waitFor<QLineEdit>("sync.password");
    auto* again = waitFor<QLineEdit>("sync.passwordAgain");
    ASSERT_TRUE(first && again);
    first->setText("harbour lights 42");
    again->setText("harbour lights 42");
    click("sync.enable");
    auto* shown = waitFor<QLabel>("sync.recoveryCode");
    ASSERT_NE(shown, nullptr);
    const QString code = shown->text().trimmed();
    ASSERT_FALSE(code.isEmpty());
    EXPECT_EQ(sync().state(), protocol::SyncState::ready);

    // The saved file, in each language, is the golden one for this account and code.
    struct Case {
        bool zh;
        const char* golden;
        QString name;
    };
    const Case cases[] {
        {false, "recovery-code.en.txt", QStringLiteral("Tarnwick recovery code.txt")},
        {true, "recovery-code.zh.txt", QStringLiteral("Tarnwick 恢复码.txt")},
    };
    for (const Case& c : cases) {
        if (c.zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        const QString path = files.path() + QLatin1Char('/') + c.name;
        click("sync.recoverySaveFile");
        ASSERT_TRUE(spinUntil([&] { return QFile::exists(path); })) << c.golden;
        EXPECT_EQ(readFile(path), goldenFor(c.golden, "gus@example.com", code)) << c.golden;
    }
    useLocalizations(AppLocalizationsEn());
    auto* result = waitFor<QLabel>("sync.recoveryFileResult");
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(spinUntil([&] { return result->text().contains(files.path()); }));

    // The program's own writer: the save dialog opens in the home folder, not the working one,
    // and the file it writes there is the user's alone.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnvironment homeFolder("HOME", home.path().toUtf8());
    sync().writeTextFile = programWriter;
    click("sync.recoverySaveFile");
    QFileDialog* saveDialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible())
                saveDialog = d;
        return saveDialog != nullptr;
    }));
    EXPECT_EQ(saveDialog->directory().canonicalPath(), QDir(home.path()).canonicalPath());
    static_cast<QDialog*>(saveDialog)->accept(); // QFileDialog::accept, through the base
    const QString saved = home.path() + "/Tarnwick recovery code.txt";
    ASSERT_TRUE(spinUntil([&] {
        return QFile::exists(saved) && result->text().contains("Tarnwick recovery code.txt");
    })) << result->text().toStdString();
    struct stat info { };
    ASSERT_EQ(::stat(saved.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(saved), goldenFor("recovery-code.en.txt", "gus@example.com", code));
    click("sync.recoverySaved");
    ASSERT_TRUE(spinUntil([] { return find("sync.recoveryDialog") == nullptr; }));

    // A new device of the same account (its key is gone with the deleted profile) is locked.
    signOut(&window, &sync());
    click("sync.signOut.delete");
    click("sync.signOut.confirm");
    ASSERT_TRUE(spinUntil([&] { return !controller->activeId() && !controller->busy(); }));
    service().advanceClock(61);
    ASSERT_FALSE(signInAs("gus@example.com").isEmpty());
    ASSERT_EQ(sync().state(), protocol::SyncState::locked);
    fixCollaborators(files.path());

    // Unlock by the recovery code: the change dialog then asks only for the new password.
    showSyncPasswordDialog(&window, &sync());
    click("sync.toggleRecovery");
    auto* recovery = waitFor<QLineEdit>("sync.recovery");
    ASSERT_NE(recovery, nullptr);
    recovery->setText(code);
    click("sync.unlock");
    ASSERT_NE(waitFor("sync.changePasswordDialog"), nullptr);
    EXPECT_EQ(find("sync.currentPassword"), nullptr);
    auto* fresh = waitFor<QLineEdit>("sync.newPassword");
    auto* freshAgain = waitFor<QLineEdit>("sync.newPasswordAgain");
    ASSERT_TRUE(fresh && freshAgain);
    fresh->setText("tide tables 77");
    freshAgain->setText("tide tables 77");
    click("sync.changePassword.save");
    auto* renewed = waitFor<QLabel>("sync.recoveryCode");
    ASSERT_NE(renewed, nullptr);
    EXPECT_NE(renewed->text().trimmed(), code);
    EXPECT_EQ(sync().state(), protocol::SyncState::ready);
    click("sync.recoverySaved");
    EXPECT_TRUE(spinUntil([] { return find("sync.recoveryDialog") == nullptr; }));
}

TEST_F(AccountWindow, AServiceStoppedForTwoTicksKeepsTheStateAndTheTimersAndRecovers)
{
    ServiceGate gate(service().port());
    const ServiceAddressOverride throughGate(gate.url());
    const QString account = signInWithVault("hal@example.com");
    ASSERT_FALSE(account.isEmpty());
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();
    ASSERT_EQ(sync().state(), protocol::SyncState::ready);
    ASSERT_FALSE(sync().shownError().has_value());

    gate.setDown(true);
    QPointer<SyncController> same(&sync());
    for (int tick = 0; tick < 2; ++tick) {
        SCOPED_TRACE(tick);
        EXPECT_FALSE(run(same->syncNow()));
        QTest::qWait(0);
        ASSERT_TRUE(same);
        ASSERT_FALSE(controller->busy());
        EXPECT_EQ(controller->activeId(), account);
        EXPECT_EQ(sync().state(), protocol::SyncState::ready);
        EXPECT_TRUE(sync().timersRunning());
        EXPECT_TRUE(sync().shownError().has_value());
        EXPECT_TRUE(needsAttention(sync()));
    }
    EXPECT_EQ(switches, 1);

    gate.setDown(false);
    EXPECT_TRUE(run(sync().syncNow()));
    EXPECT_EQ(sync().state(), protocol::SyncState::ready);
    EXPECT_FALSE(sync().shownError().has_value());
    EXPECT_FALSE(needsAttention(sync()));
    EXPECT_TRUE(sync().timersRunning());
    EXPECT_TRUE(sync().lastSync().has_value());
}

// Signed in without a nickname, the avatar is the e-mail's initial; once a picture is chosen,
// the account centre's avatar and the rail's account button both show that picture.
TEST_F(AccountWindow, TheAvatarIsTheInitialOfTheEmailUntilAPictureIsChosen)
{
    ASSERT_FALSE(signInAs("ivy@example.com").isEmpty());
    ProfileStore& profile = controller->state()->profile();
    ASSERT_TRUE(profile.name().isEmpty());
    EXPECT_EQ(displayName(sync(), &profile), "ivy@example.com");
    AccountAvatar avatar(&sync(), &profile, 48);
    EXPECT_EQ(avatar.initial(), "I");
    const QColor accent = kitPalette().accent();
    // The edge of the circle, away from the letter, is the accent colour.
    EXPECT_EQ(avatar.grab().toImage().pixelColor(24, 6).rgb(), accent.rgb());

    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    run(profile.setAvatar(png));
    ASSERT_TRUE(profile.avatar());
    EXPECT_EQ(avatar.grab().toImage().pixelColor(24, 24).rgb(), QColor(200, 30, 40).rgb());

    NavRail rail;
    NavRailInputs inputs;
    inputs.signedIn = true;
    inputs.accountName = displayName(sync(), &profile);
    inputs.accountAvatar = profile.avatar();
    rail.setInputs(inputs);
    rail.resize(rail.sizeHint());
    auto* button = rail.findChild<QWidget*>("nav.account");
    ASSERT_TRUE(button);
    const QImage shown = button->grab().toImage();
    EXPECT_EQ(
        shown.pixelColor(shown.width() / 2, shown.height() / 2).rgb(), QColor(200, 30, 40).rgb());
}

TEST_F(AccountWindow, AccountCenterRenamesADeviceBackToItsOwnNameAndRemovesTheOthers)
{
    ASSERT_FALSE(signInAs("ivy@example.com").isEmpty());
    const OtherDevice laptop = signInElsewhere("ivy@example.com", "ivy-laptop");
    const OtherDevice tablet = signInElsewhere("ivy@example.com", "ivy-tablet");
    ASSERT_FALSE(laptop.token.empty() || tablet.token.empty());
    ProfileStore& profile = controller->state()->profile();
    auto* page = new AccountCenterPage(&sync(), &profile, {}, {}, &window);
    page->resize(900, 700);
    page->show();
    run(page->loadDevices());
    ASSERT_TRUE(page->devices().has_value());
    ASSERT_EQ(page->devices()->size(), 3u);
    QString id;
    QString ownName;
    for (const auto& d : *page->devices())
        if (d.current) {
            id = QString::fromStdString(d.id);
            ownName = deviceDisplayName(d);
        }
    ASSERT_FALSE(id.isEmpty());
    ASSERT_FALSE(ownName.isEmpty());

    // Renames through the dialog; the name the page then shows.
    auto rename = [&](const QString& typed, const QString& expected) {
        click(QStringLiteral("sync.rename.") + id);
        auto* save = waitFor<QAbstractButton>("cloud.folder.save");
        if (!save)
            return QString();
        auto* field = save->window()->findChild<QLineEdit*>();
        if (!field)
            return QString();
        field->setText(typed);
        bool loaded = false;
        const auto connection = QObject::connect(
            page, &AccountCenterPage::devicesLoaded, page, [&loaded] { loaded = true; });
        save->click();
        EXPECT_TRUE(spinUntil([&] { return loaded; }));
        QObject::disconnect(connection);
        // The page redraws its rows on its own turn after the devices arrive.
        QString shown;
        spinUntil([&] {
            auto* label = page->findChild<QLabel*>(QStringLiteral("sync.deviceName.") + id);
            shown = label ? label->text() : QString();
            return shown == expected;
        });
        return shown;
    };
    EXPECT_EQ(rename(" Desk by the window ", "Desk by the window"), "Desk by the window");
    EXPECT_EQ(rename("", ownName), ownName);
    for (const auto& d : *page->devices())
        if (d.current) {
            EXPECT_EQ(d.customName, "");
        }

    // "Remove other devices": both others are signed out, this one stays.
    click("account.revokeOthers");
    auto* message = waitFor<QLabel>("alert.message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains("2 other devices will be signed out."))
        << message->text().toStdString();
    click("alert.confirm");
    ASSERT_TRUE(spinUntil([&] { return page->devices() && page->devices()->size() == 1; }));
    EXPECT_TRUE(page->devices()->front().current);
    EXPECT_EQ(find("account.revokeOthers"), nullptr);
    for (const OtherDevice* other : {&laptop, &tablet})
        EXPECT_EQ(callService("GET", "/v1/devices", nullptr, other->token).first, 401);
    EXPECT_TRUE(sync().signedIn());
    EXPECT_NO_THROW(run(sync().devices()));
}

// The plan the service names reads in the language in force on the account centre: the plans
// it offers by their words in each language, one this build does not know as the service names
// it.
TEST_F(AccountWindow, ThePlansNameReadsInTheLanguageInForce)
{
    ASSERT_FALSE(signInAs("plan@example.com").isEmpty());
    const struct {
        const char* plan;
        bool english;
        QString shown;
    } cases[] = {
        {"free", true, QStringLiteral("Free")},
        {"free", false, QStringLiteral("免费版")},
        {"pro", true, QStringLiteral("Pro")},
        {"pro", false, QStringLiteral("专业版")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plan) + (c.english ? " in English" : " in Chinese"));
        ASSERT_EQ(
            callService("POST", "/test/plan", {{"email", "plan@example.com"}, {"plan_id", c.plan}})
                .first,
            204);
        if (c.english)
            useLocalizations(AppLocalizationsEn());
        else
            useLocalizations(AppLocalizationsZh());
        run(sync().refreshUsage());
        ASSERT_TRUE(sync().plan());
        auto* page
            = new AccountCenterPage(&sync(), &controller->state()->profile(), {}, {}, &window);
        page->resize(900, 700);
        page->show();
        auto* tag = page->findChild<AppTag*>(QStringLiteral("account.plan"));
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->label(), c.shown);
        delete page;
    }
    useLocalizations(AppLocalizationsEn());
}

// A pull reloads the forward sessions that exist and makes none for the other servers: with
// thousands of servers, making and loading a session for each stalled the window.
TEST_F(AccountWindow, APullReloadsTheForwardSessionsThatExistAndMakesNoOthers)
{
    std::vector<protocol::Server> servers;
    for (const char* name : {"web", "db"}) {
        protocol::Server s {0, name, "", "127.0.0.1", 22, "ops", protocol::AuthMethod::password,
            std::nullopt, std::nullopt};
        servers.push_back(run(bindings::api::servers::saveServer(s, protocol::Credentials {})));
    }
    AppState& state = *controller->state();
    run(sync().runAfterPull());
    ASSERT_EQ(state.servers().size(), 2u);
    ForwardSession& web = state.sessions().forwardsFor(servers[0]);
    run(web.load());
    EXPECT_TRUE(web.rules().empty());

    // Another device's rule arrives with the pull.
    ForwardRule rule;
    rule.id = QStringLiteral("r1");
    rule.name = QStringLiteral("db tunnel");
    rule.localPort = 15432;
    rule.targetHost = QStringLiteral("127.0.0.1");
    rule.targetPort = 5432;
    run(bindings::api::settings::setSetting("forwards." + std::to_string(servers[0].id),
        nlohmann::ordered_json::array({rule.toJson()}).dump()));
    run(sync().runAfterPull());

    ASSERT_EQ(web.rules().size(), 1u);
    EXPECT_EQ(web.rules()[0], rule);
    EXPECT_EQ(state.sessions().forwardOf(servers[1].id), nullptr);
    EXPECT_EQ(state.sessions().forwardSessions(), std::vector<ForwardSession*> {&web});
}

TEST_F(AccountWindow, ItemsTheServiceHoldsForThePlanShowWhereTheyAreListed)
{
    ASSERT_FALSE(signInWithVault("jo@example.com").isEmpty());
    ASSERT_EQ(callService("POST", "/test/plan",
                  {{"email", "jo@example.com"}, {"plan_id", "free"},
                      {"limits", {{"servers_max", 1}, {"credentials_max", 1}}}})
                  .first,
        204);

    std::vector<protocol::Server> servers;
    for (const char* name : {"web", "db"}) {
        protocol::Server s {0, name, "", "127.0.0.1", 22, "ops", protocol::AuthMethod::password,
            std::nullopt, std::nullopt};
        servers.push_back(run(bindings::api::servers::saveServer(s, protocol::Credentials {})));
    }
    AppState& state = *controller->state();
    std::vector<protocol::SavedCredential> credentials;
    for (const char* name : {"deploy", "backup"}) {
        protocol::SavedCredential c;
        c.name = name;
        c.kind = protocol::CredentialKind::password;
        c.place = protocol::CredentialPlace::cloud;
        credentials.push_back(
            run(state.credentials().save(c, {std::string("pw"), std::nullopt, std::nullopt})));
    }
    run(sync().runAfterPull());
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();
    ASSERT_EQ(sync().heldCount(protocol::SyncHeldReason::planLimit), 2);
    EXPECT_EQ(sync().overPlan(), 2);

    SidebarActions actions;
    Sidebar sidebar(state, actions, false, &window);
    sidebar.resize(240, 600);
    sidebar.show();
    CredentialsPage page(state, &window);
    page.resize(900, 600);
    page.show();
    QTest::qWait(0);
    int marked = 0;
    for (const protocol::Server& s : servers) {
        SCOPED_TRACE(s.name);
        auto* mark = sidebar.findChild<QWidget*>(QStringLiteral("server-%1.localOnly").arg(s.id));
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->isVisible(), sync().serverOverPlan(s.id));
        marked += mark->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(marked, 1);
    int notSynced = 0;
    for (const protocol::SavedCredential& c : credentials) {
        SCOPED_TRACE(c.name);
        AppTag* place = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (auto* tag :
                page.findChildren<AppTag*>(QStringLiteral("credential-%1.place").arg(c.id)))
                if (tag->isVisible())
                    place = tag;
            return place != nullptr;
        }));
        const bool held = sync().credentialOverPlan(c.id);
        EXPECT_EQ(place->label(), held ? "Cloud · not synced" : "Cloud");
        notSynced += held ? 1 : 0;
    }
    EXPECT_EQ(notSynced, 1);
}

// Two computers signed in to one account; the test closes one device's profile and opens the
// other's between the steps.
TEST_F(AccountWindow, TwoDevicesShareServersAndAPasswordChangeLocksTheOther)
{
    const Device first = thisComputer();
    const Device second = otherComputer();
    const QString account = signInWithVault("kay@example.com");
    ASSERT_FALSE(account.isEmpty());

    // The second computer signs in, enters the master password and adds a server.
    open(second);
    ASSERT_FALSE(controller->activeId().has_value());
    service().advanceClock(61);
    ASSERT_EQ(signInAs("kay@example.com"), account);
    ASSERT_EQ(sync().state(), protocol::SyncState::locked);
    run(sync().unlock(kMasterPassword));
    ASSERT_EQ(sync().state(), protocol::SyncState::ready);
    protocol::Server added {0, "from-the-other", "", "127.0.0.1", 22, "ops",
        protocol::AuthMethod::password, std::nullopt, std::nullopt};
    added = run(bindings::api::servers::saveServer(added, protocol::Credentials {}));
    ASSERT_TRUE(spinUntil([&] { return !sync().syncing(); }));
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();

    // The first one has it in its sidebar after a pass.
    open(first);
    ASSERT_EQ(controller->activeId(), account);
    ASSERT_EQ(sync().state(), protocol::SyncState::ready);
    SidebarActions actions;
    auto sidebar = std::make_unique<Sidebar>(*controller->state(), actions, false, &window);
    sidebar->resize(240, 600);
    sidebar->show();
    auto listed = [&] {
        for (const protocol::Server& s : controller->state()->servers())
            if (s.name == "from-the-other")
                return sidebar->findChild<QWidget*>(QStringLiteral("server-%1.localOnly").arg(s.id))
                    != nullptr;
        return false;
    };
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();
    EXPECT_TRUE(spinUntil(listed));
    sidebar.reset();

    // A new master password here: the other computer then asks for it.
    run(sync().changePassword(kMasterPassword, "tide tables 77", false));
    ASSERT_EQ(sync().state(), protocol::SyncState::ready);
    open(second);
    ASSERT_EQ(controller->activeId(), account);
    run(sync().syncNow());
    EXPECT_EQ(sync().state(), protocol::SyncState::locked);
    SyncSettingsPage page(&sync(), {}, &window);
    page.resize(800, 700);
    page.show();
    EXPECT_NE(waitFor("sync.vaultCard"), nullptr);
    EXPECT_NE(waitFor("sync.unlockOpen"), nullptr);
}

// A computer whose keyring lost the account's vault key (a keyring reset, a new login keyring):
// signing in to the account again opens its profile with the vault locked and the banner on its
// pages, and the dialog closes. Resetting the credentials there acts on the account's profile;
// then the master password is asked for, as on a new computer, and the next pass brings the
// servers' saved passwords back from the cloud, with what another computer added meanwhile.
TEST_F(AccountWindow, ALostVaultKeyOpensTheAccountLockedAndAResetBringsItsServersBack)
{
    namespace api = bindings::api;
    const std::string email = "mo@example.com";
    const QString account = signInWithVault(email);
    ASSERT_FALSE(account.isEmpty());
    protocol::Server web {0, "web", "", "127.0.0.1", 1, "ops", protocol::AuthMethod::password,
        std::nullopt, std::nullopt};
    web = run(api::servers::saveServer(web, protocol::Credentials {"pw-web-5150", {}, {}}));
    ASSERT_TRUE(spinUntil([&] { return !sync().syncing(); }));
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();
    run(sync().logout(false));
    ASSERT_TRUE(spinUntil([&] { return !controller->activeId() && !controller->busy(); }));

    // Meanwhile another computer adds a server.
    open(otherComputer());
    service().advanceClock(61);
    ASSERT_EQ(signInAs(email), account);
    run(sync().unlock(kMasterPassword));
    protocol::Server added {0, "from-the-other", "", "127.0.0.1", 1, "ops",
        protocol::AuthMethod::password, std::nullopt, std::nullopt};
    run(api::servers::saveServer(added, protocol::Credentials {"pw-other-6262", {}, {}}));
    ASSERT_TRUE(spinUntil([&] { return !sync().syncing(); }));
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();

    // This computer again, with an empty keyring.
    const auto keyring = std::make_shared<MemoryLocation>();
    openDevice(tmp.path() + "/profiles", keyring);
    MethodChannel windowChannel {QStringLiteral("tarnwick/window")};
    ProfileHost host(*controller, windowChannel);
    host.resize(1100, 700);
    host.show();
    service().advanceClock(61);
    ASSERT_EQ(signInAs(email), account);
    EXPECT_TRUE(spinUntil([] { return find("sync.signInDialog") == nullptr; }));
    ASSERT_TRUE(controller->state()->vaultLocked());
    EXPECT_EQ(sync().state(), protocol::SyncState::locked);
    EXPECT_THROW(run(api::servers::getSavedSecret(web.id, protocol::SavedSecretKind::password)),
        bindings::BackendError);
    ASSERT_NE(waitFor("vault.banner"), nullptr);
    EXPECT_EQ(find("sync.unlockDialog"), nullptr) << "the master password waits for the reset";
    click("nav.cloud");
    EXPECT_NE(waitFor("vault.banner"), nullptr) << "on every page";
    // The cloud list's "Enter master password" leads to the vault first: the sync settings say
    // it is locked, under the banner that resets it, rather than a dialog that could only fail.
    click("cloud.footer.action");
    EXPECT_NE(waitFor("sync.lockedCard"), nullptr);
    EXPECT_NE(find("vault.reset"), nullptr);
    EXPECT_EQ(find("sync.unlockDialog"), nullptr);
    // So does the account card's.
    click("settings.nav.general");
    ASSERT_TRUE(spinUntil([] { return find("sync.lockedCard") == nullptr; }));
    click("nav.account");
    click("account.vaultHint.open");
    EXPECT_NE(waitFor("sync.lockedCard"), nullptr);
    EXPECT_EQ(find("sync.unlockDialog"), nullptr);
    fixCollaborators(QDir::tempPath());

    click("vault.reset");
    click("alert.confirm");
    ASSERT_TRUE(spinUntil([&] { return !controller->state()->vaultLocked(); }));
    EXPECT_EQ(controller->activeId(), account);
    EXPECT_TRUE(keyring->items.count(SecretKeys::vaultKeyFor(account)));
    EXPECT_FALSE(keyring->items.count(SecretKeys::vaultKeyFor(std::nullopt)))
        << "the signed-out profile was not reset";
    EXPECT_TRUE(spinUntil([] { return find("vault.banner") == nullptr; }));
    auto* password = waitFor<QLineEdit>("sync.unlockPassword");
    ASSERT_NE(password, nullptr);
    password->setText(QString::fromLatin1(kMasterPassword));
    click("sync.unlock");
    ASSERT_TRUE(spinUntil([&] { return sync().state() == protocol::SyncState::ready; }));
    ASSERT_TRUE(spinUntil([&] { return !sync().syncing(); }));
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();
    // The sync settings, open all along, no longer say the credentials are locked.
    EXPECT_TRUE(spinUntil([] { return find("sync.lockedCard") == nullptr; }));
    EXPECT_NE(waitFor("sync.status"), nullptr);
    click("nav.servers");

    std::optional<int64_t> addedHere;
    for (const protocol::Server& s : controller->state()->servers())
        if (s.name == "from-the-other")
            addedHere = s.id;
    ASSERT_TRUE(addedHere);
    EXPECT_NE(waitFor(QStringLiteral("server-%1").arg(web.id)), nullptr);
    EXPECT_NE(waitFor(QStringLiteral("server-%1").arg(*addedHere)), nullptr);
    EXPECT_EQ(run(api::servers::getSavedSecret(web.id, protocol::SavedSecretKind::password)),
        std::optional<std::string>("pw-web-5150"));
    EXPECT_EQ(run(api::servers::getSavedSecret(*addedHere, protocol::SavedSecretKind::password)),
        std::optional<std::string>("pw-other-6262"));
}

// Deleting the account on one of two computers: neither loses anything. Each keeps its servers
// with readable passwords, notes, scripts and station files, now as signed out; the other
// computer learns of the deletion at its next pass and says why it is signed out. There the
// signed-out profile holds data of its own: the account's data is merged into it once the user
// agrees, and until then waits (asked again at the next start). A station file that was only in
// the cloud went with the account: it says so, and its entry can be removed. Both computers then
// bring everything into a new account of the address, and each server is listed once.
TEST_F(AccountWindow, DeletingTheAccountKeepsWhatBothComputersHoldAsSignedOut)
{
    namespace api = bindings::api;
    QTemporaryDir other;
    QTemporaryDir uploads;
    ASSERT_TRUE(other.isValid() && uploads.isValid());
    const QString firstFolder = tmp.path() + "/profiles";
    const QString secondFolder = other.path() + "/profiles";
    const auto firstKeyring = location;
    const auto secondKeyring = std::make_shared<MemoryLocation>();
    const std::string email = "liv@example.com";

    auto addServer = [&](const QString& tag) {
        protocol::Server server {0, tag.toStdString(), "", "127.0.0.1", 22, "ops",
            protocol::AuthMethod::password, std::nullopt, std::nullopt};
        run(api::servers::saveServer(
            server, protocol::Credentials {"pw-" + tag.toStdString(), std::nullopt, std::nullopt}));
        run(controller->state()->load());
    };
    // What one computer adds: a server with a password, a note, a script and a station file.
    auto add = [&](const QString& tag) {
        AppState& state = *controller->state();
        addServer(tag);
        run(state.notes().add({}, "note " + tag, "body " + tag));
        run(state.snippets().add({.command = "uptime", .name = "script " + tag}));
        const QString path = uploads.path() + "/" + tag + ".txt";
        FilePickers::writeText(path, "file " + tag);
        run(state.station().addPaths({path}, {}, false));
        // A new file's entry goes up with the first pass after its content is in the cloud.
        const auto added
            = std::find_if(state.station().files().begin(), state.station().files().end(),
                [&](const StationFile& f) { return f.name == tag + ".txt"; });
        ASSERT_NE(added, state.station().files().end());
        const std::string id = added->id.toStdString();
        ASSERT_TRUE(spinUntil([&] { return run(api::sync::syncFileInCloud(id)); }, 60000));
        // The service has it before this computer has noted the upload done, which the pass
        // that sends the entry goes by.
        ASSERT_TRUE(spinUntil(
            [&] {
                const auto pending = run(api::sync::syncPendingUploads(std::nullopt, std::nullopt));
                return std::none_of(pending.begin(), pending.end(),
                    [&](const protocol::StationPending& p) { return p.id == id; });
            },
            60000));
    };
    auto pass = [&] {
        ASSERT_TRUE(spinUntil([&] { return !sync().syncing(); }));
        ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();
    };
    auto serverNamed = [&](const QString& tag) -> const protocol::Server* {
        for (const protocol::Server& s : controller->state()->servers())
            if (s.name == tag.toStdString())
                return &s;
        return nullptr;
    };
    auto serverNames = [&] {
        QStringList names;
        for (const protocol::Server& s : controller->state()->servers())
            names << QString::fromStdString(s.name);
        names.sort();
        return names;
    };
    // The open profile is the signed-out one and holds both computers' items; `own` is this
    // computer's, whose station file is on this disk; the other's went with the account.
    auto expectKept = [&](const QString& own) {
        ASSERT_FALSE(controller->activeId().has_value());
        AppState& state = *controller->state();
        EXPECT_FALSE(state.vaultLocked());
        for (const QString tag : {"alpha", "beta"}) {
            const protocol::Server* server = serverNamed(tag);
            ASSERT_NE(server, nullptr) << tag.toStdString();
            EXPECT_EQ(
                run(api::servers::getSavedSecret(server->id, protocol::SavedSecretKind::password)),
                "pw-" + tag.toStdString());
            EXPECT_TRUE(std::any_of(state.notes().items().begin(), state.notes().items().end(),
                [&](const Note& n) { return n.title == "note " + tag; }))
                << tag.toStdString();
            EXPECT_TRUE(
                std::any_of(state.snippets().items().begin(), state.snippets().items().end(),
                    [&](const Snippet& n) { return n.name == "script " + tag; }))
                << tag.toStdString();
            const auto file
                = std::find_if(state.station().files().begin(), state.station().files().end(),
                    [&](const StationFile& f) { return f.name == tag + ".txt"; });
            ASSERT_NE(file, state.station().files().end()) << tag.toStdString();
            if (tag == own) {
                const auto bytes = run(api::cloud::stationRead(file->id.toStdString(), 100));
                EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "file " + tag.toStdString());
                EXPECT_FALSE(state.station().gone(file->id));
            } else {
                EXPECT_TRUE(state.station().gone(file->id)) << tag.toStdString();
                EXPECT_EQ(state.stationCloud().placeOf(file->id), StationPlace::lost);
            }
        }
    };

    // The second computer holds a server and a note of its own while signed out, which it
    // keeps separate when it signs in.
    openDevice(secondFolder, secondKeyring);
    addServer("own");
    run(controller->state()->notes().add({}, "note own", "body own"));

    // The first computer signs up, sets the master password and adds its items.
    openDevice(firstFolder, firstKeyring);
    const QString account = signInAs(email);
    ASSERT_FALSE(account.isEmpty());
    fixCollaborators(QDir::tempPath());
    ASSERT_FALSE(run(sync().setup(kMasterPassword)).isEmpty());
    add("alpha");
    pass();

    // The second signs in, unlocks, gets them and adds its own.
    openDevice(secondFolder, secondKeyring);
    service().advanceClock(61);
    ASSERT_EQ(signInAs(email), account);
    run(sync().unlock(kMasterPassword));
    ASSERT_EQ(sync().state(), protocol::SyncState::ready);
    pass();
    add("beta");
    pass();
    EXPECT_EQ(serverNames(), QStringList({"alpha", "beta"}));

    // The first gets those, then deletes the account in the account centre: it says nothing
    // of a deletion elsewhere.
    std::unique_ptr<QSignalSpy> told;
    openDevice(firstFolder, firstKeyring, [&](ProfileController& c) {
        told = std::make_unique<QSignalSpy>(&c, &ProfileController::accountDeletedElsewhere);
    });
    ASSERT_EQ(controller->activeId(), account);
    pass();
    const DeleteAsked deletion = askToDeleteAccount(email);
    ASSERT_TRUE(deletion.codeField && !deletion.code.empty());
    deletion.codeField->setText(QString::fromStdString(deletion.code));
    click("sync.confirmCode.submit");
    ASSERT_TRUE(spinUntil([&] { return !controller->activeId() && !controller->busy(); }));
    delete deletion.page;
    expectKept("alpha");
    EXPECT_TRUE(told->isEmpty());
    EXPECT_FALSE(QDir(profiles().dir(account)).exists()) << "moved, not copied";
    EXPECT_FALSE(firstKeyring->items.count(SecretKeys::vaultKeyFor(account)));

    // The station file that was only in the cloud says where its content went, and its entry
    // goes when the user agrees.
    {
        AppState& state = *controller->state();
        const auto beta
            = std::find_if(state.station().files().begin(), state.station().files().end(),
                [&](const StationFile& f) { return f.name == "beta.txt"; });
        ASSERT_NE(beta, state.station().files().end());
        const QString betaId = beta->id;
        bool ensured = true;
        auto ensuring = ensureStationContent(&window, &state, {StationItem::ofFile(*beta)});
        auto* message = waitFor<QLabel>("alert.message");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->text().contains("went with it: beta.txt"))
            << message->text().toStdString();
        EXPECT_FALSE(message->text().contains("after you sign in"));
        click("alert.confirm");
        ensured = run(std::move(ensuring));
        EXPECT_FALSE(ensured);
        EXPECT_EQ(state.station().byId(betaId), nullptr);
        run(state.station().load());
        EXPECT_EQ(state.station().byId(betaId), nullptr) << "the entry stays removed";
    }

    // The second computer's first pass finds the account gone: it signs out and says why, and
    // only once that is read does it ask about the data. Its signed-out profile holds data of
    // its own, so the account's data waits until the user agrees to merge it; asked again at
    // the next start, it comes in whole.
    std::vector<ProfileSummary> asked;
    auto answering = [&](std::optional<BringChoice> answer) {
        return [&, answer](ProfileController& c) {
            told = std::make_unique<QSignalSpy>(&c, &ProfileController::accountDeletedElsewhere);
            c.setAskMergeKept([&asked, answer](ProfileSummary summary) {
                return answerMerge(&asked, answer, summary);
            });
        };
    };
    openDevice(secondFolder, secondKeyring, [&](ProfileController& c) {
        told = std::make_unique<QSignalSpy>(&c, &ProfileController::accountDeletedElsewhere);
    });
    ASSERT_TRUE(spinUntil([&] { return !controller->activeId() && !controller->busy(); }));
    // As at start-up, the window's questions are set once the profile is open, and the data
    // left is offered then.
    controller->setTellDeletedElsewhere(
        [this](QString email) { return tellDeletedElsewhere(&window, email); });
    controller->setAskMergeKept([&asked](ProfileSummary summary) {
        return answerMerge(&asked, BringChoice::leave, summary);
    });
    QCoro::Task<void> offering = controller->offerKeptData();
    auto* reason = waitFor<QLabel>("alert.message");
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(
        reason->text().contains("was deleted on another device, so this device was signed out"))
        << reason->text().toStdString();
    // The question never comes while the reason is open: given a second, it has not come.
    EXPECT_FALSE(spinUntil([&] { return !asked.empty(); }, 1000))
        << "the question came while the reason was open";
    ASSERT_NE(find("alert.message"), nullptr);
    click("alert.ok");
    ASSERT_TRUE(spinUntil([&] { return !asked.empty(); }));
    run(std::move(offering));
    ASSERT_EQ(told->size(), 1);
    EXPECT_EQ(told->front().front().toString(), QString::fromStdString(email));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().servers, 2u);
    EXPECT_EQ(asked.front().files, 2u);
    EXPECT_EQ(serverNames(), QStringList({"own"})) << "not merged before the user agrees";
    EXPECT_TRUE(QFile::exists(profiles().dir(account) + "/tarnwick.db")) << "kept aside";

    openDevice(secondFolder, secondKeyring, answering(BringChoice::bring));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(told->isEmpty()) << "said once";
    expectKept("beta");
    const protocol::Server* own = serverNamed("own");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(
        run(api::servers::getSavedSecret(own->id, protocol::SavedSecretKind::password)), "pw-own");
    EXPECT_EQ(serverNames(), QStringList({"alpha", "beta", "own"}));
    EXPECT_EQ(controller->state()->notes().items().size(), 3u);
    EXPECT_FALSE(QDir(profiles().dir(account)).exists());
    EXPECT_FALSE(secondKeyring->items.count(SecretKeys::vaultKeyFor(account)));
    // Nothing waits any more.
    openDevice(secondFolder, secondKeyring, answering(BringChoice::bring));
    EXPECT_EQ(asked.size(), 2u);
    expectKept("beta");

    // Signing up again with the address asks to bring it along, saying where it came from.
    std::optional<ProfileSummary> bringing;
    controller->setAskBringLocal(
        [&](QString, ProfileSummary summary) -> QCoro::Task<std::optional<BringChoice>> {
            bringing = summary;
            co_return BringChoice::bring;
        });
    service().advanceClock(61);
    const QString renewed = signInAs(email);
    ASSERT_FALSE(renewed.isEmpty());
    EXPECT_NE(renewed, account);
    ASSERT_TRUE(bringing.has_value());
    EXPECT_EQ(bringing->servers, 3u);
    EXPECT_TRUE(bringing->kept);
    EXPECT_EQ(controller->state()->servers().size(), 3u);
    // Nothing of it counts as in the new account's cloud yet.
    EXPECT_EQ(run(api::sync::syncUnsynced()).servers, 3u);
    fixCollaborators(QDir::tempPath());
    ASSERT_FALSE(run(sync().setup(kMasterPassword)).isEmpty());
    pass();

    // The first computer brings its copies too: each server is one item, listed once.
    openDevice(firstFolder, firstKeyring);
    bringing.reset();
    controller->setAskBringLocal(
        [&](QString, ProfileSummary summary) -> QCoro::Task<std::optional<BringChoice>> {
            bringing = summary;
            co_return BringChoice::bring;
        });
    service().advanceClock(61);
    ASSERT_EQ(signInAs(email), renewed);
    ASSERT_TRUE(bringing.has_value());
    EXPECT_EQ(bringing->servers, 2u);
    run(sync().unlock(kMasterPassword));
    ASSERT_EQ(sync().state(), protocol::SyncState::ready);
    pass();
    pass();
    EXPECT_EQ(serverNames(), QStringList({"alpha", "beta", "own"}));
    openDevice(secondFolder, secondKeyring);
    ASSERT_EQ(controller->activeId(), renewed);
    pass();
    EXPECT_EQ(serverNames(), QStringList({"alpha", "beta", "own"}));
}

} // namespace tarnwick::test

namespace tarnwick::test {

// A server deleted on the other computer: the pull that removes it here ends its terminal, as
// deleting it here does. The first computer is kept from the service (a gate in front of it)
// while it opens the terminal, so the terminal is connected when the deletion arrives.
TEST_F(AccountWindow, APullThatRemovesAServerEndsItsTerminalHere)
{
    std::string why;
    if (!SshdServer::available(&why))
        GTEST_SKIP() << why;
    SshdServer sshd;
    sshd.start();
    ServiceGate gate(service().port());
    const ServiceAddressOverride throughGate(gate.url());
    const Device first = thisComputer();
    const Device second = otherComputer();

    // The first computer adds the server and syncs it.
    const QString account = signInWithVault("lee@example.com");
    ASSERT_FALSE(account.isEmpty());
    protocol::Server doomed {0, "doomed", "", "127.0.0.1", sshd.port(), SshdServer::currentUser(),
        protocol::AuthMethod::key, std::nullopt, std::nullopt};
    protocol::Credentials key;
    key.privateKey = sshd.userKey().privateKey;
    doomed = run(bindings::api::servers::saveServer(doomed, key));
    run(bindings::api::ssh::trustHostKey("127.0.0.1", sshd.port(),
        protocol::HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();

    // The second one gets it and deletes it.
    open(second);
    service().advanceClock(61);
    ASSERT_EQ(signInAs("lee@example.com"), account);
    run(sync().unlock(kMasterPassword));
    ASSERT_TRUE(spinUntil([&] { return !sync().syncing(); }));
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();
    AppState* state = controller->state();
    ASSERT_EQ(state->servers().size(), 1u);
    run(state->deleteServer(state->servers().front().id));
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();

    // The first one, away from the service, opens a terminal on it.
    gate.setDown(true);
    open(first);
    ASSERT_EQ(controller->activeId(), account);
    state = controller->state();
    ASSERT_NE(state->server(doomed.id), nullptr);
    SessionRegistry& sessions = state->sessions();
    QPointer<TerminalSession> terminal = sessions.openSession(*state->server(doomed.id), {});
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(spinUntil(
        [&] { return terminal && terminal->status() == SessionStatus::connected; }, 30000));

    // Back in reach: the pull takes the server away, and its terminal with it.
    gate.setDown(false);
    ASSERT_TRUE(run(sync().syncNow())) << sync().shownError().value_or("").toStdString();
    EXPECT_EQ(state->server(doomed.id), nullptr);
    EXPECT_TRUE(sessions.sessionsOf(doomed.id).empty());
    EXPECT_TRUE(sessions.terminalsOf(doomed.id).empty());
    EXPECT_TRUE(spinUntil([&] {
        return !terminal || terminal->status() != SessionStatus::connected;
    })) << "the terminal still reads Connected";
}

} // namespace tarnwick::test
