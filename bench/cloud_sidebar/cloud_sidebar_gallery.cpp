// Renders the cloud sidebar in light and dark, English and Chinese: every section expanded with
// folders, the notebook collapsed, a search, and a file row's menu.
//   QT_QPA_PLATFORM=offscreen build/bench/cloud_sidebar/cloud_sidebar_gallery <folder>
#include "../looks.h"
#include "cloud/cloud_layout.h"
#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_sidebar_rows.h"
#include "cloud/file_station.h"
#include "notes/note_store.h"
#include "snippets/snippet_store.h"
#include "support/shell_fixture.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTextStream>

using namespace tarnwick;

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

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_BENCH_CORE_DIR);
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    QApplication app(argc, argv);
    const QString dir
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("cloud-sidebar-gallery");
    QDir().mkpath(dir);
    test::ShellFixture f;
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
        delete sidebar;
    });
    return 0;
}
