// A remote text file as the editor shows it and as it is written back. The editor works on
// lines joined by "\n"; writing back gives every line the user did not touch its own line end
// again (CRLF, LF or a lone CR) and keeps a missing final newline missing, so a save changes
// only the bytes the user changed.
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
    QString m_usual; // The most common line end, for lines the user added.
    QString m_display;
};

// The plain text of a document given by QTextDocument::toRawText: no-break spaces stay as they
// are, paragraph separators become "\n".
[[nodiscard]] QString plainFromRaw(QString raw);

} // namespace tarnwick
