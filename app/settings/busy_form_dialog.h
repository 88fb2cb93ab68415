// Runs a form in a dialog that cannot be closed while the form is busy (an export or import
// under way), and gives the form's result once it was confirmed. The form provides `cancel()`,
// `confirm()`, `setDialog(AppDialog*)`, `busy()` and `result()`.
#pragma once

#include "widgets/app_dialog.h"
#include "widgets/route_result.h"

#include <QAbstractButton>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

template <class Result, class Form>
QCoro::Task<std::optional<Result>> runBusyFormDialog(
    QWidget* context, QString title, Form* form, AppDialog::Options options)
{
    QPointer<AppDialog> dialog = new AppDialog(context, title, form, options);
    form->setDialog(dialog);
    QPointer<Form> formGuard(form);
    dialog->setCloseGuard([formGuard] { return !formGuard || !formGuard->busy(); });
    QObject::connect(form->cancel(), &QAbstractButton::clicked, dialog, &AppDialog::reject);
    dialog->open();
    const int code = co_await RouteResult(dialog);
    std::optional<Result> result;
    if (code == QDialog::Accepted && formGuard)
        result = formGuard->result();
    if (dialog)
        dialog->deleteLater();
    co_return result;
}

} // namespace tarnwick
