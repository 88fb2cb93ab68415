// The server sidebar with 2 000 saved servers: a keystroke in its search field until the list
// has been laid out and painted again. Two kinds of keystroke are timed in turns: one that
// narrows the list to a few rows, and the one that clears the search and brings all back.
// Then, once each, keystrokes that list rows never shown before ("host-2" to "host-9", each
// after clearing the search), so their row widgets are made.
// Optional arguments: the number of servers (2 000) and of rounds (15).
#include "l10n/localization.h"
#include "servers/sidebar.h"
#include "servers/sidebar_row.h"
#include "support/shell_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    for (int i = 0; i < count; ++i) {
        protocol::Server s;
        s.name = "host-" + std::to_string(i);
        s.host = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
        s.group = "group-" + std::to_string(i % 20);
        s.port = 22;
        s.username = "deploy";
        test::run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
    }
    test::run(f.state->load());

    Sidebar sidebar(*f.state, SidebarActions {}, false);
    sidebar.resize(240, 900);
    sidebar.show();
    QApplication::processEvents();
    auto* field = sidebar.findChild<QLineEdit*>(QStringLiteral("sidebar.search"));

    std::vector<double> listOnly;
    const auto keystroke = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        field->setText(text); // the list is rebuilt on the change
        listOnly.push_back(timer.nsecsElapsed() / 1e6);
        sidebar.repaint(); // and painted at once
        QApplication::processEvents(); // layout requests posted meanwhile
        sidebar.repaint();
        return timer.nsecsElapsed() / 1e6;
    };
    // The row widgets there are after a keystroke, and those shown, most over the rounds.
    int rowWidgets = 0;
    int shownRows = 0;
    const auto countRows = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto rows = sidebar.findChildren<ServerRow*>();
        rowWidgets = std::max(rowWidgets, int(rows.size()));
        shownRows = std::max(shownRows,
            int(std::count_if(
                rows.begin(), rows.end(), [](const ServerRow* row) { return row->isVisible(); })));
    };
    std::vector<double> narrow;
    std::vector<double> clear;
    for (int round = 0; round < rounds; ++round) {
        narrow.push_back(keystroke(QStringLiteral("host-19")));
        countRows();
        clear.push_back(keystroke(QString()));
        countRows();
    }
    std::vector<double> fresh;
    for (int first = 2; first <= 9; ++first) {
        fresh.push_back(keystroke(QStringLiteral("host-%1").arg(first)));
        keystroke(QString());
    }
    std::printf("servers: %d\n", count);
    std::printf("keystroke narrowing to a few rows: median %.2f ms\n", median(narrow));
    std::printf("keystroke clearing the search (all rows back): median %.2f ms\n", median(clear));
    std::printf("  of which filtering and placing the rows (both kinds): median %.2f ms\n",
        median(std::vector<double>(listOnly.begin(), listOnly.begin() + 2 * rounds)));
    std::printf("keystroke listing rows not shown before: median %.2f ms\n", median(fresh));
    std::printf(
        "row widgets after a keystroke: at most %d, of which shown %d\n", rowWidgets, shownRows);
    return 0;
}
