/*
 * Asks the user whether to trust a host key or a certificate, and gives the answer as a coroutine
 * result. The wording is worked out first, as plain strings with no widget involved, from two
 * facts: whether it is a certificate, and whether it differs from one on record. The dialog is
 * then built around those strings, and the caller stays suspended until it closes. Nothing is
 * recorded here; acting on a yes is left to the caller.
 */
#include "servers/host_key_dialog.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {
constexpr AppIcon kShieldAlert {0xE1FE};
}

// Picks one of four wordings, by key or certificate and by new or changed. A new ssh-ed25519 key
// from example.org on port 22 takes the first branch: the message names example.org:22, the label
// is ssh-ed25519 and the button reads "Trust and connect".
HostKeyTexts hostKeyTexts(
    const protocol::Server& server, const protocol::HostKeyInfo& key, bool changed)
{
    const QString target
        = QString::fromStdString(server.host) + QLatin1Char(':') + QString::number(server.port);
    HostKeyTexts t;
    t.certificate = key.algorithm == "x509-cert";
    if (!t.certificate && !changed) {
        t.title = tx(u"Confirm the host key", u"确认主机密钥");
        t.message = tx(u"This is the first connection to ", u"第一次连接 ") + target
            + tx(u". Check that the fingerprint matches the server's.",
                u"。请核对指纹和服务器上的是否一致。");
    } else if (!t.certificate) {
        t.title = tx(u"The host key has changed", u"主机密钥已变更");
        t.message = target
            + tx(u" presented a different key from the one on record. Unless you reinstalled this "
                 u"server, someone may be impersonating it. Do not continue.",
                u" 出示的密钥和上次记录的不一样。如果你没有重装过这台服务器,可能有人在冒充它,"
                u"请不要继续。");
    } else if (!changed) {
        t.title = tx(u"Confirm certificate", u"确认证书");
        t.message = tx(u"This is the first connection to ", u"第一次连接 ") + target
            + tx(u". Its certificate cannot be verified automatically; Windows uses a self-signed "
                 u"certificate by default. Make sure this is your computer.",
                u"。它的证书无法自动验证,Windows 默认使用自己签发的证书。请确认连接的是你的电脑。");
    } else {
        t.title = tx(u"Certificate changed", u"证书已变更");
        t.message = target
            + tx(u" presented a certificate that differs from the one recorded last time. Unless "
                 u"you reinstalled the system or replaced its certificate, someone may be "
                 u"impersonating it. Do not continue.",
                u" 出示的证书和上次记录的不一样。如果你没有重装过系统或更换过证书,可能有人在冒充它,"
                u"请不要继续。");
    }
    // For a certificate the algorithm field holds just the marker tested above, which is no use to
    // a reader, so the name of the hash stands over the fingerprint instead.
    t.label = t.certificate ? QStringLiteral("SHA-256") : QString::fromStdString(key.algorithm);
    t.confirm = changed ? tx(u"Trust anyway and connect", u"仍然信任并连接")
                        : tx(u"Trust and connect", u"信任并连接");
    return t;
}

// The server and the key are taken by value because a coroutine can outlive its caller's
// arguments. `context` is a plain pointer, so it must not be used after the co_await below, where
// it may already be gone.
QCoro::Task<bool> confirmHostKey(
    QWidget* context, protocol::Server server, protocol::HostKeyInfo key, bool changed)
{
    // With no view to open over, the answer is no and nothing is asked.
    if (!context)
        co_return false;
    const HostKeyTexts texts = hostKeyTexts(server, key, changed);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(AppAlert::bodyText(texts.message));
    auto* label = kitLabel(texts.label, kitSmallBodyFont(), InkRole::textSecondary);
    label->setObjectName(QStringLiteral("hostKey.type"));
    column->addWidget(label);
    auto* fingerprint = new QLabel(QString::fromStdString(key.fingerprint));
    fingerprint->setObjectName(QStringLiteral("hostKey.fingerprint"));
    // Shown character for character; a label left to detect the format could render the text as
    // markup.
    fingerprint->setTextFormat(Qt::PlainText);
    fingerprint->setWordWrap(true);
    fingerprint->setFont(kitMonoFont(12));
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Read as what it says, the fingerprint to compare; the key type is its description.
    fingerprint->setAccessibleDescription(texts.label);
    followPalette(fingerprint, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, theme.text());
    });
    // Takes 8 back from the column's spacing of 12, so the key type sits close to the fingerprint
    // it labels.
    column->addSpacing(-8);
    column->addWidget(fingerprint);

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("hostKey.cancel"));
    auto* trust = new AppButton(AppButton::Kind::filled, texts.confirm);
    trust->setObjectName(QStringLiteral("hostKey.trust"));
    // A guarded pointer, because the alert can be destroyed while the coroutine waits for its
    // result; it is tested before the deleteLater below.
    QPointer<AppAlert> alert = new AppAlert(context, changed ? kShieldAlert : AppIcons::help,
        changed ? AppTone::warning : AppTone::accent, texts.title, body, {cancel, trust}, 460);
    alert->setObjectName(QStringLiteral("hostKey.dialog"));
    alert->setBarrierDismissible(false);
    QObject::connect(cancel, &QAbstractButton::clicked, alert, &AppAlert::reject);
    QObject::connect(trust, &QAbstractButton::clicked, alert, &AppAlert::accept);
    // Enter cancels a changed key and trusts a new one.
    alert->setInitialFocus(changed ? static_cast<QWidget*>(cancel) : trust);
    alert->open();
    const int result = co_await RouteResult(alert);
    if (alert)
        alert->deleteLater();
    // Just the trust button is wired to accept, so cancelling or any other result counts as no.
    co_return result == QDialog::Accepted;
}

} // namespace tarnwick
