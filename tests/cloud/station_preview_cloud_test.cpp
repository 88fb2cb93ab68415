// The preview and the download dialog over a real cloud link: the real backend signed in to the
// reference service over HTTPS on loopback (the test CA), a station whose file lives only in the
// cloud.
#include "backend/core_backend.h"
#include "cloud/file_station.h"
#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "cloud/station_fetch_dialog.h"
#include "cloud/station_preview_view.h"
#include "l10n/localization.h"
#include "backend/core_settings_store.h"
#include "store/store_fixture.h"
#include "support/service_server.h"
#include "sync/sync_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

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

// Runs the download dialog; its answer lands in `done`.
QCoro::Task<void> fetchInto(QWidget* place, StationCloud* cloud, std::vector<StationFile> files,
    std::shared_ptr<std::optional<bool>> done)
{
    const bool answer = co_await showStationFetchDialog(place, cloud, std::move(files));
    *done = answer;
}

class CloudPreview : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_NE(g_service, nullptr);
        g_service->reset();
        useLocalizations(AppLocalizationsEn());
        api::app::setCoreLanguage(false);
        run(api::sync::syncSetClient("Linux 12", "0.1.0"));
        g_service->advanceClock(61);
        run(api::sync::syncRequestLoginCode(kEmail));
        run(api::sync::syncLogin(kEmail, g_service->lastCode(kEmail), "device-a", "0.1.0"));
        openProfile("device-a");
        run(api::sync::syncAdoptLogin());
        run(api::cloud::openStation((m_dir.path() + "/device-a/files").toStdString()));
        sync = std::make_unique<SyncController>("0.1.0", "device-a", nullptr);
        sync->changeInterval = std::chrono::hours(1);
        sync->syncInterval = std::chrono::hours(1);
        run(sync->refreshStatus());
        ASSERT_TRUE(sync->signedIn());
        station = std::make_unique<FileStation>(std::make_shared<CoreSettingsStore>());
        run(station->load());
        cloud = std::make_unique<StationCloud>(*station, *sync);
        window.resize(900, 700);
        window.show();
    }

    void TearDown() override
    {
        for (auto* d : window.findChildren<QDialog*>())
            d->reject();
        delete view;
        if (cloud)
            cloud->dispose();
        if (sync)
            sync->dispose();
        test::settle();
        cloud.reset();
        station.reset();
        sync.reset();
    }

    // A file of random bytes uploaded, then kept only in the cloud.
    StationFile inCloudOnly(const QString& name, size_t size)
    {
        std::string content(size, '\0');
        std::mt19937_64 random(size);
        for (auto& c : content)
            c = static_cast<char>(random());
        QDir().mkpath(m_dir.path() + "/src");
        QFile file(m_dir.path() + "/src/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), qint64(content.size()));
        file.close();
        const auto report = run(station->addPaths({file.fileName()}, "", false));
        const QString id = report.items.at(0).file->id;
        cloud->start();
        // Uploaded once the link has nothing running and a sync pass after the upload has
        // told the station the cloud has it. Nothing here asks the service: a busy test of
        // that kind runs into its rate limit.
        EXPECT_TRUE(spinUntil(
            [&] {
                return station->inCloud(id) && cloud->uploadsRunning() == 0 && !cloud->pumping()
                    && !sync->syncing();
            },
            60000));
        run(cloud->keepOnlyInCloud({id}));
        EXPECT_FALSE(station->hasContent(id));
        EXPECT_EQ(cloud->placeOf(id), StationPlace::cloudOnly);
        return *station->byId(id);
    }

    StationPreviewView* preview(const StationFile& file)
    {
        view = new StationPreviewView(
            station.get(), cloud.get(), nullptr, {}, file, {}, {}, &window);
        view->resize(800, 600);
        view->show();
        return view;
    }

    static constexpr const char* kEmail = "station-preview@example.org";
    std::unique_ptr<SyncController> sync;
    std::unique_ptr<FileStation> station;
    std::unique_ptr<StationCloud> cloud;
    QWidget window;
    QPointer<StationPreviewView> view;
};

} // namespace

TEST_F(CloudPreview, ADownloadCancelledElsewhereStartsAgain)
{
    const StationFile file = inCloudOnly("large.png", 30 << 20);
    const StationFile other {QStringLiteral("elsewhere"), QStringLiteral("other.txt"), {}};
    preview(other);
    ASSERT_TRUE(spinUntil([&] { return view->shown() == StationPreviewView::Shown::error; }));
    // The download the preview started ends before it is done: by its own Cancel (a row's
    // button, the download dialog) before the link hears of any progress or halfway, or by
    // the preview itself moving on and straight back, which joins a download already told to
    // stop. The preview that shows the file starts it again instead of staying on its spinner.
    enum class Stop { atOnce, halfway, backAndForth };
    for (const Stop stop : {Stop::atOnce, Stop::halfway, Stop::backAndForth}) {
        SCOPED_TRACE(int(stop));
        ASSERT_TRUE(spinUntil([&] { return !cloud->pumping() && !sync->syncing(); }));
        run(cloud->keepOnlyInCloud({file.id}));
        ASSERT_FALSE(station->hasContent(file.id));
        view->setFile(file, {});
        ASSERT_EQ(cloud->fetchWaiters(file.id), 1);
        if (stop == Stop::atOnce) {
            cloud->cancelFetch(file.id);
        } else if (stop == Stop::halfway) {
            ASSERT_TRUE(spinUntil([&] {
                const auto progress = cloud->fetchOf(file.id);
                return progress && progress->done > 0;
            }));
            cloud->cancelFetch(file.id);
        } else {
            view->setFile(other, {});
            view->setFile(file, {});
        }
        ASSERT_TRUE(
            spinUntil([&] { return view->shown() != StationPreviewView::Shown::loading; }, 60000));
        EXPECT_EQ(view->shown(), StationPreviewView::Shown::image)
            << view->errorText().toStdString();
        EXPECT_TRUE(station->hasContent(file.id));
        view->setFile(other, {});
    }
}

TEST_F(CloudPreview, APreviewMovingOnLeavesTheDialogsDownloadRunning)
{
    const StationFile file = inCloudOnly("shared.png", 30 << 20);
    ASSERT_FALSE(station->hasContent(file.id));
    // The preview is already up on another file, so turning it to this one loads at once.
    const StationFile other {QStringLiteral("elsewhere"), QStringLiteral("other.txt"), {}};
    preview(other);
    ASSERT_TRUE(spinUntil([&] { return view->shown() == StationPreviewView::Shown::error; }));
    // The dialog starts the download, the preview joins it and moves on, all before the event
    // loop runs again: the end of the download cannot reach the link in between.
    auto done = std::make_shared<std::optional<bool>>();
    fetchInto(&window, cloud.get(), {file}, done);
    ASSERT_EQ(cloud->fetchWaiters(file.id), 1);
    view->setFile(file, {});
    ASSERT_EQ(cloud->fetchWaiters(file.id), 2);
    view->setFile(other, {});
    EXPECT_EQ(cloud->fetchWaiters(file.id), 1);
    ASSERT_TRUE(spinUntil([&] { return done->has_value(); }, 60000));
    EXPECT_TRUE(**done);
    EXPECT_TRUE(station->hasContent(file.id));
}

TEST_F(CloudPreview, APreviewTurnedBeforeItsFirstLoadJoinsOnce)
{
    const StationFile file = inCloudOnly("turned.png", 30 << 20);
    const StationFile other {QStringLiteral("elsewhere"), QStringLiteral("other.txt"), {}};
    // Turned to the file before the load of its first file has run: one load, one waiter, and
    // the download goes when the view moves on.
    preview(other);
    view->setFile(file, {});
    ASSERT_EQ(cloud->fetchWaiters(file.id), 1);
    bool turned = false;
    QTimer::singleShot(0, &window, [&] { turned = true; });
    ASSERT_TRUE(spinUntil([&] { return turned; }));
    EXPECT_EQ(cloud->fetchWaiters(file.id), 1);
    view->setFile(other, {});
    EXPECT_EQ(cloud->fetchWaiters(file.id), 0);
}

TEST_F(CloudPreview, AFailedDownloadShowsInTheDialogWithClose)
{
    const StationFile file = inCloudOnly("gone.png", 1 << 20);
    ASSERT_FALSE(station->hasContent(file.id));
    // The cloud's copy is damaged: the dialog shows the failure and turns Cancel into Close.
    g_service->testRoute("/test/files/tamper",
        QStringLiteral(R"({"email":"%1","id":"%2"})").arg(kEmail, file.id).toStdString());
    auto done = std::make_shared<std::optional<bool>>();
    fetchInto(&window, cloud.get(), {file}, done);
    QAbstractButton* button = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            button = window.findChild<QAbstractButton*>(QStringLiteral("station.fetch.cancel"));
            auto* error = window.findChild<QWidget*>(QStringLiteral("station.fetch.error"));
            return button && error && error->isVisible();
        },
        60000));
    EXPECT_EQ(button->text(), QStringLiteral("Close"));
    button->click();
    ASSERT_TRUE(spinUntil([&] { return done->has_value(); }));
    EXPECT_FALSE(**done);
}

// Deleting what the cloud holds says so, in the singular for one item.
TEST_F(CloudPreview, TheDeleteQuestionSaysTheCloudCopyGoesInTheRightNumber)
{
    const StationFile a = inCloudOnly("a.bin", 64);
    const StationFile b = inCloudOnly("b.bin", 64);
    EXPECT_EQ(stationDeleteQuestion(*station, {StationItem::ofFile(a)}).message,
        QStringLiteral(
            "It is deleted from every device and from the cloud. This cannot be undone."));
    EXPECT_EQ(
        stationDeleteQuestion(*station, {StationItem::ofFile(a), StationItem::ofFile(b)}).message,
        QStringLiteral(
            "They are deleted from every device and from the cloud. This cannot be undone."));
}

} // namespace tarnwick::test
