// The account, assistant-settings and file-station operations through the bridge, against the
// real backend library and a real profile database, as start-up and the settings call them.
#include "backend/core_backend.h"
#include "store/store_fixture.h"

#include <QFile>

#include <sqlite3.h>

#include <cstdlib>

namespace tarnwick::test {

namespace {

// The tests reach one backend by two routes, the api functions and CoreBackend::instance(), so
// what is written through one can be read through the other. The message language outlives a
// single test.
class ServiceBindings : public StoreTest {
protected:
    // Puts the messages back to Chinese, because the sign-in test expects that language before it
    // switches to English itself.
    void TearDown() override { api::app::setCoreLanguage(false); }

    using StoreTest::save;

    // Asks the backend anew on each call, so an expectation made after a save or a refused save
    // sees what is stored at that moment.
    static AiSettings settings() { return run(api::ai::getAiSettings()); }

    // Fixes the model, the mode and the token limit so that a test names only what it varies. A
    // key of nullopt leaves stored keys alone, while an empty string removes the one for this
    // address. A missing proxy clears the stored one.
    static QCoro::Task<void> save(std::string baseUrl, std::optional<std::string> key,
        std::optional<ProxyEndpoint> proxy = {}, std::optional<std::string> proxyPassword = {},
        std::vector<std::string> allowlist = {})
    {
        return api::ai::setAiSettings(std::move(baseUrl), "model-x", std::move(key),
            std::move(proxy), std::move(proxyPassword), AiExecMode::allowlist, std::move(allowlist),
            false, "", 4096);
    }
};

} // namespace

// The steps depend on their order: the language switches midway, and the service address is unset,
// set and unset again, so an expectation holds only for the state reached at its place.
TEST_F(ServiceBindings, AProfileStartsSignedOut)
{
    // What start-up sends once, then the account status.
    run(api::sync::syncSetClient("Debian GNU/Linux 12 (bookworm)", "0.1.0"));
    const SyncStatus status = run(api::sync::syncStatus());
    EXPECT_EQ(status.state, SyncState::signedOut);
    EXPECT_EQ(status.email, "");

    // Without an address, signing in says the services are not configured; what needs an
    // account says it is missing. The backend speaks Chinese until told otherwise.
    ::unsetenv("TARNWICK_SERVICE_URL");
    // The text means "Not signed in". Syncing looks for the account first, so it gives this answer
    // even with no address set, while asking for a login code gets as far as the missing address.
    EXPECT_EQ(failureOf(api::sync::syncNow()), "未登录");
    EXPECT_EQ(failureOf(api::sync::syncRequestLoginCode("a@example.com")),
        "此版本未配置在线服务(账号、同步与内置 AI)");
    // From here on the messages are in English, so the condition checked above as 未登录 now reads
    // "Not signed in".
    api::app::setCoreLanguage(true);
    EXPECT_EQ(failureOf(api::sync::syncDevices()), "Not signed in");
    EXPECT_EQ(failureOf(api::ai::aiUsage()), "Not signed in");
    EXPECT_EQ(failureOf(api::sync::syncAdoptLogin()), "No sign-in is waiting to be taken over");
    const std::string notConfigured = "The online services (account, sync and built-in AI) are "
                                      "not configured in this build";
    EXPECT_EQ(
        failureOf(api::sync::syncRequestConfirmCode(SyncConfirm::deleteAccount)), notConfigured);
    EXPECT_EQ(failureOf(api::sync::syncDeleteAccount("123456")), notConfigured);
    EXPECT_EQ(
        failureOf(api::sync::syncLogin("a@example.com", "123456", "pc", "0.1.0")), notConfigured);
    EXPECT_EQ(failureOf(api::sync::syncAppleStart()), notConfigured);
    EXPECT_EQ(failureOf(api::sync::syncAppleFinish("t", "s", "pc", "0.1.0")), notConfigured);
    EXPECT_EQ(failureOf(api::sync::syncAppleLink("t", "a@example.com", "1", "pc", "0.1.0")),
        notConfigured);
    EXPECT_EQ(failureOf(api::sync::syncAppleCreate("t", "pc", "0.1.0")), notConfigured);
    EXPECT_NE(failureOf(api::beacon::beaconList("UTC")).find("not configured"), std::string::npos);
    // With an address, the agents need a sign-in; an id that is no agent id goes nowhere.
    ::setenv("TARNWICK_SERVICE_URL", "http://127.0.0.1:9", 1);
    for (const auto& failure :
        {failureOf(api::beacon::beaconList("Etc/UTC")), failureOf(api::beacon::beaconCreate("web")),
            failureOf(api::beacon::beaconInstallScriptUrl()),
            failureOf(api::beacon::beaconAlertRules("")),
            failureOf(api::beacon::beaconAlertEvents(0, 50))})
        EXPECT_EQ(failure, "Not signed in");
    // The profile is still signed out, yet the answer is about the id, so the id is checked before
    // the account. An id with ../ in it could otherwise lead a request to another path.
    EXPECT_EQ(failureOf(api::beacon::beaconMetrics("../../v1/account", 0, 1)),
        "This is not an agent id.");
    // The text is valid JSON but an object, and it too is refused ahead of the sign-in check.
    EXPECT_EQ(failureOf(api::beacon::beaconSetAlertRules("", "{}")),
        "The alert rules are not a JSON array.");
    ::unsetenv("TARNWICK_SERVICE_URL");
    // Which failure these operations give is left open. They only have to be connected to a real
    // implementation.
    for (const auto& failure : {failureOf(api::sync::syncScope()), failureOf(api::sync::syncPlan()),
             failureOf(api::sync::syncCloudUsage()), notConfigured})
        EXPECT_EQ(failure.find("not implemented"), std::string::npos) << failure;

    // An address that may not be used is refused before anything connects.
    ::setenv("TARNWICK_SERVICE_URL", "http://accounts.example.com", 1);
    // The answer is taken while the address is set and compared after it is cleared, so the steps
    // that follow run without an address again.
    const std::string plainHttp = failureOf(api::sync::syncAppleStart());
    ::unsetenv("TARNWICK_SERVICE_URL");
    EXPECT_EQ(plainHttp, "The service address must use https.");

    // Nothing to sign out of or to drop. What the cloud holds of the station needs the service;
    // what waits for upload, a signed-in account.
    run(api::sync::syncLogout());
    run(api::sync::syncDiscardLogin());
    EXPECT_EQ(failureOf(api::sync::syncFilesInCloud()), notConfigured);
    EXPECT_EQ(failureOf(api::sync::syncFileInCloud("abc")), notConfigured);
    EXPECT_EQ(
        failureOf(api::sync::syncPendingUploads(std::nullopt, std::nullopt)), "Not signed in");
    // The form of the id is checked before the address: abc passes and meets the missing service
    // above, while ../abc is refused for what it is.
    EXPECT_NE(failureOf(api::sync::syncFileInCloud("../abc")).find("Not a valid station file id"),
        std::string::npos);
    // The function returns the objection to a password, so a value means refused and nullopt means
    // accepted.
    EXPECT_TRUE(api::sync::syncCheckPassword("short").has_value());
    EXPECT_FALSE(api::sync::syncCheckPassword("long enough password").has_value());
    EXPECT_EQ(api::sync::syncCheckPassword("zzzzzzzz"),
        std::optional<std::string>("The master password cannot be one character repeated"));
    EXPECT_EQ(api::sync::syncCheckPassword("password1"),
        std::optional<std::string>("This master password is too common; choose another"));
    EXPECT_EQ(run(api::sync::syncUnsynced()), SyncUnsynced {});

    // What the account holds needs a sign-in; the stamp of synced data is local and moves
    // with synced writes only.
    EXPECT_EQ(failureOf(api::sync::syncHeld()), "Not signed in");
    EXPECT_EQ(failureOf(api::sync::syncSetup("tidal-lantern-42")), "Not signed in");
    // The stamp is read first and compared by difference, because its starting value does not
    // matter. The sidebar width adds 0, the note adds 1 and the new server adds another 1, which
    // gives stamp + 2.
    const int64_t stamp = run(api::sync::syncLocalStamp());
    run(api::settings::setSetting("sidebar.width", "240"));
    EXPECT_EQ(run(api::sync::syncLocalStamp()), stamp);
    run(api::settings::setSetting("notes.item.a", "{}"));
    EXPECT_EQ(run(api::sync::syncLocalStamp()), stamp + 1);
    StoreTest::save(newServer("web"));
    EXPECT_EQ(run(api::sync::syncLocalStamp()), stamp + 2);
}

// The sign-out warning's count: every local item the cloud lacks, by the per-item record.
TEST_F(ServiceBindings, EveryItemCountsAsUnsyncedUntilTheCloudRecordHoldsIt)
{
    // Both ids are needed below, since a server's forwards are stored under a key that ends in its
    // id.
    const Server first = StoreTest::save(newServer("web"));
    const Server second = StoreTest::save(newServer("db"));
    SavedCredential credential;
    credential.name = "deploy";
    credential.kind = CredentialKind::password;
    credential.username = "deploy";
    run(api::credentials::saveCredential(
        credential, CredentialSecrets {std::string("pw"), std::nullopt, std::nullopt}));
    // The start of a key decides where an entry is counted, or whether it is counted at all.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"forwards." + std::to_string(first.id), R"([{"local":8080,"remote":80}])"},
        {"forwards." + std::to_string(second.id), "[]"}, // no rule: not a server's forwards
        {"notes.item.a", R"({"title":"a"})"},
        {"notes.item.b", R"({"title":"b"})"},
        {"snippets.item.s", R"({"name":"s"})"},
        {"files.item.f", R"({"name":"f"})"},
        {"folders.notes.Zm9v", "{}"},
        {"appearance.mode", "dark"},
        {"theme.user.mine", "{}"},
        {"terminal.fontSize", "14"},
        // Never leaves this device.
        {"thisDevice.name", "pc"},
        {"mcp.port", "47821"},
        {"sidebar.width", "240"},
        {"recent.servers", "[1]"},
    };
    for (const auto& [key, value] : entries)
        run(api::settings::setSetting(key, value));
    // The counts are 2 servers, then one each for the credential and the forwards that hold a
    // rule, 2 notes, one script and one file, and last 4 for the folder, appearance, theme and
    // terminal entries.
    EXPECT_EQ(run(api::sync::syncUnsynced()), (SyncUnsynced {2, 1, 1, 2, 1, 1, 4}));

    // What the cloud holds stops counting; a local change it has not taken counts again.
    sqlite3* db = nullptr;
    // The test writes the cloud's record straight into the profile database through its own
    // connection, as no service is there to fill it.
    ASSERT_EQ(sqlite3_open(dbPath("profile").c_str(), &db), SQLITE_OK);
    // The last column marks a local change that the cloud has not taken. It is 1 only for
    // notes.item.b, so that note has a row and must still count. The server's row is found by its
    // local id, while its item id is a different one.
    const std::string sql = "INSERT INTO cloud_items(local_key, item_id, kind, version, changed) "
                            "VALUES ('server."
        + std::to_string(first.id)
        + "', 'server.u1', 'server', 1, 0), ('notes.item.a', 'notes.item.a', 'note', 3, 0), "
          "('appearance.mode', 'appearance.mode', 'setting', 1, 0), "
          "('notes.item.b', 'notes.item.b', 'note', 1, 1)";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Three of the four rows take an item off the count: servers go from 2 to 1, notes from 2 to 1
    // and the last group from 4 to 3.
    EXPECT_EQ(run(api::sync::syncUnsynced()), (SyncUnsynced {1, 1, 1, 1, 1, 1, 3}));
}

TEST_F(ServiceBindings, AiSettingsRoundTripWithTheKeySealed)
{
    const AiSettings defaults = settings();
    EXPECT_EQ(defaults.baseUrl, "");
    EXPECT_FALSE(defaults.hasKey);
    EXPECT_FALSE(defaults.proxy.has_value());
    EXPECT_EQ(defaults.execMode, AiExecMode::ask);
    EXPECT_TRUE(defaults.allowlist.empty());
    EXPECT_EQ(defaults.maxTokens, 0u);

    const std::string key = "sk-live-4f9a1c77e2b04d3a9b0c55aa";
    const std::string proxyPassword = "proxy-pass-8d2e61";
    ProxyEndpoint proxy {ProxyKind::http, "proxy.local", 3128, std::string("me")};
    // The address is trimmed, and runs of spaces in an entry shrink to one. Duplicates are dropped
    // after that, so the first and third entries both become "systemctl status" and two entries
    // remain, in the order first given.
    run(save("  https://api.example.com/v1  ", key, proxy, proxyPassword,
        {"  systemctl   status ", "docker ps", "systemctl status"}));
    const AiSettings saved = settings();
    EXPECT_EQ(saved.baseUrl, "https://api.example.com/v1");
    EXPECT_EQ(saved.model, "model-x");
    EXPECT_TRUE(saved.hasKey);
    EXPECT_EQ(saved.proxy, std::optional<ProxyEndpoint>(proxy));
    EXPECT_EQ(saved.execMode, AiExecMode::allowlist);
    EXPECT_EQ(saved.allowlist, (std::vector<std::string> {"systemctl status", "docker ps"}));
    EXPECT_EQ(saved.maxTokens, 4096u);

    // Neither secret is anywhere in the profile's files.
    const QByteArray raw = rawProfileBytes("profile");
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_FALSE(raw.contains(QByteArray::fromStdString(key)));
    EXPECT_FALSE(raw.contains(QByteArray::fromStdString(proxyPassword)));
    // The address is stored readable, so finding it shows that these bytes do hold the settings.
    // Without this, the two searches above could succeed on the wrong data.
    EXPECT_TRUE(raw.contains("api.example.com"));

    // A locked vault takes no new secret and the save changes nothing; without one it goes on.
    const auto vaultKey = m_keys["profile"];
    // Taking the key away and opening the profile again leaves the vault locked. The saved copy is
    // put back further down to unlock it.
    m_keys["profile"] = std::nullopt;
    ASSERT_EQ(openProfile("profile").status, VaultStatus::locked);
    // The new address would be acceptable by itself, but it comes with a key that cannot be
    // sealed, so the address is not stored either.
    EXPECT_FALSE(
        failureOf(save("https://other.example.com", std::string("new-key"), proxy)).empty());
    EXPECT_EQ(settings().baseUrl, "https://api.example.com/v1");
    run(save("https://other.example.com", std::nullopt, proxy));
    EXPECT_EQ(settings().baseUrl, "https://other.example.com");
    // The key stays bound to the origin it was given for: another one has no key, and another
    // path on the same origin finds it again.
    EXPECT_FALSE(settings().hasKey);
    run(save("https://API.example.com:443/v2", std::nullopt, proxy));
    EXPECT_TRUE(settings().hasKey);
    m_keys["profile"] = vaultKey;
    ASSERT_EQ(openProfile("profile").status, VaultStatus::unlocked);

    // A different origin again, so it starts without a key. The next saves give it one and then
    // take it away.
    run(save("http://localhost:11434/v1", std::nullopt, proxy));
    EXPECT_FALSE(settings().hasKey);
    run(save("http://localhost:11434/v1", std::string("local-key"), proxy));
    EXPECT_TRUE(settings().hasKey);
    // The empty key removes the stored one, and leaving out the proxy argument removes the proxy
    // as well.
    run(save("http://localhost:11434/v1", std::string()));
    EXPECT_FALSE(settings().hasKey);
    EXPECT_FALSE(settings().proxy.has_value());
}

TEST_F(ServiceBindings, SavingWithoutAProxyChangeKeepsTheStoredProxy)
{
    ProxyEndpoint proxy {ProxyKind::socks5, "127.10.0.9", 1080, std::nullopt};
    AiSettingsValues values {"https://api.example.com", "m", AiExecMode::review, {}, false, "", 0};
    run(CoreBackend::instance().setAiSettings(
        values, std::string("key-1"), ProxyChange {proxy, std::string("pw")}));
    values.model = "m2";
    // Neither a key nor a proxy change is passed, so both stay as stored while the model is
    // replaced. Through the api function used by save, a missing proxy would clear it instead.
    run(CoreBackend::instance().setAiSettings(values));
    const AiSettings kept = settings();
    EXPECT_EQ(kept.model, "m2");
    EXPECT_EQ(kept.proxy, std::optional<ProxyEndpoint>(proxy));
    EXPECT_TRUE(kept.hasKey);
    EXPECT_EQ(kept.execMode, AiExecMode::review);
}

TEST_F(ServiceBindings, RefusesEndpointsAndAllowlistEntriesItCannotTrust)
{
    // The refusals below are matched by their English text.
    api::app::setCoreLanguage(true);
    // The addresses fail for different reasons, among them a missing scheme or host, a login
    // inside the address, a space or line break in the host, port 0, a port above 65535, an empty
    // port and an unclosed bracket.
    for (const std::string& url : std::vector<std::string> {"ftp://example.com", "example.com/v1",
             "https://", "http:///v1", "https://:443", "https://user:pw@example.com",
             "https://exa mple.com", "https://example.com:0", "https://example.com:99999",
             "https://example.com:", "javascript:alert(1)", "https://[::1",
             "https://[::1]:", std::string("https://a\nb.com")}) {
        SCOPED_TRACE(url);
        EXPECT_NE(failureOf(save(url, std::nullopt)).find("http"), std::string::npos);
    }
    for (const std::string url : {"https://api.example.com", "HTTP://127.0.0.1:8080/v1",
             "https://[::1]:8443/v1", "http://localhost", ""}) {
        SCOPED_TRACE(url);
        EXPECT_NO_THROW(run(save(url, std::nullopt)));
    }
    // Plain http only to this computer; a key that would break its header line is refused.
    for (const std::string& url : std::vector<std::string> {"http://api.example.com/v1",
             "http://10.0.0.5:8080", "http://127.0.0.1.example.com", "http://128.0.0.1",
             "http://[::2]:80", "http://localhost.example.com"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(failureOf(save(url, std::nullopt)),
            "Use https, unless the endpoint runs on this computer.");
    }
    // A line break would end the header line and let the rest of the key pass as another header.
    // The second key shows that a tab is refused too.
    for (const std::string& key : {std::string("abc\r\nX-Injected: 1"), std::string("a\tb")})
        EXPECT_EQ(failureOf(save("https://ok.example.com", key)),
            "The API key must not hold line breaks or control characters.");
    for (const std::string url : {"http://127.9.8.7:1/v1", "http://LOCALHOST:11434/v1"})
        EXPECT_NO_THROW(run(save(url, std::nullopt))) << url;
    // A refused save changes nothing.
    EXPECT_NE(failureOf(save("https://ok.example.com", std::string("k"), {}, {}, {"ls | sh"}))
                  .find("allowlist"),
        std::string::npos);
    EXPECT_FALSE(settings().hasKey);

    // Each entry is paired with its normal form, or with nullopt if it is refused. Pipes,
    // separators, redirects, quotes, expansions and wildcards would let a shell do more than the
    // named command. An entry must also begin with a command, not with an assignment or an option.
    // Spaces and tabs are folded, but a line break is refused, as it would start a second command.
    const std::vector<std::pair<std::string, std::optional<std::string>>> entries = {
        {"  git   log\t--oneline ", "git log --oneline"},
        {"systemctl status nginx.service", "systemctl status nginx.service"},
        {"/usr/bin/df -h", "/usr/bin/df -h"},
        {"ls | sh", std::nullopt},
        {"ls; rm -rf /", std::nullopt},
        {"ls && reboot", std::nullopt},
        {"cat > /etc/passwd", std::nullopt},
        {"echo \"hi\"", std::nullopt},
        {"echo 'hi'", std::nullopt},
        {"echo $HOME", std::nullopt},
        {"echo `id`", std::nullopt},
        {"ls *", std::nullopt},
        {"ls ~", std::nullopt},
        {"FOO=1 ls", std::nullopt},
        {"-rf", std::nullopt},
        {"ls\nreboot", std::nullopt},
        {"ls\\", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [entry, normal] : entries) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(run(api::ai::aiNormalizeAllowEntry(entry)), normal);
    }

    // With these settings the route is manual, and the status must then carry a message, whose
    // wording is left open.
    const auto review = run(api::ai::getAiReviewStatus(true));
    EXPECT_EQ(review.route, AiReviewRoute::manual);
    EXPECT_FALSE(review.message.empty());
    EXPECT_FALSE(run(api::ai::aiProviders()).empty());
    EXPECT_FALSE(run(api::ai::aiBuiltinAllowlist()).always.empty());
}

TEST_F(ServiceBindings, TheStationOpensAndAnswersThroughTheFacade)
{
    const QString folder = m_dir.path() + "/profile/files";
    // The station has to be open before files can be added or read. A folder that is new starts
    // with no files present.
    run(api::cloud::openStation(folder.toStdString()));
    EXPECT_TRUE(run(CoreBackend::instance().stationPresent()).empty());

    QFile source(m_dir.path() + "/hello.txt");
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("hello, station");
    // Closing writes out what QFile still buffers, so the station finds the full text when it
    // reads the file.
    source.close();
    const StationAdded added
        = run(CoreBackend::instance().stationAdd(source.fileName().toStdString()));
    // An assertion that stops the test, because the next line reads the first element.
    ASSERT_EQ(added.files.size(), 1u);
    const std::string id = added.files[0].id;
    EXPECT_EQ(run(CoreBackend::instance().stationPresent()), std::set<std::string> {id});
    // The second argument limits the bytes returned: 5 of the 14 in "hello, station" give "hello".
    // A negative limit gives nothing, not the whole file.
    const wire::Bytes head = run(CoreBackend::instance().stationRead(id, 5));
    EXPECT_EQ(std::string(head.begin(), head.end()), "hello");
    EXPECT_TRUE(run(CoreBackend::instance().stationRead(id, -1)).empty());

    // The station hands out a directory for a download to be written into. Adopting takes that
    // directory, not the file, and the name comes from the file found inside, here got.txt.
    const std::string path = run(api::cloud::stationIncoming());
    QFile downloaded(QString::fromStdString(path) + "/got.txt");
    ASSERT_TRUE(downloaded.open(QIODevice::WriteOnly));
    downloaded.write("got");
    downloaded.close();
    EXPECT_EQ(run(CoreBackend::instance().stationAdopt(path)).name, "got.txt");
    // The added file and the adopted one are both present now.
    EXPECT_EQ(run(CoreBackend::instance().stationPresent()).size(), 2u);

    api::app::setCoreLanguage(true);
    // The id would lead out of the station's folder to a file beside it, so it is refused by its
    // form.
    EXPECT_NE(failureOf(api::cloud::stationRead("../tarnwick.db", 10)).find("station file id"),
        std::string::npos);
}

} // namespace tarnwick::test
