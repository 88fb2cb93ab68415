#include "ai_terminal_send.h"

#include "l10n/localization.h"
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

TerminalSendRefusal terminalSendRefusal(const TerminalModel* terminal, const QString& code)
{
    if (!terminal)
        return TerminalSendRefusal::noTerminal;
    const QString safe = terminalSafeCode(code);
    if (safe.isEmpty())
        return TerminalSendRefusal::nothingLeft;
    if (safe.contains(u'\n') && !terminal->bracketedPaste())
        return TerminalSendRefusal::lineBreaks;
    return TerminalSendRefusal::none;
}

QString terminalSendRefusalText(TerminalSendRefusal refusal)
{
    switch (refusal) {
    case TerminalSendRefusal::none:
        return {};
    case TerminalSendRefusal::noTerminal:
        return tx(u"Not sent: no terminal is open for this server.",
            u"没有发送:这台服务器没有打开的终端。");
    case TerminalSendRefusal::notConnected:
        return tx(u"Not sent: the terminal is not connected.", u"没有发送:终端没有连接。");
    case TerminalSendRefusal::lineBreaks:
        return tx(u"Not sent: the program in the terminal does not take a bracketed paste now, so "
                  u"each line would run as it arrives. Copy the code instead.",
            u"没有发送:终端里的程序现在不接受括号粘贴,每一行到达时就会执行。请改用复制。");
    case TerminalSendRefusal::nothingLeft:
        return tx(u"Not sent: the block holds nothing but control characters.",
            u"没有发送:这个代码块里只有控制字符。");
    }
    return {};
}

bool sendToTerminal(TerminalModel* terminal, const QString& code)
{
    if (terminalSendRefusal(terminal, code) != TerminalSendRefusal::none)
        return false;
    terminal->paste(terminalSafeCode(code));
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
