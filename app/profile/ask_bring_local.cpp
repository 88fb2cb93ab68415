/*
 * Words the questions and the notice about accounts and data held on this device, and turns the
 * button pressed into a BringChoice. askBringLocal and askMergeKept build their message from the
 * ProfileSummary and hand it to askMerge, which opens the alert and suspends until it finishes.
 * tellDeletedElsewhere shows a message with nothing to choose. No data is moved here: the caller
 * acts on the answer.
 */
#include "ask_bring_local.h"

#include "l10n/localization.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/dialogs.h"

#include <QPointer>

namespace tarnwick {

namespace {

// The merge question: a text button that leaves the data where it is beside the filled Merge,
// which has the focus. Closing the question answers nothing.
QCoro::Task<std::optional<BringChoice>> askMerge(QWidget* context, QString title, QString message,
    QString leaveText, QString leaveKey, QString mergeKey)
{
    auto* leave = new AppButton(AppButton::Kind::text, leaveText);
    leave->setObjectName(leaveKey);
    auto* merge = new AppButton(AppButton::Kind::filled, tx(u"Merge", u"合并"));
    merge->setObjectName(mergeKey);
    // Must differ from QDialog::Rejected (0) and QDialog::Accepted (1), so that the leave button
    // can be told from closing the alert.
    constexpr int kLeave = 2;
    QPointer<AppAlert> alert = new AppAlert(context, AppIcons::help, AppTone::accent, title,
        AppAlert::bodyText(message), {leave, merge}, 440);
    QObject::connect(leave, &QAbstractButton::clicked, alert, [alert] {
        if (alert)
            alert->done(kLeave);
    });
    QObject::connect(merge, &QAbstractButton::clicked, alert, &AppAlert::accept);
    alert->setInitialFocus(merge);
    alert->open();
    const int result = co_await RouteResult(alert);
    // The alert may have been destroyed during the wait, which clears the QPointer.
    if (alert)
        alert->deleteLater();
    if (result == QDialog::Accepted)
        co_return BringChoice::bring;
    if (result == kLeave)
        co_return BringChoice::leave;
    // Not the same as leave: at sign-in the controller discards the pending login on this answer,
    // while leave still switches to the account.
    co_return std::nullopt;
}

} // namespace

QString bringLocalMessage(const QString& account, const ProfileSummary& summary)
{
    const QString items = summary.describe();
    // Data kept from a deleted account was not added while signed out: it is said as it is.
    if (currentLocalizations().isZh())
        return (summary.kept
                       ? QStringLiteral("本机有") + items
                           + QStringLiteral("不属于任何账号(来自已删除的账号,或是未登录时添加的)。")
                       : QStringLiteral("本机在未登录时添加了") + items + QStringLiteral("。"))
            + QStringLiteral("合并后会归入 ") + account
            + QStringLiteral(
                " 这个账号并同步到云端;不合并则保留在未登录状态下,退出登录后仍能看到。");
    // Only the English wording needs agreement in number: a count of 1 gives "that is" and "it",
    // any other count, 0 included, gives "that are" and "them".
    const bool one = summary.nounCount() == 1;
    QString held;
    if (summary.kept)
        held = QStringLiteral("This device holds ") + items
            + (one ? QStringLiteral(" that is") : QStringLiteral(" that are"))
            + QStringLiteral(" in no account: kept from a deleted account or added while signed "
                             "out. ");
    else
        held = QStringLiteral("You added ") + items
            + QStringLiteral(" on this device while signed out. ");
    const QString them = one ? QStringLiteral("it") : QStringLiteral("them");
    // Each arg call works on its own literal before account and items are joined on, so a percent
    // sign in those is not taken for a placeholder. One call fills every %1 of the last literal:
    // for a count of 1 it reads "to sync it to the cloud, or keep it under signed out".
    return held + QStringLiteral("Merge %1 into ").arg(them) + account
        + QStringLiteral(" to sync %1 to the cloud, or keep %1 under signed out, where you'll see "
                         "%1 again after you sign out.")
              .arg(them);
}

// Not a coroutine itself: the texts are worded at the call, in the language current then, and the
// task of askMerge is passed straight on.
QCoro::Task<std::optional<BringChoice>> askBringLocal(
    QWidget* context, QString account, ProfileSummary summary)
{
    const QString message = bringLocalMessage(account, summary);
    const QString title = summary.kept
        ? tx(u"Merge the data on this device into the account?", u"把本机的数据合并到这个账号吗?")
        : tx(u"Merge what you added while signed out?", u"把未登录时的数据合并到这个账号吗?");
    return askMerge(context, title, message, tx(u"Keep separate", u"不合并"),
        QStringLiteral("profile.keepSeparate"), QStringLiteral("profile.merge"));
}

QCoro::Task<void> tellDeletedElsewhere(QWidget* context, QString email)
{
    co_await showMessageDialog(context, tx(u"Signed out", u"已退出登录"),
        tx(u"The account %1 was deleted on another device, so this device was signed out. "
           u"What it held here stays on this device, signed out.",
            u"账号 %1 已在另一台设备上删除,这台设备因此退出了登录。它在本机的数据都还在,"
            u"留在未登录状态下。")
            .arg(email));
}

QString mergeKeptMessage(const ProfileSummary& summary)
{
    const QString items = summary.describe();
    if (currentLocalizations().isZh())
        return QStringLiteral("已删除的账号在本机留下了") + items
            + QStringLiteral("。合并到本机未登录时的数据里,就能继续使用。选“以后再说”的话,"
                             "下次以未登录状态打开时会再问。");
    return QStringLiteral("The deleted account left ") + items
        + (summary.nounCount() == 1
                ? QStringLiteral(" on this device. Merge it into what you have here while signed "
                                 "out to keep using it.")
                : QStringLiteral(" on this device. Merge them into what you have here while "
                                 "signed out to keep using them."))
        + QStringLiteral(" If you choose Later, you'll be asked again the next time the app "
                         "opens signed out.");
}

// Later gives leave and closing gives nothing, but the controller treats both alike: it merges
// only on bring and otherwise keeps its note of the waiting data.
QCoro::Task<std::optional<BringChoice>> askMergeKept(QWidget* context, ProfileSummary summary)
{
    const QString message = mergeKeptMessage(summary);
    return askMerge(context, tx(u"Merge the deleted account's data?", u"合并已删除账号的数据吗?"),
        message, tx(u"Later", u"以后再说"), QStringLiteral("profile.mergeLater"),
        QStringLiteral("profile.mergeKept"));
}

} // namespace tarnwick
