/*
 * Asks before signing out of an account and then has the sync controller do it. The question
 * yields either nothing, which ends the flow, or the state of its tick box, which says whether the
 * account's local data goes too. With the box ticked, a sync runs first and whatever is still not
 * uploaded is named in a second question; going on from there signs out but keeps the data. A wait
 * can outlast the window or the controller, so both are held through guarded pointers and tested
 * again afterwards. Errors from the check or the logout are shown in one message at the end.
 */
#include "sync/sign_out.h"

#include "l10n/localization.h"
#include "state/profile_summary.h"
#include "sync/account_views.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_checkbox.h"
#include "widgets/dialogs.h"
#include "widgets/kit_theme.h"

#include "app_api.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

CheckRow::CheckRow(const QString& label, const QString& note, QWidget* parent)
    : CheckLine(parent)
    , m_check(new AppCheckbox(false, this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setText(label);
    setAccessibleName(label);
    setAccessibleDescription(note);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    row->addWidget(m_check, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = static_cast<QLabel*>(kitLabel(label, kitFont(13), InkRole::text));
    title->setWordWrap(true);
    auto* small = static_cast<QLabel*>(kitLabel(note, kitSmallBodyFont(), InkRole::textSecondary));
    small->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(small);
    row->addLayout(texts, 1);
    // Clicks must land on the row, not on the labels or the box, so the row alone holds the
    // checked state and the box only mirrors it through the connection below. The loop has to
    // follow addLayout: the two labels become children of the row only when their layout joins the
    // row's layout.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::toggled, m_check, &AppCheckbox::setChecked);
}

void CheckRow::paintEvent(QPaintEvent*)
{
    if (!hasFocus() && !underMouse())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kitPalette().hover());
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

void CheckRow::keyPressEvent(QKeyEvent* event)
{
    // QAbstractButton does not click on Enter by itself. Returning here also keeps the key from
    // travelling on to the dialog around the row.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

namespace {

// The question; the delete flag, or nothing when closed without signing out.
QCoro::Task<std::optional<bool>> askSignOut(QWidget* context)
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(AppAlert::bodyText(
        tx(u"You go back to signed out. This account's servers, notes and files stay on this "
           u"device in its own folder and are there when you sign in again, but you'll need to "
           u"enter the master password once more.",
            u"退出后回到未登录状态。这个账号的服务器、笔记和文件会保留在本机,下次登录可以继续使用,"
            u"但需要再输入一次主密码。")));
    auto* remove = new CheckRow(
        tx(u"Also delete this account's data from this device", u"同时删除本机上这个账号的数据"),
        tx(u"Use this on a shared device. Only things already in the cloud are deleted; they come "
           u"back when you sign in again.",
            u"在共用的设备上建议勾选。只删除云端已有的,下次登录时会从云端下载回来。"));
    remove->setObjectName(QStringLiteral("sync.signOut.delete"));
    layout->addWidget(remove);
    auto* never = AppAlert::bodyText(
        tx(u"Data that is never synced — activity log, AI chats and settings, MCP tokens and "
           u"known host keys — is deleted too.",
            u"不会同步的数据——操作记录、AI 对话和设置、MCP 令牌、已知主机密钥——也会一并删除。"));
    never->setObjectName(QStringLiteral("sync.signOut.neverSynced"));
    // Said only while the account's data is to be deleted: otherwise it all stays.
    never->setVisible(false);
    QObject::connect(remove, &QAbstractButton::toggled, never, &QWidget::setVisible);
    layout->addWidget(never);
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* confirm = new AppButton(AppButton::Kind::filled, tx(u"Sign out", u"退出登录"));
    confirm->setObjectName(QStringLiteral("sync.signOut.confirm"));
    QPointer<AppAlert> alert = new AppAlert(context, AppIcons::help, AppTone::accent,
        tx(u"Sign out?", u"退出登录?"), body, {cancel, confirm}, 440);
    alert->setObjectName(QStringLiteral("sync.signOutDialog"));
    alert->setInitialFocus(confirm);
    QObject::connect(cancel, &QAbstractButton::clicked, alert, &AppAlert::reject);
    QObject::connect(confirm, &QAbstractButton::clicked, alert, &AppAlert::accept);
    // The alert and the row inside it can be destroyed while the result is awaited, so both are
    // reached through guarded pointers afterwards. A row that is gone counts as not ticked, which
    // keeps the data.
    QPointer<CheckRow> flag(remove);
    alert->open();
    const int code = co_await RouteResult(alert);
    const bool checked = flag && flag->isChecked();
    if (alert)
        alert->deleteLater();
    // nullopt makes signOut stop altogether, whereas false still signs out and leaves the data in
    // place.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return checked;
}

} // namespace

QString unsyncedMessage(const ProfileSummary& summary)
{
    // describe() gives the subject of the sentence and nounCount() picks the verb that follows, so
    // the two have to agree about what is counted.
    return summary.describe()
        + txPlural(summary.nounCount(),
            u" isn't in the cloud yet, so this account's data stays on this device.",
            u" aren't in the cloud yet, so this account's data stays on this device.",
            u"还没有上传到云端。这个账号在本机的数据会先保留,不会删除。");
}

QCoro::Task<void> signOut(QWidget* context, SyncController* sync)
{
    if (!context || !sync)
        co_return;
    QPointer<QWidget> screen(context);
    QPointer<SyncController> guard(sync);
    const auto answer = co_await askSignOut(context);
    if (!answer || !guard)
        co_return;
    bool remove = *answer;
    std::exception_ptr failure;
    try {
        if (remove) {
            // The result is ignored on purpose of the next call: what syncUnsynced still lists
            // decides, not whether the sync succeeded. With two notes that could not be uploaded,
            // the summary is not empty, the second question appears, and confirming it ends in
            // logout(false).
            co_await guard->syncNow();
            const auto unsynced = co_await bindings::api::sync::syncUnsynced();
            const ProfileSummary summary = ProfileSummary::ofUnsynced(unsynced);
            if (summary.isNotEmpty()) {
                // Without a window the question can't be asked, so the account stays signed in.
                if (!screen)
                    co_return;
                ConfirmDialogOptions question;
                question.title
                    = tx(u"Some things aren't in the cloud yet", u"还有内容没有上传到云端");
                question.message = unsyncedMessage(summary);
                question.confirmLabel = tx(u"Sign out anyway", u"仍然退出");
                if (!co_await showConfirmDialog(screen, question))
                    co_return;
                remove = false;
            }
        }
        if (!guard)
            co_return;
        co_await guard->logout(remove);
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the error is kept and the dialog is
        // shown after the block.
        failure = std::current_exception();
    }
    if (failure && screen)
        co_await showMessageDialog(screen, tx(u"Sign out", u"退出登录"), accountMessage(failure));
}

} // namespace tarnwick
