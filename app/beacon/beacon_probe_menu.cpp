/*
 * Turns the actions on one agent into menu entries and runs the dialogs and session calls behind
 * them. An entry holds a closure with guarded pointers to the host and the session and its own
 * copy of the agent, so it can run after the menu or the button is gone. The delete, new token and
 * rename flows are coroutines that ask first, test their pointers again after a wait, call the
 * session, and report a failure from the host. BeaconProbeMenu is the button that builds the
 * entries afresh at each click and runs the chosen one.
 */
#include "beacon/beacon_probe_menu.h"

#include "beacon/beacon_session.h"
#include "beacon/beacon_add_dialog.h"
#include "beacon/beacon_code_box.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kMore {0xE0B6};

// Call it only inside a catch block: elsewhere there is no current exception, and rethrowing a
// null one is undefined.
QString failureText()
{
    return BeaconSession::errorText(std::current_exception());
}

// The parameters are taken by value because the coroutine outlives the menu closure that starts
// it. Host and session may both be destroyed during a wait, hence the guarded pointers and the
// repeated tests.
QCoro::Task<void> deleteProbe(
    QPointer<QWidget> host, QPointer<BeaconSession> session, BeaconProbe probe)
{
    if (!session)
        co_return;
    // Fetched before the confirmation opens because the dialog displays it. The call returns none
    // when it fails, and then the dialog simply lacks the uninstall part; deleting stays possible.
    const std::optional<QString> uninstall = co_await session->uninstallCommand();
    if (!host || !session)
        co_return;
    ConfirmDialogOptions options;
    options.title = tx(u"Delete the agent \"", u"删除探针“") + probe.name + tx(u"\"?", u"”?");
    options.message = tx(u"All of its history is deleted too, and reports from the agent on the "
                         u"server are no longer accepted.",
        u"它的全部历史数据会一起删除,服务器上的探针之后上报的数据也不再接收。");
    options.confirmLabel = tx(u"Delete", u"删除");
    options.destructive = true;
    // The instructions have to be given now: once the deletion is confirmed, no later dialog of
    // this flow shows the command.
    if (uninstall) {
        auto* detail = new QWidget;
        auto* col = new QVBoxLayout(detail);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(6);
        auto* line
            = static_cast<QLabel*>(kitLabel(tx(u"The agent stays installed on the server. "
                                               u"To remove it, run this on the server:",
                                                u"探针程序还留在服务器上。要卸载,在服务器上运行:"),
                kitSmallBodyFont(), InkRole::textSecondary));
        line->setWordWrap(true);
        col->addWidget(line);
        col->addWidget(new BeaconCodeBox(QStringLiteral("beacon.uninstall"), *uninstall));
        auto* asRoot = static_cast<QLabel*>(
            kitLabel(tx(u"Drop sudo if you are already root.", u"已经是 root 可省略 sudo。"),
                kitSmallBodyFont(), InkRole::textSecondary));
        asRoot->setObjectName(QStringLiteral("beacon.uninstall.root"));
        asRoot->setWordWrap(true);
        col->addWidget(asRoot);
        auto* checks = static_cast<QLabel*>(
            kitLabel(tx(u"The command downloads the agent's script to a temporary file, checks its "
                        u"SHA-256 against the checksum in its address, and runs it with sudo only "
                        u"when they match.",
                         u"这条命令先把探针脚本下载到临时文件,用地址里的校验值核对它的 SHA-256,"
                         u"一致才用 sudo 运行。"),
                kitSmallBodyFont(), InkRole::textSecondary));
        checks->setWordWrap(true);
        col->addWidget(checks);
        options.detail = detail;
    }
    const bool confirmed = co_await showConfirmDialog(host, std::move(options));
    if (!confirmed || !host || !session)
        co_return;
    // Carried out of the handler, since co_await is not allowed inside a catch block. The message
    // dialog is therefore opened after it.
    std::optional<QString> failure;
    try {
        // This wait covers the list refresh too, as deleteAgent ends with one. A failure of that
        // refresh goes into the session's own error, not into the exception caught here.
        co_await session->deleteAgent(probe.id);
    } catch (...) {
        failure = failureText();
    }
    if (failure && host)
        co_await showMessageDialog(host, tx(u"Delete agent", u"删除探针"), *failure);
}

// Confirms, has the session issue the token, then shows it together with the install command.
// Cancelling the confirmation leaves the old token in force.
QCoro::Task<void> rotateToken(
    QPointer<QWidget> host, QPointer<BeaconSession> session, BeaconProbe probe)
{
    if (!host || !session)
        co_return;
    ConfirmDialogOptions options;
    options.title
        = tx(u"Create a new token for \"", u"给“") + probe.name + tx(u"\"?", u"”换一个新令牌?");
    options.message = tx(u"The old token stops working right away. Then run the install command "
                         u"on the server again and enter the new token.",
        u"旧令牌会马上失效。换好后,在服务器上再运行一次安装命令,填入新令牌。");
    options.confirmLabel = tx(u"New token", u"换令牌");
    const bool confirmed = co_await showConfirmDialog(host, std::move(options));
    if (!confirmed || !host || !session)
        co_return;
    const QString title = tx(u"New token", u"换令牌");
    // At most one of these two is set after the try block: the token and command on success, the
    // message on an exception.
    std::optional<BeaconRotated> issued;
    std::optional<QString> failure;
    try {
        issued = co_await session->rotateToken(probe.id);
    } catch (...) {
        failure = failureText();
    }
    // The old token has stopped working: the new one is shown from the host, which outlives the
    // menu and the view it was opened from.
    if (!host)
        co_return;
    if (failure)
        co_await showMessageDialog(host, title, *failure);
    else if (issued)
        co_await showBeaconTokenDialog(host, issued->installCommand, title, issued->token);
}

QCoro::Task<void> renameProbe(
    QPointer<QWidget> host, QPointer<BeaconSession> session, BeaconProbe probe)
{
    if (!host)
        co_return;
    const std::optional<QString> name = co_await showBeaconRenameDialog(host, probe.name);
    // A cancelled, blank or unchanged name ends here without a call to the service. For an agent
    // called "web-1", entering "web-1 " counts as unchanged, because the comparison ignores
    // surrounding spaces.
    if (!name || name->trimmed().isEmpty() || name->trimmed() == probe.name || !host || !session)
        co_return;
    std::optional<QString> failure;
    try {
        co_await session->rename(probe.id, *name);
    } catch (...) {
        failure = failureText();
    }
    // Success needs no message: the session's rename refreshes the list, and the new name arrives
    // with it.
    if (failure && host)
        co_await showMessageDialog(host, tx(u"Rename", u"改名"), *failure);
}

} // namespace

std::vector<AppMenuEntry<BeaconMenuAction>> beaconProbeMenuItems(
    QWidget* host, BeaconSession& session, const BeaconProbe& probe)
{
    // The closures below may run after the caller's references have ended, so they capture guarded
    // pointers and a copy of the agent instead of host, session and probe themselves.
    QPointer<QWidget> guardHost(host);
    QPointer<BeaconSession> guardSession(&session);
    std::vector<AppMenuEntry<BeaconMenuAction>> out;
    // Both conditions are needed: without a handler the entry would do nothing, and hasUpdate is
    // false while either version is unknown.
    if (session.onUpdateAgent && session.hasUpdate(probe)) {
        AppMenuItem<BeaconMenuAction> update;
        update.label = tx(u"Update agent…", u"更新探针…");
        update.key = QStringLiteral("beacon.menu.update");
        update.value = [guardSession, probe] {
            // Tested again at the time of the click, since the session or its handler may have
            // gone while the menu was open.
            if (guardSession && guardSession->onUpdateAgent)
                guardSession->onUpdateAgent(probe);
        };
        out.push_back(std::move(update));
    }
    AppMenuItem<BeaconMenuAction> rename;
    rename.label = tx(u"Rename", u"改名");
    rename.key = QStringLiteral("beacon.menu.rename");
    // The returned task is dropped on purpose. A QCoro task starts at once and runs on without its
    // handle, and its parameters live in the coroutine's own frame, so the closure may be
    // destroyed meanwhile.
    rename.value
        = [guardHost, guardSession, probe] { renameProbe(guardHost, guardSession, probe); };
    out.push_back(std::move(rename));
    AppMenuItem<BeaconMenuAction> token;
    token.label = tx(u"New token", u"换令牌");
    token.key = QStringLiteral("beacon.menu.token");
    token.value = [guardHost, guardSession, probe] { rotateToken(guardHost, guardSession, probe); };
    out.push_back(std::move(token));
    AppMenuItem<BeaconMenuAction> remove;
    remove.label = tx(u"Delete agent", u"删除探针");
    remove.key = QStringLiteral("beacon.menu.delete");
    remove.destructive = true;
    remove.value
        = [guardHost, guardSession, probe] { deleteProbe(guardHost, guardSession, probe); };
    out.push_back(std::move(remove));
    return out;
}

// Opens the dialog without blocking and resumes when it closes. The text is returned as typed,
// blank included; the caller decides whether it is a usable name.
QCoro::Task<std::optional<QString>> showBeaconRenameDialog(QWidget* context, QString current)
{
    if (!context)
        co_return std::nullopt;
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new AppTextField(QStringLiteral("beacon.rename.name"), QString());
    // The limit is set before the text, so a current name over 64 characters is shown cut to the
    // first 64.
    field->edit()->setMaxLength(64);
    field->edit()->setText(current);
    field->edit()->selectAll();
    field->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    layout->addWidget(new FormRow(tx(u"Name", u"名称"), field));
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("beacon.rename.cancel"));
    auto* save = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    save->setObjectName(QStringLiteral("beacon.rename.save"));
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    frame.width = 460;
    frame.scrollable = true;
    QPointer<AppDialog> dialog = new AppDialog(context, tx(u"Rename agent", u"改名"), body, frame);
    dialog->setInitialFocus(field->edit());
    // Shared between the submit closure and this coroutine, so the text can still be read when the
    // dialog and its field are gone.
    auto result = std::make_shared<QString>();
    // Serves both the Save button and the Return key. The text is copied before accept, which ends
    // the wait below.
    auto submit = [dialog, field, result] {
        if (!dialog)
            return;
        *result = field->edit()->text();
        dialog->accept();
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(save, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
    dialog->open();
    // Suspends until the dialog is finished. The pointer is tested afterwards because the dialog
    // may have been destroyed with its window, and deleteLater leaves the deletion to the event
    // loop, clear of the signal that closed it.
    const int code = co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
    // Only acceptance yields a name; without this test a cancel would return the empty string in
    // result as if it had been entered.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

BeaconProbeMenu::BeaconProbeMenu(
    BeaconSession& session, BeaconProbe probe, QWidget* host, QWidget* parent)
    : QWidget(parent)
    , m_session(&session)
    , m_probe(std::move(probe))
    , m_host(host)
    , m_button(new AppIconButton(
          kMore, 16, [] { return tx(u"More", u"更多"); }, this))
{
    m_button->setObjectName(QStringLiteral("beacon.detail.menu"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_button);
    // As in the entries, the task is dropped and the coroutine runs on by itself.
    connect(m_button, &QAbstractButton::clicked, this, [this] { open(); });
}

// Builds the entries from the agent last given to setProbe, so the name and version are those of
// the latest refresh, then waits for a choice.
QCoro::Task<void> BeaconProbeMenu::open()
{
    if (!m_session)
        co_return;
    QPointer<BeaconProbeMenu> self(this);
    // Falls back to the window when the host is gone, so the dialogs have somewhere to open that
    // does not depend on this button.
    auto entries = beaconProbeMenuItems(m_host ? m_host.data() : window(), *m_session, m_probe);
    // The button's lower left corner in window coordinates: a button 32 high at (600, 40) puts the
    // menu at (600, 72).
    const QPoint at = m_button->mapTo(window(), QPoint(0, m_button->height()));
    // The chosen action keeps what it needs; this button may be gone by the time it runs.
    const std::optional<BeaconMenuAction> chosen = co_await showAppMenu(this, at, entries);
    // Tests twice: the menu may close without a choice, and an entry may carry an empty function,
    // which would throw when called. No member is read after the wait.
    if (chosen && *chosen)
        (*chosen)();
    Q_UNUSED(self);
}

} // namespace tarnwick
