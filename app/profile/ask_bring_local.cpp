#include "ask_bring_local.h"

#include "l10n/localization.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"

#include <QPointer>

namespace tarnwick {

QCoro::Task<std::optional<BringChoice>> askBringLocal(
    QWidget* context, QString account, ProfileSummary summary)
{
    const QString items = summary.describe();
    const QString message = currentLocalizations().isZh() ? QStringLiteral("本机在未登录时添加了")
            + items + QStringLiteral("。合并后会归入 ") + account
            + QStringLiteral(
                " 这个账号并同步到云端;不合并则保留在未登录状态下,退出登录后仍能看到。")
                                                          : QStringLiteral("You added ") + items
            + QStringLiteral(" on this device while signed out. Merge them into ") + account
            + QStringLiteral(" to sync them to the cloud, or keep them under signed out, where "
                             "you'll see them again after you sign out.");
    auto* keep = new AppButton(AppButton::Kind::text, tx(u"Keep separate", u"不合并"));
    keep->setObjectName(QStringLiteral("profile.keepSeparate"));
    auto* merge = new AppButton(AppButton::Kind::filled, tx(u"Merge", u"合并"));
    merge->setObjectName(QStringLiteral("profile.merge"));
    constexpr int kKeep = 2;
    QPointer<AppAlert> alert = new AppAlert(context, AppIcons::help, AppTone::accent,
        tx(u"Merge what you added while signed out?", u"把未登录时的数据合并到这个账号吗?"),
        AppAlert::bodyText(message), {keep, merge}, 440);
    QObject::connect(keep, &QAbstractButton::clicked, alert, [alert] {
        if (alert)
            alert->done(kKeep);
    });
    QObject::connect(merge, &QAbstractButton::clicked, alert, &AppAlert::accept);
    alert->setInitialFocus(merge);
    alert->open();
    const int result = co_await RouteResult(alert);
    if (alert)
        alert->deleteLater();
    if (result == QDialog::Accepted)
        co_return BringChoice::bring;
    if (result == kKeep)
        co_return BringChoice::leave;
    co_return std::nullopt;
}

} // namespace tarnwick
