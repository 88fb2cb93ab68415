#include "state/run_reporting.h"

#include "bindings/errors.h"
#include "bindings/refused_writes.h"
#include "l10n/l10n_labels.h"
#include "l10n/localization.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace tarnwick {
namespace {

// Whether `window` takes short messages: an alert box of the system's (such as the one that says
// start-up failed) is sized to its own text, and a message laid over it would hide its buttons.
bool takesMessages(const QWidget* window)
{
    return window && !qobject_cast<const QMessageBox*>(window);
}

// The window the user acts in: the active one, else the one holding the keyboard focus, else
// the first window shown; never an alert box (a window shown behind it takes the message).
QWidget* windowWhereUserActs()
{
    if (QWidget* active = QApplication::activeWindow(); takesMessages(active))
        return active;
    if (QWidget* focus = QApplication::focusWidget(); focus && takesMessages(focus->window()))
        return focus->window();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && takesMessages(top)
            && (top->windowType() == Qt::Window || top->windowType() == Qt::Dialog))
            return top;
    return nullptr;
}

// Whether `host` shows a message that tells of a refusal now (alone, or after what failed).
bool showsRefusal(const ToastHost* host)
{
    const auto* shown = host ? qobject_cast<const QLabel*>(host->current()) : nullptr;
    return shown && L10nLabels::tellsOfRefusedWrite(shown->text());
}

} // namespace

QString failureText(const std::exception_ptr& error)
{
    bindings::RefusedWrites::markTold(error);
    if (const auto refused = bindings::refusedWriteKind(error))
        return L10nLabels::refusedWriteWords(*refused).text();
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
    bindings::RefusedWrites::markTold(error);
    if (const auto refused = bindings::refusedWriteKind(error))
        return L10nLabels::refusedWriteWords(*refused).text();
    return tx(u"Something went wrong: ", u"操作失败:") + failureText(error);
}

QString failureNotice(const std::exception_ptr& error, const QString& prefix)
{
    bindings::RefusedWrites::markTold(error);
    if (const auto refused = bindings::refusedWriteKind(error))
        return L10nLabels::refusedWriteWords(*refused).text();
    return prefix + failureText(error);
}

WordedText failureWords(const std::exception_ptr& error)
{
    bindings::RefusedWrites::markTold(error);
    if (const auto refused = bindings::refusedWriteKind(error))
        return L10nLabels::refusedWriteWords(*refused);
    try {
        std::rethrow_exception(error);
    } catch (const bindings::StateError& e) {
        // As failureText words it: the error's text form.
        return WordedText::same(QStringLiteral("Bad state: ")) + WordedText::of(e);
    } catch (...) {
        return WordedText::of(std::current_exception());
    }
}

WordedText failureWords(const std::exception_ptr& error, const WordedText& prefix)
{
    bindings::RefusedWrites::markTold(error);
    if (const auto refused = bindings::refusedWriteKind(error))
        return L10nLabels::refusedWriteWords(*refused);
    return prefix + failureWords(error);
}

QCoro::Task<void> runReporting(QWidget* context, QCoro::Task<void> action, Retelling retelling)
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
    const QString notice = failureNotice(failure);
    ToastHost* host = ToastHost::of(guard);
    if (const auto* shown = qobject_cast<const QLabel*>(host->current());
        retelling == Retelling::notWhileShown && shown && shown->text() == notice)
        co_return;
    host->showNow(new ShortMessage(notice));
}

void tellRefusedWrites()
{
    static bool telling = false;
    if (telling)
        return;
    telling = true;
    auto* refusals = &bindings::RefusedWrites::instance();
    QObject::connect(
        refusals, &bindings::RefusedWrites::untold, refusals, [](protocol::FailureKind kind) {
            QWidget* window = windowWhereUserActs();
            if (!window)
                return;
            ToastHost* host = ToastHost::of(window);
            // Several writes of one action refused together are said once.
            if (!showsRefusal(host))
                host->showNow(new ShortMessage(L10nLabels::refusedWriteWords(kind).text()));
        });
    QObject::connect(refusals, &bindings::RefusedWrites::landed, refusals, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* host = top->findChild<ToastHost*>(
                QStringLiteral("toastHost"), Qt::FindDirectChildrenOnly);
            if (showsRefusal(host))
                host->hideCurrent();
        }
    });
}

} // namespace tarnwick
