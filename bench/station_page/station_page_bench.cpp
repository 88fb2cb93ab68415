// How fast the station page answers on a large station: 5 000 files in 200 folders (20 at the
// top, 9 inside each, 25 files in every folder). A search keystroke and a change of sort each
// rebuild the page from the models and repaint the table; the time from the change to the end of
// that repaint is taken, offscreen, over several rounds (median and worst reported). Goal: 16 ms
// each.
//
//   QT_QPA_PLATFORM=offscreen build/bench/station_page/station_page_bench [rounds=5]
#include "cloud/file_station.h"
#include "state/folder_tree.h"
#include "cloud/station_page.h"
#include "l10n/localization.h"
#include "support/shell_fixture.h"
#include "widgets/hover_tap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, const std::vector<double>& ms)
{
    std::printf("%-44s median %6.2f ms   worst %6.2f ms   (%zu samples)\n", what, median(ms),
        *std::max_element(ms.begin(), ms.end()), ms.size());
}

// The time from `change` to the end of the table's repaint.
template <class Change> double timed(StationPage& page, QWidget* table, Change change)
{
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    change();
    table->repaint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    (void)page;
    return ms;
}

void pressSort(StationPage& page, const char* key)
{
    if (auto* cell = page.findChild<HoverTap*>(QLatin1String(key)))
        cell->accessiblePress();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    useLocalizations(AppLocalizationsEn());
    test::ShellFixture fixture;
    test::run(bindings::api::cloud::openStation((fixture.dir.path() + "/files").toStdString()));

    // The catalogue: 20 top folders with 9 sub-folders each (200 folders), 25 files in each.
    const char* const kinds[] = {"report", "invoice", "photo", "backup", "notes"};
    const char* const exts[] = {".pdf", ".txt", ".png", ".tar.gz", ".md"};
    QStringList folders;
    for (int top = 0; top < 20; ++top) {
        const QString parent = QStringLiteral("Project %1").arg(top, 2, 10, QChar('0'));
        folders << parent;
        for (int sub = 0; sub < 9; ++sub)
            folders << parent + QStringLiteral("/Part %1").arg(sub);
    }
    int n = 0;
    for (const QString& folder : folders) {
        for (int i = 0; i < 25; ++i, ++n) {
            nlohmann::ordered_json row;
            row["id"] = "f" + std::to_string(n);
            row["name"] = std::string(kinds[n % 5]) + "-" + std::to_string(n) + exts[(n / 5) % 5];
            row["size"] = 1000 + (n * 7919) % 5'000'000;
            row["added_at"] = int64_t(1'700'000'000'000) + int64_t(n) * 60'000;
            row["folder"] = folder.toStdString();
            test::run(fixture.settings->set(FileStation::kItemPrefix + QStringLiteral("f%1").arg(n),
                QString::fromStdString(row.dump())));
        }
    }
    FileStation& station = fixture.state->station();
    test::run(station.load());
    std::printf("station: %zu files, %lld folders\n", station.files().size(),
        static_cast<long long>(station.folders().folders().size()));

    StationPage page(fixture.state.get(), {});
    page.resize(1200, 800);
    page.show();
    QApplication::processEvents();
    auto* search = page.findChild<QLineEdit*>(QStringLiteral("station.search"));
    QWidget* table = page.findChild<QWidget*>(QStringLiteral("station.table"));

    std::vector<double> keystrokes;
    std::vector<double> sortsTop;
    std::vector<double> sortsSearch;
    const QString typed = QStringLiteral("report-1");
    for (int round = 0; round < rounds; ++round) {
        // Typing, then deleting, one character at a time.
        for (int i = 1; i <= typed.size(); ++i)
            keystrokes.push_back(timed(page, table, [&] { search->setText(typed.left(i)); }));
        for (int i = typed.size() - 1; i >= 0; --i)
            keystrokes.push_back(timed(page, table, [&] { search->setText(typed.left(i)); }));
        // Sorting the top level, then the 1 000 files a search for "report" finds.
        const auto sorts = [&](std::vector<double>& into) {
            for (const char* key : {"station.sort-size", "station.sort-added", "station.sort-name",
                     "station.sort-name"})
                into.push_back(timed(page, table, [&] { pressSort(page, key); }));
        };
        sorts(sortsTop);
        search->setText(QStringLiteral("report"));
        sorts(sortsSearch);
        search->clear();
    }
    report("search keystroke (whole station)", keystrokes);
    report("change of sort (top level)", sortsTop);
    report("change of sort (1 000 found files)", sortsSearch);
    return 0;
}
