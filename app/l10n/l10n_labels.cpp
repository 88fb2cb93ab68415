/*
 * Builds the latency label and the two notices for a refused write. Each notice is worded once, as
 * a `WordedText`, and both the plain strings and `tellsOfRefusedWrite` read it from there, so a
 * reworded notice is still recognised.
 */
#include "l10n_labels.h"

#include "l10n/localization.h"

#include <cmath>

namespace tarnwick::L10nLabels {

QString latency(double milliseconds)
{
    if (milliseconds < 1)
        return QStringLiteral("<1 ms");
    // Rounded down, not to nearest: 12.9 gives "12 ms".
    return QString::number(static_cast<qint64>(std::floor(milliseconds))) + QStringLiteral(" ms");
}

QString profileUnwritable()
{
    return profileUnwritableWords().text();
}

WordedText profileUnwritableWords()
{
    return WordedText::words(u"This profile can't be written to, so this wasn't saved.",
        u"这个配置的数据无法写入,所以没有保存。");
}

QString diskFull()
{
    return diskFullWords().text();
}

WordedText diskFullWords()
{
    return WordedText::words(
        u"The disk is full, so this wasn't saved.", u"磁盘已满,所以没有保存。");
}

WordedText refusedWriteWords(protocol::FailureKind kind)
{
    return kind == protocol::FailureKind::diskFull ? diskFullWords() : profileUnwritableWords();
}

bool tellsOfRefusedWrite(const QString& text)
{
    // A notice counts also as part of a longer text.
    for (const WordedText& words : {profileUnwritableWords(), diskFullWords()})
        if (text.contains(words.english()) || text.contains(words.chinese()))
            return true;
    return false;
}

} // namespace tarnwick::L10nLabels
