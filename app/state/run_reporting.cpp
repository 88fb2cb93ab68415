#include "state/run_reporting.h"

#include "bindings/errors.h"
#include "l10n/l10n_labels.h"
#include "l10n/localization.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QPointer>
#include <QWidget>

namespace tarnwick {

QString failureText(const std::exception_ptr& error)
{
    if (bindings::isProfileUnwritable(error))
        return L10nLabels::profileUnwritable();
    try {
        std::rethrow_exception(error);
    } catch (const bindings::StateError& e) {
        return QString::fromStdString(bindings::errorText(e));
    } catch (...) {
        return QString::fromStdString(bindings::describeError(std::current_exception()));
    }
}

QString failureNotice(const std::exception_ptr& error)
{
    if (bindings::isProfileUnwritable(error))
        return L10nLabels::profileUnwritable();
    return tx(u"Something went wrong: ", u"操作失败:") + failureText(error);
}

QString failureNotice(const std::exception_ptr& error, const QString& prefix)
{
    if (bindings::isProfileUnwritable(error))
        return L10nLabels::profileUnwritable();
    return prefix + failureText(error);
}

WordedText failureWords(const std::exception_ptr& error, const WordedText& prefix)
{
    if (bindings::isProfileUnwritable(error))
        return L10nLabels::profileUnwritableWords();
    try {
        std::rethrow_exception(error);
    } catch (const bindings::StateError& e) {
        // As failureText words it: the error's text form.
        return prefix + WordedText::same(QStringLiteral("Bad state: ")) + WordedText::of(e);
    } catch (...) {
        return prefix + WordedText::of(std::current_exception());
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
    ToastHost::of(guard)->showNow(new ShortMessage(failureNotice(failure)));
}

} // namespace tarnwick
