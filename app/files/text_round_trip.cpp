#include "text_round_trip.h"

#include <QStringList>

#include <algorithm>
#include <map>

namespace tarnwick {

TextRoundTrip::TextRoundTrip(const std::string& content)
{
    const QString text = QString::fromStdString(content);
    std::map<QString, int> counts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r')
            continue;
        QString end = c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'
            ? QStringLiteral("\r\n")
            : QString(c);
        m_lines.push_back(text.mid(start, i - start));
        ++counts[end];
        i += end.size() - 1;
        m_ends.push_back(std::move(end));
        start = i + 1;
    }
    m_lines.push_back(text.mid(start));
    m_ends.emplace_back();
    m_usual = QStringLiteral("\n");
    int best = 0;
    for (const auto& [end, n] : counts)
        if (n > best) {
            best = n;
            m_usual = end;
        }
    QStringList lines;
    for (const auto& l : m_lines)
        lines << l;
    m_display = lines.join(u'\n');
}

std::string TextRoundTrip::restore(const QString& edited) const
{
    const QStringList lines = edited.split(u'\n');
    const size_t m = size_t(lines.size());
    const size_t n = m_lines.size();
    size_t prefix = 0;
    while (prefix < m && prefix < n && lines[qsizetype(prefix)] == m_lines[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < m - prefix && suffix < n - prefix
        && lines[qsizetype(m - 1 - suffix)] == m_lines[n - 1 - suffix])
        ++suffix;
    QString out;
    out.reserve(edited.size() + qsizetype(m));
    for (size_t i = 0; i < m; ++i) {
        out += lines[qsizetype(i)];
        if (i + 1 == m)
            break; // The last line ends as the text does.
        if (i < prefix)
            out += m_ends[i];
        else if (i >= m - suffix)
            out += m_ends[n - (m - i)];
        else if (i < n - suffix && !m_ends[i].isEmpty())
            out += m_ends[i]; // A line changed in place keeps its own end.
        else
            out += m_usual;
    }
    return out.toStdString();
}

QString plainFromRaw(QString raw)
{
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

} // namespace tarnwick
