/*
 * Supplies the wording for the assistant's execution modes and asks the user to confirm before
 * everything may run unapproved. The three text functions are pure lookups: each maps an enum
 * value or review status to an English and Chinese pair passed through tx. The confirmation is a
 * coroutine that builds a dialog, suspends while it is open and reports the answer as a bool. It
 * stores no mode itself, so acting on the answer is left to the caller.
 */
#include "ai_exec_mode.h"

#include "l10n/localization.h"
#include "sync/sign_out.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/route_result.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::AiExecMode;

QString execModeName(AiExecMode mode)
{
    // There is no default case, so a compiler with switch warnings on can point out a mode added
    // without a name. A value outside the enumerators falls through to the empty string.
    switch (mode) {
    case AiExecMode::ask:
        return tx(u"Request approval", u"请求批准");
    case AiExecMode::review:
        return tx(u"Approve for me", u"帮我批准");
    case AiExecMode::allowlist:
        return tx(u"Safe allowlist", u"安全白名单");
    case AiExecMode::all:
        return tx(u"Run everything (high risk)", u"运行所有(高风险)");
    }
    return {};
}

// The review text promises a fallback order: custom endpoint, then built-in AI, then the user.
// reviewModeLabel names the same three routes, so change both together.
QString execModeHint(AiExecMode mode)
{
    switch (mode) {
    case AiExecMode::ask:
        return tx(u"Every remote command and file operation needs your approval, including "
                  u"read-only operations.",
            u"每一条远端命令和文件操作都要你批准后才执行,包括只是查看的操作。");
    case AiExecMode::review:
        return tx(u"Review follows AI settings. If the selected custom endpoint is unavailable, "
                  u"built-in AI is tried; if that is unavailable too, every operation asks you. "
                  u"AI can make mistakes, and reviews incur additional usage.",
            u"审核使用 AI 助手设置里的接口。自定义接口不可用时改用内置 AI;内置也不可用时,每项操作"
            u"都由你确认。AI 的判断仍可能出错,审核会产生额外用量。");
    case AiExecMode::allowlist:
        return tx(u"Commands on the allowlist run right away. Everything else, and anything that "
                  u"would read keys or passwords, needs your approval.",
            u"白名单里的命令直接执行;其他命令,以及会读到密钥或密码的命令,都要你确认。");
    case AiExecMode::all:
        return tx(u"Run every command and file operation within the authorized scope, including "
                  u"deletion and reading keys or passwords. No per-operation approval.",
            u"授权范围内的命令和文件操作全部直接执行,"
            u"包括删除文件、读取密钥或密码。不逐项请求批准。");
    }
    return {};
}

// The order of the tests decides the label. Manual is tested before availability, so a manual
// route with available false reads "You approve for now", while a custom route with available
// false reads "Unverified", not "Custom".
QString reviewModeLabel(const std::optional<protocol::AiReviewStatus>& status)
{
    // An empty optional means no status is known yet, which differs from a status that says
    // unavailable.
    if (!status)
        return tx(u"Approve for me · Checking", u"帮我批准 · 检查中");
    if (status->route == protocol::AiReviewRoute::manual)
        return tx(u"Approve for me · You approve for now", u"帮我批准 · 暂由你确认");
    if (!status->available)
        return tx(u"Approve for me · Unverified", u"帮我批准 · 待验证");
    if (status->route == protocol::AiReviewRoute::custom)
        return tx(u"Approve for me · Custom", u"帮我批准 · 自定义");
    return tx(u"Approve for me · Built-in", u"帮我批准 · 内置 AI");
}

// Yields true only when the dialog ends as accepted; any other result counts as a refusal.
QCoro::Task<bool> confirmRunAll(QWidget* context)
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(AppAlert::bodyText(tx(
        u"Every command and file operation within the authorized scope runs immediately, "
        u"including deleting files, stopping services, replacing configuration and reading "
        u"keys or passwords.",
        u"开启后,授权范围内的命令和文件操作全部直接执行,包括删除文件、停止服务、覆盖配置以及读取"
        u"密钥或密码。")));
    const QString bullets[] = {
        tx(u"The AI can be wrong, and a wrong command runs on the server straight away. There is "
           u"no undo.",
            u"AI 可能判断错误,错误的命令会直接在服务器上执行,无法撤销。"),
        tx(u"Text in terminal output and logs can trick the AI into running commands you never "
           u"asked for.",
            u"终端输出和日志里的文字可能诱导 AI 执行你没有要求的命令。"),
        tx(u"Command output and downloaded files may contain sensitive data. Activity logging and "
           u"output redaction remain enabled, but cannot recognize every secret.",
            u"命令输出和下载的文件可能包含敏感内容;操作记录和输出脱敏仍会保留,"
            u"但不能保证识别所有秘密。"),
    };
    for (const QString& bullet : bullets)
        layout->addWidget(AppAlert::bodyText(QStringLiteral("•  ") + bullet));
    auto* understood = new CheckRow(
        tx(u"I understand the risk and accept the consequences", u"我了解风险,后果由我自己承担"),
        QString());
    understood->setObjectName(QStringLiteral("ai.runAllUnderstood"));
    layout->addWidget(understood);

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("alert.cancel"));
    auto* turnOn = new AppButton(AppButton::Kind::filled, tx(u"Turn on", u"开启"));
    turnOn->setObjectName(QStringLiteral("ai.runAllConfirm"));
    turnOn->setDanger(true);
    // The button starts disabled to match the unticked box. The toggled signal then carries the
    // box's state both ways, so clearing the tick disables it again.
    turnOn->setEnabled(false);
    QObject::connect(understood, &QAbstractButton::toggled, turnOn, &QWidget::setEnabled);
    // The coroutine outlives this call stack while suspended, and the dialog may be destroyed
    // meanwhile. QPointer then turns null instead of dangling.
    QPointer<AppAlert> alert = new AppAlert(context, AppIcons::alert, AppTone::danger,
        tx(u"Run every command?", u"运行所有命令?"), body, {cancel, turnOn}, 440);
    alert->setObjectName(QStringLiteral("ai.runAllDialog"));
    QObject::connect(cancel, &QAbstractButton::clicked, alert, &AppAlert::reject);
    QObject::connect(turnOn, &QAbstractButton::clicked, alert, [alert, turnOn] {
        if (turnOn->isEnabled())
            alert->accept();
    });
    // Focus starts on the refusing button, so a stray key press does not land on the risky choice.
    alert->setInitialFocus(cancel);
    alert->open();
    const int result = co_await RouteResult(alert);
    // deleteLater waits for the event loop, so the dialog is not destroyed beneath its own signal
    // handling if that is what resumed the coroutine.
    if (alert)
        alert->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace tarnwick
