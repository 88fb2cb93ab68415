// A remote text file as the editor shows it and as it is written back. The editor works on
// lines joined by "\n"; writing back gives every line the user did not touch its own line end
// again and keeps a missing final newline missing, so a save changes only the bytes the user
// changed. A line end is CRLF, LF, a lone CR, or one of the characters the text widget turns
// into a line break of its own (U+2029 and the noncharacters U+FDD0 and U+FDD1, which it uses
// as frame marks): shown as a line break, each is written back as it was. A leading byte order
// mark is kept out of the text and written back in front of it.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace tarnwick {

class TextRoundTrip {
public:
    explicit TextRoundTrip(const std::string& content);

    // The lines joined by "\n".
    [[nodiscard]] const QString& display() const { return m_display; }
    // `edited` (lines joined by "\n") in the file's own line ends.
    [[nodiscard]] std::string restore(const QString& edited) const;

private:
    std::vector<QString> m_lines;
    std::vector<QString> m_ends; // Parallel to m_lines; "" for the last line.
    QString m_usual; // The most common of CRLF, LF and CR, for lines the user added.
    QString m_display;
    bool m_bom = false;
};

// The plain text of a document given by QTextDocument::toRawText: no-break spaces stay as they
// are, paragraph separators (the breaks between blocks) become "\n".
[[nodiscard]] QString plainFromRaw(QString raw);

} // namespace tarnwick
