// The cloud sidebar with 2 000 notes, 2 000 scripts and 5 000 files in folders: a keystroke in
// its search field until the list has been laid out and painted again. In each round a word is
// typed letter by letter, taken back letter by letter, and the search cleared (every tree back);
// the medians of the three kinds are reported. The first argument is the number of rounds (5).
#include "cloud/cloud_sidebar.h"
#include "cloud/file_station.h"
#include "l10n/localization.h"
#include "notes/note_store.h"
#include "snippets/snippet_store.h"
#include "support/shell_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_BENCH_CORE_DIR);
    QApplication app(argc, argv);
    useLocalizations(AppLocalizationsEn());
    test::ShellFixture f;
    test::run(bindings::api::cloud::openStation((f.dir.path() + "/files").toStdString()));
    QStringList folders;
    for (int t = 0; t < 40; ++t) {
        folders << QStringLiteral("Projects %1").arg(t);
        for (int s = 0; s < 4; ++s)
            folders << QStringLiteral("Projects %1/part %2").arg(t).arg(s);
    }
    for (int i = 0; i < 5000; ++i) {
        const QString id = QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
        StationFile file {id, QStringLiteral("report %1 draft.pdf").arg(i * 7919 % 5000),
            i % 3 == 0 ? QString() : folders[i % folders.size()], 1000 + i};
        f.settings->values[FileStation::kItemPrefix + id] = FileStation::entryOf(file);
    }
    test::run(f.state->station().load());
    for (int i = 0; i < 2000; ++i) {
        test::run(
            f.state->notes().add(i % 2 ? QStringLiteral("runbooks/%1").arg(i % 30) : QString(),
                QStringLiteral("release notes %1").arg(i)));
        test::run(f.state->snippets().add({.command = QStringLiteral("echo %1").arg(i),
            .folder = i % 2 ? QStringLiteral("ops/%1").arg(i % 30) : QString(),
            .name = QStringLiteral("restart service %1").arg(i)}));
    }

    CloudSidebar sidebar(*f.state, CloudSidebarOpeners {}, false);
    sidebar.resize(CloudSidebar::kWidth, 900);
    sidebar.show();
    QApplication::processEvents();
    auto* field = sidebar.findChild<QLineEdit*>(QStringLiteral("cloud.search"));

    // Each keystroke is timed from the field's change until the list has been rebuilt, placed
    // and painted, and what it posted has run.
    std::vector<double> listOnly;
    std::vector<double> clearListOnly;
    const auto keystroke = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        field->setText(text); // the list is rebuilt on the change
        (text.isEmpty() ? clearListOnly : listOnly).push_back(timer.nsecsElapsed() / 1e6);
        sidebar.repaint(); // and painted at once
        QApplication::processEvents(); // what was posted meanwhile
        sidebar.repaint();
        return timer.nsecsElapsed() / 1e6;
    };
    // Typed letter by letter, taken back letter by letter, then cleared. "r" and "re" still
    // match nearly every item; "rel" on only the notes.
    const QStringList typing {"r", "re", "rel", "rele", "relea", "releas", "release"};
    std::vector<double> typed;
    std::vector<double> removed;
    std::vector<double> clear;
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& text : typing)
            typed.push_back(keystroke(text));
        for (qsizetype n = typing.size() - 2; n >= 0; --n)
            removed.push_back(keystroke(typing[n]));
        clear.push_back(keystroke(QString()));
    }
    std::printf("files: %zu, notes: %zu, scripts: %zu, entries listed: %d, rounds: %d\n",
        f.state->station().files().size(), f.state->notes().items().size(),
        f.state->snippets().items().size(), sidebar.listedEntryCount(), rounds);
    std::printf("a letter typed: median %.2f ms, worst %.2f ms\n", median(typed),
        *std::max_element(typed.begin(), typed.end()));
    std::printf("a letter removed: median %.2f ms, worst %.2f ms\n", median(removed),
        *std::max_element(removed.begin(), removed.end()));
    std::printf("the search cleared (every tree back): median %.2f ms, worst %.2f ms\n",
        median(clear), *std::max_element(clear.begin(), clear.end()));
    std::printf("  of which filtering and placing the rows: median %.2f ms while searching, "
                "%.2f ms clearing\n",
        median(listOnly), median(clearListOnly));
    std::printf("goal: 16 ms\n");
    return 0;
}
