/*
 * Cleans a code block for pasting, decides whether it can go into the terminal, and reads back
 * recent output as whole lines. sendToTerminal asks terminalSendRefusal first and pastes only when
 * the answer is none. Both run the code through terminalSafeCode, so the check judges the same
 * text that is pasted. recentTerminalOutput is separate and only reads the terminal.
 */
#include "ai_terminal_send.h"

#include "l10n/localization.h"
#include "terminal/terminal_model.h"

#include <QStringList>

#include <algorithm>

namespace tarnwick {

namespace {

// Tab and line feed fall below 0x20 too, so a caller that wants to keep one must exempt it itself.
// The range 0x80 to 0x9F matters because a terminal may take U+009B as the start of an escape
// sequence, like ESC [.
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
    // CRLF goes first: were single CRs replaced before it, one "\r\n" would become two line
    // breaks.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(u'\r', u'\n');
    QString out;
    out.reserve(lines.size());
    // Walking UTF-32 code points keeps a surrogate pair together. Only the line feed is exempt, so
    // "a\tb" comes out as "ab".
    for (const char32_t c : lines.toUcs4()) {
        if (c == u'\n' || !isControl(c))
            out.append(QString::fromUcs4(&c, 1));
    }
    // This also drops final line breaks, so "ls\r\n" becomes "ls"; a block of white space alone
    // ends up empty.
    while (!out.isEmpty() && out.back().isSpace())
        out.chop(1);
    return out;
}

bool canSendToTerminal(const TerminalModel* terminal, const QString& language)
{
    return terminal && shellLanguage(language);
}

TerminalSendRefusal terminalSendRefusal(const TerminalModel* terminal, const QString& code)
{
    if (!terminal)
        return TerminalSendRefusal::noTerminal;
    const QString safe = terminalSafeCode(code);
    if (safe.isEmpty())
        return TerminalSendRefusal::nothingLeft;
    // Tested on the cleaned text: "ls\n" has no break left and passes, while "cd /tmp\nls" needs
    // bracketed paste.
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
    // The terminal is not null here, since a null one was refused above.
    terminal->paste(terminalSafeCode(code));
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
    // With the last filled row at 99 the window starts at row 40; if row 39 wraps into it, the
    // start moves down to the first row that begins a line.
    while (start > 0 && start <= last && terminal.lineWraps(start - 1))
        ++start;
    // One wrapped line filled the whole window, so no line start is left in it.
    if (start > last)
        return std::nullopt;
    // Row indexes count from 0 at the top of the buffer, while textBetween is given line numbers,
    // hence this offset.
    const int64_t first = terminal.firstLineNumber();
    QStringList lines;
    for (int row = start; row <= last; ++row) {
        const int lineStart = row;
        // Moves row to the last row of the wrapped line; the outer loop then steps on to the next
        // line.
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
