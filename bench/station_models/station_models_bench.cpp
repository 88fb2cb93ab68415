// The station's models at the size of a large station: 5 000 files in 200 folders (40 top-level
// folders with 4 sub-folders each). Times, as medians of many rounds: a search keystroke over
// the catalogue, a change of sort, the listing of one folder (its child folders and files), the
// whole folder tree, and reading the catalogue again (rows, content sets and folders).
#include "app_api.h"
#include "cloud/file_station.h"
#include "state/folder_tree.h"
#include "support/shell_fixture.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

using namespace tarnwick;

namespace {

template <class F> double medianMicros(int rounds, F&& work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work(i);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_GALLERY_CORE_DIR);
    QCoreApplication app(argc, argv);
    test::ShellFixture fixture;
    test::run(bindings::api::cloud::openStation((fixture.dir.path() + "/files").toStdString()));

    // 200 folders: top-0 … top-39, each with sub-0 … sub-3.
    QStringList folders;
    for (int t = 0; t < 40; ++t) {
        folders << QStringLiteral("Projects %1").arg(t);
        for (int s = 0; s < 4; ++s)
            folders << QStringLiteral("Projects %1/part %2").arg(t).arg(s);
    }
    for (int i = 0; i < 5000; ++i) {
        const QString id = QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
        StationFile file {id, QStringLiteral("report %1 draft.pdf").arg(i * 7919 % 5000),
            folders[i % folders.size()], 1000 + i};
        fixture.settings->values[FileStation::kItemPrefix + id] = FileStation::entryOf(file);
    }
    FileStation& station = fixture.state->station();
    const double load = medianMicros(5, [&](int) { test::run(station.load()); });

    const QStringList keystrokes {
        "r", "re", "rep", "repo", "repor", "report", "report 4", "report 49", "report 499", "x"};
    std::size_t found = 0;
    const double search = medianMicros(
        200, [&](int i) { found += station.search(keystrokes[i % keystrokes.size()]).size(); });
    const double listing = medianMicros(200, [&](int i) {
        const QString folder = folders[(i * 37) % folders.size()];
        found += station.folders().childrenOf(folder).size() + station.inFolder(folder).size();
    });
    // A change of sort: the catalogue copied and ordered by size, then by date added.
    const double sort = medianMicros(50, [&](int i) {
        std::vector<StationFile> rows = station.files();
        if (i % 2)
            std::stable_sort(rows.begin(), rows.end(),
                [](const StationFile& a, const StationFile& b) { return a.size > b.size; });
        else
            std::stable_sort(rows.begin(), rows.end(),
                [](const StationFile& a, const StationFile& b) { return a.addedAt > b.addedAt; });
        found += rows.size();
    });
    const double tree = medianMicros(50, [&](int) { found += station.folders().folders().size(); });
    const double counts = medianMicros(20, [&](int) {
        for (const QString& child : station.folders().childrenOf(QString()))
            found += station.countIn(child);
    });

    QTextStream out(stdout);
    out << "station of " << station.files().size() << " files in "
        << station.folders().folders().size() << " folders\n";
    out << "load (rows, content sets, folders): " << load / 1000.0 << " ms\n";
    out << "search keystroke: " << search << " us\n";
    out << "a change of sort (5 000 rows by size or date): " << sort << " us\n";
    out << "one folder's listing (child folders and files): " << listing << " us\n";
    out << "the whole folder tree: " << tree << " us\n";
    out << "the top level's 40 folder counts: " << counts / 1000.0 << " ms\n";
    out << "(checksum " << found << ")\n";
    return 0;
}
