// The station's cloud link with the real backend and the sync controller, against the reference
// service over HTTPS on loopback: uploads take two slots, holds wait for the space to change,
// a refused upload shows why where the file is listed and keeps its catalogue entry on this
// device, and a shared download runs for as long as someone waits for it.
#include "backend/core_backend.h"
#include "cloud/file_station.h"
#include "cloud/station_cloud.h"
#include "cloud/station_location.h"
#include "cloud/cloud_usage.h"
#include "cloud/sync_footer.h"
#include "shell/nav_rail.h"
#include "store/store_fixture.h"
#include "support/service_server.h"
#include "sync/account_popup.h"
#include "sync/account_views.h"
#include "sync/sync_controller.h"

#include "l10n/localization.h"
#include "platform/next_signal.h"
#include "widgets/kit_theme.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>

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

// How a task ended, kept outside the task.
struct Outcome {
    bool ended = false;
    bool ok = false;
    bool cancelled = false;
    QString message;
};

QCoro::Task<void> capture(QCoro::Task<void> task, std::shared_ptr<Outcome> out)
{
    try {
        co_await std::move(task);
        out->ok = true;
    } catch (const StationFetchFailure& failure) {
        out->cancelled = failure.cancelled();
        out->message = failure.message();
    } catch (const std::exception& e) {
        out->message = QString::fromUtf8(e.what());
    }
    out->ended = true;
}

class CloudLink : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_NE(g_service, nullptr);
        g_service->reset();
        useLocalizations(AppLocalizationsEn());
        api::app::setCoreLanguage(false);
        run(api::sync::syncSetClient("Linux 12", "0.1.0"));
        openDevice("device-a");
    }

    // Opens a device (a profile folder of its own), signing it in to the account first unless
    // it is signed in already, with its station, sync controller, catalogue and cloud link (not
    // started).
    void openDevice(const QString& device, bool signIn = true)
    {
        if (signIn) {
            g_service->advanceClock(61); // One code a minute per address.
            run(api::sync::syncRequestLoginCode(kEmail));
            run(api::sync::syncLogin(
                kEmail, g_service->lastCode(kEmail), device.toStdString(), "0.1.0"));
        }
        openProfile(device);
        if (signIn)
            run(api::sync::syncAdoptLogin());
        run(api::cloud::openStation((m_dir.path() + "/" + device + "/files").toStdString()));

        sync = std::make_unique<SyncController>("0.1.0", device, nullptr);
        sync->changeInterval = std::chrono::hours(1);
        sync->syncInterval = std::chrono::hours(1);
        run(sync->refreshStatus());
        ASSERT_TRUE(sync->signedIn());
        ASSERT_TRUE(sync->syncs(protocol::SyncCategory::files));
        station = std::make_unique<FileStation>(std::make_shared<CoreSettingsStore>());
        run(station->load());
        cloud = std::make_unique<StationCloud>(*station, *sync);
        QObject::connect(cloud.get(), &StationCloud::changed, [this] { observe(); });
    }

    void TearDown() override
    {
        resumeService();
        closeDevice();
    }

    void closeDevice()
    {
        if (cloud)
            cloud->dispose();
        cloud.reset();
        if (sync)
            sync->dispose();
        test::settle();
        station.reset();
        sync.reset();
    }

    // The station page's Location text of a file, and the sidebar footer's status.
    QString locationOf(const QString& id) const { return stationLocationOf(*cloud, id).text; }
    QString footerStatus() const
    {
        return syncFooterStatus(SyncFooterFacts::of(*sync, station.get()), kitPalette()).text;
    }

    // The account says why it is marked: first on its card's sync line, and on the rail's dot,
    // in the tooltip and to assistive technology.
    void expectAccountSays(const QString& reason)
    {
        QWidget window;
        window.resize(600, 400);
        auto* anchor = new QWidget(&window);
        anchor->setGeometry(4, 300, 32, 32);
        window.show();
        AccountPopup popup(anchor, sync.get(), nullptr);
        auto* status = popup.findChild<QLabel*>("account.status");
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->text().startsWith(reason + " · ")) << status->text().toStdString();

        NavRail rail;
        NavRailInputs inputs;
        inputs.signedIn = true;
        inputs.accountName = QString::fromUtf8(kEmail);
        inputs.accountDot = alertDotColor(*sync);
        inputs.accountDotReason = alertDotReason(*sync);
        rail.setInputs(inputs);
        auto* button = rail.findChild<QWidget*>("nav.account");
        ASSERT_TRUE(button);
        EXPECT_EQ(inputs.accountDot, kitPalette().danger());
        EXPECT_EQ(button->toolTip(), "Account · " + reason);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->text(QAccessible::Name), "Account · " + reason);
        EXPECT_EQ(read->text(QAccessible::Description), reason);
    }

    // Every change of the link: the most uploads seen at once, and each id's upload starts.
    void observe()
    {
        maxUploads = std::max(maxUploads, cloud->uploadsRunning());
        if (cloud->uploadsRunning() == 2 && cloud->waitingIds().size() == 3)
            sawTwoAndThree = true;
        for (const StationFile& f : station->files()) {
            const bool running = cloud->uploadOf(f.id).has_value();
            if (running && !uploading.count(f.id))
                ++starts[f.id];
            if (running)
                uploading.insert(f.id);
            else
                uploading.erase(f.id);
        }
    }

    QString addFile(const QString& name, size_t size)
    {
        std::string content(size, '\0');
        std::mt19937_64 random(size + name.size());
        for (auto& c : content)
            c = static_cast<char>(random());
        const QString path = m_dir.path() + "/src/" + name;
        QDir().mkpath(m_dir.path() + "/src");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
        file.close();
        const auto report = run(station->addPaths({path}, "", false));
        EXPECT_EQ(report.items.size(), 1u);
        return report.items.empty() ? QString() : report.items[0].file->id;
    }

    static void limits(const nlohmann::json& limits)
    {
        g_service->testRoute("/test/plan",
            nlohmann::json({{"email", kEmail}, {"plan_id", "free"}, {"limits", limits}}).dump());
    }

    std::set<std::string> inCloud() { return run(CoreBackend::instance().syncFilesInCloud()); }

    // Until every upload that started has ended and no pump runs.
    bool settled(int uploads, int ms = 60000)
    {
        return spinUntil(
            [&] {
                int started = 0;
                for (const auto& [id, n] : starts)
                    started += n;
                return started >= uploads && cloud->uploadsRunning() == 0 && !cloud->pumping();
            },
            ms);
    }

    // Stops the service until resumeService: a connection is taken and left unanswered. Every
    // thread of it has stopped when this returns.
    void stopService()
    {
        const pid_t pid = g_service->pid();
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        m_serviceStopped = true;
        const auto allStopped = [pid] {
            const QStringList tasks = QDir(QString("/proc/%1/task").arg(pid))
                                          .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& task : tasks) {
                std::ifstream stat(
                    QString("/proc/%1/task/%2/stat").arg(pid).arg(task).toStdString());
                std::string line;
                std::getline(stat, line);
                const auto close = line.rfind(')');
                if (close == std::string::npos || close + 2 >= line.size())
                    continue; // Gone meanwhile.
                const char state = line[close + 2];
                if (state != 'T' && state != 't')
                    return false;
            }
            return !tasks.isEmpty();
        };
        const QDeadlineTimer deadline(10000);
        while (!allStopped())
            ASSERT_FALSE(deadline.hasExpired()) << "the service did not stop";
    }
    void resumeService()
    {
        if (std::exchange(m_serviceStopped, false))
            ::kill(g_service->pid(), SIGCONT);
    }

    // The link's question of what waits for upload, answered by the backend. While a race is
    // set up for `raced`: the answer that releases its hold (room for it) stops the service
    // first, so the upload it starts cannot end, and another wake-up arrives before that pass
    // is over. The next question, asked while the upload waits, is read at once but answered
    // only once the service went on and the upload ended, as from a worker thread the system
    // set aside between reading the list and handing it over.
    QCoro::Task<std::vector<protocol::StationPending>> pendingFor(
        std::optional<int64_t> freeBytes, std::optional<int64_t> fileLimit)
    {
        std::vector<protocol::StationPending> answer
            = co_await api::sync::syncPendingUploads(freeBytes, fileLimit);
        const std::string id = raced.toStdString();
        const bool named = std::any_of(answer.begin(), answer.end(),
            [&](const protocol::StationPending& entry) { return entry.id == id; });
        if (race == Race::releasing && named && freeBytes && *freeBytes > racedSize) {
            race = Race::late;
            stopService();
            emit sync->changed();
        } else if (race == Race::late) {
            race = Race::over;
            lateListNamedIt = named;
            resumeService();
            // Nothing of the fixture is touched once the wait begins.
            QPointer<StationCloud> link = cloud.get();
            const QString waitedFor = raced;
            while (link && link->uploadOf(waitedFor))
                co_await NextSignal(link.data(), &StationCloud::changed);
        }
        co_return answer;
    }

    static constexpr const char* kEmail = "station-link@example.org";
    std::unique_ptr<SyncController> sync;
    std::unique_ptr<FileStation> station;
    std::unique_ptr<StationCloud> cloud;
    int maxUploads = 0;
    bool sawTwoAndThree = false;
    std::set<QString> uploading;
    std::map<QString, int> starts;
    enum class Race { off, releasing, late, over };
    Race race = Race::off;
    QString raced;
    int64_t racedSize = 0;
    bool lateListNamedIt = false;

private:
    bool m_serviceStopped = false;
};

} // namespace

TEST_F(CloudLink, FivePendingFilesUploadTwoAtATime)
{
    QStringList ids;
    for (int i = 0; i < 5; ++i)
        ids << addFile(QString("file-%1.bin").arg(i), 2 * 1024 * 1024 + i);
    cloud->start();
    ASSERT_TRUE(spinUntil([&] { return sawTwoAndThree; }));
    for (const QString& id : cloud->waitingIds())
        EXPECT_EQ(cloud->waitOf(id), StationWait::waiting);
    ASSERT_TRUE(settled(5));
    EXPECT_EQ(maxUploads, 2);
    std::set<std::string> expected;
    for (const QString& id : ids) {
        expected.insert(id.toStdString());
        EXPECT_EQ(starts[id], 1) << id.toStdString();
        EXPECT_FALSE(cloud->errorOf(id).has_value());
    }
    EXPECT_EQ(inCloud(), expected);
    EXPECT_TRUE(cloud->waitingIds().empty());
}

TEST_F(CloudLink, AStorageFullHoldIsRetriedOnlyWhenTheSpaceChanges)
{
    limits({{"storage_total", 1000}, {"file_limit", 100000000}});
    run(sync->refreshUsage());
    ASSERT_TRUE(sync->cloudUsage().has_value());
    const QString id = addFile("big.bin", 5000);
    cloud->start();
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(starts[id], 1);

    // Notifications that change neither number pump again without trying it.
    for (int i = 0; i < 3; ++i) {
        emit station->changed();
        emit sync->changed();
        ASSERT_TRUE(spinUntil([&] { return !cloud->pumping(); }));
    }
    run(sync->refreshUsage());
    ASSERT_TRUE(spinUntil([&] { return !cloud->pumping(); }));
    EXPECT_EQ(starts[id], 1) << "held while the free space and the limit stay the same";
    EXPECT_FALSE(cloud->errorOf(id).has_value()) << "a hold is not a failure";
    EXPECT_TRUE(inCloud().empty());

    // More room: tried again at once, and it goes.
    limits({{"storage_total", 100000000}, {"file_limit", 100000000}});
    run(sync->refreshUsage());
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(starts[id], 2);
    EXPECT_EQ(inCloud(), std::set<std::string> {id.toStdString()});
}

// Room comes for a held file, and another wake-up meets the one that lets it go: the pass it
// brings reads the list of what waits for upload while the file uploads, and the list comes back
// only after that upload has ended, still naming the file. It is sent once.
TEST_F(CloudLink, AHeldFileLetGoAsAnotherWakeUpArrivesIsSentOnce)
{
    limits({{"storage_total", 1000}, {"file_limit", 100000000}});
    run(sync->refreshUsage());
    racedSize = 5000;
    raced = addFile("big.bin", static_cast<size_t>(racedSize));
    cloud->pendingUploads
        = [this](std::optional<int64_t> freeBytes, std::optional<int64_t> fileLimit) {
              return pendingFor(freeBytes, fileLimit);
          };
    cloud->start();
    ASSERT_TRUE(settled(1));
    ASSERT_TRUE(spinUntil([&] { return !cloud->pumping(); }));
    ASSERT_EQ(starts[raced], 1);

    race = Race::releasing;
    limits({{"storage_total", 100000000}, {"file_limit", 100000000}});
    run(sync->refreshUsage(), 60000);
    ASSERT_TRUE(settled(2));
    ASSERT_TRUE(spinUntil([&] { return !cloud->pumping() && cloud->uploadsRunning() == 0; }));
    ASSERT_EQ(race, Race::over) << "the wake-ups did not meet";
    EXPECT_TRUE(lateListNamedIt) << "the late list was read after the upload ended";
    EXPECT_EQ(starts[raced], 2) << "sent again from a list read while it uploaded";
    EXPECT_EQ(inCloud(), std::set<std::string> {raced.toStdString()});
}

// A file over the plan's file limit waits for another limit: the space that other uploads and
// every pass's notes and scripts use up does not make it worth sending again.
TEST_F(CloudLink, AFileOverTheLimitIsRetriedOnlyWhenTheLimitChanges)
{
    limits({{"file_limit", 64 * 1024}});
    run(sync->refreshUsage());
    const QString big = addFile("big.bin", 200 * 1024);
    cloud->start();
    ASSERT_TRUE(settled(1));
    ASSERT_TRUE(spinUntil([&] { return cloud->waitOf(big) == StationWait::tooLarge; }));

    // Other content takes space; passes read the usage again.
    for (int i = 0; i < 2; ++i) {
        const QString small = addFile(QString("small-%1.bin").arg(i), 4096);
        ASSERT_TRUE(settled(2 + i));
        ASSERT_TRUE(spinUntil([&] { return !sync->syncing() && cloud->uploadsRunning() == 0; }));
        ASSERT_TRUE(run(sync->syncNow())) << sync->shownError().value_or("").toStdString();
        run(sync->refreshUsage());
        ASSERT_TRUE(spinUntil([&] { return !cloud->pumping(); }));
        EXPECT_EQ(inCloud().count(small.toStdString()), 1u);
    }
    EXPECT_EQ(starts[big], 1) << "offered again while its limit stayed the same";

    // A larger limit: tried again at once, and it goes.
    limits({{"file_limit", 1024 * 1024}});
    run(sync->refreshUsage());
    ASSERT_TRUE(spinUntil([&] { return inCloud().count(big.toStdString()) == 1; }, 60000));
    EXPECT_EQ(starts[big], 2);
}

TEST_F(CloudLink, APausedUploadStopsWithoutAFailureUntilResumed)
{
    const QString id = addFile("paused.bin", 4 * 1024 * 1024);
    // Paused the moment it starts.
    bool pausedOnce = false;
    QObject::connect(cloud.get(), &StationCloud::changed, cloud.get(), [&] {
        if (!pausedOnce && cloud->uploadOf(id)) {
            pausedOnce = true;
            cloud->pause(id);
        }
    });
    cloud->start();
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(cloud->waitOf(id), StationWait::paused);
    EXPECT_FALSE(cloud->errorOf(id).has_value()) << "a cancelled upload records nothing";
    emit station->changed();
    ASSERT_TRUE(spinUntil([&] { return !cloud->pumping(); }));
    EXPECT_EQ(starts[id], 1) << "not tried while paused";
    EXPECT_TRUE(inCloud().empty());

    cloud->resume(id);
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(inCloud(), std::set<std::string> {id.toStdString()});
    EXPECT_EQ(cloud->waitOf(id), StationWait::waiting) << "nothing holds it";

    // Gone from the catalogue: its marks go with it.
    cloud->pause(id);
    run(station->remove({StationItem::ofFile(*station->byId(id))}));
    ASSERT_TRUE(spinUntil([&] { return !cloud->pumping(); }));
    EXPECT_NE(cloud->waitOf(id), StationWait::paused);
}

TEST_F(CloudLink, ADownloadRunsWhileAnyoneWaitsForIt)
{
    const QString id = addFile("shared.bin", 8 * 1024 * 1024);
    const QByteArray bytes = run(station->readFile(*station->byId(id), 16 << 20));
    cloud->start();
    ASSERT_TRUE(settled(1));
    ASSERT_EQ(inCloud(), std::set<std::string> {id.toStdString()});
    run(station->refreshContent());
    ASSERT_TRUE(station->inCloud(id));
    // The link lets go of the finished upload on its own turn of the event loop.
    ASSERT_TRUE(spinUntil([&] { return cloud->canEvict(id); }));

    // A fetch dialog starts the download; a preview of the same file joins, then moves on.
    run(cloud->keepOnlyInCloud({id}));
    ASSERT_FALSE(station->hasContent(id));
    EXPECT_EQ(cloud->placeOf(id), StationPlace::cloudOnly);
    auto dialog = std::make_shared<Outcome>();
    auto dialogTask = capture(cloud->fetch(id), dialog);
    auto preview = std::make_shared<Outcome>();
    auto waiter = std::make_unique<StationCloud::FetchWaiter>(*cloud, id);
    auto previewTask = capture(waiter->wait(), preview);
    EXPECT_EQ(cloud->fetchWaiters(id), 2);
    EXPECT_TRUE(cloud->fetchOf(id).has_value());
    waiter.reset(); // The preview moved on.
    EXPECT_EQ(cloud->fetchWaiters(id), 1);
    ASSERT_TRUE(spinUntil([&] { return dialog->ended; }, 60000));
    EXPECT_TRUE(dialog->ok) << dialog->message.toStdString();
    EXPECT_TRUE(station->hasContent(id));
    EXPECT_EQ(cloud->placeOf(id), StationPlace::both);
    EXPECT_EQ(run(station->readFile(*station->byId(id), 16 << 20)), bytes);

    // A preview alone that moves on takes the download with it.
    run(station->evict({id}));
    auto alone = std::make_shared<Outcome>();
    auto lonely = std::make_unique<StationCloud::FetchWaiter>(*cloud, id);
    auto aloneTask = capture(lonely->wait(), alone);
    lonely->leave();
    ASSERT_TRUE(spinUntil([&] { return alone->ended; }, 60000));
    EXPECT_TRUE(alone->cancelled);
    EXPECT_FALSE(station->hasContent(id));

    // The download's own Cancel ends it for every waiter.
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    auto firstTask = capture(cloud->fetch(id), first);
    StationCloud::FetchWaiter other(*cloud, id);
    auto secondTask = capture(other.wait(), second);
    cloud->cancelFetch(id);
    ASSERT_TRUE(spinUntil([&] { return first->ended && second->ended; }, 60000));
    EXPECT_TRUE(first->cancelled);
    EXPECT_TRUE(second->cancelled);
    EXPECT_EQ(first->message, "");
    EXPECT_EQ(cloud->fetchWaiters(id), 0);
}

} // namespace tarnwick::test

namespace tarnwick::test {

// A refresh of what is on this device that began before the contents were let go (its answer
// from the cloud takes a round trip) does not bring them back when it ends.
TEST_F(CloudLink, ARefreshUnderwayDoesNotBringBackContentsLetGoMeanwhile)
{
    const QString id = addFile("big.bin", 1024 * 1024);
    cloud->start();
    ASSERT_TRUE(settled(1));
    run(station->refreshContent());
    ASSERT_TRUE(spinUntil([&] { return cloud->canEvict(id); }));

    bool refreshed = false;
    auto refresh = [&]() -> QCoro::Task<void> {
        co_await station->refreshContent();
        refreshed = true;
    };
    refresh();
    run(cloud->keepOnlyInCloud({id}));
    EXPECT_FALSE(station->hasContent(id));
    ASSERT_TRUE(spinUntil([&] { return refreshed; }));
    EXPECT_FALSE(station->hasContent(id)) << "the refresh that began first brought it back";
    EXPECT_TRUE(station->inCloud(id));
    EXPECT_EQ(cloud->placeOf(id), StationPlace::cloudOnly);
}

TEST_F(CloudLink, AFileTheCloudNeverGotIsAbsentThenLost)
{
    const QString id = addFile("never-sent.bin", 1024);
    run(station->evict({id}));
    ASSERT_FALSE(sync->lastSync().has_value());
    EXPECT_EQ(cloud->placeOf(id), StationPlace::absent) << "no sync pass has told yet";
    auto fetched = std::make_shared<Outcome>();
    auto task = capture(cloud->fetch(id), fetched);
    ASSERT_TRUE(spinUntil([&] { return fetched->ended; }, 60000));
    EXPECT_FALSE(fetched->ok);
    EXPECT_FALSE(fetched->cancelled);
    EXPECT_EQ(fetched->message, "The cloud no longer has the contents of this file");
    EXPECT_EQ(cloud->placeOf(id), StationPlace::lost);
    EXPECT_FALSE(cloud->fetchOf(id).has_value());
}

} // namespace tarnwick::test

namespace tarnwick::test {

// The service answers 413 for a file over the plan's largest file (the free plan's limit scaled
// down): the file reads "Over the limit" where it is listed and the footer does not say
// "Synced"; its catalogue entry stays on this device, so the other device never lists a file it
// cannot open, while a file that fits reaches it. Once the plan takes it, it uploads, and the
// other device lists it with its contents in the cloud.
TEST_F(CloudLink, AFileOverThePlansLimitShowsWhyAndStaysOffTheOtherDevice)
{
    limits({{"file_limit", 64 * 1024}});
    run(sync->refreshUsage());
    const QString big = addFile("big.bin", 200 * 1024);
    const QString small = addFile("small.bin", 1024);
    cloud->start();
    ASSERT_TRUE(settled(2));
    ASSERT_TRUE(spinUntil([&] { return cloud->waitOf(big) == StationWait::tooLarge; }))
        << locationOf(big).toStdString();
    EXPECT_EQ(locationOf(big), "This device only · Over the limit");
    EXPECT_FALSE(cloud->errorOf(big).has_value()) << "a refusal is not a failure";
    ASSERT_TRUE(spinUntil(
        [&] { return !sync->syncing() && !cloud->pumping() && cloud->uploadsRunning() == 0; }));
    ASSERT_TRUE(run(sync->syncNow())) << sync->shownError().value_or("").toStdString();
    EXPECT_EQ(sync->heldReason("files.item." + big), protocol::SyncHeldReason::tooLarge);
    EXPECT_FALSE(sync->storageFull());
    EXPECT_EQ(footerStatus(), "A file is over the file limit");
    expectAccountSays("A file is over the file limit");
    EXPECT_EQ(inCloud(), std::set<std::string> {small.toStdString()});

    // The other device lists the small file only.
    closeDevice();
    openDevice("device-b");
    ASSERT_TRUE(run(sync->syncNow())) << sync->shownError().value_or("").toStdString();
    run(station->load());
    ASSERT_NE(station->byId(small), nullptr);
    EXPECT_EQ(station->byId(big), nullptr) << "listed without contents the cloud has";
    EXPECT_TRUE(sync->held().empty()) << "nothing is held on the device that has nothing";

    // Back on the first device, once the plan takes it, it goes up.
    closeDevice();
    openDevice("device-a", false);
    EXPECT_EQ(sync->heldReason("files.item." + big), protocol::SyncHeldReason::tooLarge)
        << "the refusal outlives the program";
    limits({{"file_limit", 1024 * 1024}});
    run(sync->refreshUsage());
    cloud->start();
    ASSERT_TRUE(spinUntil([&] { return inCloud().count(big.toStdString()) == 1; }, 60000));
    ASSERT_TRUE(spinUntil([&] { return !sync->syncing() && cloud->uploadsRunning() == 0; }));
    ASSERT_TRUE(run(sync->syncNow())) << sync->shownError().value_or("").toStdString();
    EXPECT_FALSE(sync->heldReason("files.item." + big).has_value());
    EXPECT_EQ(footerStatus(), "Synced");

    closeDevice();
    openDevice("device-b", false);
    ASSERT_TRUE(run(sync->syncNow())) << sync->shownError().value_or("").toStdString();
    run(station->load());
    ASSERT_NE(station->byId(big), nullptr);
    EXPECT_EQ(cloud->placeOf(big), StationPlace::cloudOnly);
}

// A file larger than the room left (507 while most of the space is free): the file says it does
// not fit and the footer names it, but the space is not called full; the account says why it is
// marked. Room made on the service shows with the user's Sync now, which reads the plan and the
// usage again, and the held upload goes without any local change. Once the space is full to the
// byte, a file refused for room reads "Storage full".
TEST_F(CloudLink, AFileLargerThanTheRoomLeftSaysSoAndOnlyAFullSpaceIsCalledFull)
{
    limits({{"storage_total", 2 * 1024 * 1024}});
    run(sync->refreshUsage());
    const QString id = addFile("three.bin", 3 * 1000 * 1000);
    cloud->start();
    ASSERT_TRUE(settled(1));
    ASSERT_TRUE(spinUntil([&] { return cloud->waitOf(id) == StationWait::noRoom; }))
        << locationOf(id).toStdString();
    EXPECT_EQ(locationOf(id), "This device only · Does not fit in the free space");
    ASSERT_TRUE(run(sync->syncNow())) << sync->shownError().value_or("").toStdString();
    EXPECT_TRUE(sync->storageFull());
    EXPECT_FALSE(sync->spaceFull());
    EXPECT_EQ(cloudFillOf(*sync, sync->cloudUsage()), CloudFill::normal);
    EXPECT_EQ(footerStatus(), "“three.bin” does not fit in the free space");
    expectAccountSays("A file does not fit in the free space");
    ASSERT_TRUE(spinUntil([&] { return !cloud->pumping(); }));
    EXPECT_EQ(starts[id], 1);

    // The space is raised elsewhere; nothing changes here. The user's Sync now finds it.
    limits({{"storage_total", 64 * 1024 * 1024}});
    ASSERT_TRUE(run(sync->syncNow(true))) << sync->shownError().value_or("").toStdString();
    ASSERT_TRUE(spinUntil([&] {
        return sync->cloudUsage() && sync->cloudUsage()->total == 64 * 1024 * 1024;
    })) << "Sync now reads the usage again";
    ASSERT_TRUE(spinUntil([&] { return inCloud().count(id.toStdString()) == 1; }, 60000))
        << "the held upload is tried again";
    EXPECT_EQ(starts[id], 2);
    ASSERT_TRUE(spinUntil([&] { return !sync->syncing() && !cloud->pumping(); }));
    ASSERT_TRUE(run(sync->syncNow())) << sync->shownError().value_or("").toStdString();
    EXPECT_FALSE(sync->storageFull());
    EXPECT_EQ(footerStatus(), "Synced");

    // The plan shrinks to exactly what is stored: the space is full, and a new file is refused
    // for room under that name.
    run(sync->refreshUsage());
    ASSERT_TRUE(sync->cloudUsage());
    limits({{"storage_total", sync->cloudUsage()->used}});
    run(sync->refreshUsage());
    const QString more = addFile("more.bin", 1024);
    ASSERT_TRUE(spinUntil([&] { return cloud->waitOf(more) == StationWait::storageFull; }, 60000))
        << locationOf(more).toStdString();
    EXPECT_EQ(locationOf(more), "This device only · Storage full");
    ASSERT_TRUE(spinUntil([&] { return !sync->syncing() && !cloud->pumping(); }));
    ASSERT_TRUE(run(sync->syncNow())) << sync->shownError().value_or("").toStdString();
    EXPECT_TRUE(sync->spaceFull());
    EXPECT_EQ(footerStatus(), "Storage full");
    expectAccountSays("Storage full");
}

} // namespace tarnwick::test
