// The profile store below the bridge: what connecting reads of it, and activity entries that
// only the backend's own modules write.
#include "activity/activity_log.h"
#include "bridge/core_error.h"
#include "store/profile_store.h"
#include "store/credential_table.h"
#include "store/epoch_clock.h"
#include "store/proxy_table.h"
#include "store/server_directory.h"
#include "store/server_table.h"
#include "support/immutable_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace tarnwick::core;
using namespace tarnwick::protocol;
using tarnwick::test::setImmutable;

namespace {

class StoreCore : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarnwick-store-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_dir = pattern;
        reopen();
    }
    void TearDown() override
    {
        ProfileStore::setCurrent(nullptr);
        std::filesystem::remove_all(m_dir);
    }
    void reopen()
    {
        ProfileStore::setCurrent(nullptr);
        m_store = std::make_shared<ProfileStore>(m_dir + "/tarnwick.db");
        ProfileStore::setCurrent(m_store);
        auto a = m_store->access();
        const auto opened = a.vault.open(a.db, m_key);
        if (opened.key)
            m_key = opened.key;
    }
    Server saveServer(const std::string& name, AuthMethod auth, Credentials secrets = {})
    {
        Server s;
        s.name = name;
        s.host = name + ".example";
        s.port = 22;
        s.username = "root";
        s.auth = auth;
        auto a = m_store->access();
        return ServerTable::save(a.db, a.vault, s, secrets);
    }
    static DirectoryFailure::Kind failureOf(int64_t id)
    {
        try {
            ServerDirectory::current()->resolve(id);
        } catch (const DirectoryFailure& f) {
            return f.kind();
        }
        ADD_FAILURE() << "resolved";
        return DirectoryFailure::Kind::NotFound;
    }

    std::string m_dir;
    std::shared_ptr<ProfileStore> m_store;
    std::optional<std::string> m_key;
};

TEST_F(StoreCore, ResolvesServersWithTheirSecretsProxyAndJump)
{
    const auto jump = saveServer("jump", AuthMethod::password, {"jump-pw", {}, {}});
    const auto web = saveServer("web", AuthMethod::key, {{}, "KEY", "phrase"});
    {
        auto a = m_store->access();
        ServerTable::setJump(a.db, web.id, jump.id);
        ProxyTable::set(
            a.db, a.vault, web.id, ProxyEndpoint {ProxyKind::http, "p", 8080, "u"}, "ppw");
    }
    const auto target = ServerDirectory::current()->resolve(web.id);
    EXPECT_EQ(target.server, web);
    EXPECT_EQ(target.username, "root");
    EXPECT_EQ(target.auth, AuthMethod::key);
    EXPECT_EQ(target.secrets.privateKey, "KEY");
    EXPECT_EQ(target.secrets.passphrase, "phrase");
    EXPECT_EQ(target.secrets.password, std::nullopt);
    EXPECT_EQ(target.jumpServerId, jump.id);
    ASSERT_TRUE(target.proxy);
    EXPECT_EQ(target.proxy->endpoint.port, 8080);
    EXPECT_EQ(target.proxy->password, "ppw");
    EXPECT_EQ(ServerDirectory::current()->resolve(jump.id).secrets.password, "jump-pw");
    EXPECT_EQ(failureOf(9999), DirectoryFailure::Kind::NotFound);

    // Locked: servers with stored secrets cannot be resolved.
    const auto key = m_key;
    m_key = std::nullopt;
    reopen();
    EXPECT_EQ(failureOf(web.id), DirectoryFailure::Kind::VaultLocked);
    const auto bare = saveServer("bare", AuthMethod::interactive);
    EXPECT_EQ(ServerDirectory::current()->resolve(bare.id).auth, AuthMethod::interactive);
    m_key = key;
}

TEST_F(StoreCore, CredentialLoginsTakeTheCredentialsNameMethodAndSecret)
{
    const auto server = saveServer("web", AuthMethod::credential);
    EXPECT_EQ(failureOf(server.id), DirectoryFailure::Kind::CredentialMissing);

    SavedCredential c;
    c.name = "deploy key";
    c.kind = CredentialKind::key;
    c.username = "deploy";
    int64_t id = 0;
    {
        auto a = m_store->access();
        id = CredentialTable::save(a.db, a.vault, c, {std::nullopt, "CRED-KEY", ""}).id;
        CredentialTable::link(a.db, server.id, id);
    }
    const auto target = ServerDirectory::current()->resolve(server.id);
    EXPECT_EQ(target.username, "deploy");
    EXPECT_EQ(target.auth, AuthMethod::key);
    EXPECT_EQ(target.secrets.privateKey, "CRED-KEY");
    EXPECT_EQ(target.secrets.passphrase, std::nullopt);

    {
        auto a = m_store->access();
        CredentialTable::remove(a.db, id);
    }
    EXPECT_EQ(failureOf(server.id), DirectoryFailure::Kind::CredentialMissing);
}

TEST_F(StoreCore, KnownHostsKeepOneKeyPerHostAndPort)
{
    auto dir = ServerDirectory::current();
    EXPECT_EQ(dir->knownHost("h", 22), std::nullopt);
    dir->trustHost("h", 22, {"ssh-ed25519", "AAAA1", "SHA256:one"});
    dir->trustHost("h", 2222, {"x509-cert", "PEM", "SHA256:cert"});
    dir->trustHost("h", 22, {"ssh-rsa", "AAAA2", "SHA256:two"});
    const auto key = dir->knownHost("h", 22);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->algorithm, "ssh-rsa");
    EXPECT_EQ(key->fingerprint, "SHA256:two");
    EXPECT_EQ(dir->knownHost("h", 2222)->algorithm, "x509-cert");

    // Another profile has its own.
    const auto first = m_dir;
    m_dir += "/other";
    std::filesystem::create_directories(m_dir);
    reopen();
    EXPECT_EQ(ServerDirectory::current()->knownHost("h", 22), std::nullopt);
    m_dir = first;
}

ActivityItem command(int64_t serverId, int64_t startedAt, ActivityStatus status)
{
    ActivityItem item {};
    item.serverId = serverId;
    item.startedAt = startedAt;
    item.type = ActivityType::command;
    item.text = "uptime";
    item.status = status;
    item.decision = AiAuditDecision::auto_;
    item.output = "load average";
    return item;
}

TEST_F(StoreCore, ClearKeepsRunningEntriesWhichFinishLater)
{
    auto running = command(1, epochMs(), ActivityStatus::running);
    running.id = ActivityLog::add(running);
    ActivityLog::add(command(1, epochMs(), ActivityStatus::done));
    EXPECT_EQ(ActivityLog::clear(), 1u);
    auto left = ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 10);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], running);

    running.status = ActivityStatus::done;
    running.exitCode = 0;
    running.durationMs = 42;
    ActivityLog::update(running);
    left = ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 10);
    EXPECT_EQ(left[0], running);
}

TEST_F(StoreCore, PruneRemovesWhatIsOlderThanTheRetention)
{
    constexpr int64_t day = 24LL * 3600 * 1000;
    const int64_t now = 1'800'000'000'000;
    ActivityLog::setRetentionDays(7);
    ActivityLog::add(command(1, now - 8 * day, ActivityStatus::done));
    ActivityLog::add(command(1, now - 8 * day, ActivityStatus::running));
    ActivityLog::add(command(1, now - 6 * day, ActivityStatus::failed));
    EXPECT_EQ(ActivityLog::prune(now), 1u);
    EXPECT_EQ(ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 10).size(), 2u);
}

TEST_F(StoreCore, OutputKeepsItsLast200Lines)
{
    struct Case {
        int lines;
        bool trailingBreak;
        bool truncated;
    };
    for (const Case c : {Case {200, true, false}, Case {200, false, false}, Case {201, true, true},
             Case {450, false, true}, Case {0, false, false}}) {
        std::string output;
        for (int i = 1; i <= c.lines; ++i)
            output += "line " + std::to_string(i) + (i < c.lines || c.trailingBreak ? "\n" : "");
        auto item = command(1, epochMs(), ActivityStatus::done);
        item.output = output;
        ActivityLog::add(item);
        const auto stored = ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 1).at(0);
        EXPECT_EQ(stored.outputTruncated, c.truncated) << c.lines;
        if (c.truncated) {
            EXPECT_EQ(stored.output->rfind("line " + std::to_string(c.lines - 199) + "\n", 0), 0u);
            EXPECT_EQ(std::count(stored.output->begin(), stored.output->end(), '\n'),
                c.trailingBreak ? 200 : 199);
        } else {
            EXPECT_EQ(stored.output, output);
        }
    }
}

// Entries of calls that ran by themselves are committed without waiting for the disk; that
// must hold for their own commit only, never for the profile's other writes after them.
TEST_F(StoreCore, ActivityWritesLeaveTheProfilesSyncModeAsItWas)
{
    const auto syncMode = [this] {
        auto a = m_store->access();
        auto s = a.db.prepare("PRAGMA synchronous");
        return s.step() ? s.integer(0) : -1;
    };
    const int64_t before = syncMode();
    ASSERT_EQ(before, 2); // FULL: every commit is on the disk before it returns.
    for (const auto decision :
        {AiAuditDecision::auto_, AiAuditDecision::unrestricted, AiAuditDecision::aiApproved,
            AiAuditDecision::approved, AiAuditDecision::rejected, AiAuditDecision::edited}) {
        ActivityItem item = command(1, epochMs(), ActivityStatus::running);
        item.decision = decision;
        item.id = ActivityLog::add(item);
        EXPECT_EQ(syncMode(), before) << static_cast<int>(decision);
        item.status = ActivityStatus::done;
        ActivityLog::update(item);
        EXPECT_EQ(syncMode(), before) << static_cast<int>(decision);
    }
    // Every entry is there, in the order written, with its final state.
    const auto items = ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 10);
    ASSERT_EQ(items.size(), 6u);
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_LT(items[i].id, items[i - 1].id);
    for (const auto& item : items)
        EXPECT_EQ(item.status, ActivityStatus::done);
}

TEST_F(StoreCore, EntriesRunningAtStartAreInterrupted)
{
    ActivityLog::add(command(1, epochMs(), ActivityStatus::running));
    reopen();
    const auto items = ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 10);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].status, ActivityStatus::interrupted);
}

// Reads the whole database, its WAL included, as bytes.
std::string databaseBytes(const std::string& dir)
{
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), {});
    }
    return bytes;
}

TEST_F(StoreCore, SecretsAreHiddenBeforeAnythingIsStored)
{
    const std::string key
        = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9u\n"
          "-----END OPENSSH PRIVATE KEY-----\n";
    auto item = command(1, epochMs(), ActivityStatus::running);
    item.text = "mysql --password Zq9sEcretArg -e 'select 1'";
    item.redactions = 99; // Whatever a caller says, the recorder counts.
    item.id = ActivityLog::add(item);
    auto stored = ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 1).at(0);
    EXPECT_EQ(stored.text, "mysql --password [redacted] -e 'select 1'");
    EXPECT_EQ(stored.output, "load average");
    EXPECT_EQ(stored.redactions, 1u);

    // The finished command's output: a key block, then 300 lines with a password among them;
    // the key lies in the lines the cut drops, so only what is kept is counted.
    std::string output = key;
    for (int i = 0; i < 300; ++i)
        output += i == 250 ? "password=Hunter2Secret\n" : "line\n";
    item.output = output;
    item.status = ActivityStatus::done;
    ActivityLog::update(item);
    stored = ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 1).at(0);
    EXPECT_EQ(stored.text, "mysql --password [redacted] -e 'select 1'");
    EXPECT_TRUE(stored.outputTruncated);
    EXPECT_NE(stored.output->find("password=[redacted]\n"), std::string::npos);
    EXPECT_EQ(stored.redactions, 2u);

    // Written back as read (a running entry finishing from what was listed): nothing doubles.
    ActivityLog::update(stored);
    EXPECT_EQ(ActivityLog::list(std::nullopt, std::nullopt, std::nullopt, 1).at(0), stored);

    m_store.reset();
    ProfileStore::setCurrent(nullptr);
    const std::string bytes = databaseBytes(m_dir);
    EXPECT_EQ(bytes.find("Zq9sEcretArg"), std::string::npos);
    EXPECT_EQ(bytes.find("Hunter2Secret"), std::string::npos);
    EXPECT_EQ(bytes.find("b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9u"), std::string::npos);
    EXPECT_NE(bytes.find("mysql --password [redacted]"), std::string::npos);
}

void putSetting(const std::string& key, const std::string& value)
{
    ProfileStore::use([&](Database& db) {
        db.prepare("INSERT INTO settings(key, value) VALUES(?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
            .bind(1, key)
            .bind(2, value)
            .run();
    });
}

std::optional<std::string> settingOf(const std::string& key)
{
    return ProfileStore::use([&](Database& db) -> std::optional<std::string> {
        auto s = db.prepare("SELECT value FROM settings WHERE key = ?1");
        s.bind(1, key);
        return s.step() ? std::optional(s.text(0)) : std::nullopt;
    });
}

// The profile's folder and files made immutable under a running program (as a file system
// remounted read-only after an error leaves them): writing used to end the whole process with
// SIGBUS, through SQLite's mapped WAL index. The program runs in a child process here, so such
// an end is seen and the files are set free again whatever happens to it.
TEST_F(StoreCore, AProfileThatCanNoLongerBeWrittenRefusesWritesAndKeepsWhatItHad)
{
    const std::string probe = m_dir + "/probe";
    std::ofstream(probe) << "x";
    if (const int error = setImmutable(probe, true))
        GTEST_SKIP() << "Files cannot be made immutable here (" << std::strerror(error)
                     << "), so an unwritable profile cannot be tried";
    setImmutable(probe, false);
    const std::string db = m_dir + "/tarnwick.db";
    const std::vector<std::string> locked = {db, db + "-wal", db + "-shm", m_dir};
    m_store.reset();
    ProfileStore::setCurrent(nullptr);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        int faults = 0;
        auto fault = [&](int bit, const std::string& what) {
            std::fprintf(stderr, "%s\n", what.c_str());
            faults |= bit;
        };
        auto refused = [&](const std::function<void()>& write, const std::string& what) {
            try {
                write();
                fault(1, what + " went through");
            } catch (const ProfileUnwritableError& e) {
                if (std::string(e.what()).find("readonly") == std::string::npos)
                    fault(2, what + " failed with: " + e.what());
            } catch (const CoreError& e) {
                fault(2, what + " failed as any other error: " + e.what());
            }
        };
        try {
            reopen();
            putSetting("saved", "1");
            for (const auto& path : locked)
                if (setImmutable(path, true))
                    fault(4, "could not lock " + path);
            refused([] { putSetting("forward.new", "2"); }, "a setting");
            refused(
                [] {
                    ProfileStore::use([](Database& d) {
                        Transaction t(d);
                        d.exec("INSERT INTO settings(key, value) VALUES('a', '1')");
                        d.exec("INSERT INTO settings(key, value) VALUES('b', '2')");
                        t.commit();
                    });
                },
                "a transaction");
            if (settingOf("saved") != "1")
                fault(8, "what was saved cannot be read");
            for (const auto& path : locked)
                setImmutable(path, false);
            putSetting("forward.new", "2");
        } catch (const std::exception& e) {
            fault(16, std::string("unexpected: ") + e.what());
        }
        ::_exit(faults);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const auto& path : locked)
        setImmutable(path, false);
    ASSERT_TRUE(WIFEXITED(status)) << "the program was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Once the files can be written again, nothing was lost and only the later write is in.
    reopen();
    EXPECT_EQ(settingOf("saved"), "1");
    EXPECT_EQ(settingOf("forward.new"), "2");
    EXPECT_EQ(settingOf("a"), std::nullopt);
}

} // namespace
