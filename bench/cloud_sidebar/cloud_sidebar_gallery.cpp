// Renders the cloud sidebar in light and dark, English and Chinese: every section expanded with
// folders, the notebook collapsed, a search, a file row's menu, and a file held on this device
// beside a file whose upload to the cloud is under way.
//
// The profile is signed in to the reference service (started here over HTTPS on loopback). The
// held file is held by the service itself: its catalogue entry goes up in a real sync pass
// against a plan whose item limit it exceeds, and the sync controller reads the hold back. The
// upload is the station's real upload of a 64 MiB file; once its first bytes have gone the
// service is stopped (SIGSTOP), so the upload stands still part way while the pictures are
// taken, and the service is let go again before the program ends.
//   QT_QPA_PLATFORM=offscreen build/bench/cloud_sidebar/cloud_sidebar_gallery <folder>
#include "../looks.h"
#include "cloud/cloud_layout.h"
#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_sidebar_rows.h"
#include "cloud/file_station.h"
#include "cloud/station_cloud.h"
#include "notes/note_store.h"
#include "backend/core_settings_store.h"
#include "snippets/snippet_store.h"
#include "support/service_server.h"
#include "support/shell_fixture.h"
#include "sync/sync_controller.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>

using namespace tarnwick;
namespace api = tarnwick::bindings::api;

namespace {

void settle()
{
    test::spinUntil([] { return false; }, 150);
}

void save(QWidget& window, const QString& path)
{
    window.grab().save(path);
    QTextStream(stdout) << path << "\n";
}

constexpr const char* kEmail = "gallery@example.org";

// Stops the service while it lives and lets it go on again when it goes, whatever happens
// between (a stopped service would keep its own shutdown waiting).
class ServiceStop {
public:
    explicit ServiceStop(pid_t pid)
        : m_pid(pid)
    {
        ::kill(m_pid, SIGSTOP);
    }
    ~ServiceStop() { ::kill(m_pid, SIGCONT); }
    // Lets the service run for a moment, then stops it again.
    void pulse(int ms)
    {
        ::kill(m_pid, SIGCONT);
        test::spinUntil([] { return false; }, ms);
        ::kill(m_pid, SIGSTOP);
    }
    ServiceStop(const ServiceStop&) = delete;
    ServiceStop& operator=(const ServiceStop&) = delete;

private:
    pid_t m_pid;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_BENCH_CORE_DIR);
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    test::ServiceServer service(
        test::ServiceServerOptions {.https = true, .testMode = true, .extraArgs = {}});
    qputenv("TARNWICK_SERVICE_URL", QByteArray::fromStdString(service.url()));
    qputenv("TARNWICK_SERVICE_CA_FILE", QByteArray::fromStdString(service.caFile()));
    QApplication app(argc, argv);
    const QString dir
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("cloud-sidebar-gallery");
    QDir().mkpath(dir);
    test::ShellFixture f;
    test::run(api::sync::syncSetClient("Linux 12", "0.1.0"));
    test::run(api::sync::syncRequestLoginCode(kEmail));
    test::run(api::sync::syncLogin(kEmail, service.lastCode(kEmail), "gallery", "0.1.0"));
    test::run(api::sync::syncAdoptLogin());
    test::run(bindings::api::cloud::openStation((f.dir.path() + "/files").toStdString()));
    const std::vector<std::pair<QString, QString>> files {{"nginx.conf", "configs"},
        {"docker-compose.yml", "configs/web"}, {"backup-2026-12-01.tar.gz", ""}, {"deploy.sh", ""},
        {"发布清单.pdf", "docs"}};
    int i = 0;
    for (const auto& [name, folder] : files) {
        const QString id = QStringLiteral("g%1").arg(i);
        StationFile file {id, name, folder, 4096 * ++i};
        f.settings->values[FileStation::kItemPrefix + id] = FileStation::entryOf(file);
    }
    test::run(f.state->station().load());
    test::run(f.state->notes().add("runbooks", "Release checklist"));
    test::run(f.state->notes().add("", "Disk full on db-2"));
    test::run(f.state->snippets().add({.command = "df -h", .folder = "ops", .name = "Disk usage"}));
    test::run(f.state->snippets().add({.command = "uptime", .name = "Uptime"}));

    // The held file: its catalogue entry is larger than the plan lets one item be, so the sync
    // pass that sends it gets it back as held.
    const QString heldId = QStringLiteral("g2");
    test::run(CoreSettingsStore().set(
        FileStation::kItemPrefix + heldId, f.settings->values[FileStation::kItemPrefix + heldId]));
    service.testRoute("/test/plan",
        nlohmann::json({{"email", kEmail}, {"plan_id", "free"}, {"limits", {{"item_limit", 32}}}})
            .dump());
    SyncController& sync = f.state->sync();
    sync.changeInterval = std::chrono::hours(1);
    sync.syncInterval = std::chrono::hours(1);
    test::run(sync.refreshStatus());
    test::run(sync.syncNow());
    test::run(sync.refreshStatus());
    if (!sync.heldReason(QStringLiteral("files.item.") + heldId)) {
        std::fprintf(stderr, "the service held nothing; no pictures of a held file\n");
        return 1;
    }

    // The upload: a file of the station's own, with its content, sent by the station's link.
    const QString source = f.dir.path() + "/src/site-backup.tar.gz";
    QDir().mkpath(f.dir.path() + "/src");
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            file.write(block);
    }
    const auto added = test::run(f.state->station().addPaths({source}, "configs", false));
    if (added.items.size() != 1 || !added.items[0].file) {
        std::fprintf(stderr, "the upload's file was not added\n");
        return 1;
    }
    const QString uploadId = added.items[0].file->id;
    StationCloud& cloud = f.state->stationCloud();
    cloud.start();
    const bool going = test::spinUntil(
        [&] {
            const auto up = cloud.uploadOf(uploadId);
            return up && up->done > 0;
        },
        60000);
    std::optional<ServiceStop> stopped;
    if (going)
        stopped.emplace(service.pid());
    // The service takes a little at a time until about a third has gone; the link hears of
    // what was sent within a few progress events (at most ten a second).
    for (int i = 0; stopped && i < 100; ++i) {
        test::spinUntil([] { return false; }, 250);
        const auto up = cloud.uploadOf(uploadId);
        if (!up || up->fraction() >= 0.3)
            break;
        stopped->pulse(10);
    }
    const auto up = cloud.uploadOf(uploadId);
    if (!up || up->done >= up->total) {
        std::fprintf(stderr, "the upload did not stand still part way\n");
        return 1;
    }

    bench::forEachLook([&](const QString& tag, bool, bool) {
        QWidget window;
        window.resize(CloudSidebar::kWidth, 640);
        auto* sidebar = new CloudSidebar(*f.state, {}, false, &window);
        sidebar->setGeometry(window.rect());
        window.show();
        settle();
        save(window, dir + "/sidebar-" + tag + ".png");

        test::run(f.state->cloudLayout().setCollapsed("note", true));
        settle();
        save(window, dir + "/sidebar-collapsed-" + tag + ".png");
        test::run(f.state->cloudLayout().setCollapsed("note", false));

        sidebar->setSearch(QStringLiteral("d"));
        settle();
        save(window, dir + "/sidebar-search-" + tag + ".png");
        sidebar->setSearch(QString());

        if (CloudRow* row = sidebar->revealRow(cloudItemRef(CloudSection::file, "g2"))) {
            sidebar->openRowMenu(cloudItemRef(CloudSection::file, "g2"),
                row->mapTo(&window, QPoint(24, CloudRow::kHeight)));
            settle();
            QWidget* popup = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w != &window && w->inherits("tarnwick::AppMenuPopup"))
                    popup = w;
            if (popup) {
                popup->grab().save(dir + "/file-menu-" + tag + ".png");
                QTextStream(stdout) << dir + "/file-menu-" + tag + ".png\n";
                popup->close();
            }
            settle();
        }
        // A file held on this device and a file uploading, in the configs folder.
        sidebar->select(std::nullopt);
        settle();
        save(window, dir + "/sidebar-held-upload-" + tag + ".png");
        delete sidebar;
    });
    stopped.reset();
    cloud.pause(uploadId);
    return 0;
}
