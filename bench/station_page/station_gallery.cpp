// Renders the station page offscreen with a sample station (the real backend on a temporary
// profile; the account and the transfers shown as given, no service): the page with files in
// every place (this device, cloud, both, downloading, uploading, waiting, paused, held because
// the cloud is full, contents missing) and a search, the preview of a text file and of an
// image, the binary panel, and the storage details dialog normal and full, for the light and
// dark themes and both interface languages.
//
//   QT_QPA_PLATFORM=offscreen build/bench/station_page/station_gallery <folder>
#include "cloud/cloud_usage_view.h"
#include "cloud/file_station.h"
#include "state/folder_tree.h"
#include "cloud/station_icons.h"
#include "cloud/station_page.h"
#include "cloud/station_preview_view.h"
#include "l10n/localization.h"
#include "looks.h"
#include "support/shell_fixture.h"

#include "../gallery.h"
#include "sync/sync_controller.h"
#include "widgets/modal_route.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTextStream>

#include <map>

using namespace tarnwick;

using namespace tarnwick::bench;

namespace {

// Creates the file or replaces its contents; `dir` must exist already. The file is flushed and
// closed when QFile leaves scope, so the returned path can be read at once.
QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir + u'/' + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Draws a sky with two hills and returns it encoded as PNG, ready to be written to a file.
QByteArray sampleImage()
{
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(0x4a, 0x7b, 0xc8));
    sky.setColorAt(1, QColor(0xf2, 0xc1, 0x8d));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0x2f, 0x4f, 0x3a));
    p.setPen(Qt::NoPen);
    // Both ellipses have their centres below the 400-pixel image, so just their tops show as
    // hills: this one rises to y = 520 - 220 = 300, the next to 560 - 230 = 330.
    p.drawEllipse(QPointF(180, 520), 360, 220);
    p.drawEllipse(QPointF(520, 560), 300, 230);
    // The painter must let go of the image before it is saved.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Splits `used` into fixed shares: 70% files, 10% notes, 5% scripts and nothing for folders. The
// remaining 15% is in none of these four. For 9300 MiB used that makes 6510, 930 and 465 MiB.
// Multiplying by 7 before dividing by 10 keeps the integer division from losing more than the last
// fraction.
protocol::CloudUsage usageOf(int64_t total, int64_t used, int64_t uploading)
{
    // The braces zero the fields that are not set below.
    protocol::CloudUsage u {};
    u.total = total;
    u.used = used;
    u.uploading = uploading;
    u.files = {42, used * 7 / 10};
    u.notes = {18, used / 10};
    u.scripts = {9, used / 20};
    u.folders = {11, 0};
    return u;
}

// Builds one place as the page should show it. The defaults describe a plain place: no problem, no
// action button data and no detail. A caller that gives an action also gives its icon and label.
StationLocation located(QString text, bool problem = false,
    StationLocation::Action action = StationLocation::Action::none, AppIcon icon = AppIcon {0},
    QString label = {}, QString detail = {})
{
    StationLocation at;
    at.text = std::move(text);
    at.problem = problem;
    at.action = action;
    at.actionIcon = icon;
    at.actionLabel = std::move(label);
    at.detail = std::move(detail);
    return at;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so this must come first. It
    // also replaces a value set by the user.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("station-gallery");
    QDir().mkpath(dir);
    useLocalizations(AppLocalizationsEn());

    test::ShellFixture fixture;
    // The station's own files go in "files", apart from the sources in "src", both inside the
    // fixture's temporary folder.
    test::run(bindings::api::cloud::openStation((fixture.dir.path() + "/files").toStdString()));
    const QString src = fixture.dir.path() + "/src";
    QDir().mkpath(src);
    QDir().mkpath(src + "/Deploy kit");
    writeFile(src + "/Deploy kit", "nginx.conf", "server { listen 80; }\n");
    writeFile(src + "/Deploy kit", "setup.sh", "#!/bin/sh\necho ready\n");
    // The folder itself is handed over as one path, so its two files are not listed separately.
    QStringList paths {src + "/Deploy kit"};
    QString text;
    // The numbers are derived from i, so each run writes the same 40 lines. For i = 3 the line has
    // [003], second 03, worker-3 and 12 + 111 % 90 = 33 ms; the time stays between 12 and 101 ms.
    for (int i = 1; i <= 40; ++i)
        text += QStringLiteral("[%1] 2025-03-04 05:06:%2 worker-%3 handled request in %4 ms\n")
                    .arg(i, 3, 10, QChar('0'))
                    .arg(i % 60, 2, 10, QChar('0'))
                    .arg(i % 4)
                    .arg(12 + (i * 37) % 90);
    // Names here are the keys used for the places and previews below, so a renamed file must be
    // renamed there too. In "legacy.txt" the byte 0xE9 is é in Latin-1 but is not valid UTF-8
    // before a space, which is why this small text serves as the sample for the binary panel.
    const std::map<QString, QByteArray> files {
        {"access.log", text.toUtf8()},
        {"backup-2025-03.tar.gz", QByteArray(180'000, 'b')},
        {"mountains.png", sampleImage()},
        {"Q1 report.pdf", QByteArray(52'000, 'p')},
        {"release-notes.md", "# 2.4\n\n- faster uploads\n"},
        {"legacy.txt", "caf\xe9 au lait\n"},
        {"server-keys.zip", QByteArray(9'000, 'z')},
        {"team photo.jpg", sampleImage()},
        {"tls-cert.pem", "-----BEGIN CERTIFICATE-----\n"},
    };
    for (const auto& [name, bytes] : files)
        paths << writeFile(src, name, bytes);
    FileStation& station = fixture.state->station();
    test::run(station.load());
    test::run(station.addPaths(paths, QString(), false));
    test::run(station.folders().create(QString(), QStringLiteral("Archive")));

    // Lives outside the callback because the page's location function reads it by reference. It is
    // keyed by file id, not by name.
    std::map<QString, StationLocation> places;
    // Ids are not known before the files are added, so they are looked up by name; the first match
    // wins. An unknown name gives an empty id, and the byId() results below are dereferenced
    // unchecked, so those names must exist.
    const auto idOf = [&](const QString& name) {
        for (const StationFile& f : station.files())
            if (f.name == name)
                return f.id;
        return QString();
    };

    bench::forEachLook([&](const QString& look, bool, bool) {
        // Filled again for every look because tx() picks its language when it is called; texts
        // kept from the look before could be in the wrong one.
        places.clear();
        places[idOf("access.log")] = located(tx(u"This device and cloud", u"本机和云端"));
        places[idOf("backup-2025-03.tar.gz")] = located(
            tx(u"This device only · Uploading 42%", u"仅本机 · 上传中 42%"), false,
            StationLocation::Action::pause, station_icons::pause, tx(u"Pause upload", u"暂停上传"));
        places[idOf("mountains.png")] = located(tx(u"Cloud only", u"仅云端"));
        places[idOf("Q1 report.pdf")] = located(tx(u"Downloading 63%", u"下载中 63%"), false,
            StationLocation::Action::cancelFetch, station_icons::close, tx(u"Cancel", u"取消"));
        // No action here; the empty icon and label are passed just to reach the last argument, the
        // detail text.
        places[idOf("release-notes.md")]
            = located(tx(u"This device only · Waiting to upload", u"仅本机 · 等待上传"), false,
                StationLocation::Action::none, AppIcon {0}, {},
                tx(u"The last upload failed: connection reset", u"上次上传失败:连接被重置"));
        places[idOf("legacy.txt")]
            = located(tx(u"This device only · Storage full", u"仅本机 · 空间已满"));
        places[idOf("server-keys.zip")]
            = located(tx(u"This device only · Paused", u"仅本机 · 已暂停"), false,
                StationLocation::Action::resume, station_icons::resume,
                tx(u"Resume upload", u"继续上传"));
        places[idOf("team photo.jpg")] = located(tx(u"This device and cloud", u"本机和云端"));
        // The one sample place marked as a problem.
        places[idOf("tls-cert.pem")] = located(tx(u"Contents missing", u"内容丢失"), true);

        SyncPreview account;
        account.state = protocol::SyncState::ready;
        account.email = QStringLiteral("ada@example.com");
        account.scope = protocol::SyncScope {true, true, true, true, true, true, true};
        // 10 GiB in total, 9300 MiB used and 64 MiB uploading: 9300 / 10240 is about 91%, matching
        // the nearly full dialog below. The casts come before the shifts because 10 << 30 does not
        // fit in a 32-bit int.
        account.cloudUsage = usageOf(int64_t(10) << 30, int64_t(9'300) << 20, int64_t(64) << 20);
        fixture.state->sync().showPreview(account);

        Backdrop window;
        window.resize(1180, 760);
        window.show();
        // The window is the page's parent, which is what makes the page part of the window's
        // picture.
        auto* page = new StationPage(fixture.state.get(), {}, &window);
        page->setGeometry(window.rect());
        // Replaces real transfer states with the sample ones, so the pictures need no running
        // service. A file without an entry is shown as being on this device and in the cloud.
        page->setLocationPreview([&](const QString& id) -> std::optional<StationLocation> {
            const auto it = places.find(id);
            if (it == places.end())
                return located(tx(u"This device and cloud", u"本机和云端"));
            return it->second;
        });
        page->show();
        // Opens the top level at the file whose upload can be paused, so that the first picture
        // includes this state.
        page->showAt(QString(), StationItem::ofFile(*station.byId(idOf("backup-2025-03.tar.gz"))));
        save(&window, dir + "/station-page-" + look + ".png");

        // setText() emits textChanged just as typing would, so a listener on that signal runs the
        // search.
        page->findChild<QLineEdit*>(QStringLiteral("station.search"))->setText(QStringLiteral("e"));
        save(&window, dir + "/station-search-" + look + ".png");
        // The search picture is done; the page goes back to the top level with no item given
        // before the previews open.
        page->showAt(QString(), std::nullopt);

        // The preview: a text, an image among two, and the binary panel.
        const auto preview = [&](const QString& name, const QString& tag) {
            // A text or binary file is previewed alone. For an image the list becomes the
            // station's top-level images, so the preview has neighbours to step to.
            std::vector<StationFile> list {*station.byId(idOf(name))};
            if (name.endsWith(".png") || name.endsWith(".jpg"))
                list = stationImagesIn(station, QString());
            // The list's order is not fixed here, so the opening position is found by name; 0
            // stands if no name matches.
            int start = 0;
            for (size_t i = 0; i < list.size(); ++i)
                if (list[i].name == name)
                    start = int(i);
            showStationPreview(page, fixture.state.get(), list, start);
            save(&window, dir + "/station-preview-" + tag + "-" + look + ".png");
            // Without this the preview would still cover the page in the next picture.
            closeRoutes(&window);
        };
        preview(QStringLiteral("access.log"), QStringLiteral("text"));
        preview(QStringLiteral("mountains.png"), QStringLiteral("image"));
        preview(QStringLiteral("legacy.txt"), QStringLiteral("binary"));

        // Storage details, nearly full and full.
        showCloudUsageDialog(&window, CloudFill::nearlyFull, *account.cloudUsage);
        save(&window, dir + "/station-usage-" + look + ".png");
        closeRoutes(&window);
        // Used equals total at 10 GiB, with 5 MiB still to upload. These figures go straight to
        // the dialog, so the account set above keeps its nearly full ones.
        showCloudUsageDialog(&window, CloudFill::full,
            usageOf(int64_t(10) << 30, int64_t(10) << 30, int64_t(5) << 20));
        save(&window, dir + "/station-usage-full-" + look + ".png");
        closeRoutes(&window);
        // Deleting the child takes it out of the window, so the window's destructor won't delete
        // it again. The page goes while the objects its location function refers to are still
        // alive.
        delete page;
    });
    return 0;
}
