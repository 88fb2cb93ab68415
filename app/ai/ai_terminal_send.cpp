#include "ai_terminal_send.h"

#include "terminal/terminal_model.h"

#include <QStringList>

#include <algorithm>

namespace tarnwick {

namespace {

bool isControl(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

bool shellLanguage(const QString& language)
{
    static const QStringList kShells = {QStringLiteral("bash"), QStringLiteral("sh"),
        QStringLiteral("shell"), QStringLiteral("zsh"), QStringLiteral("console"),
        QStringLiteral("shellscript"), QStringLiteral("fish")};
    const QString lower = language.trimmed().toLower();
    return lower.isEmpty() || kShells.contains(lower);
}

} // namespace

QString terminalSafeCode(const QString& code)
{
    QString lines = code;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    QString out;
    out.reserve(lines.size());
    for (const char32_t c : lines.toUcs4()) {
        if (c == u'\n' || !isControl(c))
            out.append(QString::fromUcs4(&c, 1));
    }
    while (!out.isEmpty() && out.back().isSpace())
        out.chop(1);
    return out;
}

bool canSendToTerminal(const TerminalModel* terminal, const QString& code, const QString& language)
{
    if (!terminal || !shellLanguage(language))
        return false;
    const QString safe = terminalSafeCode(code);
    if (safe.isEmpty())
        return false;
    return !safe.contains(u'\n') || terminal->bracketedPaste();
}

bool sendToTerminal(TerminalModel* terminal, const QString& code)
{
    if (!terminal)
        return false;
    const QString safe = terminalSafeCode(code);
    if (safe.isEmpty() || (safe.contains(u'\n') && !terminal->bracketedPaste()))
        return false;
    terminal->paste(safe);
    return true;
}

std::optional<QString> recentTerminalOutput(const TerminalModel& terminal)
{
    constexpr int kRows = 60;
    const int count = terminal.lineCount();
    int last = count - 1;
    while (last >= 0 && terminal.lineText(last).trimmed().isEmpty())
        --last;
    if (last < 0)
        return std::nullopt;
    // A row the program's text wrapped into belongs to the line before it: the redactor must
    // see a secret that crossed the right edge whole, so rows are joined into their lines. A
    // line that began above the window is left out, since its start (a token's prefix, a
    // "password=") is not sent with it.
    int start = std::max(0, last - (kRows - 1));
    while (start > 0 && start <= last && terminal.lineWraps(start - 1))
        ++start;
    if (start > last)
        return std::nullopt;
    const int64_t first = terminal.firstLineNumber();
    QStringList lines;
    for (int row = start; row <= last; ++row) {
        const int lineStart = row;
        while (row < last && terminal.lineWraps(row))
            ++row;
        QString line = terminal.textBetween(first + lineStart, 0, first + row, terminal.columns());
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        lines.append(line);
    }
    return lines.join(u'\n');
}

} // namespace tarnwick
