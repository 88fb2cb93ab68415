// The lines a text view has laid its text out in, as its document holds them, and the check that
// a command shown to be copied breaks only at spaces.
#pragma once

#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <vector>

namespace tarnwick::test {

// Each paragraph of `view` as the lines it is laid out in at the view's width. Invisible format
// characters (the joiners a code view holds) are left out.
inline std::vector<QStringList> laidOutParagraphs(QTextEdit& view)
{
    QTextDocument* document = view.document();
    document->setTextWidth(view.viewport()->width());
    (void)document->size(); // Lays it out.
    std::vector<QStringList> paragraphs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        QStringList lines;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QString text = block.text().mid(line.textStart(), line.textLength());
            text.removeIf([](QChar c) { return c.category() == QChar::Other_Format; });
            lines << text;
        }
        paragraphs.push_back(lines);
    }
    return paragraphs;
}

// The first line of `view` that ends inside a word though it holds a space it could have broken
// at (an option cut off its dash: "sha256sum -" / "c --quiet"), with the line after it; an empty
// text when every line ends at a space, ends its paragraph, or is one word too long for a line.
inline QString lineBrokenInsideAWord(QTextEdit& view)
{
    for (const QStringList& lines : laidOutParagraphs(view)) {
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString& line = lines[i];
            const bool atSpace = !line.isEmpty() && line.back().isSpace();
            const bool oneWord = !line.trimmed().contains(u' ');
            if (!atSpace && !oneWord)
                return line + QStringLiteral(" | ") + lines[i + 1];
        }
    }
    return {};
}

} // namespace tarnwick::test
