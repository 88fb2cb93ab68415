// Renders the main window's frame offscreen with a few saved servers: the start page, a server's
// workspace with a connected terminal tab, and the tab strip crowded with terminals beside its
// all-tabs list, each in light and dark, English and Chinese.
#include "../gallery.h"
#include "../looks.h"
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "shell/session_tabs.h"
#include "terminal/terminal_session.h"
#include "widgets/app_menu_popup.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTextStream>

using namespace tarnwick;

namespace {

void save(QWidget* widget, const QString& path)
{
    if (!widget) {
        QTextStream(stderr) << "missing widget for " << path << "\n";
        return;
    }
    widget->grab().save(path);
    QTextStream(stdout) << path << "\n";
}

void settle()
{
    test::spinUntil([] { return false; }, 150);
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareGallery(TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir = bench::galleryDir(argc, argv, "shell-gallery");
    test::ShellFixture fixture;
    const auto web = fixture.addServer("web-01", "127.0.113.10");
    const auto db = fixture.addServer("db-primary", "127.51.100.7", 2222);
    fixture.addServer("staging", "staging.example.net");
    fixture.state->markRecent(db.id);
    fixture.state->markRecent(web.id);

    bench::forEachLook([&](const QString& tag, bool /*dark*/, bool zh) {
        fixture.state->clearSelection();
        {
            QWidget window;
            window.resize(1180, 720);
            auto* shell = new AppShell(*fixture.state, *fixture.themes, &fixture.window, &window);
            shell->resize(window.size());
            window.show();
            settle();
            save(&window, dir + "/window-start-" + tag + ".png");
            save(shell->findChild<QWidget*>("nav.rail"), dir + "/rail-" + tag + ".png");
            save(shell->findChild<QWidget*>("start.page"), dir + "/start-" + tag + ".png");

            // The keyboard from a fresh window: Tab to the rail, the search field, then the
            // first server row with its focus ring; the start page's own stops are its rows.
            QApplication::setActiveWindow(&window);
            for (int i = 0; i < 3; ++i) {
                QWidget* focused = QApplication::focusWidget();
                QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QApplication::sendEvent(focused ? focused : shell, &tab);
                settle();
            }
            save(&window, dir + "/window-tab-" + tag + ".png");
            if (QWidget* row = shell->findChild<QWidget*>("start.local"))
                row->setFocus(Qt::TabFocusReason);
            settle();
            if (QWidget* page = shell->findChild<QWidget*>("start.page")) {
                // From the window: the page itself draws no background.
                const QString path = dir + "/start-focus-" + tag + ".png";
                window.grab(QRect(page->mapTo(&window, QPoint()), page->size())).save(path);
                QTextStream(stdout) << path << "\n";
            }
            shell->setFocus();

            // A server's workspace with a connected tab.
            SessionRegistry& sessions = fixture.state->sessions();
            fixture.state->select(web.id);
            TerminalSession* tab = sessions.openSession(web, {});
            tab->setStatus(SessionStatus::connected);
            tab->setLatency(23);
            tab->setConnectedAt(QDateTime(QDate(2026, 12, 16), QTime(9, 5)));
            tab->setSize(120, 32);
            settle();
            save(&window, dir + "/window-server-" + tag + ".png");
            save(shell->findChild<QWidget*>("status.bar"), dir + "/status-" + tag + ".png");
            // Narrower windows: the header's address gives way with an ellipsis.
            for (const int width : {1000, 900}) {
                window.resize(width, 720);
                shell->resize(window.size());
                settle();
                save(shell->findChild<QWidget*>("shell.header"),
                    dir + "/header-" + QString::number(width) + "-" + tag + ".png");
            }
            window.resize(1180, 720);
            shell->resize(window.size());
            settle();
            // Many terminals: the strip scrolls, counts the hidden tabs, lists them all.
            std::vector<TerminalSession*> crowd {tab};
            const SessionStatus statuses[]
                = {SessionStatus::connected, SessionStatus::connecting, SessionStatus::reconnecting,
                    SessionStatus::connected, SessionStatus::failed, SessionStatus::ended};
            for (int i = 0; i < 15; ++i) {
                const protocol::Server& server = i % 3 == 0 ? db : web;
                fixture.state->select(server.id);
                TerminalSession* more = sessions.openSession(server, {});
                if (i == 4)
                    more->rename(zh ? QStringLiteral("部署日志") : QStringLiteral("deploy logs"));
                crowd.push_back(more);
            }
            fixture.state->select(web.id);
            sessions.showSession(crowd[7]);
            settle();
            // The addresses are not reachable from here: the statuses are set once the
            // attempts have ended.
            for (std::size_t i = 0; i < crowd.size(); ++i)
                crowd[i]->setStatus(statuses[i % 6]);
            settle();
            auto* strip = shell->findChild<SessionTabs*>("shell.tabs");
            save(strip, dir + "/tabs-many-" + tag + ".png");
            strip->openAllTabs();
            settle();
            save(QApplication::activePopupWidget(), dir + "/tabs-all-" + tag + ".png");
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            settle();
            for (TerminalSession* open : crowd)
                sessions.closeSession(open);
            sessions.closeWorkspace(web.id);
            sessions.closeWorkspace(db.id);
            settle();
        }
    });
    return 0;
}
