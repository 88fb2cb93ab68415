// The server editor, the credentials vault and the connect questions against real sshd servers
// and a profile database, answered through their dialogs as a user would.
#include "backend/connect_trusting_host_key.h"
#include "bindings/call_support.h"
#include "credentials/credential_dialog.h"
#include "credentials/credential_picker.h"
#include "state/credential_store.h"
#include "l10n/localization.h"
#include "servers/connect_prompts.h"
#include "servers/server_actions.h"
#include "support/shell_fixture.h"
#include "support/sshd_server.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <sstream>

using namespace tarnwick;
using namespace tarnwick::protocol;
namespace api = tarnwick::bindings::api;

namespace {

// Fixture for tests that drive real dialogs against a running sshd and a profile database. A test
// starts a connect or an editor as a coroutine without waiting for it, then finds the dialog's
// widgets by object name, fills them in and clicks. In between, spinUntil lets the coroutine go on
// until it reports its result through a variable of the test. ConnectPrompts puts the questions
// into m_window, which is also where waitFor and click look.
class ServersSshdTest : public testing::Test {
public:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once and the test body is not run, but TearDown still
        // is.
        std::string why;
        if (!test::SshdServer::available(&why))
            GTEST_SKIP() << why;
        // The tests compare English texts, so the language is set before a dialog is built.
        useLocalizations(AppLocalizationsEn());
        m_sshd.start();
        m_window.resize(900, 900);
        // A child widget counts as visible only while its window is shown, and waitFor waits for
        // visible widgets.
        m_window.show();
        ConnectPrompts::Host host;
        // Hands out a copy, so the caller keeps no pointer into the state's server list.
        host.findServer = [this](int64_t id) -> std::optional<Server> {
            if (const Server* s = m_fixture.state->server(id))
                return *s;
            return std::nullopt;
        };
        host.state = m_fixture.state.get();
        m_prompts = new ConnectPrompts(&m_window, host, &m_window);
        m_prompts->install(nullptr, nullptr);
    }

    void TearDown() override
    {
        // Null when SetUp skipped before the prompts were made.
        if (m_prompts)
            m_prompts->remove();
    }

    // Records the key the sshd really has, so that a later connect raises no host key question.
    // Tests that wait for connect with test::run need this, as nobody would answer the dialog.
    void trustHost()
    {
        test::run(api::ssh::trustHostKey("127.0.0.1", m_sshd.port(),
            HostKeyInfo {m_sshd.hostKeyAlgorithm(), m_sshd.hostKeyText(), {}}));
    }

    // The record is not saved yet. Tests go on with the copy saveServer returns, since its id is
    // needed for later lookups. The port is read at the time of the call, so a restart of the sshd
    // has to come before it.
    Server server(AuthMethod auth, const std::string& name)
    {
        Server s;
        s.name = name;
        s.host = "127.0.0.1";
        s.port = m_sshd.port();
        s.username = test::SshdServer::currentUser();
        s.auth = auth;
        return s;
    }

    // Connects through the prompts, as a terminal does; true when connected.
    QCoro::Task<bool> connect(Server s)
    {
        // The coroutine can outlast the prompts. The guarded pointer turns null when they are
        // deleted, and the question is then answered with no.
        QPointer<ConnectPrompts> prompts = m_prompts;
        HostKeyQuestion ask
            = [prompts](Server server, HostKeyInfo key, bool changed) -> QCoro::Task<bool> {
            if (!prompts)
                co_return false;
            const bool trusted = co_await prompts->confirmHostKeyHere(server, key, changed);
            co_return trusted;
        };
        auto connection = co_await connectTrustingHostKey(s, ask);
        // Only a null connection becomes false. An exception is not caught here and reaches the
        // caller, which the test with the imported server relies on to read the failure kind.
        if (!connection)
            co_return false;
        // Signing in is all that is tested, so the connection is closed before the result is
        // reported.
        co_await connection->disconnect();
        co_return true;
    }

    // Looks the widget up again on each turn of the event loop, because dialogs appear only after
    // asynchronous work. The result is null if no widget of this name and type turned up in time,
    // so callers check it before use.
    template <class T = QWidget> T* waitFor(const char* name)
    {
        T* found = nullptr;
        test::spinUntil([&] {
            found = m_window.findChild<T*>(QString::fromLatin1(name));
            return found && found->isVisible();
        });
        return found;
    }

    void click(const char* name)
    {
        auto* button = waitFor<QAbstractButton>(name);
        // A failed ASSERT returns from click only, not from the test that called it.
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }

    // Members are destroyed in reverse order: the window and its dialogs go before the fixture
    // that holds their state, and the sshd goes last.
    test::SshdServer m_sshd;
    test::ShellFixture m_fixture;
    QWidget m_window;
    QPointer<ConnectPrompts> m_prompts;
};

TEST_F(ServersSshdTest, AGeneratedKeySignsInAndAnEditWithEmptySecretsKeepsIt)
{
    trustHost();
    const auto pair = test::run(api::credentials::generateKeyPair("studio · 2026-12-16"));
    // The sshd gets the public half, while the private half is saved with the server below.
    // Sign-in works only as long as that stored key is intact.
    m_sshd.authorizeKey(pair.publicKey);
    Credentials secrets;
    secrets.privateKey = pair.privateKey;
    Server saved = test::run(m_fixture.state->saveServer(server(AuthMethod::key, "generated"),
        std::nullopt, JumpChange {}, secrets, ProxyChange {}));
    EXPECT_TRUE(test::run(connect(saved), 30000));

    // Edit it in the dialog, changing only the name: the stored key stays.
    bool done = false;
    // The lambda captures nothing on purpose: captures would die with the temporary lambda while
    // the coroutine is still waiting for the dialog. Parameters live in the coroutine's frame, and
    // the references point to objects that outlast it.
    [](QWidget* w, AppState& state, Server s, bool& done) -> QCoro::Task<void> {
        co_await editServer(w, state, s);
        done = true;
    }(&m_window, *m_fixture.state, saved, done);
    auto* name = waitFor<QLineEdit>("server.name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(waitFor("server.keyCard") != nullptr, true);
    name->setText("renamed");
    click("server.save");
    ASSERT_TRUE(test::spinUntil([&] { return done; }, 30000));
    // Read again from the state, because saved is a copy that still has the old name.
    const Server* renamed = m_fixture.state->server(saved.id);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->name, "renamed");
    // The key info shows that a key is still stored, and the sign-in after it shows that it is
    // still the right one.
    EXPECT_TRUE(test::run(api::credentials::getServerKeyInfo(saved.id)).has_value());
    EXPECT_TRUE(test::run(connect(*renamed), 30000));
}

TEST_F(ServersSshdTest, AChangedHostKeyIsConfirmedOnceAndThenConnects)
{
    // trustHost is left out here, since this test records a wrong host key itself. The three
    // Credentials values are password, private key and passphrase.
    const Server saved = test::run(
        m_fixture.state->saveServer(server(AuthMethod::key, "rekeyed"), std::nullopt, JumpChange {},
            Credentials {std::nullopt, m_sshd.userKey().privateKey, std::nullopt}, ProxyChange {}));
    // A public key line starts with the algorithm and the key text, separated by a space. The pair
    // is freshly made, so its text differs from the sshd's own key.
    std::istringstream other(m_sshd.makeKeyPair().publicKey);
    std::string algorithm, keyText;
    other >> algorithm >> keyText;
    // Stored for the same host and port, which makes the real key a changed one and not merely an
    // unknown one.
    test::run(api::ssh::trustHostKey(
        "127.0.0.1", m_sshd.port(), HostKeyInfo {algorithm, keyText, "SHA256:old"}));

    std::optional<bool> connected;
    // Runs up to the host key question and waits there. The optional stays empty until connect
    // ends, which keeps "not finished" apart from "refused".
    [](ServersSshdTest* t, Server s, std::optional<bool>& out) -> QCoro::Task<void> {
        out = co_await t->connect(s);
    }(this, saved, connected);
    auto* dialog = waitFor<AppAlert>("hostKey.dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->tone(), AppTone::warning);
    // Enter cancels a changed key: the focus starts on Cancel.
    test::spinUntil([&] { return QApplication::focusWidget() != nullptr; }, 2000);
    EXPECT_EQ(QApplication::focusWidget(), m_window.findChild<QWidget*>("hostKey.cancel"));
    auto* fingerprint = m_window.findChild<QLabel*>("hostKey.fingerprint");
    ASSERT_NE(fingerprint, nullptr);
    EXPECT_FALSE(fingerprint->text().isEmpty());
    click("hostKey.trust");
    ASSERT_TRUE(test::spinUntil([&] { return connected.has_value(); }, 30000));
    EXPECT_TRUE(*connected);

    // Trusted now: no question the next time.
    int asked = 0;
    EXPECT_TRUE(test::run(connect(saved), 30000));
    // An answered dialog may still be a child of the window, so only visible ones count as a
    // question.
    for (auto* alert : m_window.findChildren<AppAlert*>("hostKey.dialog"))
        asked += alert->isVisible() ? 1 : 0;
    EXPECT_EQ(asked, 0);
}

TEST_F(ServersSshdTest, ADeletedCredentialIsAskedForLinkedAndConnects)
{
    trustHost();
    auto& store = m_fixture.state->credentials();
    SavedCredential first;
    first.name = "old key";
    first.kind = CredentialKind::key;
    first.username = test::SshdServer::currentUser();
    // The saved record replaces the local one because it carries the id that the server link and
    // the removal need.
    first = test::run(store.save(first, {std::nullopt, m_sshd.userKey().privateKey, std::nullopt}));
    EXPECT_NE(first.id, 0);
    ASSERT_NE(store.find(first.id), nullptr); // in the list once save completes

    Server s = server(AuthMethod::credential, "vaulted");
    s.username.clear(); // taken from the credential
    // The link to the credential is passed beside the server, as the second argument, and is not a
    // field of Server.
    const Server saved = test::run(
        m_fixture.state->saveServer(s, first.id, JumpChange {}, Credentials {}, ProxyChange {}));
    // The server's own user name is empty, so this name can only come from the linked credential.
    EXPECT_EQ(
        m_fixture.state->loginUser(saved), QString::fromStdString(test::SshdServer::currentUser()));
    EXPECT_TRUE(test::run(connect(saved), 30000));

    // Editing the credential with its key field left empty keeps the key.
    bool edited = false;
    // The credential is taken by value, so the dialog works on its own copy and not on the entry
    // in the store.
    [](QWidget* w, AppState& state, SavedCredential c, bool& done) -> QCoro::Task<void> {
        co_await showCredentialDialog(w, state, c);
        done = true;
    }(&m_window, *m_fixture.state, *store.find(first.id), edited);
    auto* name = waitFor<QLineEdit>("credential.name");
    ASSERT_NE(name, nullptr);
    name->setText("deploy key");
    click("credential.save");
    ASSERT_TRUE(test::spinUntil([&] { return edited; }, 30000));
    EXPECT_EQ(store.find(first.id)->name, "deploy key");
    // Signing in again proves that the empty key field did not overwrite the stored key.
    EXPECT_TRUE(test::run(connect(saved), 30000));

    // Deleted: the connect asks for another credential, links it and connects.
    test::run(store.remove(first.id));
    SavedCredential second;
    second.name = "new key";
    second.kind = CredentialKind::key;
    second.username = test::SshdServer::currentUser();
    // Holds the same user key as the deleted credential, so the sshd accepts it once it is linked.
    second
        = test::run(store.save(second, {std::nullopt, m_sshd.userKey().privateKey, std::nullopt}));

    std::optional<bool> connected;
    [](ServersSshdTest* t, Server s, std::optional<bool>& out) -> QCoro::Task<void> {
        out = co_await t->connect(s);
    }(this, saved, connected);
    auto* picker = waitFor<CredentialPicker>("credential.missing.picker");
    ASSERT_NE(picker, nullptr);
    auto* connectButton = m_window.findChild<AppButton*>("credential.missing.connect");
    ASSERT_NE(connectButton, nullptr);
    // Nothing is picked yet, so there is nothing to connect with.
    EXPECT_FALSE(connectButton->isEnabled());
    // Calls the picker's callback directly, in place of a choice made in its list.
    picker->onSelected(second.id);
    EXPECT_TRUE(connectButton->isEnabled());
    connectButton->click();
    ASSERT_TRUE(test::spinUntil([&] { return connected.has_value(); }, 30000));
    EXPECT_TRUE(*connected);
    // The choice is stored with the server and not just used for this one connect.
    EXPECT_EQ(test::run(api::credentials::getServerCredential(saved.id)), second.id);
}

TEST_F(ServersSshdTest, AServerImportedWithoutItsPasswordAsksForItAndConnects)
{
    std::string why;
    if (!test::SshdServer::passwordAccountAvailable(&why))
        GTEST_SKIP() << why;
    // As most servers are set up: passwords, and no keyboard-interactive sign-in that could ask.
    m_sshd.stop();
    m_sshd.start("KbdInteractiveAuthentication no");
    // Done after the restart, so that the port and key of the server now running are recorded.
    trustHost();
    Server s = server(AuthMethod::password, "imported");
    s.username = test::SshdServer::kTestUser;
    const Server original = test::run(m_fixture.state->saveServer(s, std::nullopt, JumpChange {},
        Credentials {std::string(test::SshdServer::kTestPassword), std::nullopt, std::nullopt},
        ProxyChange {}));
    // Shows that the password works before the export, so a question after the import can only
    // come from the password being absent.
    ASSERT_TRUE(test::run(connect(original), 30000));

    // Exported without passwords, deleted, imported again.
    const std::string text = test::run(api::exchange::exportServers(std::nullopt));
    test::run(m_fixture.state->deleteServer(original.id));
    ASSERT_EQ(
        test::run(m_fixture.state->applyImport(QString::fromStdString(text), {0}, std::nullopt)),
        1);
    ASSERT_EQ(m_fixture.state->servers().size(), 1u);
    const Server imported = m_fixture.state->servers().front();
    // The import keeps the sign-in method but has no password to go with it, the state that makes
    // the connect ask.
    EXPECT_EQ(imported.auth, AuthMethod::password);
    EXPECT_EQ(test::run(api::servers::getSavedSecret(imported.id, SavedSecretKind::password)),
        std::nullopt);

    // connected is set however the attempt ends, by result or by ConnectFailure, so the test waits
    // on it. failure is filled only in the second case.
    struct Outcome {
        std::optional<bool> connected;
        std::optional<ConnectFailureKind> failure;
    };
    auto attempt = [](ServersSshdTest* t, Server s, Outcome& out) -> QCoro::Task<void> {
        try {
            out.connected = co_await t->connect(s);
        } catch (const bindings::TypedError<ConnectFailure>& e) {
            // Set before connected, so the kind is already there when the waiting test sees the
            // attempt as finished.
            out.failure = e.value().kind;
            out.connected = false;
        }
    };

    // Asked for the password; cancelled, the connect ends as a missing credential.
    Outcome cancelled;
    attempt(this, imported, cancelled);
    auto* message = waitFor<QLabel>("password.missing.message");
    ASSERT_NE(message, nullptr);
    // The question names both the server and the user, so it is clear which password is meant.
    EXPECT_TRUE(message->text().contains("imported")) << message->text().toStdString();
    EXPECT_TRUE(message->text().contains(QString::fromLatin1(test::SshdServer::kTestUser)));
    click("password.missing.cancel");
    ASSERT_TRUE(test::spinUntil([&] { return cancelled.connected.has_value(); }, 30000));
    EXPECT_FALSE(*cancelled.connected);
    EXPECT_EQ(cancelled.failure, ConnectFailureKind::credentialMissing);
    // The first dialog must be gone before the next attempt, or waitFor could find its widgets in
    // place of the new ones.
    ASSERT_TRUE(
        test::spinUntil([&] { return !m_window.findChild<QWidget*>("password.missing.dialog"); }));

    // Answered: it connects, and the password is kept with the server.
    Outcome answered;
    attempt(this, imported, answered);
    auto* field = waitFor<QLineEdit>("password.missing.password");
    ASSERT_NE(field, nullptr);
    auto* connectButton = m_window.findChild<AppButton*>("password.missing.connect");
    ASSERT_NE(connectButton, nullptr);
    EXPECT_FALSE(connectButton->isEnabled()) << "nothing typed yet";
    field->setText(QString::fromLatin1(test::SshdServer::kTestPassword));
    EXPECT_TRUE(connectButton->isEnabled());
    connectButton->click();
    ASSERT_TRUE(test::spinUntil([&] { return answered.connected.has_value(); }, 30000));
    EXPECT_TRUE(*answered.connected) << int(answered.failure.value_or(ConnectFailureKind::other));
    // Read back through the api, so this checks what was stored and not what the dialog still
    // holds.
    EXPECT_EQ(test::run(api::servers::getSavedSecret(imported.id, SavedSecretKind::password)),
        std::string(test::SshdServer::kTestPassword));
    ASSERT_TRUE(
        test::spinUntil([&] { return !m_window.findChild<QWidget*>("password.missing.dialog"); }));
    EXPECT_TRUE(test::run(connect(imported), 30000)) << "saved: asked no more";
    EXPECT_EQ(m_window.findChild<QWidget*>("password.missing.dialog"), nullptr);
}

TEST_F(ServersSshdTest, ARefusedCredentialDeletionIsAnErrorAndKeepsTheList)
{
    auto& store = m_fixture.state->credentials();
    SavedCredential c;
    c.name = "kept";
    c.kind = CredentialKind::password;
    c = test::run(store.save(c, {std::string("pw"), std::nullopt, std::nullopt}));
    // No credential was saved under this id, so the removal throws. The list must not change when
    // that happens.
    EXPECT_ANY_THROW(test::run(store.remove(c.id + 1000)));
    EXPECT_NE(store.find(c.id), nullptr);
}

} // namespace

namespace {

TEST_F(ServersSshdTest, TheBackendsRefusalOfAJumpLoopIsShownInTheDialog)
{
    const Server a = test::run(m_fixture.state->saveServer(server(AuthMethod::password, "a"),
        std::nullopt, JumpChange {}, Credentials {}, ProxyChange {}));
    // b goes through a, and the dialog opened below starts from that jump.
    const Server b = test::run(m_fixture.state->saveServer(server(AuthMethod::password, "b"),
        std::nullopt, JumpChange {a.id}, Credentials {}, ProxyChange {}));
    bool done = false;
    [](QWidget* w, AppState& state, Server s, bool& done) -> QCoro::Task<void> {
        co_await editServer(w, state, s);
        done = true;
    }(&m_window, *m_fixture.state, b, done);
    ASSERT_NE(waitFor("server.dialog"), nullptr);
    // Meanwhile, elsewhere: a now goes through b, so b through a would be a loop.
    test::run(api::servers::setServerJump(b.id, std::nullopt));
    // b's jump is cleared first, as a through b would otherwise close a loop at this point
    // already. The open dialog still has a as the jump of b.
    test::run(api::servers::setServerJump(a.id, b.id));
    click("server.save");
    auto* error = waitFor<QLabel>("server.saveError");
    ASSERT_NE(error, nullptr);
    // Only the start is compared, since the rest is the backend's own text.
    EXPECT_TRUE(error->text().startsWith("Something went wrong: ")) << error->text().toStdString();
    // After a refused save editServer is still waiting and the dialog stays open, so the input is
    // not lost.
    EXPECT_FALSE(done);
    EXPECT_TRUE(m_window.findChild<QWidget*>("server.dialog")->isVisible());
    // Cancelling lets the coroutine finish while done still exists, since it writes to that
    // variable by reference.
    click("server.cancel");
    ASSERT_TRUE(test::spinUntil([&] { return done; }));
    // The refused save left the jump that was set elsewhere as it was.
    EXPECT_EQ(test::run(api::servers::getServerJump(a.id)), b.id);
}

} // namespace
