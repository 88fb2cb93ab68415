// Renders the main window's frame offscreen with a few saved servers: the start page, and a
// server's workspace with a connected terminal tab, each in light and dark, English and Chinese.
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QDir>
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
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shell-gallery");
    QDir().mkpath(dir);
    test::ShellFixture fixture;
    const auto web = fixture.addServer("web-01", "203.0.113.10");
    const auto db = fixture.addServer("db-primary", "198.51.100.7", 2222);
    fixture.addServer("staging", "staging.example.net");
    fixture.state->markRecent(db.id);
    fixture.state->markRecent(web.id);

    for (const bool dark : {false, true}) {
        applyThemeData(buildThemeData(dark ? builtInDark() : builtInLight()));
        for (const bool zh : {false, true}) {
            if (zh)
                useLocalizations(AppLocalizationsZh());
            else
                useLocalizations(AppLocalizationsEn());
            const QString tag
                = QString::fromLatin1(dark ? "dark" : "light") + u'-' + QString::fromLatin1(zh ? "zh" : "en");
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
                sessions.closeSession(tab);
                sessions.closeWorkspace(web.id);
                settle();
            }
        }
    }
    return 0;
}
