// Station file contents between devices, through the backend's calls and the app's facade,
// against the reference service over HTTPS on loopback. Each device is a profile folder with
// its own station and its own sign-in.
#include "backend/core_backend.h"
#include "failure_words.h"
#include "store/store_fixture.h"
#include "support/service_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tarnwick::test {

namespace {

ServiceServer* g_service = nullptr; // Owned by the environment.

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

using Events = std::vector<StationTransferEvent>;

// Every event of a transfer, to its end. `onEvent` may act on one (a cancel) as it arrives.
Events collect(bindings::Stream<StationTransferEvent> stream,
    std::function<void(const StationTransferEvent&)> onEvent = {})
{
    auto read
        = [](bindings::Stream<StationTransferEvent> stream,
              std::function<void(const StationTransferEvent&)> onEvent) -> QCoro::Task<Events> {
        Events events;
        while (auto event = co_await stream.next()) {
            events.push_back(*event);
            if (onEvent)
                onEvent(*event);
        }
        co_return events;
    };
    return run(read(std::move(stream), std::move(onEvent)), 120000); // Time-out: a guard only.
}

std::vector<StationTransferKind> kinds(const Events& events)
{
    std::vector<StationTransferKind> out;
    for (const auto& event : events)
        out.push_back(event.kind);
    return out;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class CloudFilesService : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_NE(g_service, nullptr);
        g_service->reset();
        api::app::setCoreLanguage(true);
        run(api::sync::syncSetClient("Linux 12", "0.1.0"));
    }
    void TearDown() override { api::app::setCoreLanguage(false); }

    static ServiceServer& service() { return *g_service; }
    static const CoreBackend& backend() { return CoreBackend::instance(); }

    // Signs `device` (a profile folder of its own) in to the account of `email` and opens its
    // station.
    void signIn(const QString& device, const std::string& email = kEmail)
    {
        service().advanceClock(61); // A code per address a minute.
        run(api::sync::syncRequestLoginCode(email));
        run(api::sync::syncLogin(email, service().lastCode(email), device.toStdString(), "0.1.0"));
        openProfile(device);
        run(api::sync::syncAdoptLogin());
        run(api::cloud::openStation(stationFolder(device)));
    }
    std::string stationFolder(const QString& device) const
    {
        return (m_dir.path() + "/" + device + "/files").toStdString();
    }

    // A station file of `size` bytes that are hard to compress; its id.
    std::string addFile(size_t size, std::string* bytes = nullptr)
    {
        std::string content(size, '\0');
        std::mt19937_64 random(size);
        for (auto& c : content)
            c = static_cast<char>(random());
        const QString path = m_dir.path() + "/source-" + QString::number(++m_files);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
        file.close();
        const StationAdded added = run(backend().stationAdd(path.toStdString()));
        EXPECT_EQ(added.files.size(), 1u);
        if (bytes)
            *bytes = std::move(content);
        return added.files.empty() ? std::string() : added.files[0].id;
    }

    static void limits(const nlohmann::json& limits)
    {
        httplib::Client client(service().url());
        client.set_ca_cert_path(service().caFile().c_str());
        const auto answer = client.Post("/test/plan",
            nlohmann::json({{"email", kEmail}, {"plan_id", "free"}, {"limits", limits}}).dump(),
            "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 204) << answer->body;
    }

    // How many times the service's log shows a fetch of `id`.
    static size_t fetchesLogged(const std::string& id)
    {
        const std::string log = fileText(service().logFile());
        const std::string line = " GET /v1/files/" + id + " ";
        size_t count = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    }

    static constexpr const char* kEmail = "station@example.org";
    int m_files = 0;
};

} // namespace

TEST_F(CloudFilesService, AFileUploadedOnOneDeviceIsFetchedOnAnotherByteForByte)
{
    signIn("device-a");
    std::string bytes;
    const std::string id = addFile(3 * 1024 * 1024 + 17, &bytes);
    const auto pending = run(api::sync::syncPendingUploads(std::nullopt, std::nullopt));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, id);
    EXPECT_EQ(pending[0].size, static_cast<int64_t>(bytes.size()));

    const Events up = collect(backend().syncUploadFile(id).events);
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(up.front().kind, StationTransferKind::progress);
    EXPECT_EQ(up.back(),
        (StationTransferEvent {StationTransferKind::done, static_cast<int64_t>(bytes.size()),
            static_cast<int64_t>(bytes.size()), ""}));
    for (size_t i = 0; i + 1 < up.size(); ++i) {
        EXPECT_EQ(up[i].kind, StationTransferKind::progress);
        EXPECT_EQ(up[i].total, static_cast<int64_t>(bytes.size()));
        if (i > 0) {
            EXPECT_GE(up[i].done, up[i - 1].done);
        }
    }
    EXPECT_EQ(run(backend().syncFilesInCloud()), std::set<std::string> {id});
    EXPECT_TRUE(run(api::sync::syncFileInCloud(id)));
    EXPECT_TRUE(run(api::sync::syncPendingUploads(std::nullopt, std::nullopt)).empty());
    // Uploading it again changes nothing.
    EXPECT_EQ(
        kinds(collect(backend().syncUploadFile(id).events)).back(), StationTransferKind::done);

    // Device B has the file only in its catalogue; two fetches of it share one download.
    signIn("device-b");
    EXPECT_TRUE(run(backend().stationPresent()).empty());
    EXPECT_TRUE(run(api::sync::syncFileInCloud(id)));
    CloudTransfer first = backend().syncFetchFile(id);
    CloudTransfer second = backend().syncFetchFile(id);
    const Events one = collect(std::move(first.events));
    const Events two = collect(std::move(second.events));
    for (const Events* events : {&one, &two}) {
        ASSERT_FALSE(events->empty());
        EXPECT_EQ(events->back(),
            (StationTransferEvent {StationTransferKind::done, static_cast<int64_t>(bytes.size()),
                static_cast<int64_t>(bytes.size()), ""}));
    }
    EXPECT_EQ(fetchesLogged(id), 1u);
    EXPECT_EQ(run(backend().stationPresent()), std::set<std::string> {id});
    const wire::Bytes got = run(backend().stationRead(id, bytes.size() + 1));
    ASSERT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin(),
        [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    // Present now: a fetch is done at once, without the network.
    EXPECT_EQ(kinds(collect(backend().syncFetchFile(id).events)),
        std::vector<StationTransferKind> {StationTransferKind::done});
    EXPECT_EQ(fetchesLogged(id), 1u);
    // What B fetched is in the cloud already: nothing waits for upload.
    EXPECT_TRUE(run(api::sync::syncPendingUploads(std::nullopt, std::nullopt)).empty());
}

// The station keeps a file's digest as the file comes in, so an upload reads the file once; a
// file changed since (in place, by another program) is uploaded with the digest of what it holds
// now, and another device fetches those bytes.
TEST_F(CloudFilesService, AnUploadNamesTheDigestOfTheFileAsItIsNow)
{
    signIn("device-a");
    std::string bytes;
    const std::string id = addFile(1024 * 1024 + 5, &bytes);
    const std::string content = stationFolder("device-a") + "/content/" + id;
    const auto sha256 = [](const std::string& data) {
        return QCryptographicHash::hash(
            QByteArrayView(data.data(), qsizetype(data.size())), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    };
    char kept[160] = {};
    const ssize_t keptSize = ::getxattr(content.c_str(), "user.tarnwick.sha256", kept, sizeof kept);
    if (keptSize < 0) {
        EXPECT_EQ(errno, ENOTSUP) << "the station kept no digest";
    } else {
        EXPECT_EQ(std::string(kept, size_t(keptSize)).substr(0, 64), sha256(bytes));
    }

    // Another program rewrites the content in place, same size, later.
    for (auto& c : bytes)
        c = static_cast<char>(~c);
    {
        std::fstream out(content, std::ios::binary | std::ios::in | std::ios::out);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    struct stat st { };
    ASSERT_EQ(::stat(content.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 2;
    ASSERT_EQ(::utimensat(AT_FDCWD, content.c_str(), times, 0), 0);

    EXPECT_EQ(collect(backend().syncUploadFile(id).events).back(),
        (StationTransferEvent {StationTransferKind::done, static_cast<int64_t>(bytes.size()),
            static_cast<int64_t>(bytes.size()), ""}));
    signIn("device-b");
    EXPECT_EQ(kinds(collect(backend().syncFetchFile(id).events)).back(), StationTransferKind::done);
    EXPECT_EQ(fileText(stationFolder("device-b") + "/content/" + id), bytes);
    // What a fetch wrote and checked is kept with it too.
    EXPECT_EQ(::getxattr((stationFolder("device-b") + "/content/" + id).c_str(),
                  "user.tarnwick.sha256", kept, sizeof kept)
            < 0,
        keptSize < 0);
}

TEST_F(CloudFilesService, SignedOutWhatTheCloudHoldsIsAFailureNotAnEmptyAnswer)
{
    signIn("device-a");
    const std::string id = addFile(1000);
    ASSERT_EQ(
        kinds(collect(backend().syncUploadFile(id).events)).back(), StationTransferKind::done);
    run(api::sync::syncLogout());

    // An empty answer would read as "the cloud dropped everything": the station would upload
    // it all again, and "keep in cloud only" would quietly keep nothing.
    EXPECT_EQ(failureOf(api::sync::syncFilesInCloud()), "Not signed in");
    EXPECT_EQ(failureOf(api::sync::syncFileInCloud(id)), "Not signed in");
    EXPECT_THROW(run(backend().syncFilesInCloud()), BackendError);
    EXPECT_EQ(run(backend().stationPresent()), std::set<std::string> {id});

    signIn("device-a");
    EXPECT_EQ(run(backend().syncFilesInCloud()), std::set<std::string> {id});
    EXPECT_TRUE(run(api::sync::syncPendingUploads(std::nullopt, std::nullopt)).empty());
}

TEST_F(CloudFilesService, ThePlanRefusesBeforeTheBody)
{
    signIn("device-a");
    struct Case {
        const char* what;
        nlohmann::json limits;
        size_t size;
        StationTransferKind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"5 MB against 1 MB of space", {{"storage_total", 1000000}, {"file_limit", 10000000}},
            5000000, StationTransferKind::storageFull, "cloud"},
        {"over the largest file", {{"storage_total", 0}, {"file_limit", 1000}}, 2000,
            StationTransferKind::tooLarge, "large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        limits(c.limits);
        const std::string id = addFile(c.size);
        const Events events = collect(backend().syncUploadFile(id).events);
        // Refused before the body: not one byte went, so no progress.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_NE(events[0].message.find(c.message), std::string::npos) << events[0].message;
        EXPECT_FALSE(run(api::sync::syncFileInCloud(id)));
    }
    // Both still wait, the smaller first, whatever the space left.
    const auto pending = run(api::sync::syncPendingUploads(int64_t {-5}, int64_t {1000}));
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].size, 2000);
    EXPECT_EQ(pending[1].size, 5000000);
}

TEST_F(CloudFilesService, CancelledIsFinal)
{
    signIn("device-a");
    const std::string id = addFile(1024);
    // Cancelled before anything moved: that is all.
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "fetch");
        auto token = bindings::TransferCancel::create();
        token->cancel();
        const std::string target = upload ? id : "not-here-yet";
        auto stream = upload ? api::sync::syncUploadFile(target, token)
                             : api::sync::syncFetchFile(target, token);
        EXPECT_EQ(kinds(collect(std::move(stream))),
            std::vector<StationTransferKind> {StationTransferKind::cancelled});
    }

    // Cancelled under way: `cancelled` ends it and nothing follows.
    const std::string big = addFile(96 * 1024 * 1024);
    CloudTransfer transfer = backend().syncUploadFile(big);
    bool cancelled = false;
    const Events events = collect(std::move(transfer.events), [&](const StationTransferEvent& e) {
        if (e.kind == StationTransferKind::progress && !cancelled) {
            cancelled = true;
            transfer.cancel();
        }
    });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(events.back().kind, StationTransferKind::cancelled);
    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].kind, StationTransferKind::progress);
    EXPECT_FALSE(run(api::sync::syncFileInCloud(big)));

    // A fetch cancelled under way: by its `cancelled` no partial file is left.
    ASSERT_EQ(
        kinds(collect(backend().syncUploadFile(big).events)).back(), StationTransferKind::done);
    signIn("device-b");
    CloudTransfer fetch = backend().syncFetchFile(big);
    bool stopped = false;
    const Events fetched = collect(std::move(fetch.events), [&](const StationTransferEvent& e) {
        if (e.kind == StationTransferKind::progress && !stopped) {
            stopped = true;
            // The partial file exists while the fetch runs; looked at before the cancel, which
            // the backend's thread may act on at once.
            EXPECT_FALSE(std::filesystem::is_empty(stationFolder("device-b") + "/content"));
            fetch.cancel();
        }
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(fetched.back().kind, StationTransferKind::cancelled);
    EXPECT_TRUE(std::filesystem::is_empty(stationFolder("device-b") + "/content"));
    EXPECT_TRUE(run(backend().stationPresent()).empty());
}

TEST_F(CloudFilesService, ProgressComesAtMostAboutTenTimesASecond)
{
    signIn("device-a");
    const std::string id = addFile(64 * 1024 * 1024);
    const auto started = std::chrono::steady_clock::now();
    const Events events = collect(backend().syncUploadFile(id).events);
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count()
        / 100;
    EXPECT_EQ(events.back().kind, StationTransferKind::done);
    // One at the start, one at the end, and one per tenth of a second between.
    EXPECT_LE(events.size() - 1, static_cast<size_t>(tenths) + 2) << events.size();
}

TEST_F(CloudFilesService, AFetchThatDoesNotMatchItsDigestKeepsNothing)
{
    signIn("device-a");
    const std::string id = addFile(200000);
    ASSERT_EQ(
        kinds(collect(backend().syncUploadFile(id).events)).back(), StationTransferKind::done);
    httplib::Client client(service().url());
    client.set_ca_cert_path(service().caFile().c_str());
    const auto tampered = client.Post("/test/files/tamper",
        nlohmann::json({{"email", kEmail}, {"id", id}}).dump(), "application/json");
    ASSERT_TRUE(tampered);
    ASSERT_EQ(tampered->status, 204);

    signIn("device-b");
    const Events events = collect(backend().syncFetchFile(id).events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, StationTransferKind::failed);
    EXPECT_NE(events.back().message.find("checksum"), std::string::npos) << events.back().message;
    EXPECT_TRUE(run(backend().stationPresent()).empty());
    // Not even a partial file stays.
    EXPECT_TRUE(std::filesystem::is_empty(stationFolder("device-b") + "/content"));

    // What the cloud lacks is missing.
    const Events missing = collect(backend().syncFetchFile("no-such-file").events);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].kind, StationTransferKind::missing);
    // With its words in both languages in front, as the station keeps a failure to show.
    std::string missingText = missing[0].message;
    const auto missingWords = protocol::takeFailureWords(missingText);
    ASSERT_TRUE(missingWords) << missing[0].message;
    EXPECT_EQ(missingWords->zh, "云端已经没有这个文件的内容了");
    EXPECT_EQ(missingWords->en, "The cloud no longer has the contents of this file");
    EXPECT_EQ(missingText, "The cloud no longer has the contents of this file");
    // An upload of content this device does not hold is missing too.
    const Events notHere = collect(backend().syncUploadFile("no-such-file").events);
    ASSERT_EQ(notHere.size(), 1u);
    EXPECT_EQ(notHere[0].kind, StationTransferKind::missing);
}

TEST_F(CloudFilesService, IdsOutsideTheStationRuleAreRefusedBeforeAnyPath)
{
    signIn("device-a");
    const std::vector<std::string> hostile
        = {"", ".", "..", "../outside/secret", "/etc/passwd", "a/b", std::string("kept\0x", 6),
            ".hidden", std::string(129, 'a'), "semi;colon", "a b", "%2e%2e", "caf\xc3\xa9"};
    for (const auto& id : hostile) {
        SCOPED_TRACE("id " + id);
        EXPECT_NE(failureOf(api::sync::syncFileInCloud(id)).find("Not a valid station file id"),
            std::string::npos);
        for (const bool upload : {true, false}) {
            auto stream
                = upload ? backend().syncUploadFile(id).events : backend().syncFetchFile(id).events;
            try {
                const Events events = collect(std::move(stream));
                ADD_FAILURE() << "no error, " << events.size() << " events";
            } catch (const BackendError& e) {
                EXPECT_NE(describeError(e).find("Not a valid station file id"), std::string::npos);
            }
        }
    }
    // Ids the station may give, longer or with more dots than a stricter rule would take, reach
    // the service and are simply not there.
    for (const std::string& id : {std::string(128, 'a'), std::string("report.v2.final.pdf"),
             std::string("a-b_c.d"), std::string(65, '7')}) {
        SCOPED_TRACE("id " + id);
        EXPECT_FALSE(run(api::sync::syncFileInCloud(id)));
        EXPECT_EQ(kinds(collect(backend().syncFetchFile(id).events)),
            std::vector<StationTransferKind> {StationTransferKind::missing});
    }
    // Nothing was written outside the station, nor left inside it.
    EXPECT_TRUE(std::filesystem::is_empty(stationFolder("device-a") + "/content"));
}

} // namespace tarnwick::test
