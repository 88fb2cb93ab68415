// Renders a terminal view with coloured text, styles and CJK to a PNG file, to look at:
//   QT_QPA_PLATFORM=offscreen build/bench/terminal/terminal_render [out.png [recorded-output]]
#include "terminal/terminal_screen.h"
#include "theme/app_fonts.h"

#include <QApplication>
#include <QFile>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    using namespace tarnwick;
    loadAppFonts();
    TerminalModel terminal(80, 24);
    TerminalController controller;
    TerminalScreen screen(&terminal, &controller);
    screen.resize(760, 420);
    screen.show();
    QByteArray text;
    text += "\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/src\x1b[0m$ ls --color\r\n";
    text += "\x1b[1;34mdocs\x1b[0m  \x1b[1;32mbuild.sh\x1b[0m  README.md  "
            "\x1b[31marchive.tar\x1b[0m\r\n";
    for (int i = 0; i < 16; ++i)
        text += "\x1b[48;5;" + QByteArray::number(i) + "m  ";
    text += "\x1b[0m\r\n";
    for (int i = 16; i < 232; i += 6)
        text += "\x1b[48;5;" + QByteArray::number(i) + "m ";
    text += "\x1b[0m\r\n";
    for (int i = 0; i < 64; ++i)
        text += "\x1b[38;2;" + QByteArray::number(255 - i * 4) + ";" + QByteArray::number(i * 4)
            + ";160m#";
    text += "\x1b[0m\r\n";
    text += "\x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m \x1b[4munderline\x1b[0m \x1b[9mstrike\x1b[0m "
            "\x1b[7mreverse\x1b[0m \x1b[4:2mdouble\x1b[0m\r\n";
    text += QStringLiteral("中文显示：终端里的汉字占两格 | 日本語 | 한국어\r\n").toUtf8();
    // A wide character that no longer fits in the last column goes to the next row.
    text += QByteArray(terminal.columns() - 1, '.') + QStringLiteral("中文 wrapped\r\n").toUtf8();
    text += "\x1b[33mwarning:\x1b[0m a yellow note\r\n$ ";
    // With a second argument, the view shows that file's bytes instead (a recorded session).
    if (argc > 2) {
        QFile recorded(QString::fromLocal8Bit(argv[2]));
        if (recorded.open(QIODevice::ReadOnly))
            text = recorded.readAll().replace("\n", "\r\n").replace("\r\r\n", "\r\n");
    }
    terminal.write(QByteArrayView(text));
    terminal.write(QByteArrayView("\x1b[2 q"));
    screen.setFocus();
    const TerminalPoint from {terminal.firstLineNumber() + 1, 0};
    controller.setSelection(TerminalSelection {from, {from.line, 4}});
    app.processEvents();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("terminal.png");
    screen.grab().save(out);
    return 0;
}
