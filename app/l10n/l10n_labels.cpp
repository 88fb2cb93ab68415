#include "l10n_labels.h"

#include "l10n/localization.h"

#include <cmath>

namespace tarnwick::L10nLabels {

QString latency(double milliseconds)
{
    if (milliseconds < 1)
        return QStringLiteral("<1 ms");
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

} // namespace tarnwick::L10nLabels
