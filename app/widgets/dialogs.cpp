/*
 * Each coroutine builds an alert with its buttons, ties their clicks to accept or reject, opens it
 * without blocking and suspends until a result arrives. The alert is then deleted here, unless it
 * has already gone. The caller gets a yes or no from the confirm form and only the completion from
 * the message form.
 */
#include "widgets/dialogs.h"

#include "l10n/localization.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

QCoro::Task<bool> showConfirmDialog(QWidget* context, ConfirmDialogOptions options)
{
    QWidget* body = AppAlert::bodyText(options.message);
    // With a detail widget, message and detail go into one column that becomes the alert's body;
    // without one the message is the body itself.
    if (options.detail) {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(body);
        layout->addWidget(options.detail);
        body = column;
    }
    auto* cancel = new AppButton(AppButton::Kind::text, QString());
    cancel->setTextSource([] { return tx(u"Cancel", u"取消"); });
    cancel->setObjectName(QStringLiteral("alert.cancel"));
    auto* confirm = new AppButton(AppButton::Kind::filled, options.confirmLabel);
    confirm->setObjectName(QStringLiteral("alert.confirm"));
    confirm->setDanger(options.destructive);
    const AppIcon icon = options.destructive ? AppIcons::alert : AppIcons::help;
    const AppTone tone = options.destructive ? AppTone::danger : AppTone::accent;
    // The guarded pointer turns null if the alert is destroyed during the wait, for instance along
    // with a parent, and the deletion below is then skipped.
    QPointer<AppAlert> alert
        = new AppAlert(context, icon, tone, options.title, body, {cancel, confirm}, 440);
    QObject::connect(cancel, &QAbstractButton::clicked, alert, &AppAlert::reject);
    QObject::connect(confirm, &QAbstractButton::clicked, alert, &AppAlert::accept);
    alert->setInitialFocus(options.destructive ? static_cast<QWidget*>(cancel) : confirm);
    alert->open();
    const int result = co_await RouteResult(alert);
    if (alert)
        alert->deleteLater();
    // Compared with Accepted alone, so every other way of ending counts as no.
    co_return result == QDialog::Accepted;
}

QCoro::Task<void> showMessageDialog(QWidget* context, QString title, QString message)
{
    auto* close = new AppButton(AppButton::Kind::filled, QString());
    close->setTextSource([] { return tx(u"Close", u"关闭"); });
    close->setObjectName(QStringLiteral("alert.ok"));
    QPointer<AppAlert> alert = new AppAlert(context, AppIcons::alert, AppTone::danger, title,
        AppAlert::bodyText(message), {close}, 440);
    QObject::connect(close, &QAbstractButton::clicked, alert, &AppAlert::accept);
    alert->setInitialFocus(close);
    alert->open();
    // The result is dropped: whether the alert was accepted or dismissed makes no difference here.
    co_await RouteResult(alert);
    if (alert)
        alert->deleteLater();
}

} // namespace tarnwick
