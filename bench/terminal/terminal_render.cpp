// Renders a terminal view with coloured text, styles and CJK to a PNG file, to look at:
//   QT_QPA_PLATFORM=offscreen build/bench/terminal/terminal_render [out.png [recorded-output]]
// or combining marks, Vietnamese, Devanagari and emoji in the light and the dark theme
// (terminal-marks-light.png and terminal-marks-dark.png in FOLDER):
//   QT_QPA_PLATFORM=offscreen build/bench/terminal/terminal_render --marks FOLDER
#include "terminal/terminal_screen.h"
#include "theme/app_fonts.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QDir>
#include <QFile>

using namespace tarnwick;

namespace {

// Builds the bytes a shell session would send: every row ends in \r\n so the next starts at column
// 0, and the terminal is read only for its width.
QByteArray sample(const TerminalModel& terminal)
{
    QByteArray text;
    text += "\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/src\x1b[0m$ ls --color\r\n";
    text += "\x1b[1;34mdocs\x1b[0m  \x1b[1;32mbuild.sh\x1b[0m  README.md  "
            "\x1b[31marchive.tar\x1b[0m\r\n";
    for (int i = 0; i < 16; ++i)
        text += "\x1b[48;5;" + QByteArray::number(i) + "m  ";
    text += "\x1b[0m\r\n";
    // Palette indexes 16 to 231 form a cube of 16 + 36 * red + 6 * green + blue; a step of 6 keeps
    // blue at 0 and shows all 36 pairs of red and green.
    for (int i = 16; i < 232; i += 6)
        text += "\x1b[48;5;" + QByteArray::number(i) + "m ";
    text += "\x1b[0m\r\n";
    // Red falls from 255 to 3 while green rises from 0 to 252, so both stay within 0 to 255 over
    // the 64 cells.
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
    return text;
}

// Characters with combining marks (decomposed, as a program may print them) and emoji.
QByteArray marksSample(const TerminalModel& terminal)
{
    QByteArray text;
    text += "\x1b[1;32muser@host\x1b[0m:~$ cat marks.txt\r\n";
    text += QStringLiteral("cafe\u0301 | re\u0301sume\u0301 | n\u0303 | a\u0308 o\u0308 u\u0308 | "
                           "x\u0302\u0323 (two marks)\r\n")
                .toUtf8();
    // The same two words decomposed, then composed: the pairs can be compared side by side in the
    // picture.
    text += QStringLiteral("Vietnamese: Tie\u0302\u0301ng Vie\u0323\u0302t | "
                           "Ti\u1EBFng Vi\u1EC7t (composed)\r\n")
                .toUtf8();
    text += QStringLiteral("Devanagari: \u0928\u092E\u0938\u094D\u0924\u0947 "
                           "\u0939\u093F\u0928\u094D\u0926\u0940\r\n")
                .toUtf8();
    // The bars close up against the emoji, so a wrong cell width shows as a gap or an overlap. The
    // heart takes a variation selector and the last thumb a skin tone: two code points each, for
    // one character.
    text += QStringLiteral("Emoji: \U0001F600\U0001F680\U0001F44D\u2705\u231A|"
                           "\u2764\uFE0F|\U0001F44D\U0001F3FD| <- two cells each\r\n")
                .toUtf8();
    text += QStringLiteral("\x1b[1mbold e\u0301\x1b[0m \x1b[3mitalic e\u0301\x1b[0m "
                           "\x1b[4munder e\u0301\x1b[0m \x1b[7mreverse e\u0301 \U0001F600\x1b[0m "
                           "\x1b[31mred \U0001F680\x1b[0m\r\n")
                .toUtf8();
    text += QStringLiteral("\u4E2D\u6587 mixed with e\u0301 and \U0001F600: 0123456789\r\n")
                .toUtf8();
    // At 80 columns, 79 dots leave one free cell, too few for the rocket.
    text += QByteArray(terminal.columns() - 1, '.')
        + QStringLiteral("\U0001F680 wrapped\r\n").toUtf8();
    text += "$ ";
    return text;
}

void render(TerminalModel& terminal, TerminalScreen& screen, TerminalController& controller,
    const QByteArray& text, const QString& out)
{
    terminal.write(QByteArrayView(text));
    // Asks for a steady block cursor, so the picture does not depend on the blink phase.
    terminal.write(QByteArrayView("\x1b[2 q"));
    screen.setFocus();
    // Selects on the line after the first one, from column 0 to 4: over "docs" in the plain
    // sample.
    const TerminalPoint from {terminal.firstLineNumber() + 1, 0};
    controller.setSelection(TerminalSelection {from, {from.line, 4}});
    // Events queued by showing, writing and selecting are handled before the grab.
    QApplication::processEvents();
    // The suffix of the path decides the image format.
    screen.grab().save(out);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    const bool marks = argc > 1 && QByteArray(argv[1]) == "--marks";
    if (marks) {
        const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(".");
        QDir().mkpath(folder);
        // The theme is applied before the screen is built, and each theme gets a fresh model, so
        // nothing carries over from the light picture.
        for (const bool dark : {false, true}) {
            applyThemeData(buildThemeData(dark ? builtInDark() : builtInLight()));
            TerminalModel terminal(80, 12);
            TerminalController controller;
            TerminalScreen screen(&terminal, &controller);
            screen.resize(760, 240);
            screen.show();
            render(terminal, screen, controller, marksSample(terminal),
                folder + (dark ? "/terminal-marks-dark.png" : "/terminal-marks-light.png"));
        }
        return 0;
    }
    // The screen holds pointers to the model and the controller; declared last, it is destroyed
    // first.
    TerminalModel terminal(80, 24);
    TerminalController controller;
    TerminalScreen screen(&terminal, &controller);
    screen.resize(760, 420);
    screen.show();
    QByteArray text = sample(terminal);
    // With a second argument, the view shows that file's bytes instead (a recorded session).
    if (argc > 2) {
        // If the file cannot be opened, the built-in sample stays in place.
        QFile recorded(QString::fromLocal8Bit(argv[2]));
        // Bare line feeds gain a carriage return, and those that had one are put right again:
        // "a\nb\r\n" becomes "a\r\nb\r\r\n", then "a\r\nb\r\n".
        if (recorded.open(QIODevice::ReadOnly))
            text = recorded.readAll().replace("\n", "\r\n").replace("\r\r\n", "\r\n");
    }
    render(terminal, screen, controller, text,
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("terminal.png"));
    return 0;
}
