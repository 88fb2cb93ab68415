#include "state/choice_reporting.h"

#include "state/run_reporting.h"

#include <QWidget>

#include <utility>

namespace tarnwick {

QCoro::Task<void> runReportingChoice(QWidget* context, QCoro::Task<void> storing)
{
    // The window tells it even where the control is made anew meanwhile (a new language makes
    // the settings' sections anew).
    return runReporting(context->window(), std::move(storing), Retelling::notWhileShown);
}

} // namespace tarnwick
