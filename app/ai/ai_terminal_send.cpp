#include "ai_terminal_send.h"

#include "terminal/terminal_model.h"

#include <QStringList>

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
    QStringList rows = terminal.rowsAsText();
    for (QString& row : rows) {
        while (!row.isEmpty() && row.back().isSpace())
            row.chop(1);
    }
    while (!rows.isEmpty() && rows.back().isEmpty())
        rows.removeLast();
    if (rows.isEmpty())
        return std::nullopt;
    if (rows.size() > 60)
        rows = rows.mid(rows.size() - 60);
    return rows.join(u'\n');
}

} // namespace tarnwick
