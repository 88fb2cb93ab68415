#include "state/choice_reporting.h"

#include "state/run_reporting.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <exception>

namespace tarnwick {

QCoro::Task<void> runReportingChoice(QWidget* context, QCoro::Task<void> storing)
{
    // The window tells it even where the control is made anew meanwhile (a new language makes
    // the settings' sections anew).
    QPointer<QWidget> guard(context->window());
    std::exception_ptr failure;
    try {
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !guard)
        co_return;
    // Worded (and so counted as told) even where the same words show already.
    const QString notice = failureNotice(failure);
    ToastHost* host = ToastHost::of(guard);
    if (const auto* shown = qobject_cast<const QLabel*>(host->current());
        shown && shown->text() == notice)
        co_return;
    host->showNow(new ShortMessage(notice));
}

} // namespace tarnwick
