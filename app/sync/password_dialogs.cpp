/*
 * Builds the master password dialogs and chains them into the flows for set-up, unlocking, change,
 * reset and a new recovery code. A dialog fills a Form, waits in runDialog and, where it needs the
 * controller, submits through acceptWhenDone, which closes it only on success. Results travel
 * through shared pointers, because click handlers and controller tasks cannot return a value to
 * the coroutine that waits. The window and the controller are held in QPointers and tested again
 * after a wait, since either can go while a dialog is open.
 */
#include "sync/password_dialogs.h"

#include "l10n/localization.h"
#include "sync/account_views.h"
#include "sync/recovery_code_dialog.h"
#include "sync/sync_controller.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"

#include "app_api.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Only a hint for the eye, eight groups of four: the dialogs test a typed recovery code for being
// empty and leave its shape to the controller.
const char16_t* const kRecoveryHint = u"XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX";

// How the unlock dialog was left, which decides what showSyncPasswordDialog does next: nothing
// more, a password change, or a reset of the cloud data.
enum class Unlocked { withPassword, withRecovery, lostBoth };

// The parts a dialog is put together from. The error line is not yet in the layout, so each dialog
// adds it below its own rows; until then it has no parent that would show or delete it.
struct Form {
    QWidget* body;
    QVBoxLayout* layout;
    AccountErrorLine* error;
};

Form makeForm(const QString& intro)
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // askNewPassword passes no intro; the label is then left out, so that no empty row and spacing
    // remain at the top.
    if (!intro.isEmpty()) {
        auto* text = static_cast<QLabel*>(kitLabel(intro, kitFont(13), InkRole::text));
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        layout->addWidget(text);
    }
    return {body, layout, new AccountErrorLine};
}

// Returns the field, not the row around it. The row becomes the last item of the layout, which is
// how callers that hide it later find it.
PasswordField* addPassword(Form& form, const QString& label, const QString& key)
{
    auto* field = new PasswordField(PasswordFieldOptions {key});
    form.layout->addWidget(new FormRow(label, field));
    return field;
}

AppTextField* addRecovery(Form& form, const QString& key)
{
    auto* field = new AppTextField(key, QString::fromUtf16(kRecoveryHint));
    field->edit()->setFont(kitMonoFont(13));
    // Keeps an input method from completing or capitalising parts of a code that has to be entered
    // exactly.
    field->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    form.layout->addWidget(new FormRow(tx(u"Recovery code", u"恢复码"), field));
    return field;
}

AppButton* button(AppButton::Kind kind, const QString& text, const QString& key = {})
{
    auto* b = new AppButton(kind, text);
    // Without a key the object name stays unset, as for the cancel buttons.
    if (!key.isEmpty())
        b->setObjectName(key);
    return b;
}

QString laterText()
{
    return tx(u"Later", u"以后再说");
}

QString toggleText(bool useRecovery)
{
    return useRecovery
        ? tx(u"Use the master password", u"使用主密码")
        : tx(u"Forgot the master password? Use the recovery code", u"忘记主密码?使用恢复码");
}

// Opens `dialog` and waits for it; the dialog is deleted afterwards.
QCoro::Task<int> runDialog(QPointer<AppDialog> dialog)
{
    dialog->open();
    const int code = co_await RouteResult(dialog);
    // The dialog can be destroyed during the wait, for instance together with its parent window,
    // so the pointer is tested again. deleteLater leaves the deletion to the event loop, which
    // lets the dialog's signal handlers that led here return first.
    if (dialog)
        dialog->deleteLater();
    co_return code;
}

// A free coroutine with parameters by value, because its frame then owns the copies until the call
// ends. A lambda coroutine would keep its captures in the lambda object, which may be gone after
// the first suspension. With the controller gone, `out` stays empty and the task still ends
// normally.
QCoro::Task<void> setupInto(
    QPointer<SyncController> sync, QString password, std::shared_ptr<QString> out)
{
    if (sync)
        *out = co_await sync->setup(password);
}

// Set-up: the recovery code, or nothing.
QCoro::Task<std::optional<QString>> setupDialog(QWidget* context, QPointer<SyncController> sync)
{
    Form form = makeForm(tx(
        u"The master password encrypts your servers, credentials and forwarding rules (notes, "
        u"scripts and files are not encrypted with it). Tarnwick cannot see it and does not "
        u"store it. After signing in on another device, you enter the master password to "
        u"unlock that data; you don't need it to open Tarnwick. If you forget it, only the "
        u"recovery code can unlock your data, and if you lose that too, this data in the cloud "
        u"cannot be decrypted. Changing the master password also replaces the recovery code, "
        u"and other devices need to enter the new one.",
        u"主密码用来加密你的服务器列表、登录凭据和转发规则(笔记、脚本和文件不用它加密),Tarnwick "
        u"看不到,也不保存它。在其他设备上登录后,输入主密码才能解开这些数据;打开 Tarnwick "
        u"不需要输入它。忘记后只能用恢复码解开,恢复码也丢失的话,云端的这些数据就无法解开。"
        u"修改主密码时,恢复码会跟着更换,其他设备需要重新输入。"));
    auto* password
        = addPassword(form, tx(u"Master password", u"主密码"), QStringLiteral("sync.password"));
    auto* again
        = addPassword(form, tx(u"Repeat", u"再次输入"), QStringLiteral("sync.passwordAgain"));
    form.layout->addWidget(form.error);
    auto* later = button(AppButton::Kind::text, laterText(), QStringLiteral("sync.later"));
    auto* enable = button(
        AppButton::Kind::filled, tx(u"Turn on sync", u"开启同步"), QStringLiteral("sync.enable"));
    AppDialog::Options frame;
    frame.actions = {later, enable};
    frame.scrollable = true;
    QPointer<AppDialog> dialog
        = new AppDialog(context, tx(u"Set a master password", u"设置主密码"), form.body, frame);
    dialog->setObjectName(QStringLiteral("sync.setupDialog"));
    dialog->setInitialFocus(password->edit());
    // Child of the dialog, so it goes with it. The handlers below use the dialog as their context
    // object, so they are disconnected when it is destroyed and their plain widget pointers are
    // not used after that.
    auto* working = new AccountWorking(form.error, dialog);
    working->addButton(later);
    working->addButton(enable);
    auto code = std::make_shared<QString>();
    auto submit = [dialog, working, password, again, sync, code] {
        // Needed although the buttons are disabled during an attempt: Return in the repeat field
        // also leads here and does not pass through a button.
        if (working->busy())
            return;
        const QString first = password->edit()->text();
        if (const auto problem = checkNewPassword(first, again->edit()->text())) {
            working->setError(*problem);
            return;
        }
        // The task is dropped on purpose of the call being in a plain slot: a QCoro task starts at
        // once and runs on without its handle. A failure leaves the dialog open with its error, so
        // the user can try again.
        acceptWhenDone(
            dialog.data(), working, [sync, first, code] { return setupInto(sync, first, code); });
    };
    QObject::connect(later, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(enable, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(again->edit(), &QLineEdit::returnPressed, dialog, submit);
    // An accepted dialog can still have no code, since setupInto succeeds without writing one when
    // the controller is gone. Both cases answer nothing, so a caller never shows an empty recovery
    // code.
    if (co_await runDialog(dialog) != QDialog::Accepted || code->isEmpty())
        co_return std::nullopt;
    co_return *code;
}

// `code` is filled only for withRecovery, where it becomes the credential of the password change
// that follows.
struct UnlockResult {
    Unlocked how;
    QString code;
};

// Unlocks with the password or the recovery code in one dialog, with one of the two rows visible
// at a time. Answers nothing when the user leaves it with "Later", else how it was left.
QCoro::Task<std::optional<UnlockResult>> unlockDialog(
    QWidget* context, QPointer<SyncController> sync)
{
    Form form = makeForm(tx(u"This account has a master password. Enter it so this device can "
                            u"unlock the servers and credentials stored in the cloud.",
        u"这个账号设置了主密码。输入后,这台设备才能解开云端的服务器列表和登录凭据。"));
    auto* password = addPassword(
        form, tx(u"Master password", u"主密码"), QStringLiteral("sync.unlockPassword"));
    // Must follow addPassword directly, as it takes the last item of the layout. Here the intro is
    // item 0 and the password row item 1, so count() is 2 and itemAt(1) is the row; after
    // addRecovery the same expression gives item 2.
    auto* passwordRow = form.layout->itemAt(form.layout->count() - 1)->widget();
    auto* recovery = addRecovery(form, QStringLiteral("sync.recovery"));
    auto* recoveryRow = form.layout->itemAt(form.layout->count() - 1)->widget();
    recoveryRow->hide();
    form.layout->addWidget(form.error);
    auto* lostBoth = button(AppButton::Kind::text,
        tx(u"I have neither the master password nor the recovery code", u"主密码和恢复码都没有了"),
        QStringLiteral("sync.lostBoth"));
    form.layout->addWidget(lostBoth, 0, Qt::AlignLeft);
    auto* toggle
        = button(AppButton::Kind::text, toggleText(false), QStringLiteral("sync.toggleRecovery"));
    auto* later = button(AppButton::Kind::text, laterText(), QStringLiteral("sync.later"));
    auto* unlock
        = button(AppButton::Kind::filled, tx(u"Unlock", u"解锁"), QStringLiteral("sync.unlock"));
    AppDialog::Options frame;
    frame.actions = {later, unlock};
    frame.leading = toggle;
    frame.scrollable = true;
    QPointer<AppDialog> dialog
        = new AppDialog(context, tx(u"Enter the master password", u"输入主密码"), form.body, frame);
    dialog->setObjectName(QStringLiteral("sync.unlockDialog"));
    dialog->setInitialFocus(password->edit());
    auto* working = new AccountWorking(form.error, dialog);
    for (AppButton* b : {lostBoth, toggle, later, unlock})
        working->addButton(b);
    // Shared by the toggle and submit handlers, which each hold a copy of the pointer and so see
    // the same value. A plain bool captured by value would leave submit with the first choice.
    auto useRecovery = std::make_shared<bool>(false);
    auto result = std::make_shared<UnlockResult>(UnlockResult {Unlocked::withPassword, {}});
    QObject::connect(toggle, &QAbstractButton::clicked, dialog,
        [useRecovery, toggle, passwordRow, recoveryRow, password, recovery, working] {
            *useRecovery = !*useRecovery;
            // An error about the credential entered before would be misleading beside the other
            // field.
            working->setError({});
            toggle->setText(toggleText(*useRecovery));
            passwordRow->setVisible(!*useRecovery);
            recoveryRow->setVisible(*useRecovery);
            (*useRecovery ? recovery->edit() : password->edit())->setFocus();
        });
    // Closes the dialog without calling the controller, so the account is still locked afterwards;
    // the reset runs later, from showSyncPasswordDialog.
    QObject::connect(lostBoth, &QAbstractButton::clicked, dialog, [dialog, result] {
        *result = {Unlocked::lostBoth, {}};
        dialog->accept();
    });
    // Writes the result before the attempt, whose success closes the dialog at once. A value left
    // by a failed attempt does no harm: the next submit or "lost both" overwrites it, and a
    // rejected dialog answers nothing without reading it.
    auto submit = [dialog, working, password, recovery, useRecovery, sync, result] {
        if (working->busy() || !sync)
            return;
        if (*useRecovery) {
            // Spaces around a pasted code are dropped for the empty test and for the stored code,
            // so an entry of spaces alone does nothing.
            const QString code = recovery->edit()->text().trimmed();
            if (code.isEmpty())
                return;
            const QString typed = recovery->edit()->text();
            *result = {Unlocked::withRecovery, code};
            acceptWhenDone(
                dialog.data(), working, [sync, typed] { return sync->unlockWithRecovery(typed); });
        } else {
            // Taken exactly as typed, because spaces can be part of a password; only an empty
            // field is ignored.
            const QString typed = password->edit()->text();
            if (typed.isEmpty())
                return;
            *result = {Unlocked::withPassword, {}};
            acceptWhenDone(dialog.data(), working, [sync, typed] { return sync->unlock(typed); });
        }
    };
    QObject::connect(later, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(unlock, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(password->edit(), &QLineEdit::returnPressed, dialog, submit);
    QObject::connect(recovery->edit(), &QLineEdit::returnPressed, dialog, submit);
    if (co_await runDialog(dialog) != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

// Leaves `out` without a value when the controller is gone, which changePasswordDialog hands on as
// "not changed". `recovery` tells the controller whether `current` is a recovery code or the old
// master password.
QCoro::Task<void> changeInto(QPointer<SyncController> sync, QString current, QString fresh,
    bool recovery, std::shared_ptr<std::optional<protocol::SyncRekeyed>> out)
{
    if (sync)
        *out = co_await sync->changePassword(current, fresh, recovery);
}

// One dialog for two cases. With a recovery code from a fresh unlock it asks only for the new
// password; without one it also asks for the current password, or the recovery code behind a
// toggle.
QCoro::Task<std::optional<protocol::SyncRekeyed>> changePasswordDialog(
    QWidget* context, QPointer<SyncController> sync, std::optional<QString> recoveryCode)
{
    const bool afterRecovery = recoveryCode.has_value();
    Form form = makeForm(afterRecovery
            ? tx(u"Unlocked with the recovery code. Set a new master password: your encrypted "
                 u"data in the cloud is re-encrypted with a new key, the recovery code is "
                 u"replaced, and other devices need the new master password to keep syncing.",
                u"已用恢复码解开。请设置新的主密码:云端的加密数据会用新的密钥重新加密,"
                u"恢复码也会更换,其他设备需要输入新的主密码才能继续同步。")
            : tx(u"Your encrypted data in the cloud is re-encrypted with a new key, and the "
                 u"recovery code is replaced; the current one stops working. Other devices need "
                 u"the new master password to keep syncing. This needs a network connection and "
                 u"usually takes a few seconds.",
                u"云端的加密数据会用新的密钥重新加密,恢复码也会更换,"
                u"原来的恢复码作废。其他设备需要输入新的主密码才能继续同步。修改时需要联网,"
                u"通常几秒内完成。"));
    // These four stay null when a recovery code was handed in. Code that uses them has to be
    // reached only in the other case, as the toggle handler and the choice of initial focus are.
    PasswordField* current = nullptr;
    AppTextField* recovery = nullptr;
    QWidget* currentRow = nullptr;
    QWidget* recoveryRow = nullptr;
    if (!afterRecovery) {
        current = addPassword(form, tx(u"Current master password", u"当前主密码"),
            QStringLiteral("sync.currentPassword"));
        currentRow = form.layout->itemAt(form.layout->count() - 1)->widget();
        recovery = addRecovery(form, QStringLiteral("sync.changePassword.recovery"));
        recoveryRow = form.layout->itemAt(form.layout->count() - 1)->widget();
        recoveryRow->hide();
    }
    auto* fresh = addPassword(
        form, tx(u"New master password", u"新主密码"), QStringLiteral("sync.newPassword"));
    auto* again
        = addPassword(form, tx(u"Repeat", u"再次输入"), QStringLiteral("sync.newPasswordAgain"));
    auto* rekeying = static_cast<QLabel*>(
        kitLabel(tx(u"Re-encrypting your data in the cloud…", u"正在重新加密云端的数据…"),
            kitSmallBodyFont(), InkRole::textSecondary));
    rekeying->setObjectName(QStringLiteral("sync.rekeying"));
    rekeying->hide();
    form.layout->addWidget(rekeying);
    form.layout->addWidget(form.error);
    AppButton* toggle = nullptr;
    // Without a toggle `frame.leading` is null, and the connection further down is skipped as
    // well.
    if (!afterRecovery)
        toggle = button(AppButton::Kind::text, toggleText(false),
            QStringLiteral("sync.changePassword.toggleRecovery"));
    auto* cancel = button(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* save = button(AppButton::Kind::filled, tx(u"Change", u"修改"),
        QStringLiteral("sync.changePassword.save"));
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    frame.leading = toggle;
    frame.scrollable = true;
    QPointer<AppDialog> dialog
        = new AppDialog(context, tx(u"Change master password", u"修改主密码"), form.body, frame);
    dialog->setObjectName(QStringLiteral("sync.changePasswordDialog"));
    dialog->setBarrierDismissible(false);
    dialog->setInitialFocus(afterRecovery ? fresh->edit() : current->edit());
    auto* working = new AccountWorking(form.error, dialog);
    working->addButton(cancel);
    working->addButton(save);
    if (toggle)
        working->addButton(toggle);
    // Ties the progress text to the attempt: it appears when the controller call starts and goes
    // again when the call ends, also after a failure.
    QObject::connect(working, &AccountWorking::busyChanged, rekeying, &QWidget::setVisible);
    auto useRecovery = std::make_shared<bool>(false);
    if (toggle) {
        QObject::connect(toggle, &QAbstractButton::clicked, dialog,
            [useRecovery, toggle, currentRow, recoveryRow, current, recovery, working] {
                *useRecovery = !*useRecovery;
                working->setError({});
                toggle->setText(toggleText(*useRecovery));
                currentRow->setVisible(!*useRecovery);
                recoveryRow->setVisible(*useRecovery);
                (*useRecovery ? recovery->edit() : current->edit())->setFocus();
            });
    }
    auto out = std::make_shared<std::optional<protocol::SyncRekeyed>>();
    auto submit
        = [dialog, working, current, recovery, fresh, again, useRecovery, recoveryCode, sync, out] {
              if (working->busy() || !sync)
                  return;
              QString credential;
              // Picks the proof of ownership in a fixed order: the code handed in, then the
              // recovery field, then the current password. The order matters, since both fields
              // are null when a code was handed in. Only the last case clears the flag, so it
              // matches the credential that is sent.
              bool isRecovery = true;
              if (recoveryCode)
                  credential = *recoveryCode;
              else if (*useRecovery)
                  credential = recovery->edit()->text().trimmed();
              else {
                  credential = current->edit()->text();
                  isRecovery = false;
              }
              if (credential.isEmpty())
                  return;
              const QString first = fresh->edit()->text();
              // Checked before the controller is called, so a typing mistake costs no network
              // request and leaves the cloud data as it is.
              if (const auto problem = checkNewPassword(first, again->edit()->text())) {
                  working->setError(*problem);
                  return;
              }
              acceptWhenDone(dialog.data(), working, [sync, credential, first, isRecovery, out] {
                  return changeInto(sync, credential, first, isRecovery, out);
              });
          };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(save, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(again->edit(), &QLineEdit::returnPressed, dialog, submit);
    if (co_await runDialog(dialog) != QDialog::Accepted)
        co_return std::nullopt;
    co_return *out;
}

// Runs once the mailed code has been typed: `code` is that confirmation code, while `out` receives
// the new recovery code.
QCoro::Task<void> resetInto(
    QPointer<SyncController> sync, QString code, QString password, std::shared_ptr<QString> out)
{
    if (sync)
        *out = co_await sync->reset(code, password);
}

// Same pattern as setupInto: the password proves the user, and the new recovery code lands in
// `out`.
QCoro::Task<void> renewInto(
    QPointer<SyncController> sync, QString password, std::shared_ptr<QString> out)
{
    if (sync)
        *out = co_await sync->renewRecoveryCode(password);
}

} // namespace

// Answers the problem to show, or nothing when the password can be used. The repeat is compared
// first, so "abc" with "abd" reports the mismatch and the backend rule is not asked.
std::optional<QString> checkNewPassword(const QString& first, const QString& repeat)
{
    if (first != repeat)
        return tx(u"The two entries do not match", u"两次输入不一致");
    const auto problem = bindings::api::sync::syncCheckPassword(first.toStdString());
    if (problem)
        return QString::fromStdString(*problem);
    return std::nullopt;
}

// Chooses the dialog by the sync state; in states other than needsSetup and locked it does
// nothing. Unlocking by recovery code goes straight on to a password change, and having lost both
// goes on to the reset with its own confirmation.
QCoro::Task<void> showSyncPasswordDialog(QWidget* context, SyncController* sync)
{
    if (!context || !sync)
        co_return;
    // The window is kept instead of `context`, which may be a short-lived widget that is gone when
    // a dialog closes. After the first wait only these guarded pointers are used.
    QPointer<QWidget> window = context->window();
    QPointer<SyncController> guard(sync);
    if (sync->state() == protocol::SyncState::needsSetup) {
        const auto code = co_await setupDialog(window, guard);
        if (code && window)
            co_await showRecoveryCode(window, guard, *code);
    } else if (sync->state() == protocol::SyncState::locked) {
        const auto unlocked = co_await unlockDialog(window, guard);
        if (!unlocked || !window || !guard)
            co_return;
        // The code just used is handed on, so the user need not type it a second time.
        if (unlocked->how == Unlocked::withRecovery)
            co_await changeMasterPassword(window, guard, unlocked->code);
        else if (unlocked->how == Unlocked::lostBoth)
            co_await resetEncryptedData(window, guard);
    }
}

QCoro::Task<bool> changeMasterPassword(
    QWidget* context, SyncController* sync, std::optional<QString> recoveryCode)
{
    if (!context || !sync)
        co_return false;
    QPointer<QWidget> window = context->window();
    QPointer<SyncController> guard(sync);
    const auto rekeyed = co_await changePasswordDialog(window, guard, recoveryCode);
    if (!rekeyed || !window)
        co_return false;
    // Comes before the note on skipped items, because the old recovery code has been replaced and
    // the user needs the new one first.
    co_await showRecoveryCode(window, guard, QString::fromStdString(rekeyed->recoveryCode));
    if (rekeyed->skipped > 0 && window) {
        const int n = int(rekeyed->skipped);
        // The closing sentence belongs to the English branch only; the Chinese text already
        // contains it. For n = 1 the English text starts with "1 encrypted item", for n = 3 with
        // "3 encrypted items", and both then get the same ending.
        const QString text = currentLocalizations().isZh()
            ? QStringLiteral(
                "有 %1 项云端的加密数据无法解密,已跳过。这台设备上有的会在下次同步时重新上传。")
                  .arg(n)
            : (n == 1 ? QStringLiteral("1 encrypted item in the cloud could not be decrypted and "
                                       "was skipped")
                      : QStringLiteral("%1 encrypted items in the cloud could not be decrypted "
                                       "and were skipped")
                            .arg(n))
                + QStringLiteral(". Any that are on this device will be uploaded again at the "
                                 "next sync.");
        co_await showMessageDialog(window, tx(u"Change master password", u"修改主密码"), text);
    }
    co_return true;
}

// Asks in three steps before the controller is called: a confirmation, a new password, then a
// mailed code. Leaving at any of them ends the flow with the reset call not made.
QCoro::Task<void> resetEncryptedData(QWidget* context, SyncController* sync)
{
    if (!context || !sync)
        co_return;
    QPointer<QWidget> window = context->window();
    QPointer<SyncController> guard(sync);
    ConfirmDialogOptions question;
    question.title = tx(u"Reset encrypted data?", u"重置加密数据?");
    question.confirmLabel = tx(u"Reset encrypted data", u"重置加密数据");
    question.destructive = true;
    question.message = tx(
        u"The servers, credentials and settings currently in the cloud are erased, then the ones "
        u"on this device are encrypted again with a new key and uploaded; the old key stops "
        u"working. Notes and scripts in the cloud space are not affected. Other devices need the "
        u"new master password to keep syncing. Use this only if you have lost both the master "
        u"password and the recovery code. If you think the master password may have leaked or a "
        u"device was lost, use “Change master password” instead: it does not erase anything in "
        u"the cloud. If a device was lost, remove it in the account center first: otherwise it "
        u"stays signed in and can still see the notes, scripts and files in the cloud space.",
        u"云端现有的服务器列表、登录凭据和设置会被清空,然后用新的密钥把本机的数据重新加密上传,"
        u"原来的密钥从此作废。"
        u"云空间里的笔记和脚本不受影响。其他设备要输入新的主密码才能继续同步。只在主密码和恢复码都"
        u"丢失时使用;"
        u"担心主密码泄露或有设备丢失,请改用“修改主密码”,它不会清空云端的数据。如果有设备丢失,"
        u"先在账号中心移除它:否则它仍处于登录状态,云空间里的笔记、脚本和文件它照样能看到。");
    // The left side is awaited first, so `window` is tested after the dialog has closed and not
    // before.
    if (!co_await showConfirmDialog(window, question) || !window)
        co_return;
    const auto password = co_await askNewPassword(window);
    if (!password || !window || !guard)
        co_return;
    auto code = std::make_shared<QString>();
    const QString chosen = *password;
    // The callback returns no value, so the new recovery code comes out through the shared `code`.
    // The password is captured by value, because the callback may run long after this statement.
    const std::function<QCoro::Task<void>(QString)> onCode
        = [guard, chosen, code](QString typed) { return resetInto(guard, typed, chosen, code); };
    co_await confirmByEmail(window, guard, protocol::SyncConfirm::resetVault, onCode);
    // An empty code means that the reset did not finish or the controller was gone, so there is
    // nothing to show.
    if (!code->isEmpty() && window)
        co_await showRecoveryCode(window, guard, *code);
}

// Only collects a checked password and calls no controller operation. That is why it has no
// AccountWorking and closes the dialog directly; the caller decides what the password is used for.
QCoro::Task<std::optional<QString>> askNewPassword(QWidget* context)
{
    if (!context)
        co_return std::nullopt;
    Form form = makeForm({});
    auto* fresh
        = addPassword(form, tx(u"Master password", u"主密码"), QStringLiteral("sync.newPassword"));
    auto* again
        = addPassword(form, tx(u"Repeat", u"再次输入"), QStringLiteral("sync.newPasswordAgain"));
    form.layout->addWidget(form.error);
    auto* cancel = button(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* save = button(
        AppButton::Kind::filled, tx(u"Save", u"保存"), QStringLiteral("sync.newPassword.save"));
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    QPointer<AppDialog> dialog = new AppDialog(
        context, tx(u"Set a new master password", u"设置新的主密码"), form.body, frame);
    dialog->setObjectName(QStringLiteral("sync.newPasswordDialog"));
    auto chosen = std::make_shared<QString>();
    AccountErrorLine* error = form.error;
    auto submit = [dialog, fresh, again, error, chosen] {
        const QString first = fresh->edit()->text();
        if (const auto problem = checkNewPassword(first, again->edit()->text())) {
            error->setError(*problem);
            return;
        }
        *chosen = first;
        dialog->accept();
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(save, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(again->edit(), &QLineEdit::returnPressed, dialog, submit);
    if (co_await runDialog(dialog) != QDialog::Accepted)
        co_return std::nullopt;
    co_return *chosen;
}

// Answers the new recovery code without showing it. The old one has stopped working by then, so
// the caller has to present the result to the user.
QCoro::Task<std::optional<QString>> renewRecoveryDialog(QWidget* context, SyncController* sync)
{
    if (!context || !sync)
        co_return std::nullopt;
    QPointer<SyncController> guard(sync);
    Form form = makeForm(
        tx(u"Enter your current master password to generate a new recovery code. The current "
           u"recovery code stops working immediately. The new one is shown only once, so keep it "
           u"safe.",
            u"输入当前的主密码后生成新的恢复码,原来的恢复码会立刻作废。新的恢复码只显示一次,"
            u"请保存好。"));
    auto* password = addPassword(form, tx(u"Current master password", u"当前主密码"),
        QStringLiteral("sync.renewRecovery.password"));
    form.layout->addWidget(form.error);
    auto* cancel = button(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* generate = button(AppButton::Kind::filled, tx(u"Generate", u"生成"),
        QStringLiteral("sync.renewRecovery.confirm"));
    AppDialog::Options frame;
    frame.actions = {cancel, generate};
    QPointer<AppDialog> dialog = new AppDialog(
        context->window(), tx(u"New recovery code", u"重新生成恢复码"), form.body, frame);
    dialog->setObjectName(QStringLiteral("sync.renewRecoveryDialog"));
    dialog->setInitialFocus(password->edit());
    auto* working = new AccountWorking(form.error, dialog);
    working->addButton(cancel);
    working->addButton(generate);
    auto code = std::make_shared<QString>();
    auto submit = [dialog, working, password, guard, code] {
        const QString typed = password->edit()->text();
        // Return in the password field leads here too, so a running attempt is tested for here as
        // well as by the disabled buttons.
        if (typed.isEmpty() || working->busy())
            return;
        acceptWhenDone(
            dialog.data(), working, [guard, typed, code] { return renewInto(guard, typed, code); });
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(generate, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(password->edit(), &QLineEdit::returnPressed, dialog, submit);
    // As in setupDialog, acceptance alone is not enough: renewInto writes no code when the
    // controller is gone.
    if (co_await runDialog(dialog) != QDialog::Accepted || code->isEmpty())
        co_return std::nullopt;
    co_return *code;
}

} // namespace tarnwick
