// The vault, the sync engine, scope, plan, usage and devices, through the backend's generated
// calls against the reference service over HTTPS on loopback. A device is a profile folder of
// its own, with its own sign-in; the test switches the open profile between them.
#include "backend/core_backend.h"
#include "store/store_fixture.h"
#include "support/service_server.h"

#include <QFile>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <regex>
#include <thread>

namespace tarnwick::test {

namespace {

ServiceServer* g_service = nullptr;

class ServiceEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        m_service = std::make_unique<ServiceServer>(ServiceServerOptions {true, true});
        g_service = m_service.get();
        ::setenv("TARNWICK_SERVICE_URL", m_service->url().c_str(), 1);
        ::setenv("TARNWICK_SERVICE_CA_FILE", m_service->caFile().c_str(), 1);
    }
    void TearDown() override
    {
        g_service = nullptr;
        m_service.reset();
    }

private:
    std::unique_ptr<ServiceServer> m_service;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new ServiceEnvironment);

// The service's database, opened beside it for what a test plants or looks at.
class ServiceDb {
public:
    ServiceDb()
    {
        EXPECT_EQ(sqlite3_open((g_service->dataDir() + "/service.db").c_str(), &m_db), SQLITE_OK);
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~ServiceDb() { sqlite3_close(m_db); }
    void exec(const std::string& sql)
    {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << "\n"
            << sql;
        sqlite3_free(error);
    }
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const auto* text = sqlite3_column_text(s, i);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

// Every byte of the service's database files.
QByteArray serviceBytes()
{
    QByteArray all;
    for (const char* name : {"/service.db", "/service.db-wal"}) {
        QFile f(QString::fromStdString(g_service->dataDir() + name));
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

const std::regex kRecoveryForm("^([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}$");

class SyncService : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        api::app::setCoreLanguage(true);
        run(api::sync::syncSetClient("Linux 12", "0.1.0"));
    }
    void TearDown() override { api::app::setCoreLanguage(false); }

    static ServiceServer& service() { return *g_service; }

    // Signs `device` (a profile folder) in to the account of `email`.
    std::string signIn(const std::string& email, const QString& device)
    {
        service().advanceClock(61); // One code a minute per address.
        run(api::sync::syncRequestLoginCode(email));
        const SyncPendingLogin pending = run(
            api::sync::syncLogin(email, service().lastCode(email), device.toStdString(), "0.1.0"));
        openProfile(device);
        run(api::sync::syncAdoptLogin());
        m_account = pending.accountId;
        return pending.accountId;
    }

    void use(const QString& device) { openProfile(device); }

    static SyncState state() { return run(api::sync::syncStatus()).state; }
    static SyncReport pass(int ms = 10000) { return run(api::sync::syncNow(), ms); }

    static std::optional<Server> serverNamed(const std::string& name)
    {
        for (const Server& s : run(api::servers::listServers()))
            if (s.name == name)
                return s;
        return std::nullopt;
    }

    static std::vector<std::pair<std::string, std::string>> notes()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& entry : run(api::settings::listSettings("notes.item.")))
            out.emplace_back(entry.key, entry.value);
        return out;
    }

    static std::string noteJson(
        const std::string& id, const std::string& title, const std::string& body)
    {
        return nlohmann::json {{"id", id}, {"title", title}, {"body", body},
            {"updated_at", 1700000000000}, {"folder", ""}}
            .dump();
    }

    // Gives the account other limits (the test route of the plan catalogue).
    static void setPlan(const std::string& email, const nlohmann::json& limits)
    {
        httplib::Client client(service().url());
        client.set_ca_cert_path(service().caFile().c_str());
        const auto answer = client.Post("/test/plan",
            nlohmann::json {{"email", email}, {"plan_id", "free"}, {"limits", limits}}.dump(),
            "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 204) << answer->body;
    }

    // The cloud id under which `device` keeps its item `localKey` ("server.<id>", …).
    std::string itemIdOf(const QString& device, const std::string& localKey)
    {
        sqlite3* local = nullptr;
        EXPECT_EQ(sqlite3_open(dbPath(device).c_str(), &local), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(
            local, "SELECT item_id FROM cloud_items WHERE local_key = ?1", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, localKey.c_str(), -1, SQLITE_TRANSIENT);
        std::string id;
        if (sqlite3_step(s) == SQLITE_ROW)
            id = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(local);
        EXPECT_FALSE(id.empty()) << localKey;
        return id;
    }

    // Turns the item `id` into a tombstone written straight into the service's store, as the
    // service itself could: the next version, the next change number, and `set` for the rest.
    void forgeDeletion(const std::string& id, const std::string& set)
    {
        ServiceDb db;
        db.exec("UPDATE items SET deleted = 1, version = version + 1, seq = (SELECT seq + 1 FROM "
                "item_seqs WHERE account_id = '"
            + m_account + "'), " + set + " WHERE account_id = '" + m_account + "' AND id = '" + id
            + "'");
        db.exec("UPDATE item_seqs SET seq = seq + 1 WHERE account_id = '" + m_account + "'");
    }

    // Runs `sql` on the database of `device` beside the backend, as another program could.
    void onDevice(const QString& device, const std::string& sql)
    {
        sqlite3* local = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath(device).c_str(), &local), SQLITE_OK);
        sqlite3_busy_timeout(local, 10000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(local, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << "\n"
            << sql;
        sqlite3_free(error);
        sqlite3_close(local);
    }

    // Takes `device` off the service (its address unreachable) or back on.
    void setOffline(const QString& device, bool offline)
    {
        onDevice(device,
            "UPDATE account_session SET origin = '"
                + (offline ? std::string("http://127.0.0.1:1") : service().url()) + "'");
    }

    // Waits until the clock has moved on by two milliseconds, so that the next change's time
    // (which the store rounds to a whole millisecond) is later than that of every change before.
    static void laterClock()
    {
        using namespace std::chrono;
        const auto now = [] {
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        };
        const auto start = now();
        while (now() < start + 2)
            std::this_thread::yield();
    }

    static Server serverWithHost(const std::string& host)
    {
        for (const Server& s : run(api::servers::listServers()))
            if (s.host == host)
                return s;
        ADD_FAILURE() << "no server " << host;
        return {};
    }

    static SavedCredential credentialTagged(const std::string& tag)
    {
        for (const SavedCredential& c : run(api::credentials::listCredentials()))
            if (c.name.rfind(tag, 0) == 0)
                return c;
        ADD_FAILURE() << "no credential " << tag;
        return {};
    }

    static std::string forwardsKey(const std::string& host)
    {
        return "forwards." + std::to_string(serverWithHost(host).id);
    }

    std::string m_account;
};

// Two devices' edits of one item, and what both keep once each has synced.
struct TwoEdits {
    std::string what;
    // A edits first, while offline; B edits later and pushes; A comes back. Else B edits and
    // pushes first, and A, which has not pulled since, edits later and syncs.
    bool offline;
    std::function<void()> make; // On A, before both devices sync.
    std::function<void()> editA, editB;
    uint32_t conflicts; // Counted by A's pass, which takes both edits together.
    std::function<void()> check; // On each device once both have synced.
};

} // namespace

TEST_F(SyncService, SettingUpUnlockingAndRecoveringTheVault)
{
    const std::string email = "vault@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    signIn(email, a);
    EXPECT_EQ(state(), SyncState::needsSetup);
    const std::string code = run(api::sync::syncSetup("tidal-lantern-42"));
    EXPECT_TRUE(std::regex_match(code, kRecoveryForm)) << code;
    EXPECT_EQ(state(), SyncState::ready);
    EXPECT_EQ(failureOf(api::sync::syncSetup("tidal-lantern-42")),
        "This account already has a master password.");
    const Server web = save(newServer("web"), Credentials {std::string("pw-1"), {}, {}});
    pass();

    // Another device: locked until the password (or the recovery code) is given.
    signIn(email, b);
    EXPECT_EQ(state(), SyncState::locked);
    EXPECT_EQ(failureOf(api::sync::syncUnlock("tidal-lantern-43")),
        "The master password is not correct.");
    EXPECT_EQ(state(), SyncState::locked);
    // Typed loosely: lower case, blanks for dashes, O for 0 and L for 1.
    std::string loose = code;
    for (char& c : loose)
        c = c == '-' ? ' ' : c == '0' ? 'o' : c == '1' ? 'l' : static_cast<char>(std::tolower(c));
    run(api::sync::syncUnlockWithRecovery(loose));
    EXPECT_EQ(state(), SyncState::ready);
    pass();
    ASSERT_TRUE(serverNamed("web"));

    // One item in the cloud that nobody can read: the change of password skips it.
    ServiceDb db;
    db.exec("INSERT INTO items (account_id, id, kind, category, version, seq, deleted, encrypted, "
            "epoch, data, size, updated_at, device_id) SELECT account_id, 'server.planted', "
            "'server', 0, 1, seq + 1, 0, 1, 1, 'AQ==', 1, 0, '' FROM item_seqs WHERE account_id = '"
        + m_account + "'");
    db.exec("UPDATE item_seqs SET seq = seq + 1 WHERE account_id = '" + m_account + "'");
    const SyncRekeyed rekeyed = run(api::sync::syncChangePassword(code, true, "harbour-kettle-77"));
    EXPECT_EQ(rekeyed.skipped, 1u);
    EXPECT_TRUE(std::regex_match(rekeyed.recoveryCode, kRecoveryForm));
    EXPECT_EQ(state(), SyncState::ready);
    EXPECT_EQ(db.rows("SELECT deleted FROM items WHERE id = 'server.planted'"),
        (std::vector<std::vector<std::string>> {{"1"}}));
    EXPECT_EQ(
        failureOf(api::sync::syncUnlockWithRecovery(code)), "The recovery code is not correct.");

    // The device that set it up learns of the new key at its next contact.
    use(a);
    EXPECT_EQ(state(), SyncState::ready); // Nothing asked the service yet.
    pass();
    EXPECT_EQ(state(), SyncState::locked);
    EXPECT_EQ(failureOf(api::sync::syncUnlock("tidal-lantern-42")),
        "The master password is not correct.");
    run(api::sync::syncUnlock("harbour-kettle-77"));
    EXPECT_EQ(state(), SyncState::ready);
    const SyncReport after = pass();
    EXPECT_EQ(after.count1, 0u); // Its server is the cloud's, under the new key.
    EXPECT_EQ(secret(web.id), std::optional<std::string>("pw-1"));

    // Renewing the recovery code kills the old one at once.
    const std::string renewed = run(api::sync::syncRenewRecoveryCode("harbour-kettle-77"));
    EXPECT_NE(renewed, rekeyed.recoveryCode);
    EXPECT_EQ(failureOf(api::sync::syncRenewRecoveryCode("tidal-lantern-42")),
        "The master password is not correct.");
    EXPECT_EQ(failureOf(api::sync::syncUnlockWithRecovery(rekeyed.recoveryCode)),
        "The recovery code is not correct.");
    run(api::sync::syncUnlockWithRecovery(renewed));

    // Both lost: a reset with the mailed code erases the encrypted items and pushes this
    // device's under a new key; notes stay.
    run(api::settings::setSetting("notes.item.n1", noteJson("n1", "kept", "text")));
    pass();
    EXPECT_EQ(
        failureOf(api::sync::syncReset("000000", "quiet-meadow-19")), "The code is not correct.");
    run(api::sync::syncRequestConfirmCode(SyncConfirm::resetVault));
    const std::string mailed = service().lastCode(email, "resetVault");
    const std::string fresh = run(api::sync::syncReset(" " + mailed + " ", "quiet-meadow-19"));
    EXPECT_TRUE(std::regex_match(fresh, kRecoveryForm));
    EXPECT_EQ(state(), SyncState::ready);
    const SyncPlan plan = run(api::sync::syncPlan());
    EXPECT_EQ(plan.serversUsed, 1);
    EXPECT_EQ(run(api::sync::syncCloudUsage()).notes.count, 1);
    use(b);
    pass();
    EXPECT_EQ(state(), SyncState::locked);
    run(api::sync::syncUnlock("quiet-meadow-19"));
    pass();
    EXPECT_EQ(run(api::servers::listServers()).size(), 1u);
}

// A profile whose vault key the keychain lost, signed out and in again: the sign-in is taken
// over with the vault locked and the master password cannot be kept until the vault is reset.
// The reset erases the saved secrets here and sends nothing over the cloud's copies; once the
// master password is entered, the next pass gives them back, and a restart finds the profile
// signed in and ready.
TEST_F(SyncService, AResetVaultTakesItsSecretsBackFromTheCloud)
{
    const std::string email = "lost-key@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    const std::string master = "amber-harbour-61";
    signIn(email, a);
    run(api::sync::syncSetup(master));
    const Server web = save(newServer("web"), Credentials {std::string("pw-web-2291"), {}, {}});
    SavedCredential credential;
    credential.name = "ops";
    credential.kind = CredentialKind::password;
    credential.username = "ops-user";
    credential = run(api::credentials::saveCredential(
        credential, CredentialSecrets {std::string("cred-pw-7730"), {}, {}}));
    const Server viaCredential
        = save(newServer("via-credential", "10.0.0.2", AuthMethod::credential));
    run(api::credentials::setServerCredential(viaCredential.id, credential.id));
    pass();
    run(api::sync::syncLogout());
    ASSERT_EQ(state(), SyncState::signedOut);

    m_keys[a.toStdString()] = std::nullopt;
    ASSERT_EQ(openProfile(a).status, VaultStatus::locked);
    signIn(email, a);
    EXPECT_EQ(state(), SyncState::locked);
    EXPECT_EQ(failureOf(api::sync::syncUnlock(master)),
        "The credential vault is locked: saved passwords and keys can't be used until you reset "
        "them with “Reset credentials” in the banner at the top of the window and enter them "
        "again");
    pass(); // The cloud space syncs; nothing encrypted moves.

    m_keys[a.toStdString()] = run(api::app::resetVault());
    EXPECT_EQ(secret(web.id), std::nullopt);
    EXPECT_EQ(state(), SyncState::locked);
    pass();
    run(api::sync::syncUnlock(master));
    ASSERT_EQ(state(), SyncState::ready);
    EXPECT_EQ(pass().pulled, 2u) << "the server and the credential whose secrets were erased";
    EXPECT_EQ(secret(web.id), std::optional<std::string>("pw-web-2291"));
    EXPECT_EQ(secret(viaCredential.id), std::optional<std::string>("cred-pw-7730"));
    EXPECT_EQ(run(api::servers::listServers()).size(), 2u);
    EXPECT_EQ(pass().count1, 0u) << "nothing of the reset goes up";

    use(a);
    EXPECT_EQ(state(), SyncState::ready);
    EXPECT_EQ(secret(web.id), std::optional<std::string>("pw-web-2291"));

    // Another computer still gets every secret.
    signIn(email, b);
    run(api::sync::syncUnlock(master));
    pass();
    const auto webB = serverNamed("web");
    const auto viaB = serverNamed("via-credential");
    ASSERT_TRUE(webB && viaB);
    EXPECT_EQ(secret(webB->id), std::optional<std::string>("pw-web-2291"));
    EXPECT_EQ(secret(viaB->id), std::optional<std::string>("cred-pw-7730"));
}

// What was changed here while signed out and not synced yet when the keychain lost the vault
// key, or after the reset before the master password: the edited server and credential go up
// with the cloud's secrets under this device's edits, never blank over them, so the other
// computer keeps its passwords; a server deleted here stays deleted.
TEST_F(SyncService, EditsMadeSignedOutGoUpAfterAResetWithTheCloudsSecrets)
{
    const std::string email = "edited-offline@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    const std::string master = "copper-lantern-38";
    signIn(email, a);
    run(api::sync::syncSetup(master));
    Server web = save(newServer("web"), Credentials {std::string("pw-web-4410"), {}, {}});
    const Server old
        = save(newServer("old", "10.0.0.3"), Credentials {std::string("pw-old-1203"), {}, {}});
    SavedCredential credential;
    credential.name = "ops";
    credential.kind = CredentialKind::password;
    credential.username = "ops-user";
    credential = run(api::credentials::saveCredential(
        credential, CredentialSecrets {std::string("cred-pw-5521"), {}, {}}));
    const Server viaCredential
        = save(newServer("via-credential", "10.0.0.2", AuthMethod::credential));
    run(api::credentials::setServerCredential(viaCredential.id, credential.id));
    pass();
    signIn(email, b);
    run(api::sync::syncUnlock(master));
    pass();
    ASSERT_TRUE(serverNamed("web") && serverNamed("old"));

    use(a);
    run(api::sync::syncLogout());
    web.name = "web-renamed";
    web.port = 2222;
    web = save(web);
    run(api::servers::deleteServer(old.id));

    m_keys[a.toStdString()] = std::nullopt;
    ASSERT_EQ(openProfile(a).status, VaultStatus::locked);
    signIn(email, a);
    m_keys[a.toStdString()] = run(api::app::resetVault());
    pass();
    credential.username = "ops-renamed";
    credential = run(api::credentials::saveCredential(credential, CredentialSecrets {}));
    run(api::sync::syncUnlock(master));
    pass();
    EXPECT_EQ(secret(web.id), std::optional<std::string>("pw-web-4410"));
    EXPECT_EQ(secret(viaCredential.id), std::optional<std::string>("cred-pw-5521"));
    const auto here = serverNamed("web-renamed");
    ASSERT_TRUE(here);
    EXPECT_EQ(here->port, 2222);
    EXPECT_FALSE(serverNamed("old")) << "the deletion made here was undone";
    EXPECT_EQ(run(api::servers::listServers()).size(), 2u);
    EXPECT_EQ(pass().count1, 0u);

    use(b);
    pass();
    const auto webB = serverNamed("web-renamed");
    ASSERT_TRUE(webB) << "the edit made on the other computer did not arrive";
    EXPECT_EQ(webB->port, 2222);
    EXPECT_EQ(secret(webB->id), std::optional<std::string>("pw-web-4410"));
    const auto viaB = serverNamed("via-credential");
    ASSERT_TRUE(viaB);
    EXPECT_EQ(secret(viaB->id), std::optional<std::string>("cred-pw-5521"));
    const auto credentials = run(api::credentials::listCredentials());
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(credentials.front().username, "ops-renamed");
    EXPECT_FALSE(serverNamed("old"));
}

TEST_F(SyncService, APasswordChangePastOneBodysLimitStillTakesEveryItem)
{
    // Servers whose sealed items together pass the service's 8 MiB body limit, as a full Pro
    // account's can.
    const std::string email = "heavy@example.test";
    signIn(email, "profiles/a");
    setPlan(email, {{"item_limit", 2 * 1024 * 1024}});
    run(api::sync::syncSetup("tidal-lantern-42"));
    // Over 10 MiB sealed and sent: a pass takes seconds, more under the sanitizers.
    constexpr int kHeavy = 120000;
    constexpr int kServers = 14;
    std::vector<std::string> passwords;
    for (int i = 0; i < kServers; ++i) {
        std::string password(700 * 1024, 'a');
        std::mt19937 random(i);
        for (char& c : password)
            c = static_cast<char>('a' + random() % 26);
        save(newServer("big-" + std::to_string(i)), Credentials {password, {}, {}});
        passwords.push_back(std::move(password));
    }
    pass(kHeavy);
    ServiceDb db;
    const std::string mine = " AND account_id = '" + m_account + "'";
    ASSERT_GT(
        std::stoll(
            db.rows("SELECT sum(length(data)) FROM items WHERE encrypted = 1" + mine).at(0).at(0)),
        10 * 1024 * 1024);

    EXPECT_EQ(
        run(api::sync::syncChangePassword("tidal-lantern-42", false, "harbour-kettle-77"), kHeavy)
            .skipped,
        0u);
    EXPECT_EQ(db.rows("SELECT count(*) FROM items WHERE encrypted = 1 AND epoch = 2" + mine),
        (std::vector<std::vector<std::string>> {{std::to_string(kServers)}}));
    EXPECT_EQ(db.rows("SELECT count(*) FROM rekey_parts WHERE 1" + mine),
        (std::vector<std::vector<std::string>> {{"0"}}));

    // Another device opens every one of them with the new password only.
    signIn(email, "profiles/b");
    EXPECT_EQ(failureOf(api::sync::syncUnlock("tidal-lantern-42")),
        "The master password is not correct.");
    run(api::sync::syncUnlock("harbour-kettle-77"), kHeavy);
    pass(kHeavy);
    for (int i = 0; i < kServers; ++i) {
        const auto server = serverNamed("big-" + std::to_string(i));
        ASSERT_TRUE(server) << i;
        EXPECT_EQ(secret(server->id), std::optional<std::string>(passwords[i])) << i;
    }
}

TEST_F(SyncService, MasterPasswordRules)
{
    signIn("sync-owner@example.test", "profiles/rules");
    const std::string shortText = "The master password needs at least 8 characters";
    const std::string repeated = "The master password cannot be one character repeated";
    const std::string email = "The master password cannot be your e-mail address";
    const std::string common = "This master password is too common; choose another";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"abcdefg", shortText},
        {"abcdefgh", std::nullopt},
        {"我的主密码很安", shortText}, // 7 code points, 21 bytes
        {"我的主密码很安全", std::nullopt},
        {"aaaaaaaa", repeated},
        {"好好好好好好好好", repeated},
        {"sync-owner@example.test", email},
        {"Sync-Owner", email},
        {"baseball", common},
        {"Football", common},
        {"sync-owner2", std::nullopt},
    };
    for (const auto& [password, expected] : cases)
        EXPECT_EQ(api::sync::syncCheckPassword(password), expected) << password;
    // Setting up takes the same rules.
    EXPECT_EQ(failureOf(api::sync::syncSetup("baseball")), common);
}

TEST_F(SyncService, TwoDevicesShareServersNotesAndScope)
{
    const std::string email = "two@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    signIn(email, a);
    run(api::sync::syncSetup("copper-willow-58"));

    // A server with a password, a private key, a proxy and a jump host, and a credential.
    const std::string host = "web-7f3a.internal.example";
    const std::string user = "deploy-admin-93";
    const std::string password = "pw-Secret-4711-xyz";
    const std::string proxyHost = "proxy-c2d9.example";
    const Server bastion = save(newServer("bastion", "bastion-91b0.example"),
        Credentials {std::string("bastion-pw-5521"), {}, {}});
    Server web = newServer("web", host);
    web.username = user;
    web = save(web, Credentials {password, {}, {}});
    run(api::servers::setServerJump(web.id, bastion.id));
    run(api::proxy::setServerProxy(web.id,
        ProxyEndpoint {ProxyKind::socks5, proxyHost, 1080, std::string("proxy-user-8")},
        std::string("proxy-pw-6633")));
    SavedCredential credential;
    credential.name = "deploy key";
    credential.kind = CredentialKind::password;
    credential.username = "cred-user-4410";
    credential = run(api::credentials::saveCredential(
        credential, CredentialSecrets {std::string("cred-pw-9081"), {}, {}}));
    run(api::settings::setSetting(
        "forwards." + std::to_string(web.id), R"([{"local":8080,"remote":80}])"));
    run(api::settings::setSetting("notes.item.n1", noteJson("n1", "Runbook", "first")));
    run(api::settings::setSetting("appearance.mode", "dark"));
    // Kept on this device only.
    run(api::settings::setSetting(
        "thisDevice.forwardsOpen." + std::to_string(web.id), "[\"8080\"]"));
    run(api::settings::setSetting("mcp.port", "47821"));
    run(api::settings::setSetting("sidebar.width", "240"));
    const int64_t stamp = run(api::sync::syncLocalStamp());
    run(api::settings::setSetting("sidebar.width", "250"));
    EXPECT_EQ(run(api::sync::syncLocalStamp()), stamp); // Not synced data.
    const SyncReport first = pass();
    EXPECT_EQ(first.count1, 6u); // two servers, a credential, rules, a note, appearance
    EXPECT_EQ(run(api::sync::syncUnsynced()), SyncUnsynced {});

    // Nothing the service keeps shows a host, user name, password, key or proxy, nor what
    // stays on the device.
    const QByteArray stored = serviceBytes();
    ASSERT_FALSE(stored.isEmpty());
    for (const std::string& secretText :
        {host, user, password, proxyHost, std::string("proxy-user-8"), std::string("proxy-pw-6633"),
            std::string("bastion-91b0"), std::string("bastion-pw-5521"),
            std::string("cred-user-4410"), std::string("cred-pw-9081"), std::string("forwardsOpen"),
            std::string("mcp.port"), std::string("sidebar")})
        EXPECT_FALSE(stored.contains(QByteArray::fromStdString(secretText))) << secretText;
    ServiceDb db;
    const auto note = db.rows(
        "SELECT data FROM items WHERE id = 'notes.item.n1' AND account_id = '" + m_account + "'");
    ASSERT_EQ(note.size(), 1u);
    EXPECT_TRUE(QByteArray::fromBase64(QByteArray::fromStdString(note[0][0])).contains("Runbook"));
    // Servers travel under random ids, never their local ones.
    for (const auto& row : db.rows(
             "SELECT id FROM items WHERE id LIKE 'server.%' AND account_id = '" + m_account + "'"))
        EXPECT_TRUE(std::regex_match(row[0], std::regex("server\\.[0-9a-f]{32}"))) << row[0];
    // The stored rows, for whoever reads the test's XML output.
    std::string shown;
    for (const auto& row :
        db.rows("SELECT id, kind, version, seq, deleted, encrypted, epoch, data, "
                "size, updated_at, device_id FROM items WHERE account_id = '"
            + m_account + "' ORDER BY seq"))
        for (const auto& column : row)
            shown += column + (&column == &row.back() ? "\n" : " | ");
    RecordProperty("stored_items", shown);

    // The second device gets all of it.
    signIn(email, b);
    run(api::sync::syncUnlock("copper-willow-58"));
    const SyncReport second = pass();
    EXPECT_EQ(second.pulled, 6u);
    const auto webB = serverNamed("web");
    const auto bastionB = serverNamed("bastion");
    ASSERT_TRUE(webB && bastionB);
    EXPECT_EQ(webB->host, host);
    EXPECT_EQ(webB->username, user);
    EXPECT_EQ(secret(webB->id), std::optional<std::string>(password));
    EXPECT_EQ(run(api::servers::getServerJump(webB->id)), std::optional<int64_t>(bastionB->id));
    EXPECT_EQ(run(api::proxy::getServerProxy(webB->id))->host, proxyHost);
    EXPECT_EQ(run(api::credentials::listCredentials()).at(0).username, "cred-user-4410");
    EXPECT_TRUE(run(api::settings::getSetting("forwards." + std::to_string(webB->id))));
    EXPECT_EQ(
        run(api::settings::getSetting("appearance.mode")), std::optional<std::string>("dark"));
    EXPECT_FALSE(run(api::settings::getSetting("mcp.port")));
    EXPECT_TRUE(run(api::settings::listSettings("thisDevice.")).empty());
    EXPECT_EQ(run(api::sync::syncUnsynced()), SyncUnsynced {});
    const SyncReport idle = pass();
    EXPECT_EQ(idle, SyncReport {});

    // A note edited on both devices: the cloud's text stays, the other is a conflicted copy.
    run(api::settings::setSetting("notes.item.n1", noteJson("n1", "Runbook", "from b")));
    use(a);
    run(api::settings::setSetting("notes.item.n1", noteJson("n1", "Runbook", "from a")));
    pass();
    use(b);
    const SyncReport conflicted = pass();
    EXPECT_EQ(conflicted.conflicts, 1u);
    int copies = 0;
    for (const auto& [key, value] : notes()) {
        const auto note = nlohmann::json::parse(value);
        if (key == "notes.item.n1")
            EXPECT_EQ(note["body"], "from a");
        else if (note["title"] == "Runbook (conflicted copy)" && note["body"] == "from b")
            ++copies;
    }
    EXPECT_EQ(copies, 1);
    use(a);
    pass();
    EXPECT_EQ(notes().size(), 2u);

    // A server deleted on one device goes on the other.
    run(api::servers::deleteServer(bastion.id));
    EXPECT_EQ(pass().count4, 1u);
    use(b);
    pass();
    EXPECT_FALSE(serverNamed("bastion"));
    EXPECT_EQ(run(api::servers::getServerJump(webB->id)), std::nullopt);

    // Servers off on A stops them on B too; B keeps what it has.
    use(a);
    run(api::sync::syncSetCategory(SyncCategory::servers, false, false));
    EXPECT_FALSE(run(api::sync::syncScope()).servers);
    use(b);
    save(newServer("late"));
    pass();
    EXPECT_FALSE(run(api::sync::syncScope()).servers);
    EXPECT_EQ(run(api::sync::syncPlan()).serversUsed, 1);
    EXPECT_EQ(run(api::sync::syncUnsynced()).servers, 1u);
    // Purging needs the proof, so a locked device cannot.
    use(a);
    run(api::sync::syncSetCategory(SyncCategory::servers, false, true));
    EXPECT_EQ(run(api::sync::syncPlan()).serversUsed, 0);
    EXPECT_EQ(run(api::sync::syncPlan()).credentialsUsed, 0);
    use(b);
    pass();
    EXPECT_TRUE(serverNamed("web"));
    EXPECT_TRUE(serverNamed("late"));
    // On again: what each device has goes up again.
    run(api::sync::syncSetCategory(SyncCategory::servers, true, false));
    pass();
    EXPECT_EQ(run(api::sync::syncPlan()).serversUsed, 2);
    EXPECT_EQ(run(api::servers::listServers()).size(), 2u);
}

TEST_F(SyncService, HoldsLimitsAndTheHorizon)
{
    const std::string email = "limits@example.test";
    signIn(email, "profiles/limits");
    run(api::sync::syncSetup("granite-harvest-31"));
    setPlan(email, {{"servers_max", 1}, {"item_limit", 4096}, {"storage_total", 6000}});
    save(newServer("one"));
    save(newServer("two"));
    run(api::settings::setSetting(
        "notes.item.big", noteJson("big", "big", std::string(5000, 'x')))); // over item_limit
    run(api::settings::setSetting("notes.item.n1", noteJson("n1", "n1", std::string(3000, 'a'))));
    run(api::settings::setSetting(
        "notes.item.n2", noteJson("n2", "n2", std::string(3000, 'b')))); // past storage_total
    const SyncReport report = pass();
    EXPECT_EQ(report.count2, 3u);
    std::map<std::string, SyncHeld> held;
    for (const SyncHeld& h : run(api::sync::syncHeld()))
        held[h.key.rfind("server.", 0) == 0 ? "server" : h.key] = h;
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held["server"].reason, SyncHeldReason::planLimit);
    EXPECT_EQ(held["server"].number, 1);
    EXPECT_EQ(held["notes.item.big"].reason, SyncHeldReason::tooLarge);
    EXPECT_EQ(held["notes.item.big"].number, 4096);
    EXPECT_EQ(held["notes.item.n2"].reason, SyncHeldReason::storageFull);
    EXPECT_TRUE(held["notes.item.n2"].flag);
    const CloudUsage usage = run(api::sync::syncCloudUsage());
    EXPECT_EQ(usage.total, 6000);
    EXPECT_EQ(usage.notes.count, 1);
    EXPECT_GT(usage.used, 3000);
    const SyncPlan plan = run(api::sync::syncPlan());
    EXPECT_EQ(plan.id, "free");
    EXPECT_EQ(plan.serversMax, 1);
    EXPECT_EQ(plan.serversUsed, 1);
    // Held items stay unsynced; once there is room they go by themselves.
    EXPECT_EQ(run(api::sync::syncUnsynced()).servers, 1u);
    setPlan(email, {{"servers_max", 5}, {"item_limit", 8192}, {"storage_total", 0}});
    EXPECT_EQ(pass().count1, 3u);
    EXPECT_TRUE(run(api::sync::syncHeld()).empty());

    // The cloud loses everything and its history: the next pass starts again from zero and
    // sends what it lost from this device.
    ServiceDb db;
    db.exec("DELETE FROM items WHERE account_id = '" + m_account + "'");
    db.exec("DELETE FROM cloud_space WHERE account_id = '" + m_account + "'");
    db.exec("UPDATE item_seqs SET seq = seq + 1, horizon = seq + 1 WHERE account_id = '" + m_account
        + "'");
    const SyncReport restored = pass();
    EXPECT_EQ(restored.restored, 5u);
    EXPECT_EQ(restored.count1, 5u);
    EXPECT_EQ(run(api::sync::syncPlan()).serversUsed, 2);
    EXPECT_EQ(run(api::sync::syncCloudUsage()).notes.count, 3);
}

// The service can neither roll an item back, nor swap one, nor write a settings entry that
// does not sync; a file id the station could not have given never lands.
TEST_F(SyncService, WhatTheServiceCannotDo)
{
    const std::string email = "hostile@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    signIn(email, a);
    run(api::sync::syncSetup("amber-falcon-64"));
    Server web = save(newServer("web", "10.1.1.1"));
    save(newServer("db", "10.2.2.2"));
    pass();
    ServiceDb db;
    const auto old = db.rows("SELECT id, data, version FROM items WHERE kind = 'server' AND "
                             "account_id = '"
        + m_account + "' ORDER BY id");
    ASSERT_EQ(old.size(), 2u);
    web.host = "10.1.1.9";
    save(web);
    pass();
    signIn(email, b);
    run(api::sync::syncUnlock("amber-falcon-64"));
    pass();
    ASSERT_EQ(serverNamed("web")->host, "10.1.1.9");

    const auto replay = [&](const std::string& sql) {
        db.exec(sql);
        db.exec("UPDATE item_seqs SET seq = seq + 1 WHERE account_id = '" + m_account + "'");
        pass();
    };
    const std::string nextSeq
        = "(SELECT seq + 1 FROM item_seqs WHERE account_id = '" + m_account + "')";
    // The old version of web's item, served again as it was, then with a higher version.
    for (const auto& row : old) {
        replay("UPDATE items SET data = '" + row[1] + "', version = " + row[2]
            + ", seq = " + nextSeq + " WHERE id = '" + row[0] + "'");
        replay("UPDATE items SET data = '" + row[1] + "', version = 9, seq = " + nextSeq
            + " WHERE id = '" + row[0] + "'");
    }
    // One server's data under the other's id.
    replay("UPDATE items SET data = (SELECT data FROM items WHERE id = '" + old[1][0]
        + "'), version = 10, seq = " + nextSeq + " WHERE id = '" + old[0][0] + "'");
    EXPECT_EQ(serverNamed("web")->host, "10.1.1.9");
    EXPECT_EQ(serverNamed("db")->host, "10.2.2.2");
    EXPECT_EQ(run(api::servers::listServers()).size(), 2u);

    // Plain items may only reach the synced families.
    const auto plant = [&](const std::string& id, const std::string& value) {
        const std::string data = QByteArray::fromStdString(nlohmann::json {{"value", value}}.dump())
                                     .toBase64()
                                     .toStdString();
        replay("INSERT INTO items (account_id, id, kind, category, version, seq, deleted, "
               "encrypted, epoch, data, size, updated_at, device_id) VALUES ('"
            + m_account + "', '" + id + "', 'x', 5, 1, " + nextSeq + ", 0, 0, 0, '" + data
            + "', 10, 0, '')");
    };
    plant("appearance.mcp.port", "1");
    plant("appearance.thisDevice.name", "evil");
    plant("files.item.../escape", "{}");
    plant("files.item..hidden", "{}");
    plant("appearance.appearance.mode", "light");
    EXPECT_FALSE(run(api::settings::getSetting("mcp.port")));
    EXPECT_FALSE(run(api::settings::getSetting("thisDevice.name")));
    EXPECT_TRUE(run(api::settings::listSettings("files.item.")).empty());
    EXPECT_EQ(
        run(api::settings::getSetting("appearance.mode")), std::optional<std::string>("light"));
}

// A deletion of a server, credential or forwarding rule counts only with the authenticator a
// device made under the item key: tombstones the service writes itself delete nothing, and the
// device puts its copies back into the cloud. A real deletion still travels.
TEST_F(SyncService, OnlyAuthenticatedDeletionsOfEncryptedItemsApply)
{
    const std::string email = "tombstones@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    signIn(email, a);
    run(api::sync::syncSetup("slate-orchard-83"));
    const Server kept = save(newServer("kept"), Credentials {std::string("pw-kept"), {}, {}});
    const Server relabelled = save(newServer("relabelled"));
    const Server gone = save(newServer("gone"));
    SavedCredential credential;
    credential.name = "ops";
    credential.kind = CredentialKind::password;
    credential = run(api::credentials::saveCredential(
        credential, CredentialSecrets {std::string("cred-pw"), {}, {}}));
    const std::string rules = R"([{"local":8080,"remote":80}])";
    run(api::settings::setSetting("forwards." + std::to_string(kept.id), rules));
    pass();
    const std::string keptId = itemIdOf(a, "server." + std::to_string(kept.id));
    const std::string relabelledId = itemIdOf(a, "server." + std::to_string(relabelled.id));
    const std::string goneId = itemIdOf(a, "server." + std::to_string(gone.id));
    const std::string credentialId = itemIdOf(a, "credential." + std::to_string(credential.id));
    const std::string rulesId = itemIdOf(a, "forwards." + std::to_string(kept.id));
    signIn(email, b);
    run(api::sync::syncUnlock("slate-orchard-83"));
    pass();
    ASSERT_EQ(run(api::servers::listServers()).size(), 3u);

    // A real deletion on A: its tombstone carries an authenticator.
    use(a);
    run(api::servers::deleteServer(gone.id));
    EXPECT_EQ(pass().count4, 1u);
    ServiceDb db;
    const auto real = db.rows("SELECT data, encrypted FROM items WHERE deleted = 1 AND id = '"
        + goneId + "' AND account_id = '" + m_account + "'");
    ASSERT_EQ(real.size(), 1u);
    EXPECT_FALSE(real[0][0].empty());
    EXPECT_EQ(real[0][1], "1");
    const auto live = db.rows("SELECT data FROM items WHERE id = '" + credentialId + "'");
    ASSERT_EQ(live.size(), 1u);

    // Tombstones the service makes up, each for an item B holds.
    forgeDeletion(keptId, "encrypted = 0, data = ''"); // none, as a purge's or an old client's
    forgeDeletion(relabelledId, "encrypted = 1, epoch = 1, data = '" + real[0][0] + "'"); // moved
    forgeDeletion(credentialId, "encrypted = 1, epoch = 1, data = '" + live[0][0] + "'"); // live
    forgeDeletion(rulesId, "encrypted = 1, epoch = 1, data = 'AQ=='"); // garbage

    use(b);
    pass();
    EXPECT_FALSE(serverNamed("gone"));
    const auto keptB = serverNamed("kept");
    ASSERT_TRUE(keptB);
    EXPECT_TRUE(serverNamed("relabelled"));
    EXPECT_EQ(secret(keptB->id), std::optional<std::string>("pw-kept"));
    EXPECT_EQ(run(api::credentials::listCredentials()).size(), 1u);
    EXPECT_EQ(run(api::settings::getSetting("forwards." + std::to_string(keptB->id))),
        std::optional<std::string>(rules));
    // B's copies went back up over the made-up tombstones, once.
    EXPECT_EQ(db.rows("SELECT id FROM items WHERE deleted = 0 AND account_id = '" + m_account
                    + "' ORDER BY id")
                  .size(),
        4u);
    EXPECT_EQ(pass(), SyncReport {});
    use(a);
    pass();
    EXPECT_EQ(run(api::servers::listServers()).size(), 2u);
    EXPECT_EQ(run(api::credentials::listCredentials()).size(), 1u);
}

// After a password change, deletions made before it (and carried over to the new key) and after
// it reach a device that unlocks with the new password; a made-up one still deletes nothing.
TEST_F(SyncService, DeletionsTravelAcrossAPasswordChange)
{
    const std::string email = "rekey-deletions@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    signIn(email, a);
    run(api::sync::syncSetup("marble-thicket-26"));
    const Server before = save(newServer("before"));
    const Server after = save(newServer("after"));
    const Server forged = save(newServer("forged"));
    save(newServer("stays"));
    pass();
    const std::string forgedId = itemIdOf(a, "server." + std::to_string(forged.id));
    signIn(email, b);
    run(api::sync::syncUnlock("marble-thicket-26"));
    pass();
    ASSERT_EQ(run(api::servers::listServers()).size(), 4u);

    // B is away while A deletes, changes the password and deletes again.
    use(a);
    run(api::servers::deleteServer(before.id));
    pass();
    run(api::sync::syncChangePassword("marble-thicket-26", false, "copper-estuary-58"));
    run(api::servers::deleteServer(after.id));
    EXPECT_EQ(pass().count4, 1u);
    forgeDeletion(forgedId, "encrypted = 1, epoch = 2, data = ''");

    use(b);
    pass();
    EXPECT_EQ(state(), SyncState::locked);
    run(api::sync::syncUnlock("copper-estuary-58"));
    pass();
    EXPECT_FALSE(serverNamed("before"));
    EXPECT_FALSE(serverNamed("after"));
    EXPECT_TRUE(serverNamed("forged"));
    EXPECT_TRUE(serverNamed("stays"));
}

// Status answers from local state; only the service's word signs a profile out.
TEST_F(SyncService, StatusNeedsNoNetworkAndPassesTakeTurns)
{
    const std::string email = "offline@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    signIn(email, a);
    run(api::sync::syncSetup("violet-compass-27"));
    for (int i = 0; i < 30; ++i)
        save(newServer("s" + std::to_string(i)));
    setPlan(email, {{"servers_max", 100}});

    // Two passes asked for at once: the second waits for the first and finds nothing to do.
    auto one = api::sync::syncNow();
    auto two = api::sync::syncNow();
    const SyncReport r1 = run(std::move(one));
    const SyncReport r2 = run(std::move(two));
    EXPECT_EQ(r1.count1 + r2.count1, 30u);
    EXPECT_TRUE(r1.count1 == 0 || r2.count1 == 0);

    // Devices: B sees both, renames A, then removes it: A's next call signs it out.
    signIn(email, b);
    auto devices = run(CoreBackend::instance().syncDevices());
    ASSERT_EQ(devices.size(), 2u);
    const auto other = std::find_if(
        devices.begin(), devices.end(), [](const SyncDevice& d) { return !d.current; });
    ASSERT_NE(other, devices.end());
    EXPECT_EQ(other->name, "profiles/a");
    const std::string otherId = other->id;
    run(api::sync::syncRenameDevice(otherId, "Laptop"));
    EXPECT_EQ(failureOf(api::sync::syncRenameDevice("../x", "Laptop")), "There is no such device.");
    devices = run(api::sync::syncDevices());
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(),
        [](const SyncDevice& d) { return d.customName == "Laptop" && !d.current; }));

    // A's service address unreachable: still ready, a pass fails, still ready.
    use(a);
    {
        sqlite3* local = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath(a).c_str(), &local), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(local, "UPDATE account_session SET origin = 'http://127.0.0.1:1'",
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(local);
    }
    EXPECT_EQ(state(), SyncState::ready);
    EXPECT_FALSE(failureOf(api::sync::syncNow()).empty());
    EXPECT_EQ(state(), SyncState::ready);
    {
        sqlite3* local = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath(a).c_str(), &local), SQLITE_OK);
        const std::string sql = "UPDATE account_session SET origin = '" + service().url() + "'";
        ASSERT_EQ(sqlite3_exec(local, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(local);
    }
    use(b);
    run(api::sync::syncRevokeDevice(otherId));
    use(a);
    EXPECT_EQ(failureOf(api::sync::syncNow()),
        "This device was signed out of the account. Sign in again.");
    EXPECT_EQ(state(), SyncState::signedOut);
}

TEST_F(SyncService, TwoDevicesEditsOfOneItemAreMergedFieldByField)
{
    const std::string email = "merge@example.test";
    const QString a = "profiles/a", b = "profiles/b";
    signIn(email, a);
    run(api::sync::syncSetup("amber-lantern-64"));
    signIn(email, b);
    run(api::sync::syncUnlock("amber-lantern-64"));
    setPlan(email, {{"servers_max", 100}, {"credentials_max", 100}});

    // Each case has a server, credential, rule list or script of its own.
    const auto server = [](const std::string& host, const std::string& name) {
        return [=] { save(newServer(name, host), Credentials {std::string("pw-0"), {}, {}}); };
    };
    const auto editServer
        = [](const std::string& host, std::function<void(Server&)> edit, Credentials secrets = {}) {
              return [=] {
                  Server s = serverWithHost(host);
                  edit(s);
                  save(s, secrets);
              };
          };
    const auto credential = [](const std::string& tag) {
        return [=] {
            SavedCredential c;
            c.name = tag;
            c.kind = CredentialKind::password;
            c.username = "user-0";
            run(api::credentials::saveCredential(
                c, CredentialSecrets {std::string("cred-secret-5150"), {}, {}}));
        };
    };
    const auto editCredential
        = [](const std::string& tag, std::function<void(SavedCredential&)> edit) {
              return [=] {
                  SavedCredential c = credentialTagged(tag);
                  edit(c);
                  run(api::credentials::saveCredential(c, CredentialSecrets {}));
              };
          };
    const auto rule = [](const std::string& id, int port) {
        return nlohmann::json {{"id", id}, {"kind", "local"}, {"localPort", port},
            {"targetHost", "127.0.0.1"}, {"targetPort", 80}};
    };
    const auto setRules = [](const std::string& host, nlohmann::json rules) {
        return [=] { run(api::settings::setSetting(forwardsKey(host), rules.dump())); };
    };
    const auto rulesOf = [](const std::string& host) {
        const auto value = run(api::settings::getSetting(forwardsKey(host)));
        return value ? nlohmann::json::parse(*value) : nlohmann::json();
    };
    const auto script = [](const std::string& id, const std::string& name,
                            const std::string& command) {
        return nlohmann::json {{"id", id}, {"name", name}, {"command", command}, {"folder", ""}}
            .dump();
    };
    const auto setScript = [](const std::string& id, std::string value) {
        return [=] { run(api::settings::setSetting("snippets.item." + id, value)); };
    };
    const auto scriptOf = [](const std::string& id) {
        const auto value = run(api::settings::getSetting("snippets.item." + id));
        return value ? nlohmann::json::parse(*value) : nlohmann::json();
    };

    const std::vector<TwoEdits> cases = {
        {"server: B renames and pushes, A then moves it to a group", false,
            server("m1.example", "m1"),
            editServer("m1.example", [](Server& s) { s.group = "group-from-a"; }),
            editServer("m1.example", [](Server& s) { s.name = "renamed-by-b"; }), 0,
            [] {
                const Server s = serverWithHost("m1.example");
                EXPECT_EQ(s.name, "renamed-by-b");
                EXPECT_EQ(s.group, "group-from-a");
            }},
        {"server: both rename it, A's later name stays", false, server("m2.example", "m2"),
            editServer("m2.example", [](Server& s) { s.name = "name-from-a"; }),
            editServer("m2.example", [](Server& s) { s.name = "name-from-b"; }), 1,
            [] { EXPECT_EQ(serverWithHost("m2.example").name, "name-from-a"); }},
        {"server: A offline changes the user, B the password", true, server("m3.example", "m3"),
            editServer("m3.example", [](Server& s) { s.username = "user-from-a"; }),
            editServer(
                "m3.example", [](Server&) {}, Credentials {std::string("pw-from-b"), {}, {}}),
            0,
            [] {
                const Server s = serverWithHost("m3.example");
                EXPECT_EQ(s.username, "user-from-a");
                EXPECT_EQ(secret(s.id), std::optional<std::string>("pw-from-b"));
            }},
        {"server: A offline changes port and group, B's later port stays", true,
            server("m4.example", "m4"),
            editServer("m4.example",
                [](Server& s) {
                    s.port = 2201;
                    s.group = "ops";
                }),
            editServer("m4.example", [](Server& s) { s.port = 2202; }), 1,
            [] {
                const Server s = serverWithHost("m4.example");
                EXPECT_EQ(s.port, 2202);
                EXPECT_EQ(s.group, "ops");
            }},
        {"server: A offline adds a jump host made there, B renames it", true,
            server("m5.example", "m5"),
            [] {
                const Server jump = save(newServer("m5-jump", "m5-jump.example"));
                run(api::servers::setServerJump(serverWithHost("m5.example").id, jump.id));
            },
            editServer("m5.example", [](Server& s) { s.name = "m5-renamed"; }), 0,
            [] {
                const Server s = serverWithHost("m5.example");
                EXPECT_EQ(s.name, "m5-renamed");
                EXPECT_EQ(run(api::servers::getServerJump(s.id)),
                    std::optional<int64_t>(serverWithHost("m5-jump.example").id));
            }},
        {"server without a base copy yet (last synced by an earlier version): A's later copy "
         "wins whole",
            false, server("m6.example", "m6"),
            [this, a] {
                onDevice(a,
                    "UPDATE cloud_items SET base = NULL WHERE local_key = 'server."
                        + std::to_string(serverWithHost("m6.example").id) + "'");
                Server s = serverWithHost("m6.example");
                s.group = "group-from-a";
                save(s);
            },
            editServer("m6.example", [](Server& s) { s.name = "renamed-by-b"; }), 0,
            [] {
                const Server s = serverWithHost("m6.example");
                EXPECT_EQ(s.name, "m6");
                EXPECT_EQ(s.group, "group-from-a");
            }},
        {"credential: B renames it and pushes, A then changes its user", false, credential("c1"),
            editCredential("c1", [](SavedCredential& c) { c.username = "u-a"; }),
            editCredential("c1", [](SavedCredential& c) { c.name = "c1 renamed"; }), 0,
            [] {
                const SavedCredential c = credentialTagged("c1");
                EXPECT_EQ(c.name, "c1 renamed");
                EXPECT_EQ(c.username, "u-a");
            }},
        {"credential: both change its user, A offline, B's later one stays", true, credential("c2"),
            editCredential("c2", [](SavedCredential& c) { c.username = "u-a"; }),
            editCredential("c2", [](SavedCredential& c) { c.username = "u-b"; }), 1,
            [] { EXPECT_EQ(credentialTagged("c2").username, "u-b"); }},
        {"forwards: A offline adds a rule, B changes the other", true,
            [=] {
                server("f1.example", "f1")();
                setRules("f1.example", {rule("r1", 8001)})();
            },
            setRules("f1.example", {rule("r1", 8001), rule("r2", 8002)}),
            setRules("f1.example", {rule("r1", 9001)}), 0,
            [=] {
                EXPECT_EQ(
                    rulesOf("f1.example"), nlohmann::json({rule("r1", 9001), rule("r2", 8002)}));
            }},
        {"forwards: both change one rule, A's later one stays", false,
            [=] {
                server("f2.example", "f2")();
                setRules("f2.example", {rule("r1", 8001), rule("r2", 8002)})();
            },
            setRules("f2.example", {rule("r1", 7001), rule("r2", 8002)}),
            setRules("f2.example", {rule("r1", 9001), rule("r2", 8002)}), 1,
            [=] {
                EXPECT_EQ(
                    rulesOf("f2.example"), nlohmann::json({rule("r1", 7001), rule("r2", 8002)}));
            }},
        {"script: B renames it and pushes, A then changes its command", false,
            setScript("s1", script("s1", "Disk", "df -h")),
            setScript("s1", script("s1", "Disk", "df -hT")),
            setScript("s1", script("s1", "Disk usage", "df -h")), 0,
            [=] {
                EXPECT_EQ(
                    scriptOf("s1"), nlohmann::json::parse(script("s1", "Disk usage", "df -hT")));
            }},
        {"script: both change its command, A offline, B's later one stays", true,
            setScript("s2", script("s2", "Load", "uptime")),
            setScript("s2", script("s2", "Load average", "uptime -p")),
            setScript("s2", script("s2", "Load", "cat /proc/loadavg")), 1,
            [=] {
                EXPECT_EQ(scriptOf("s2"),
                    nlohmann::json::parse(script("s2", "Load average", "cat /proc/loadavg")));
            }},
    };

    for (const TwoEdits& c : cases) {
        SCOPED_TRACE(c.what);
        use(a);
        c.make();
        pass();
        use(b);
        pass();
        if (c.offline) {
            use(a);
            setOffline(a, true);
            c.editA();
            EXPECT_FALSE(failureOf(api::sync::syncNow()).empty());
            use(b);
            laterClock();
            c.editB();
            pass();
            use(a);
            setOffline(a, false);
        } else {
            use(b);
            c.editB();
            pass();
            use(a);
            laterClock();
            c.editA();
        }
        EXPECT_EQ(pass().conflicts, c.conflicts);
        use(b);
        EXPECT_EQ(pass().conflicts, 0u);
        for (const QString& device : {a, b}) {
            SCOPED_TRACE(device.toStdString());
            use(device);
            c.check();
        }
        // Both devices are in step: nothing is left to go either way.
        for (const QString& device : {a, b}) {
            use(device);
            EXPECT_EQ(pass(), SyncReport {});
            EXPECT_EQ(run(api::sync::syncUnsynced()), SyncUnsynced {});
        }
    }

    // The copies kept to merge against hold the servers' and credentials' secrets sealed, as the
    // records do.
    for (const QString& device : {a, b})
        for (const char* secretText : {"pw-from-b", "cred-secret-5150"})
            EXPECT_FALSE(rawProfileBytes(device).contains(secretText))
                << device.toStdString() << " " << secretText;
}

} // namespace tarnwick::test
