#include "text_round_trip.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <map>
#include <string_view>

namespace tarnwick {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Whether the text widget breaks the line at `c`: at a line feed, a carriage return, a paragraph
// separator, and at the two noncharacters QTextDocument keeps for its frame marks.
bool breaksLine(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0)
        || c == QChar(0xFDD1);
}

} // namespace

TextRoundTrip::TextRoundTrip(const std::string& content)
{
    std::string_view bytes = content;
    if (bytes.starts_with(kBom)) {
        m_bom = true;
        bytes.remove_prefix(kBom.size());
    }
    // QString::fromUtf8 drops a leading byte order mark; a second one is text and stays.
    QStringDecoder decode(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    std::map<QString, int> counts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!breaksLine(c))
            continue;
        QString end = c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n'
            ? QStringLiteral("\r\n")
            : QString(c);
        m_lines.push_back(text.mid(start, i - start));
        if (c == u'\n' || c == u'\r')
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
    out.reserve(edited.size() + qsizetype(m) + 1);
    for (size_t i = 0; i < m; ++i) {
        out += lines[qsizetype(i)];
        if (i + 1 == m)
            break; // The last line ends as the text does.
        if (i < prefix)
            out += m_ends[i].isEmpty() ? m_usual : m_ends[i]; // The old last line gets one.
        else if (i >= m - suffix)
            out += m_ends[n - (m - i)];
        else if (i < n - suffix && !m_ends[i].isEmpty())
            out += m_ends[i]; // A line changed in place keeps its own end.
        else
            out += m_usual;
    }
    return m_bom ? std::string(kBom) + out.toStdString() : out.toStdString();
}

QString plainFromRaw(QString raw)
{
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

} // namespace tarnwick
