#include "state/run_reporting.h"

#include "bindings/errors.h"
#include "l10n/localization.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QPointer>
#include <QWidget>

namespace tarnwick {

QString failureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const bindings::StateError& e) {
        return QString::fromStdString(bindings::errorText(e));
    } catch (...) {
        return QString::fromStdString(bindings::describeError(std::current_exception()));
    }
}

QCoro::Task<void> runReporting(QWidget* context, QCoro::Task<void> action)
{
    QPointer<QWidget> guard(context);
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !guard)
        co_return;
    ToastHost::of(guard)->showNow(
        new ShortMessage(tx(u"Something went wrong: ", u"操作失败:") + failureText(failure)));
}

} // namespace tarnwick
