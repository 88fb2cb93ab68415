// Makes the pictures at the end of the sign-in dialog's wide form: the main window in the dark
// theme with a server's terminal tab showing a short recorded session, once with the English and
// once with the Chinese interface (the session's programs speaking the same language). Written
// as terminal-en.png and terminal-zh.png, twice the size they are shown at and reduced to a
// palette of 256 colours, so they stay small:
//   QT_QPA_PLATFORM=offscreen build/bench/login_shots/login_shots assets/login
#include "../gallery.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_session.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QTextStream>

using namespace tarnwick;

namespace {

// The width the picture is shown at in the form, doubled for sharp pixels on a dense screen.
constexpr int kPictureWidth = 2 * 332;

QByteArray session(bool zh)
{
    const QByteArray prompt = "\x1b[1;32mdeploy@web-01\x1b[0m:\x1b[1;34m~\x1b[0m$ ";
    QByteArray out;
    out += "Linux web-01 6.1.0-28-amd64 #1 SMP Debian x86_64\r\n";
    out += zh ? QStringLiteral("上次登录:12月17日 09:02,来自 10.0.0.5\r\n").toUtf8()
              : QByteArray("Last login: Thu Dec 17 09:02 from 10.0.0.5\r\n");
    out += prompt + "uptime\r\n";
    out += " 09:05:32 up 41 days, 1 user, load average: 0.08, 0.11\r\n";
    out += prompt + "df -h /\r\n";
    out += zh ? QStringLiteral("文件系统        大小  已用  可用 已用% 挂载点\r\n").toUtf8()
              : QByteArray("Filesystem      Size  Used Avail Use% Mounted on\r\n");
    out += "/dev/vda1        79G   31G   45G   41% /\r\n";
    out += prompt + "ls -l releases\r\n";
    out += zh ? QStringLiteral("总计 12\r\n").toUtf8() : QByteArray("total 12\r\n");
    const char* dates[][2] = {{"12月 14 18:20", "Dec 14 18:20"}, {"12月 16 10:41", "Dec 16 10:41"},
        {"12月 17 09:01", "Dec 17 09:01"}};
    const char* names[] = {"2026.12.14", "2026.12.16", "2026.12.17"};
    for (int i = 0; i < 3; ++i)
        out += "drwxr-xr-x 5 deploy deploy 4096 " + QByteArray(dates[i][zh ? 0 : 1]) + " \x1b[1;34m"
            + names[i] + "\x1b[0m\r\n";
    out += prompt + "systemctl status nginx | head -3\r\n";
    out += "\x1b[1;32m●\x1b[0m nginx.service - A high performance web server\r\n";
    out += "     Loaded: loaded (/lib/systemd/system/nginx.service)\r\n";
    out += "     Active: \x1b[1;32mactive (running)\x1b[0m since Mon 2026-11-06\r\n";
    out += prompt;
    return out;
}

// Shrinks the window's picture to the width it is made for and to 256 colours.
QImage picture(const QImage& window)
{
    const QImage scaled = window.scaledToWidth(kPictureWidth, Qt::SmoothTransformation);
    return scaled.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareGallery(TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir = bench::galleryDir(argc, argv, "assets/login");
    test::ShellFixture fixture;
    const auto web = fixture.addServer("web-01", "127.0.113.10");
    fixture.addServer("db-primary", "127.51.100.7", 2222);
    fixture.addServer("staging", "staging.example.net");
    applyThemeData(buildThemeData(builtInDark()));
    for (const bool zh : {false, true}) {
        if (zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        QWidget window;
        window.resize(760, 620);
        auto* shell = new AppShell(*fixture.state, *fixture.themes, &fixture.window, &window);
        shell->resize(window.size());
        window.show();
        SessionRegistry& sessions = fixture.state->sessions();
        fixture.state->select(web.id);
        TerminalSession* tab = sessions.openSession(web, {});
        // The address answers nobody: let the attempt end, then show the recorded session as
        // if connected.
        bench::settle(1500);
        bench::closeRoutes(&window);
        tab->setStatus(SessionStatus::connected);
        tab->setLatency(23);
        tab->setConnectedAt(QDateTime(QDate(2026, 12, 17), QTime(9, 5)));
        tab->clearScreen();
        tab->terminal().write(QByteArrayView("\x1b[2J\x1b[3J\x1b[H"));
        tab->terminal().write(QByteArrayView(session(zh)));
        bench::settle();
        const QString path
            = dir + (zh ? QStringLiteral("/terminal-zh.png") : QStringLiteral("/terminal-en.png"));
        const bool ok = picture(window.grab().toImage()).save(path, "PNG", 0);
        QTextStream(stdout) << (ok ? "wrote " : "failed ") << path << " (" << QFileInfo(path).size()
                            << " bytes)\n";
        sessions.closeSession(tab);
        sessions.closeWorkspace(web.id);
        bench::settle();
    }
    return 0;
}
