// A local terminal on screen for the AT-SPI test: one window with the terminal view over a real
// local shell (through the backend, as the program opens one), which types the command given as
// the first argument once the shell runs, and stays until it is ended.
#include "bindings/core_lib.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/run_task.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_screen.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>

using namespace tarnwick;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: terminal_atspi_app COMMAND\n");
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    useLocalizations(AppLocalizationsEn());
    test::run(bindings::CoreLib::init());

    LocalTerminals terminals;
    terminals.homeOf = [] { return QStringLiteral("/"); };
    LocalTerminalSession* session = terminals.open();
    QMainWindow window;
    auto* screen = new TerminalScreen(&session->terminal(), &session->controller());
    screen->setAccessibleName(session->title());
    window.setCentralWidget(screen);
    window.resize(640, 360);
    window.show();
    if (!test::spinUntil(
            [&] {
                return session->status() == LocalTerminalStatus::running
                    && !session->terminal().lineText(0).isEmpty(); // the prompt
            },
            30000)) {
        std::fprintf(stderr, "the shell did not start\n");
        return 1;
    }
    session->sendInput(command + u'\r');
    std::printf("typed\n");
    std::fflush(stdout);
    return app.exec();
}
