/*
 * Two modal prompts written as coroutines, one answering with a credential id and the other with a
 * typed password. Each builds a body widget, wraps it in an AppDialog with cancel and connect
 * buttons, opens it and suspends on RouteResult until it closes. In the credential prompt,
 * picking, creating and store changes all meet in one redraw closure over a shared optional id.
 * The password prompt keeps its state in the field itself and shares one submit closure between
 * the Enter key and the button. Neither stores nor links what it returns.
 */
#include "credentials/missing_credential_dialog.h"

#include "credentials/credential_picker.h"
#include "state/credential_store.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"
#include "widgets/password_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

QCoro::Task<std::optional<int64_t>> showMissingCredentialDialog(
    QWidget* context, protocol::Server server, AppState& state)
{
    return showMissingCredentialDialog(context, std::move(server), credentialDialogDeps(state));
}

QCoro::Task<std::optional<int64_t>> showMissingCredentialDialog(
    QWidget* context, protocol::Server server, CredentialDialogDeps deps)
{
    // With no widget to open over or no store to list, the answer is the same as for a cancelled
    // dialog.
    if (!context || !deps.store)
        co_return std::nullopt;
    // The store may be destroyed while the dialog is open; the weak pointer then reads as null and
    // redraw shows an empty list.
    QPointer<CredentialStore> store = deps.store;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* explain
        = static_cast<QLabel*>(kitLabel(tx(u"\"", u"“") + QString::fromStdString(server.name)
                + tx(u"\" signs in with a credential, but the one it uses is not on this device: "
                     u"it was deleted, or it is kept on another device only and was not synced.",
                    u"”的验证方式是“使用凭据”,但这台设备上没有它用的那条凭据:可能已被删除,"
                    u"或者是其他设备上的本机凭据,没有同步过来。"),
            kitFont(14), InkRole::text));
    explain->setObjectName(QStringLiteral("credential.missing.message"));
    explain->setWordWrap(true);
    column->addWidget(explain);
    // Left empty here because redraw chooses the wording by whether the store has any credentials.
    auto* hint = static_cast<QLabel*>(kitLabel({}, kitSmallBodyFont(), InkRole::textSecondary));
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto* picker = new CredentialPicker(QStringLiteral("credential.missing.picker"));
    column->addWidget(picker);

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("credential.missing.cancel"));
    auto* connectButton = new AppButton(AppButton::Kind::filled, tx(u"Connect", u"连接"));
    connectButton->setObjectName(QStringLiteral("credential.missing.connect"));
    AppDialog::Options frame;
    frame.actions = {cancel, connectButton};
    frame.width = 460;
    frame.scrollable = true;
    // Weak, because the dialog can be destroyed while this coroutine is suspended; each later use
    // has to cope with null.
    QPointer<AppDialog> dialog
        = new AppDialog(context, tx(u"Credential missing", u"缺少凭据"), body, frame);
    dialog->setObjectName(QStringLiteral("credential.missing.dialog"));
    // Shared by the picker, both ways of choosing, the Connect button and this coroutine, so the
    // choice can still be read after the dialog is gone. It starts empty.
    auto chosen = std::make_shared<std::optional<int64_t>>();

    // Holds plain pointers to widgets in the dialog's body, so it may run only while the dialog
    // exists. Callers ensure that by using the dialog as connection context or by testing it
    // first.
    auto redraw = [store, hint, picker, connectButton, chosen] {
        const auto list = store ? store->credentials() : std::vector<protocol::SavedCredential> {};
        hint->setText(list.empty()
                ? tx(u"There are no credentials on this device yet. Create one to connect.",
                    u"这台设备上还没有凭据,新建一条来连接。")
                : tx(u"Choose a credential on this device to connect with:",
                    u"选择这台设备上的一条凭据来连接:"));
        picker->setCredentials(list);
        picker->setSelected(*chosen);
        connectButton->setEnabled(chosen->has_value());
    };
    // Run once before any signal, so the hint has text and Connect starts disabled.
    redraw();
    // With the dialog as context, the connection ends when the dialog does and redraw is not
    // called for deleted widgets.
    if (store)
        QObject::connect(store, &CredentialStore::changed, dialog, redraw);
    // Picking id 7 stores 7, and redraw then marks 7 in the picker and enables Connect.
    picker->onSelected = [chosen, redraw](int64_t id) {
        *chosen = id;
        redraw();
    };
    picker->onCreate = [dialog, deps, chosen, redraw]() {
        // This coroutine takes parameters instead of captures: parameters are copied into the
        // coroutine's frame, while captures would die with this temporary closure at the first
        // suspension. The returned task is dropped, and a QCoro task keeps running without its
        // handle.
        [](QPointer<AppDialog> dialog, CredentialDialogDeps deps,
            std::shared_ptr<std::optional<int64_t>> chosen,
            std::function<void()> redraw) -> QCoro::Task<void> {
            // Moves only this run's copy of the deps; onCreate keeps its own, so the user can
            // cancel and press create again.
            auto created = co_await showCredentialDialog(dialog, std::move(deps));
            // The outer dialog may have closed while the create dialog was open, and redraw must
            // not run then.
            if (!dialog || !created)
                co_return;
            *chosen = created->id;
            redraw();
        }(dialog, deps, chosen, redraw);
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(connectButton, &QAbstractButton::clicked, dialog, [dialog, chosen] {
        if (dialog && chosen->has_value())
            dialog->accept();
    });
    dialog->setInitialFocus(picker);
    dialog->open();
    const int code = co_await RouteResult(dialog);
    // Deletion is deferred because the coroutine may be resumed from within one of the dialog's
    // own signals.
    if (dialog)
        dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *chosen;
}

QCoro::Task<std::optional<QString>> showMissingPasswordDialog(
    QWidget* context, protocol::Server server)
{
    if (!context)
        co_return std::nullopt;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QString name = QString::fromStdString(server.name);
    // For example, user "deploy" on host "web1" reads as "deploy@web1".
    const QString where = QString::fromStdString(server.username) + QStringLiteral("@")
        + QString::fromStdString(server.host);
    auto* explain = static_cast<QLabel*>(kitLabel(tx(u"\"", u"“") + name
            + tx(u"\" signs in with a password, but no password for it is saved on this device: "
                 u"it may have been imported without passwords. Enter the password of ",
                u"”的验证方式是密码,但这台设备上没有保存它的密码:可能是导入时没有包含密码。请输入 ")
            + where
            + tx(u" to connect; it is saved with the server.",
                u" 的密码来连接,密码会随服务器保存。"),
        kitFont(14), InkRole::text));
    explain->setObjectName(QStringLiteral("password.missing.message"));
    explain->setWordWrap(true);
    column->addWidget(explain);

    QPointer<AppDialog> dialog;
    // The field needs its submit callback before the dialog exists, while the callback needs both.
    // The shared function is therefore created empty and filled in below; until then Enter does
    // nothing.
    auto submit = std::make_shared<std::function<void()>>();
    auto* field = new PasswordField({.key = QStringLiteral("password.missing.password"),
        .hint = tx(u"Password", u"密码"),
        .autofocus = true,
        .onSubmitted = [submit] {
            if (*submit)
                (*submit)();
        }});
    field->edit()->setAccessibleName(tx(u"Password", u"密码"));
    column->addWidget(field);

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("password.missing.cancel"));
    auto* connectButton = new AppButton(AppButton::Kind::filled, tx(u"Connect", u"连接"));
    connectButton->setObjectName(QStringLiteral("password.missing.connect"));
    // The field starts empty and textChanged fires only on a change, so the starting state has to
    // be set by hand.
    connectButton->setEnabled(false);
    AppDialog::Options frame;
    frame.actions = {cancel, connectButton};
    frame.width = 460;
    dialog = new AppDialog(context, tx(u"Password missing", u"缺少密码"), body, frame);
    dialog->setObjectName(QStringLiteral("password.missing.dialog"));
    QObject::connect(field->edit(), &QLineEdit::textChanged, connectButton,
        [connectButton](const QString& text) { connectButton->setEnabled(!text.isEmpty()); });
    *submit = [dialog, field] {
        // Enter gets here even while the button is disabled, so emptiness is tested again. The
        // text is not trimmed: a password of spaces counts.
        if (dialog && !field->edit()->text().isEmpty())
            dialog->accept();
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(connectButton, &QAbstractButton::clicked, dialog, [submit] { (*submit)(); });
    dialog->setInitialFocus(field->edit());
    dialog->open();
    const int code = co_await RouteResult(dialog);
    std::optional<QString> typed;
    // The field goes away with the dialog, so the text is copied out while the dialog still exists
    // and before its deletion is scheduled.
    if (dialog && code == QDialog::Accepted && !field->edit()->text().isEmpty())
        typed = field->edit()->text();
    if (dialog)
        dialog->deleteLater();
    co_return typed;
}

} // namespace tarnwick
