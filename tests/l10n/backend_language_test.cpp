// The backend's worded failures in the language in force, against the real backend and a real
// sshd: told through the hook start-up installs, each failure reads in the language the app is
// in when it happens, switched either way; and a failure a model keeps to show later (a
// forward's, a transfer's, the files pane's notice, a terminal's) reads anew after a switch.
#include "app_api.h"
#include "backend/connect_trusting_host_key.h"
#include "backend/connection_pool.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "files/file_session.h"
#include "forward/forward_session.h"
#include "l10n/localization.h"
#include "l10n/worded_text.h"
#include "support/memory_settings_store.h"
#include "support/sshd_saved_server.h"
#include "terminal/terminal_session.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace tarnwick::test {

namespace {

namespace api = bindings::api;

QCoro::Task<bool> decline(protocol::Server, protocol::HostKeyInfo, bool)
{
    co_return false;
}

// A port on 127.0.0.1 that something already listens on, for as long as this lives.
class TakenPort {
public:
    TakenPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t length = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
    }
    ~TakenPort() { ::close(m_fd); }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

void useLanguageOf(bool english)
{
    if (english)
        useLocalizations(AppLocalizationsEn());
    else
        useLocalizations(AppLocalizationsZh());
}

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
// key is not given).
class BackendLanguageTest : public SshdSavedServerTest {
protected:
    void SetUp() override
    {
        // As start-up does: the hook tells the backend, which starts in its own language.
        installCoreLanguageHook();
        useLocalizations(AppLocalizationsEn(), HookRun::always);
        if (!startServer())
            GTEST_SKIP() << skipReason();
        ASSERT_TRUE(m_unlocked.isValid() && m_locked.isValid());
        run(api::app::openStore(path(m_locked)));
        ASSERT_EQ(run(api::app::openVault(std::nullopt)).status, protocol::VaultStatus::created);
        m_lockedServer = saveSshdServer("sealed", sshd);
        trustSshdHostKey(sshd);
        run(api::app::openStore(path(m_unlocked)));
        m_unlockedKey = run(api::app::openVault(std::nullopt)).key;
        ASSERT_TRUE(m_unlockedKey);
        server = saveSshdServer("tools", sshd);
        trustSshdHostKey(sshd);
    }
    void TearDown() override
    {
        useLocalizations(AppLocalizationsEn());
        setLanguageHook({});
    }

    static std::string path(const QTemporaryDir& folder)
    {
        return (folder.path() + "/tarnwick.db").toStdString();
    }
    void openUnlocked()
    {
        run(api::app::openStore(path(m_unlocked)));
        ASSERT_EQ(run(api::app::openVault(m_unlockedKey)).status, protocol::VaultStatus::unlocked);
    }
    void openLocked()
    {
        run(api::app::openStore(path(m_locked)));
        ASSERT_EQ(run(api::app::openVault(std::nullopt)).status, protocol::VaultStatus::locked);
    }

    std::shared_ptr<RemoteConnection> connect()
    {
        return run(connectTrustingHostKey(server, &decline), 30000);
    }

    QTemporaryDir m_unlocked;
    QTemporaryDir m_locked;
    protocol::Server m_lockedServer;
    std::optional<std::string> m_unlockedKey;
};

} // namespace

// Every backend failure below is worded in the language in force when it happens, English and
// Chinese either way round; kept as the app keeps a failure it shows later, it reads in the
// language of the moment it is read.
TEST_F(BackendLanguageTest, FailuresReadInTheLanguageInForceSwitchedBothWays)
{
    TakenPort taken;
    const std::string port = std::to_string(taken.port());
    const std::string missing = "/tmp/tarnwick-no-such-folder-" + std::to_string(::getpid());
    struct Case {
        const char* name;
        std::function<std::exception_ptr()> fail;
        std::string english;
        std::string chinese;
    };
    const std::vector<Case> cases {
        {"a forward on a port in use",
            [&] {
                auto connection = connect();
                return failureOf([](std::shared_ptr<RemoteConnection> c,
                                     uint16_t listen) -> QCoro::Task<void> {
                    co_await c->startForward(false, listen, false, std::string("127.0.0.1"), 22);
                }(connection, taken.port()));
            },
            "Port " + port + " is already in use", "端口 " + port + " 已被占用"},
        {"a folder that does not exist",
            [&] {
                auto connection = connect();
                return failureOf(
                    [](std::shared_ptr<RemoteConnection> c, std::string path) -> QCoro::Task<void> {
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
                protocol::Server more = m_lockedServer;
                more.id = 0;
                more.name = "more";
                auto failure = failureOf(
                    [](protocol::Server s, protocol::Credentials c) -> QCoro::Task<void> {
                        co_await api::servers::saveServer(s, c);
                    }(more, secret));
                openUnlocked();
                return failure;
            },
            "The credential vault is locked; saved passwords and keys cannot be used",
            "凭据库已锁定,保存的密码和密钥暂时无法使用"},
        {"a connect whose key the locked vault holds",
            [&] {
                openLocked();
                std::exception_ptr failure;
                try {
                    run(connectTrustingHostKey(m_lockedServer, &decline), 30000);
                } catch (...) {
                    failure = std::current_exception();
                }
                openUnlocked();
                return failure;
            },
            "The credential vault is locked; saved passwords and keys cannot be used",
            "凭据库已锁定,保存的密码和密钥暂时无法使用"},
    };

    for (const bool english : {true, false, true}) {
        useLanguageOf(english);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (english ? " in English" : " in Chinese"));
            const std::exception_ptr failure = c.fail();
            ASSERT_TRUE(failure);
            const std::string& now = english ? c.english : c.chinese;
            const std::string& other = english ? c.chinese : c.english;
            EXPECT_EQ(bindings::describeError(failure), now);
            const WordedText kept = WordedText::of(failure);
            EXPECT_EQ(kept.toStdString(), now);
            useLanguageOf(!english);
            EXPECT_EQ(kept.toStdString(), other) << "kept, read after a switch";
            useLanguageOf(english);
            EXPECT_EQ(kept.toStdString(), now) << "kept, read after switching back";
        }
    }
}

// What the models keep to show later: worded when read, so the forwards pane, the transfer
// list, the files pane's notice and a terminal's status read in the language in force.
TEST_F(BackendLanguageTest, KeptFailuresReadAnewAfterASwitch)
{
    TakenPort taken;
    const std::string port = std::to_string(taken.port());
    const std::string missing = "/tmp/tarnwick-no-such-file-" + std::to_string(::getpid());
    const std::string locked
        = "The credential vault is locked; saved passwords and keys cannot be used";
    const std::string lockedZh = "凭据库已锁定,保存的密码和密钥暂时无法使用";
    QTemporaryDir downloads;
    auto pool = ConnectionPool::create();
    // Its own: the locked profile's server has the same id as the open one's.
    auto lockedPool = ConnectionPool::create();

    for (const bool english : {true, false}) {
        SCOPED_TRACE(english ? "failed in English" : "failed in Chinese");
        useLanguageOf(english);

        ForwardSession forwards(&decline, nullptr, server, std::make_shared<MemorySettingsStore>());
        ForwardRule rule;
        rule.id = QStringLiteral("in-use");
        rule.kind = ForwardKind::local;
        rule.localPort = taken.port();
        rule.targetHost = QStringLiteral("127.0.0.1");
        rule.targetPort = 22;
        run(forwards.save(rule));
        run(forwards.start(rule), 30000);
        ASSERT_EQ(forwards.statusOf(rule), ForwardStatus::failed);

        FileSession files(server, pool, &decline);
        run(files.whenReady(), 30000);
        ASSERT_EQ(files.status(), FilesStatus::ready) << files.failure().value_or("");
        run(files.load("/tmp"), 30000);
        protocol::FileEntry gone;
        gone.name = missing.substr(missing.rfind('/') + 1);
        files.download({gone}, downloads.path().toStdString());
        ASSERT_FALSE(files.transfers().empty());
        const FileSession::TransferPtr transfer = files.transfers().back();
        ASSERT_TRUE(spinUntil([&] { return !transfer->active(); }, 30000));
        ASSERT_EQ(transfer->status, TransferStatus::failed);
        run(files.load(missing), 30000);
        ASSERT_TRUE(files.notice());

        openLocked();
        TerminalSession terminal(TerminalSession::Options {std::nullopt, &decline,
            [] { return QStringLiteral("sealed"); }, std::nullopt, lockedPool, m_lockedServer,
            std::nullopt, ModelClock::system()});
        terminal.start();
        ASSERT_TRUE(spinUntil([&] { return terminal.status() == SessionStatus::failed; }, 30000));
        openUnlocked();

        struct Kept {
            const char* name;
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
        };
        for (const bool shownInEnglish : {english, !english, english}) {
            useLanguageOf(shownInEnglish);
            for (const Kept& k : kept)
                EXPECT_EQ(k.shown(), shownInEnglish ? k.english : k.chinese)
                    << k.name << (shownInEnglish ? ", shown in English" : ", shown in Chinese");
        }
        terminal.dispose();
        files.dispose();
        forwards.dispose();
    }
    test::settle();
}

} // namespace tarnwick::test
