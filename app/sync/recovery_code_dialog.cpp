/*
 * Builds the dialog that shows a new recovery code, and the text file the user can keep it in.
 * showRecoveryCode lays out the code with a copy and a save button, opens the dialog and waits
 * until it closes. The save button starts saveRecoveryFile, which takes its text from
 * recoveryFileText and its suggested name from recoveryFileName, then reports in the result label.
 * That write runs beside the dialog and can outlast it, so widgets and controller are held through
 * QPointer.
 */
#include "sync/recovery_code_dialog.h"

#include "l10n/localization.h"
#include "sync/account_views.h"
#include "sync/sync_controller.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/copy_button.h"
#include "widgets/into_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kSaveIcon {0xE0B2}; // Download: the code goes to a file.

// The code on the raised fill.
class CodeBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kitPalette().raised());
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

// Parameters are taken by value because the coroutine goes on after the click handler has
// returned. A returned path shows the saved line and an exception the failure line; neither of
// them leaves the label as it was, with whatever an earlier try put there.
QCoro::Task<void> saveRecoveryFile(QPointer<QLabel> result, QPointer<SyncController> sync,
    QString code, SyncController::WriteTextFile write)
{
    if (!sync || !write)
        co_return;
    // Everything that needs the controller or the language is worked out before the wait, so
    // nothing after it touches sync, which may be gone by then.
    const QString text = recoveryFileText(sync->email(), code, sync->now());
    const QString failed = tx(u"Could not save: ", u"保存失败:");
    const QString saved = tx(u"Saved to ", u"已保存到 ");
    std::optional<QString> path;
    std::exception_ptr failure;
    try {
        path = co_await write(recoveryFileName(), text);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closing the dialog during the write destroys the label. The file may still have been
    // written, but there is nowhere left to report it.
    if (!result)
        co_return;
    if (failure) {
        result->setText(failed + accountMessage(failure));
        followInk(result, InkRole::dangerText);
        result->setProperty("failed", true);
    } else if (path) {
        result->setText(saved + *path);
        followInk(result, InkRole::text);
        result->setProperty("failed", false);
    } else {
        co_return;
    }
    // The label starts hidden, so the first result also makes it visible; it is then scrolled to,
    // since the dialog's body can scroll.
    result->show();
    bringIntoView(result);
}

} // namespace

// Puts the digits together by hand, so the system locale has no say in the format. The time is
// read in the zone it already carries, and seconds are cut, not rounded: 09:05:59 gives 09:05.
QString fullClock(const QDateTime& time)
{
    const QDate d = time.date();
    return QString::number(d.year()) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-')
        + twoDigits(d.day()) + QLatin1Char(' ') + twoDigits(time.time().hour()) + QLatin1Char(':')
        + twoDigits(time.time().minute());
}

QString recoveryFileName()
{
    return tx(u"Tarnwick recovery code.txt", u"Tarnwick 恢复码.txt");
}

QString recoveryFileText(const QString& email, const QString& code, const QDateTime& created)
{
    // The empty entries become blank lines when joined. join puts line feeds only between entries,
    // so the last line gets its own at the end.
    const QStringList lines {
        tx(u"Tarnwick recovery code", u"Tarnwick 恢复码"),
        QString(),
        tx(u"Account: ", u"账号:") + email,
        tx(u"Recovery code: ", u"恢复码:") + code,
        tx(u"Created: ", u"生成时间:") + fullClock(created),
        QString(),
        tx(u"If you forget your master password, sign in, choose \"Use the recovery code\" and "
           u"enter the code above to unlock your cloud data and set a new master password.",
            u"忘记主密码时,在登录后选择“使用恢复码”,输入上面这一串,"
            u"就能解开云端的数据并设置新的主密码。"),
        QString(),
        tx(u"Keep this file safe: anyone who can get into your email and has this code can "
           u"unlock everything you sync, including server passwords and private keys.",
            u"请妥善保管这个文件:能登录你邮箱、又拿到恢复码的人,可以解开你同步的全部数据,"
            u"包括服务器的密码和密钥。"),
        tx(u"The code stops working once you change the master password, generate a new code "
           u"or reset encrypted data.",
            u"修改主密码、重新生成恢复码或重置加密数据之后,这个恢复码就作废了。"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QCoro::Task<void> showRecoveryCode(QWidget* context, SyncController* sync, QString code)
{
    // Without a context no dialog opens and the code goes unseen, so callers need a living widget
    // here.
    if (!context)
        co_return;
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* intro = static_cast<QLabel*>(kitLabel(
        tx(u"If you forget the master password, this is the only way to decrypt your data. Write "
           u"it down or store it in a password manager. It is shown only this once and we do not "
           u"keep a copy.",
            u"忘记主密码时,要靠它才能解开你的数据。请抄下来或存进密码管理器。它只显示这一次,"
            u"我们没有副本。"),
        kitFont(13), InkRole::text));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* box = new CodeBox;
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 8, 10);
    auto* codeLabel = new QLabel(code);
    codeLabel->setObjectName(QStringLiteral("sync.recoveryCode"));
    codeLabel->setTextFormat(Qt::PlainText);
    codeLabel->setFont(kitMonoFont(14));
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    codeLabel->setFocusPolicy(Qt::StrongFocus);
    codeLabel->setAccessibleName(tx(u"Recovery code", u"恢复码"));
    boxLayout->addWidget(codeLabel, 1);
    boxLayout->addWidget(new CopyButton(code));
    layout->addWidget(box);
    auto* result = new QLabel;
    result->setObjectName(QStringLiteral("sync.recoveryFileResult"));
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    result->setFont(kitSmallBodyFont());
    result->hide();
    layout->addWidget(result);

    auto* saveFile = new AppButton(
        AppButton::Kind::outlined, kSaveIcon, tx(u"Save as a text file", u"保存为文本文件"));
    saveFile->setObjectName(QStringLiteral("sync.recoverySaveFile"));
    auto* savedIt
        = new AppButton(AppButton::Kind::filled, tx(u"I have saved it", u"我已经保存好了"));
    savedIt->setObjectName(QStringLiteral("sync.recoverySaved"));
    AppDialog::Options frame;
    frame.actions = {savedIt};
    frame.leading = saveFile;
    frame.width = 460;
    frame.scrollable = true;
    QPointer<AppDialog> dialog
        = new AppDialog(context, tx(u"Save your recovery code", u"保存恢复码"), body, frame);
    dialog->setObjectName(QStringLiteral("sync.recoveryDialog"));
    // The code is not shown again, so a stray click beside the dialog must not take it away.
    dialog->setBarrierDismissible(false);
    dialog->setInitialFocus(savedIt);
    QPointer<SyncController> guard(sync);
    QPointer<QLabel> resultGuard(result);
    // The dialog is the connection's context, so the handler ends with it. The returned task is
    // dropped on purpose: a QCoro coroutine runs on by itself until it finishes.
    QObject::connect(saveFile, &QAbstractButton::clicked, dialog, [resultGuard, guard, code] {
        if (guard)
            saveRecoveryFile(resultGuard, guard, code, guard->writeTextFile);
    });
    QObject::connect(savedIt, &QAbstractButton::clicked, dialog, &AppDialog::accept);
    dialog->open();
    // Resumes once the dialog has closed. The window may have destroyed the dialog in the
    // meantime, so the pointer is tested before the deletion is queued.
    co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
}

} // namespace tarnwick
