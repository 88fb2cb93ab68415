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

} // namespace tarnwick::L10nLabels
