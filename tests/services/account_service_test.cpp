// Signing in, the account and signing out, through the backend's generated calls against the
// reference service on loopback: over plain HTTP here, over HTTPS with a test authority when
// built as account_service_tls_test. At the end of the run neither the service's log nor the
// backend's (its standard error) may hold a token, a code or an authorisation value.
#include "account_id.h"
#include "store/store_fixture.h"
#include "support/http_listen.h"
#include "support/service_server.h"
#include "support/test_certificates.h"

#include <QFile>

#include <httplib.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

namespace {

#ifdef ACCOUNT_SERVICE_HTTPS
constexpr bool kHttps = true;
#else
constexpr bool kHttps = false;
#endif

ServiceServer* g_service = nullptr; // Owned by the environment.
std::vector<std::string> g_secrets; // Codes, browser sessions, tickets and link tokens seen.

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Starts the one service of this binary and sends the backend's standard error to a file; at
// the end, greps both logs for secrets.
class ServiceEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The service first, so that it does not inherit the backend's log as its own.
        m_service = std::make_unique<ServiceServer>(ServiceServerOptions {kHttps, true});
        g_service = m_service.get();
        ::setenv("TARNWICK_SERVICE_URL", m_service->url().c_str(), 1);
        if (kHttps)
            ::setenv("TARNWICK_SERVICE_CA_FILE", m_service->caFile().c_str(), 1);
        m_stderrCopy = ::dup(STDERR_FILENO);
        std::fflush(stderr);
        const int log = ::open(m_backendLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(log, 0);
        ::dup2(log, STDERR_FILENO);
        ::close(log);
    }

    void TearDown() override
    {
        std::fflush(stderr);
        ::dup2(m_stderrCopy, STDERR_FILENO);
        ::close(m_stderrCopy);
        const std::string backend = fileText(m_backendLog);
        // The service's log, and whatever it wrote to its standard output and error.
        const std::string logFile = m_service->logFile();
        const std::string service
            = fileText(logFile) + fileText(logFile.substr(0, logFile.rfind('/')) + "/output.log");
        std::remove(m_backendLog.c_str());
        g_service = nullptr;
        m_service.reset();

        EXPECT_NE(backend.find("POST /v1/auth/login"), std::string::npos) << backend;
        EXPECT_FALSE(service.empty());
        const std::regex token("tw[sam]_[A-Za-z0-9_-]{8,}");
        const std::regex authorization("(Bearer|[Aa]uthorization)[\"':= ]+[A-Za-z0-9]");
        for (const auto& [name, log] : {std::pair {"backend", &backend}, {"service", &service}}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(std::regex_search(*log, token)) << *log;
            EXPECT_FALSE(std::regex_search(*log, authorization)) << *log;
            for (const std::string& secret : g_secrets) {
                if (secret.empty())
                    continue;
                // A code counts only as a number of its own, not inside a longer one.
                const std::regex alone("(^|[^0-9A-Za-z_-])" + secret + "($|[^0-9A-Za-z_-])");
                EXPECT_FALSE(std::regex_search(*log, alone)) << secret << " in\n" << *log;
            }
        }
    }

private:
    std::unique_ptr<ServiceServer> m_service;
    std::string m_backendLog
        = testing::TempDir() + "/backend-" + std::to_string(::getpid()) + ".log";
    int m_stderrCopy = -1;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new ServiceEnvironment);

// A loopback HTTP server that records every request and answers each one with `answer`.
class Recorder {
public:
    using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
    explicit Recorder(Answer answer = {})
        : m_answer(std::move(answer))
    {
        // Recorded before the answer leaves, so the caller sees it once its call returns.
        const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request.method + " " + request.path);
                for (const auto& [name, value] : request.headers)
                    m_headers += name + ": " + value + "\n";
            }
            if (m_answer)
                m_answer(request, response);
            else
                response.status = 204;
        };
        m_server.Get(".*", handle);
        m_server.Post(".*", handle);
        m_server.Delete(".*", handle);
        // Bound and listening here: a connection made before the loop runs waits in the queue.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = listenInBackground(m_server);
    }
    ~Recorder()
    {
        // stop() only ends a loop that runs: one not started yet would then run for ever.
        while (!m_server.is_running())
            std::this_thread::yield();
        m_server.stop();
        m_thread.join();
    }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    [[nodiscard]] std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    [[nodiscard]] std::string headers() const
    {
        std::lock_guard lock(m_mutex);
        return m_headers;
    }

private:
    Answer m_answer;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::string m_headers;
};

// Points the backend at another address for the life of a scope.
class AddressOverride {
public:
    AddressOverride(const char* name, const std::string& value)
        : m_name(name)
        , m_old(std::getenv(name) ? std::getenv(name) : "")
    {
        ::setenv(name, value.c_str(), 1);
    }
    ~AddressOverride()
    {
        if (m_old.empty())
            ::unsetenv(m_name);
        else
            ::setenv(m_name, m_old.c_str(), 1);
    }

private:
    const char* m_name;
    std::string m_old;
};

class AccountService : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_NE(g_service, nullptr);
        g_service->reset();
        api::app::setCoreLanguage(true);
        run(api::sync::syncSetClient("Linux 12", "0.1.0"));
    }
    void TearDown() override
    {
        // A sign-in a test left waiting ends with it.
        try {
            run(api::sync::syncDiscardLogin());
        } catch (const BackendError&) {
        }
        api::app::setCoreLanguage(false);
    }

    static ServiceServer& service() { return *g_service; }

    static std::string code(const std::string& email, const std::string& purpose = "login")
    {
        std::string code = service().lastCode(email, purpose);
        g_secrets.push_back(code);
        return code;
    }

    // A code that is not `right`.
    static std::string wrong(const std::string& right)
    {
        std::string other = right;
        other[0] = other[0] == '9' ? '0' : static_cast<char>(other[0] + 1);
        return other;
    }

    static SyncPendingLogin login(const std::string& email)
    {
        run(api::sync::syncRequestLoginCode(email));
        return run(api::sync::syncLogin(email, code(email), "pc", "0.1.0"));
    }

    // The account's profile folder, as the app names it.
    static QString folderOf(const std::string& accountId)
    {
        return "profiles/" + QString::fromStdString(accountId);
    }

    // A copy of the profile in `folder` as `name`, taken while it is closed, with its key: the
    // same sign-in's token, as another computer might hold it. `folder` is open afterwards.
    void copyProfile(const QString& folder, const QString& name)
    {
        openProfile("profile");
        QDir(m_dir.path()).mkpath(name);
        ASSERT_TRUE(QFile::copy(
            QString::fromStdString(dbPath(folder)), QString::fromStdString(dbPath(name))));
        m_keys[name.toStdString()] = m_keys[folder.toStdString()];
        openProfile(folder);
    }

    // Signs in by e-mail code and takes the sign-in over into the account's own profile.
    std::string signIn(const std::string& email)
    {
        const SyncPendingLogin pending = login(email);
        openProfile(folderOf(pending.accountId));
        run(api::sync::syncAdoptLogin());
        return pending.accountId;
    }

    // What the browser does with the start page in test mode: the stand-in provider sends it
    // straight back to the app's address with a ticket.
    static std::string browse(const SyncAppleStart& start, const std::string& sub,
        const std::string& email, const std::string& outcome = {})
    {
        const std::smatch state = [&] {
            std::smatch m;
            std::regex_search(start.url, m, std::regex("[?&]state=([0-9a-fA-F]+)"));
            return m;
        }();
        EXPECT_FALSE(state.empty()) << start.url;
        httplib::Client client(service().url());
        if (kHttps)
            client.set_ca_cert_path(service().caFile().c_str());
        std::string path = "/test/apple/authorize?state=" + state[1].str() + "&sub=" + sub
            + "&email=" + email + "&relay=0&auto=1";
        if (!outcome.empty())
            path += "&outcome=" + outcome;
        const auto answer = client.Get(path.c_str());
        EXPECT_TRUE(answer);
        if (!answer)
            return {};
        const std::string location = answer->get_header_value("Location");
        std::smatch ticket;
        if (!std::regex_search(location, ticket, std::regex("^tarnwick://apple\\?ticket=([^&]+)")))
            return {};
        g_secrets.push_back(ticket[1].str());
        return ticket[1].str();
    }

    static SyncAppleStart appleStart()
    {
        SyncAppleStart start = run(api::sync::syncAppleStart());
        g_secrets.push_back(start.session);
        return start;
    }

    static SyncAppleFinish appleFinish(const std::string& ticket, const SyncAppleStart& start)
    {
        SyncAppleFinish finish
            = run(api::sync::syncAppleFinish(ticket, start.session, "pc", "0.1.0"));
        if (!finish.token.empty())
            g_secrets.push_back(finish.token);
        return finish;
    }
};

} // namespace

TEST_F(AccountService, SigningInByEmailEndToEnd)
{
    const std::string email = "first@example.test";
    run(api::sync::syncRequestLoginCode("  " + email + " "));
    const SyncPendingLogin pending
        = run(api::sync::syncLogin(email, " " + code(email) + " ", "pc", "0.1.0"));
    EXPECT_TRUE(tarnwick::core::isAccountId(pending.accountId)) << pending.accountId;
    EXPECT_EQ(pending.email, email);
    EXPECT_TRUE(pending.flag1); // the first sign-in made the account
    EXPECT_FALSE(pending.flag2); // no vault yet

    // The sign-in waits in memory while the account's profile opens, and the profile holds it
    // from then on: its state, not its token.
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut);
    openProfile(folderOf(pending.accountId));
    const SyncLogin adopted = run(api::sync::syncAdoptLogin());
    EXPECT_FALSE(adopted.flag1);
    EXPECT_TRUE(adopted.flag2);
    EXPECT_EQ(run(api::sync::syncStatus()), (SyncStatus {SyncState::needsSetup, email}));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dbPath(folderOf(pending.accountId)))));
    EXPECT_FALSE(rawProfileBytes(folderOf(pending.accountId)).contains("tws_"));
    EXPECT_EQ(failureOf(api::sync::syncAdoptLogin()), "No sign-in is waiting to be taken over");

    // The same address later signs in to the same account; a sign-in dropped before it is
    // taken over leaves nothing to adopt.
    service().advanceClock(61);
    const SyncPendingLogin again = login(email);
    EXPECT_EQ(again.accountId, pending.accountId);
    EXPECT_FALSE(again.flag1);
    run(api::sync::syncDiscardLogin());
    EXPECT_EQ(failureOf(api::sync::syncAdoptLogin()), "No sign-in is waiting to be taken over");
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::needsSetup);
}

TEST_F(AccountService, CodeRulesAreWordedInBothLanguages)
{
    struct Texts {
        bool english;
        std::string wrongCode, tooMany, expired, tooSoon;
    };
    for (const Texts& t :
        {Texts {true, "The code is not correct.", "Too many wrong codes. Ask for a new one.",
             "The code has expired. Ask for a new one.", "Too many requests. Try again in "},
            Texts {false, "验证码不正确。", "验证码错误次数过多,请重新获取。",
                "验证码已过期,请重新获取。", "请求太频繁,请 "}}) {
        SCOPED_TRACE(t.english ? "English" : "Chinese");
        api::app::setCoreLanguage(t.english);
        const std::string email = std::string(t.english ? "en" : "zh") + "-rules@example.test";

        // A second code within the minute is refused, with the wait.
        run(api::sync::syncRequestLoginCode(email));
        const std::string right = code(email);
        EXPECT_EQ(failureOf(api::sync::syncRequestLoginCode(email)).rfind(t.tooSoon, 0), 0u);

        // Five wrong tries kill the code: the right one no longer signs in.
        for (int i = 0; i < 5; ++i) {
            const std::string failure
                = failureOf(api::sync::syncLogin(email, wrong(right), "pc", "0.1.0"));
            EXPECT_TRUE(failure == t.wrongCode || (i == 4 && failure == t.tooMany)) << failure;
        }
        EXPECT_EQ(failureOf(api::sync::syncLogin(email, right, "pc", "0.1.0")), t.tooMany);

        // A code is good for ten minutes.
        service().advanceClock(61);
        run(api::sync::syncRequestLoginCode(email));
        const std::string late = code(email);
        service().advanceClock(10 * 60 + 1);
        EXPECT_EQ(failureOf(api::sync::syncLogin(email, late, "pc", "0.1.0")), t.expired);
    }
}

// The wait a rate limit names, as the service counts it down: under a minute in seconds, then
// in minutes, rounded up (the hours past an hour, and the exact edges, are worded in net_test).
// The service's clock runs on while the test does, so each wait is read where a few seconds
// less say the same.
TEST_F(AccountService, ARateLimitsWaitIsToldInSecondsThenInMinutes)
{
    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        api::app::setCoreLanguage(english);
        const auto waitOf = [&](int count, const char* en, const char* zh) {
            return std::string(english ? "Too many requests. Try again in " : "请求太频繁,请 ")
                + std::to_string(count) + (english ? en : zh) + (english ? "." : "后再试。");
        };
        const std::string email = std::string(english ? "en" : "zh") + "-wait@example.test";
        // One code a minute: asked again a second later, 59 seconds to wait (or a little less,
        // the clock having moved on).
        run(api::sync::syncRequestLoginCode(email));
        service().advanceClock(1);
        const std::string soon = failureOf(api::sync::syncRequestLoginCode(email));
        bool inSeconds = false;
        for (int seconds = 59; seconds >= 50; --seconds)
            inSeconds = inSeconds || soon == waitOf(seconds, " seconds", " 秒");
        EXPECT_TRUE(inSeconds) << soon;
        // Five an hour: once the fifth is taken, the wait until the first leaves the hour.
        for (int i = 0; i < 4; ++i) {
            service().advanceClock(60);
            run(api::sync::syncRequestLoginCode(email));
        }
        service().advanceClock(797 - 241);
        EXPECT_EQ(failureOf(api::sync::syncRequestLoginCode(email)),
            waitOf(47, " minutes", " 分钟")); // 2803 seconds
        service().advanceClock(3490 - 797);
        EXPECT_EQ(failureOf(api::sync::syncRequestLoginCode(email)),
            waitOf(2, " minutes", " 分钟")); // 110 seconds
    }
}

TEST_F(AccountService, SigningInInTheBrowserHasThreeOutcomes)
{
    // The sign-in page is only ever https: a service without it offers no browser sign-in.
    if (!kHttps) {
        EXPECT_EQ(failureOf(api::sync::syncAppleStart()),
            "This online service does not offer Sign in with Apple.");
        return;
    }
    // A new Apple ID with an address no account has: create an account for it.
    SyncAppleStart start = appleStart();
    EXPECT_EQ(start.url.rfind("https://", 0), 0u) << start.url;
    EXPECT_EQ(start.url.find(start.session), std::string::npos);
    SyncAppleFinish finish = appleFinish(browse(start, "apple-1", "made@example.test"), start);
    EXPECT_FALSE(finish.signedIn);
    EXPECT_FALSE(finish.login.has_value());
    EXPECT_EQ(finish.email, std::optional<std::string>("made@example.test"));
    EXPECT_FALSE(finish.emailHasAccount);
    const SyncPendingLogin made = run(api::sync::syncAppleCreate(finish.token, "pc", "0.1.0"));
    EXPECT_TRUE(tarnwick::core::isAccountId(made.accountId));
    EXPECT_EQ(made.email, "made@example.test");
    openProfile(folderOf(made.accountId));
    run(api::sync::syncAdoptLogin());
    EXPECT_EQ(run(api::sync::syncStatus()).email, "made@example.test");

    // The same Apple ID again: signed in at once.
    start = appleStart();
    finish = appleFinish(browse(start, "apple-1", "made@example.test"), start);
    ASSERT_TRUE(finish.signedIn);
    ASSERT_TRUE(finish.login.has_value());
    EXPECT_EQ(finish.login->accountId, made.accountId);
    run(api::sync::syncDiscardLogin());

    // Another Apple ID sharing the address of an e-mail account: link it with a mailed code.
    service().advanceClock(61);
    const std::string byEmail = login("linked@example.test").accountId;
    run(api::sync::syncDiscardLogin());
    service().advanceClock(61);
    start = appleStart();
    finish = appleFinish(browse(start, "apple-2", "linked@example.test"), start);
    EXPECT_FALSE(finish.signedIn);
    EXPECT_TRUE(finish.emailHasAccount);
    EXPECT_EQ(failureOf(api::sync::syncAppleCreate(finish.token, "pc", "0.1.0")),
        "An account with this email address already exists.");
    run(api::sync::syncRequestLoginCode("linked@example.test"));
    const SyncPendingLogin linked = run(api::sync::syncAppleLink(
        finish.token, "linked@example.test", code("linked@example.test"), "pc", "0.1.0"));
    EXPECT_EQ(linked.accountId, byEmail);
    run(api::sync::syncDiscardLogin());
}

TEST_F(AccountService, ABrowserTicketIsUselessWithoutItsOwnSession)
{
    if (!kHttps)
        GTEST_SKIP() << "browser sign-in is offered over HTTPS only";
    const SyncAppleStart mine = appleStart();
    const SyncAppleStart other = appleStart();
    const std::string ticket = browse(mine, "apple-3", "caught@example.test");
    ASSERT_FALSE(ticket.empty());
    EXPECT_EQ(failureOf(api::sync::syncAppleFinish(ticket, other.session, "pc", "0.1.0")),
        "This browser sign-in was not started by this program and cannot be finished here.");

    // A sign-in cancelled in the browser hands back no ticket.
    const SyncAppleStart cancelled = appleStart();
    EXPECT_EQ(browse(cancelled, "apple-3", "caught@example.test", "cancelled"), "");
}

TEST_F(AccountService, DeletingTheAccountTakesAMailedCode)
{
    const std::string email = "gone@example.test";
    const std::string accountId = signIn(email);
    const QString folder = folderOf(accountId);
    const Server kept = save(newServer("kept"));
    // Another computer of the account, as a copy of this profile with its sign-in.
    copyProfile(folder, "other");

    service().advanceClock(61); // one mail a minute per address, whatever the code is for
    run(api::sync::syncRequestConfirmCode(SyncConfirm::deleteAccount));
    const std::string right = code(email, "deleteAccount");
    EXPECT_EQ(failureOf(api::sync::syncDeleteAccount(wrong(right))), "The code is not correct.");
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::needsSetup);
    run(api::sync::syncDeleteAccount(" " + right + " "));
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut);
    ASSERT_EQ(run(api::servers::listServers()).size(), 1u);
    EXPECT_EQ(run(api::servers::listServers())[0].id, kept.id);
    // The profile names the deleted account, for the app to keep its data as signed out.
    EXPECT_EQ(run(api::settings::getSetting("account.deleted")), accountId);

    // The other computer's next call finds its sign-in unknown: it signs out the same way.
    ASSERT_EQ(openProfile("other").status, VaultStatus::unlocked);
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::needsSetup);
    EXPECT_EQ(failureOf(api::sync::syncRequestConfirmCode(SyncConfirm::deleteAccount)),
        "The online service did not accept this sign-in. Sign in again.");
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut);
    EXPECT_EQ(run(api::settings::getSetting("account.deleted")), accountId);
    EXPECT_EQ(run(api::servers::listServers()).size(), 1u);

    // The address is free again: its next sign-in makes a new account.
    service().advanceClock(61);
    const SyncPendingLogin fresh = login(email);
    EXPECT_TRUE(fresh.flag1);
    EXPECT_NE(fresh.accountId, accountId);
    run(api::sync::syncDiscardLogin());
}

TEST_F(AccountService, SigningOutRevokesTheSessionAndARevokedOneSignsTheProfileOut)
{
    const std::string email = "leaving@example.test";
    const std::string accountId = signIn(email);
    const QString folder = folderOf(accountId);
    save(newServer("still here"));

    // A copy of the signed-in profile, taken while it is closed, keeps the session's token.
    copyProfile(folder, "stale");
    run(api::sync::syncLogout());
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut);
    EXPECT_EQ(
        failureOf(api::sync::syncRequestConfirmCode(SyncConfirm::deleteAccount)), "Not signed in");

    // The old token is refused: the copy is signed out by that answer, and keeps its data.
    ASSERT_EQ(openProfile("stale").status, VaultStatus::unlocked);
    EXPECT_EQ(run(api::sync::syncStatus()), (SyncStatus {SyncState::needsSetup, email}));
    EXPECT_EQ(failureOf(api::sync::syncRequestConfirmCode(SyncConfirm::deleteAccount)),
        "This device was signed out of the account. Sign in again.");
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut);
    ASSERT_EQ(run(api::servers::listServers()).size(), 1u);
    EXPECT_EQ(run(api::servers::listServers())[0].name, "still here");
}

TEST_F(AccountService, AnExpiredSessionSignsTheProfileOutAndKeepsItsData)
{
    const std::string email = "idle@example.test";
    signIn(email);
    save(newServer("kept"));
    service().advanceClock(91 * 24 * 3600); // unused for longer than a session lives
    api::app::setCoreLanguage(false);
    EXPECT_EQ(failureOf(api::sync::syncRequestConfirmCode(SyncConfirm::deleteAccount)),
        "登录已过期,请重新登录。");
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut);
    EXPECT_EQ(run(api::servers::listServers()).size(), 1u);
}

// A locked vault cannot seal the token: the sign-in is taken over all the same and held in
// memory for that profile, where every call can use it; a profile opened anew has lost it. A
// reset of the vault seals it under the new key, so it outlives the profile.
TEST_F(AccountService, ALockedVaultTakesTheSignInAndAResetKeepsIt)
{
    const std::string email = "locked@example.test";
    const SyncPendingLogin pending = login(email);
    const QString folder = folderOf(pending.accountId);
    openProfile(folder);
    m_keys[folder.toStdString()] = std::nullopt;
    ASSERT_EQ(openProfile(folder).status, VaultStatus::locked);
    run(api::sync::syncAdoptLogin());
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::needsSetup);
    EXPECT_EQ(run(api::sync::syncDevices()).size(), 1u) << "the token held in memory works";
    ASSERT_EQ(openProfile(folder).status, VaultStatus::locked);
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut)
        << "the sign-in went with the profile it was held for";

    service().advanceClock(61); // One code a minute per address.
    ASSERT_EQ(login(email).accountId, pending.accountId);
    run(api::sync::syncAdoptLogin());
    m_keys[folder.toStdString()] = run(api::app::resetVault());
    ASSERT_EQ(openProfile(folder).status, VaultStatus::unlocked);
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::needsSetup);
    EXPECT_EQ(run(api::sync::syncStatus()).email, email);
    EXPECT_EQ(run(api::sync::syncDevices()).size(), 2u) << "sealed under the new key";

    // A sign-in stored under a key that is lost cannot be used again: the reset ends it here.
    m_keys[folder.toStdString()] = std::nullopt;
    ASSERT_EQ(openProfile(folder).status, VaultStatus::locked);
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::needsSetup);
    m_keys[folder.toStdString()] = run(api::app::resetVault());
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut);
}

TEST_F(AccountService, TheTokenGoesOnlyToTheAddressThatIssuedIt)
{
    const std::string email = "bound@example.test";
    signIn(email);
    const Recorder other;
    service().advanceClock(61);
    {
        const AddressOverride moved("TARNWICK_SERVICE_URL", other.url());
        run(api::sync::syncRequestConfirmCode(SyncConfirm::deleteAccount));
        EXPECT_EQ(code(email, "deleteAccount").size(), 6u);
        run(api::sync::syncLogout());
    }
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(other.headers(), "");
    EXPECT_EQ(run(api::sync::syncStatus()).state, SyncState::signedOut);
}

TEST_F(AccountService, PlainHttpOffLoopbackIsRefusedBeforeAnythingConnects)
{
    const Recorder listener;
    // Both names reach this computer, but neither is a loopback literal.
    for (const std::string& address : {"http://localhost:" + std::to_string(listener.port()),
             "http://0.0.0.0:" + std::to_string(listener.port())}) {
        SCOPED_TRACE(address);
        const AddressOverride moved("TARNWICK_SERVICE_URL", address);
        EXPECT_EQ(failureOf(api::sync::syncRequestLoginCode("a@example.test")),
            "The service address must use https.");
        api::app::setCoreLanguage(false);
        EXPECT_EQ(failureOf(api::sync::syncAppleStart()), "服务地址必须使用 https。");
        api::app::setCoreLanguage(true);
    }
    EXPECT_TRUE(listener.requests().empty());
}

TEST_F(AccountService, ARedirectIsNotFollowed)
{
    const Recorder redirector([](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/landed") {
            response.status = 204;
            return;
        }
        response.status = 307;
        response.set_header("Location", "/landed");
    });
    const AddressOverride moved("TARNWICK_SERVICE_URL", redirector.url());
    EXPECT_EQ(failureOf(api::sync::syncRequestLoginCode("moved@example.test")),
        "The online service redirected the call elsewhere; redirects are not followed.");
    EXPECT_EQ(redirector.requests(), std::vector<std::string> {"POST /v1/auth/code"});
}

TEST_F(AccountService, ACertificateFromAnotherAuthorityIsRefused)
{
    if (!kHttps)
        GTEST_SKIP() << "over HTTPS only";
    const std::string otherCa = testing::TempDir() + "/other-ca-" + std::to_string(::getpid());
    std::ofstream(otherCa) << makeTestCertificates().caPem;
    const AddressOverride ca("TARNWICK_SERVICE_CA_FILE", otherCa);
    const std::string failure = failureOf(api::sync::syncRequestLoginCode("tls@example.test"));
    EXPECT_NE(failure.find("certificate"), std::string::npos) << failure;
    std::remove(otherCa.c_str());
}

// Every error code of the protocol's table has words of its own in both languages; one the
// backend does not know is shown as it stands.
TEST_F(AccountService, EveryErrorCodeOfTheProtocolIsWorded)
{
    const std::string protocol
        = fileText(std::string(std::getenv("TARNWICK_SOURCE_DIR")) + "/service/PROTOCOL.md");
    const auto table = protocol.find("| Status | Codes |");
    ASSERT_NE(table, std::string::npos);
    std::vector<std::pair<int, std::string>> codes;
    std::istringstream lines(protocol.substr(table));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line); // the rule under the heading
    const std::regex row("^\\| ([0-9]{3}) \\|(.*)\\|$");
    const std::regex code("`([a-z_]+)`");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            break;
        const int status = std::stoi(m[1].str());
        const std::string cell = m[2].str();
        for (std::sregex_iterator it(cell.begin(), cell.end(), code), end; it != end; ++it)
            codes.emplace_back(status, (*it)[1].str());
    }
    ASSERT_GT(codes.size(), 30u);
    codes.emplace_back(418, "brand_new");

    std::pair<int, std::string> answer;
    const Recorder crafted([&](const httplib::Request&, httplib::Response& response) {
        response.status = answer.first;
        response.set_content(
            R"({"error":{"code":")" + answer.second + R"(","message":"x"}})", "application/json");
    });
    const AddressOverride moved("TARNWICK_SERVICE_URL", crafted.url());
    for (const auto& entry : codes) {
        SCOPED_TRACE(entry.second);
        answer = entry;
        api::app::setCoreLanguage(true);
        const std::string english = failureOf(api::sync::syncRequestLoginCode("a@example.test"));
        api::app::setCoreLanguage(false);
        const std::string chinese = failureOf(api::sync::syncRequestLoginCode("a@example.test"));
        if (entry.second == "brand_new") {
            EXPECT_EQ(english, "The online service answered: brand_new");
            EXPECT_EQ(chinese, "在线服务返回:brand_new");
            continue;
        }
        EXPECT_EQ(english.find(entry.second), std::string::npos) << english;
        EXPECT_EQ(chinese.find(entry.second), std::string::npos) << chinese;
        EXPECT_NE(english, chinese);
    }
}

// The account id names a folder and a keychain item: only a lower-case UUID is taken.
TEST_F(AccountService, OnlyALowerCaseUuidIsTakenAsAnAccountId)
{
    const std::string token = "tws_" + std::string(43, 'A');
    std::string accountId;
    std::string answerToken = token;
    std::string loginBody;
    const Recorder crafted([&](const httplib::Request& request, httplib::Response& response) {
        if (request.path != "/v1/auth/login") {
            response.status = 204;
            return;
        }
        loginBody = request.body;
        const std::string body = R"({"account_id":")" + accountId + R"(","email":"x@example.test",)"
            + R"("token":")" + answerToken + R"(","expires_at":"2027-03-16T00:00:00Z",)"
            + R"("device_id":"0d4c5ab8-5d8d-4f1d-9a43-3cbbd1f9d0a4","new_account":true,)"
            + R"("vault_exists":false})";
        response.set_content(body, "application/json");
    });
    const AddressOverride moved("TARNWICK_SERVICE_URL", crafted.url());
    for (const std::string bad :
        {"8F14E45F-CEEA-467F-A0E6-3C8E3B2B6F11", "8f14e45fceea467fa0e63c8e3b2b6f11",
            "../../8f14e45f-ceea-467f-a0e6-3c8e3b2b6f11", "8f14e45f-ceea-467f-a0e6-3c8e3b2b6f1",
            "8f14e45f-ceea-467f-a0e6-3c8e3b2b6f11/", "8f14e45f-ceea-467f-a0e6-3c8e3b2b6g11", ""}) {
        SCOPED_TRACE(bad);
        accountId = bad;
        EXPECT_EQ(failureOf(api::sync::syncLogin("x@example.test", "123456", "pc", "0.1.0")),
            "The online service sent an account id that is not valid; the sign-in was refused.");
        EXPECT_EQ(failureOf(api::sync::syncAdoptLogin()), "No sign-in is waiting to be taken over");
    }
    // A token that would break its header line is not taken either.
    accountId = "8f14e45f-ceea-467f-a0e6-3c8e3b2b6f11";
    answerToken = "tws_" + std::string(41, 'A') + "\r\nX";
    EXPECT_EQ(failureOf(api::sync::syncLogin("x@example.test", "123456", "pc", "0.1.0")),
        "The online service's answer could not be read.");
    answerToken = token;
    EXPECT_EQ(run(api::sync::syncLogin(" x@example.test ", "123456", "pc", "0.1.0")).accountId,
        accountId);
    // What the sign-in sends: the trimmed address, and this device as start-up described it.
    EXPECT_EQ(loginBody,
        R"({"code":"123456","device":{"app_version":"0.1.0","name":"pc","platform":"Linux 12"},)"
        R"("email":"x@example.test"})");
    run(api::sync::syncDiscardLogin());
    EXPECT_EQ(crafted.requests(),
        (std::vector<std::string> {"POST /v1/auth/login", "POST /v1/auth/login",
            "POST /v1/auth/login", "POST /v1/auth/login", "POST /v1/auth/login",
            "POST /v1/auth/login", "POST /v1/auth/login", "POST /v1/auth/login",
            "POST /v1/auth/login", "POST /v1/auth/logout"}));
}

} // namespace tarnwick::test
