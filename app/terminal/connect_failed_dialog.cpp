/*
 * Maps a connection failure to an optional remedy and runs the dialog that offers it. connectFix
 * picks the button label and hint from the failure kind; showConnectFailedDialog reads the
 * session, lays out the reason, the hint and the buttons, then suspends until the alert has a
 * result. Everything taken from the session is copied before that wait, so the session is not
 * touched afterwards, and at most one of the two callbacks runs at the end.
 */
#include "terminal/connect_failed_dialog.h"

#include "l10n/localization.h"
#include "terminal/terminal_session.h"
#include "theme/app_icons.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/breaking_label.h"
#include "widgets/route_result.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::ConnectFailureKind;

std::optional<ConnectFix> connectFix(std::optional<ConnectFailureKind> kind)
{
    if (!kind)
        return std::nullopt;
    switch (*kind) {
    case ConnectFailureKind::authFailed:
        return ConnectFix {tx(u"Edit credentials", u"修改登录信息"), std::nullopt};
    case ConnectFailureKind::invalidKey:
        return ConnectFix {tx(u"Choose another key", u"重新选择密钥"),
            tx(u"Check the private key file and its passphrase.", u"请检查密钥文件和口令。")};
    case ConnectFailureKind::proxyFailed:
        return ConnectFix {tx(u"Edit proxy settings", u"修改代理设置"),
            tx(u"Check this server's proxy, under Advanced.",
                u"请检查这台服务器的代理(在高级配置里)。")};
    case ConnectFailureKind::unreachable:
    case ConnectFailureKind::timeout:
        return ConnectFix {tx(u"Edit address", u"修改地址"),
            tx(u"If the address and port are right, the network may be down for the moment; try "
               u"again.",
                u"如果地址和端口没填错,可能是网络暂时不通,可以再试一次。")};
    // Kinds without a case of their own get no fix, so the dialog then offers just Close and
    // Retry.
    default:
        return std::nullopt;
    }
}

QCoro::Task<void> showConnectFailedDialog(QWidget* context, std::function<void()> fix,
    std::function<void()> retry, const TerminalSession& session)
{
    // The last failure kind counts only while the session is in the failed state; otherwise the
    // kind is empty, which leads to the general heading and no fix button.
    const std::optional<ConnectFailureKind> kind
        = session.status() == SessionStatus::failed ? session.lastFailureKind() : std::nullopt;
    const std::optional<ConnectFix> fixOf = connectFix(kind);
    const QString title = session.title();
    const bool login
        = kind == ConnectFailureKind::authFailed || kind == ConnectFailureKind::invalidKey;
    const QString heading = login ? tx(u"Could not log in to %1", u"%1 登录失败").arg(title)
                                  : tx(u"Could not connect to %1", u"%1 连接失败").arg(title);

    auto* body = new QWidget;
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    // Named: GCC 12 fails on a temporary bound to a reference in a coroutine's if.
    const std::optional<QString> detail = session.statusDetail();
    if (detail && !detail->isEmpty()) {
        // It names the server's address, which may be one long word: it breaks where it must.
        auto* reason = kitBreakingLabel(*detail, kitFont(12), InkRole::textSecondary);
        reason->setObjectName(QStringLiteral("alert.message"));
        lines->addWidget(reason);
    }
    if (fixOf && fixOf->hint)
        lines->addWidget(AppAlert::bodyText(*fixOf->hint));

    enum { closed = 0, retried = 1, fixed = 2 };
    auto* close = new AppButton(AppButton::Kind::text, tx(u"Close", u"关闭"));
    close->setObjectName(QStringLiteral("connect.close"));
    // Decides which button is filled, placed last and focused at first. For an unreachable server
    // or a timeout that is Retry, since the same attempt may work later; for authFailed,
    // invalidKey and proxyFailed it is the fix. Without a fix this is false, and Retry takes the
    // place.
    const bool fixLast = fixOf
        && !(kind == ConnectFailureKind::unreachable || kind == ConnectFailureKind::timeout);
    auto* again = new AppButton(
        fixLast ? AppButton::Kind::outlined : AppButton::Kind::filled, tx(u"Retry", u"重试"));
    again->setObjectName(QStringLiteral("connect.retry"));
    AppButton* fixButton = nullptr;
    QList<AppButton*> buttons {close};
    if (fixOf) {
        fixButton = new AppButton(
            fixLast ? AppButton::Kind::filled : AppButton::Kind::outlined, fixOf->label);
        fixButton->setObjectName(QStringLiteral("connect.fix"));
        if (fixLast)
            buttons << again << fixButton;
        else
            buttons << fixButton << again;
    } else {
        buttons << again;
    }
    // A guarded pointer, because the alert can be destroyed while the coroutine is suspended; it
    // is tested again before deleteLater.
    QPointer<AppAlert> alert
        = new AppAlert(context, AppIcons::alert, AppTone::warning, heading, body, buttons, 440);
    alert->setObjectName(QStringLiteral("connect.failed"));
    QObject::connect(close, &QAbstractButton::clicked, alert, [alert] { alert->done(closed); });
    QObject::connect(again, &QAbstractButton::clicked, alert, [alert] { alert->done(retried); });
    if (fixButton)
        QObject::connect(
            fixButton, &QAbstractButton::clicked, alert, [alert] { alert->done(fixed); });
    alert->setInitialFocus(buttons.last());
    alert->open();
    const int result = co_await RouteResult(alert);
    if (alert)
        alert->deleteLater();
    // The closed result matches neither branch, and an empty callback is skipped. The callbacks
    // live in the coroutine's own parameters, so they are still valid after the wait.
    if (result == retried && retry)
        retry();
    else if (result == fixed && fix)
        fix();
}

} // namespace tarnwick
