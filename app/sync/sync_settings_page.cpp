/*
 * Builds the account sync section of the settings as a stack of cards chosen by the controller's
 * state, and carries out what its buttons and switches ask for. The controller's changed signal
 * leads to a rebuild that throws the old cards away and reads the controller afresh, so the
 * widgets hold no account state of their own. User actions go the other way: a click starts a
 * coroutine or dialog that calls the controller, and the result comes back through the next
 * rebuild. A finished sign-in or sign-out can replace the controller, and a dialog can outlast the
 * page, so both are passed on as QPointer and tested again after a wait where they are still
 * needed.
 */
#include "sync/sync_settings_page.h"

#include "l10n/localization.h"
#include "sync/account_popup.h"
#include "sync/account_views.h"
#include "sync/password_dialogs.h"
#include "sync/recovery_code_dialog.h"
#include "sync/sign_in_dialog.h"
#include "sync/sign_out.h"
#include "sync/sync_controller.h"
#include "theme/app_palette.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_switch.h"
#include "widgets/app_tag.h"
#include "widgets/dialogs.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_theme.h"
#include "widgets/setting_card.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::SyncCategory;
using protocol::SyncHeldReason;
using protocol::SyncState;

namespace {

// Row order of the scope card. Files, notes and snippets must stay directly after cloudSpace,
// because scopeCard indents them to read as its children.
constexpr SyncCategory kShownOrder[]
    = {SyncCategory::servers, SyncCategory::forwards, SyncCategory::cloudSpace, SyncCategory::files,
        SyncCategory::notes, SyncCategory::snippets, SyncCategory::appearance};

// Untranslated suffix for the object names of a scope row and its switch, for example
// "sync.scope.notes". Rebuild finds the focused switch again by that name, so keys must differ
// between categories and stay the same from one build to the next.
const char* categoryKey(SyncCategory c)
{
    switch (c) {
    case SyncCategory::servers:
        return "servers";
    case SyncCategory::forwards:
        return "forwards";
    case SyncCategory::snippets:
        return "snippets";
    case SyncCategory::notes:
        return "notes";
    case SyncCategory::files:
        return "files";
    case SyncCategory::appearance:
        return "appearance";
    case SyncCategory::cloudSpace:
        return "cloudSpace";
    }
    return "";
}

// Whether the account's scope has this category on, without regard to what blocks it;
// syncCategoryBlocked answers that part.
bool chosen(const SyncController& sync, SyncCategory c)
{
    // Until a scope has been read, every category counts as on. The switches then start as on, and
    // no row is reported as blocked by a parent category that is merely unknown.
    if (!sync.scope())
        return true;
    const auto& s = *sync.scope();
    switch (c) {
    case SyncCategory::servers:
        return s.servers;
    case SyncCategory::forwards:
        return s.forwards;
    case SyncCategory::snippets:
        return s.snippets;
    case SyncCategory::notes:
        return s.notes;
    case SyncCategory::files:
        return s.files;
    case SyncCategory::appearance:
        return s.appearance;
    case SyncCategory::cloudSpace:
        return s.cloudSpace;
    }
    return false;
}

// Makes a wrapping label, named only when a key is given. Plain text format keeps characters such
// as "<" in a value from being read as markup. The cast is unchecked, so it holds only as long as
// kitLabel builds a QLabel.
QLabel* text(const QString& value, const QFont& font, InkRole role, const QString& key = {})
{
    auto* l = static_cast<QLabel*>(kitLabel(value, font, role));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

AppButton* makeButton(AppButton::Kind kind, const QString& label, const QString& key)
{
    auto* b = new AppButton(kind, label);
    b->setObjectName(key);
    return b;
}

// Buttons at the right end of a card, wrapping onto further rows when the card is too narrow
// for them side by side.
QWidget* buttonRow(const QList<QWidget*>& buttons)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("sync.buttonRow"));
    auto* layout = new FlowLayout(row, 8, 8);
    layout->setEndAligned(true);
    for (QWidget* b : buttons)
        layout->addWidget(b);
    return row;
}

// Stacks the items from top to bottom in list order with 10 px between them. Null entries are
// skipped, so a caller may pass an optional widget without testing it.
QWidget* column(const QList<QWidget*>& items)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget* w : items)
        if (w)
            layout->addWidget(w);
    return box;
}

// What becomes of the cloud's copy when a category is switched off. Backing out of the question is
// not a value here; askStopSyncing returns nullopt for it.
enum class ScopeOff { keep, purge };

// Asks how to stop syncing a category and waits for the answer. The buttons close the dialog with
// code 1 for keep and 2 for purge; any other code, as after Cancel, becomes nullopt and the caller
// must then change nothing.
QCoro::Task<std::optional<ScopeOff>> askStopSyncing(QWidget* context, SyncCategory category)
{
    QStringList paragraphs {tx(u"Every device will stop syncing this category. Each device keeps "
                               u"what it already has.",
        u"所有设备都会停止同步这一类,每台设备上已有的数据会保留。")};
    // Switching servers off reaches further than its own row: forwarding rules depend on servers,
    // as syncCategoryBlocked also shows, so the question names them before the user decides.
    if (category == SyncCategory::servers)
        paragraphs << tx(u"Saved passwords and private keys are part of a server and stop syncing "
                         u"too. Port forwarding rules follow servers and will stop as well.",
            u"保存的密码和密钥属于服务器,也会停止同步。端口转发规则依附于服务器,"
            u"也会一起停止同步。");
    paragraphs << tx(u"What should happen to the data of this category already stored in the "
                     u"cloud?",
        u"云端已经保存的这一类数据要怎么处理?");
    auto* body = text(paragraphs.join(QStringLiteral("\n\n")), kitFont(13), InkRole::text);
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* purge = makeButton(AppButton::Kind::outlined,
        tx(u"Stop and delete from the cloud", u"停止并删除云端的"),
        QStringLiteral("sync.scope.purge"));
    auto* keep = makeButton(AppButton::Kind::filled, tx(u"Just stop syncing", u"只停止同步"),
        QStringLiteral("sync.scope.keep"));
    AppDialog::Options frame;
    frame.actions = {cancel, purge, keep};
    frame.scrollable = true;
    const QString name = syncCategoryName(category);
    QPointer<AppDialog> dialog = new AppDialog(
        context, tx(u"Stop syncing ", u"不再同步") + name + tx(u"?", u"?"), body, frame);
    dialog->setObjectName(QStringLiteral("sync.scope.question"));
    // Focus starts on the choice that leaves the cloud data in place, so a key press made without
    // reading does not pick deletion.
    dialog->setInitialFocus(keep);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(keep, &QAbstractButton::clicked, dialog, [dialog] { dialog->done(1); });
    QObject::connect(purge, &QAbstractButton::clicked, dialog, [dialog] { dialog->done(2); });
    dialog->open();
    // The coroutine is suspended here until the dialog closes. The dialog may be destroyed during
    // the wait, which is why it is held by QPointer and tested before it is scheduled for
    // deletion.
    const int code = co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
    if (code == 1)
        co_return ScopeOff::keep;
    if (code == 2)
        co_return ScopeOff::purge;
    co_return std::nullopt;
}

// Applies one switch of the scope card. Switching on goes straight to the controller with purge
// false; switching off asks first. The pointers are taken by value because the coroutine outlives
// the click that started it, and a reference or a raw this could dangle after a wait.
QCoro::Task<void> switchCategory(
    QPointer<QWidget> page, QPointer<SyncController> sync, SyncCategory category, bool on)
{
    bool purge = false;
    if (!on) {
        const auto answer = co_await askStopSyncing(page, category);
        // Stops on a cancelled question, and also when the page or the controller went away while
        // it was open; going on would dereference a null guard.
        if (!answer || !page || !sync)
            co_return;
        purge = *answer == ScopeOff::purge;
    }
    // C++ does not allow co_await inside a catch handler, so the exception is stored here and the
    // message dialog is awaited after the try block.
    std::exception_ptr failure;
    try {
        co_await sync->setCategory(category, on, purge);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is reported only while the page still exists; otherwise it is dropped, as there is
    // nothing left to show it over.
    if (failure && page)
        co_await showMessageDialog(page, syncCategoryName(category), accountMessage(failure));
}

// Asks for a new recovery code and shows it. An empty result from the first dialog means there is
// no code to show, and the coroutine ends quietly.
QCoro::Task<void> renewAndShow(QPointer<QWidget> page, QPointer<SyncController> sync)
{
    if (!page || !sync)
        co_return;
    // Taken before the first wait, because afterwards the page may be gone and its window could no
    // longer be looked up.
    QPointer<QWidget> window = page->window();
    const auto code = co_await renewRecoveryDialog(page, sync);
    // A new code is never lost: with the page gone it shows over the main window.
    if (code && window)
        co_await showRecoveryCode(window, sync, *code);
}

// Runs the password change and, on success, leaves a notice on the page. It takes the page by its
// own type, unlike renewAndShow, because showNotice belongs to SyncSettingsPage and not to
// QWidget.
QCoro::Task<void> changeAndNote(QPointer<SyncSettingsPage> page, QPointer<SyncController> sync)
{
    if (!page || !sync)
        co_return;
    const bool changed = co_await changeMasterPassword(page, sync);
    if (changed && page)
        page->showNotice(tx(u"Master password changed", u"主密码已修改"));
}

} // namespace

// The user-facing name of a category. It labels the scope row and its switch for accessibility,
// and also titles the stop-syncing question and the failure message, so the wording has to read
// well in all of these places.
QString syncCategoryName(SyncCategory c)
{
    switch (c) {
    case SyncCategory::servers:
        return tx(u"Servers", u"服务器");
    case SyncCategory::forwards:
        return tx(u"Port forwarding rules", u"端口转发规则");
    case SyncCategory::cloudSpace:
        return tx(u"Cloud space", u"云空间");
    case SyncCategory::files:
        return tx(u"File station", u"文件站");
    case SyncCategory::notes:
        return tx(u"Notebook", u"笔记本");
    case SyncCategory::snippets:
        return tx(u"Scripts and quick commands", u"脚本和快捷命令");
    case SyncCategory::appearance:
        return tx(u"Appearance", u"外观");
    }
    return {};
}

// The second line of a scope row, shown while the category can be switched. When it is blocked,
// scopeCard puts the reason from syncCategoryBlocked in its place.
QString syncCategoryHint(SyncCategory c)
{
    switch (c) {
    case SyncCategory::servers:
        return tx(u"Names, groups, addresses, usernames, login methods, saved passwords and "
                  u"private keys, proxy and jump host settings",
            u"名称、分组、地址、用户名、登录方式,保存的密码和密钥,代理和跳板机的设置");
    case SyncCategory::forwards:
        return tx(u"Each server's forwarding rules", u"每台服务器的转发规则");
    case SyncCategory::cloudSpace:
        return tx(u"Master switch for the file station, notebook and script library. When off, "
                  u"none of the three sync",
            u"文件站、笔记本、脚本库的总开关。关闭后这三项都不同步");
    case SyncCategory::files:
        return tx(u"Files and folders in the file station. Not encrypted",
            u"文件站里的文件和文件夹。不加密");
    case SyncCategory::notes:
        return tx(
            u"Notes and folders in the notebook. Not encrypted", u"笔记本里的笔记和文件夹。不加密");
    case SyncCategory::snippets:
        return tx(u"Scripts and folders in the script library. Not encrypted",
            u"脚本库里的脚本和文件夹。不加密");
    case SyncCategory::appearance:
        return tx(u"Themes, custom themes, and the terminal font and cursor",
            u"主题、自定义主题、终端的字体和光标");
    }
    return {};
}

// Gives the reason a category cannot be switched now, or nullopt when it can. The master password
// is tested before the parent category: in the locked state with servers off, forwards reports the
// missing password, not the missing servers. Cloud space and appearance match none of the tests,
// so they stay switchable in every state.
std::optional<QString> syncCategoryBlocked(const SyncController& sync, SyncCategory c)
{
    if (!inCloudSpace(c) && sync.state() == SyncState::needsSetup)
        return tx(u"Set a master password first", u"需要先设置主密码");
    if (!inCloudSpace(c) && sync.state() == SyncState::locked)
        return tx(u"Enter the master password first", u"需要先输入主密码");
    // The parent tests go through chosen, which answers true while the scope is unread, so they
    // block only on a parent known to be off.
    if (c == SyncCategory::forwards && !chosen(sync, SyncCategory::servers))
        return tx(u"Needs servers to be synced", u"需要先同步服务器");
    if ((c == SyncCategory::files || c == SyncCategory::notes || c == SyncCategory::snippets)
        && !chosen(sync, SyncCategory::cloudSpace))
        return tx(u"Needs cloud space to be synced", u"需要先同步云空间");
    return std::nullopt;
}

// Creates the one layout that lasts as long as the page; rebuild replaces the single content
// widget inside it. The controller may be null, which gives the locked card, and an empty
// vaultLocked function counts as not locked.
SyncSettingsPage::SyncSettingsPage(
    SyncController* sync, std::function<bool()> vaultLocked, QWidget* parent)
    : SettingsSection(parent)
    , m_sync(sync)
    , m_vaultLocked(std::move(vaultLocked))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Having the page as context object ends the connection when the page is destroyed, so a later
    // signal cannot reach a dead page.
    if (sync)
        connect(sync, &SyncController::changed, this, [this] { rebuild(); });
    rebuild();
}

// Builds the status text, the banners and the two account buttons. It dereferences m_sync without
// a test, so it may be called only after rebuild has ruled out a null controller. The note is the
// line about what syncs without the master password; the ready state passes it empty and gets no
// label.
QWidget* SyncSettingsPage::accountCard(const QString& note)
{
    SyncController& sync = *m_sync;
    QList<QWidget*> items;
    if (!note.isEmpty())
        items << text(
            note, kitSmallBodyFont(), InkRole::textSecondary, QStringLiteral("sync.cloudOnly"));
    // The error colour is held back while a pass is running, since the error shown comes from an
    // earlier pass or status read and the running one may clear it.
    items << text(syncStatusText(sync), kitSmallBodyFont(),
        sync.shownError() && !sync.syncing() ? InkRole::dangerText : InkRole::text,
        QStringLiteral("sync.status"));
    // Adds a banner only for a positive count. With 3 items held for room, 1 too large, and
    // nothing restored or in conflict, the card gets two banners, reading 3 and 1. The list is
    // captured by reference, which is fine because the lambda is called only within this method.
    auto banner = [&](const char* key, int count, const QString& en) {
        if (count <= 0)
            return;
        auto* b = new AppBanner(en, AppTone::neutral);
        b->setObjectName(QLatin1String(key));
        items << b;
    };
    const QString n = QString::number(sync.restored());
    banner("sync.restored", sync.restored(),
        txPlural(sync.restored(),
            u"%1 item was missing from the cloud and has been uploaded again from this device. "
            u"If you deleted it on another device, delete it once more.",
            u"%1 items were missing from the cloud and have been uploaded again from this device. "
            u"If you deleted them on another device, delete them once more.",
            u"有 %1 项内容云端没有,已从本机重新上传。如果是你在其他设备上删除的,需要再删除一次。")
            .arg(n));
    const int full = sync.heldCount(SyncHeldReason::storageFull);
    banner("sync.held-full", full,
        txPlural(full,
            u"Cloud storage is full, so %1 item stays on this device for now. It will sync by "
            u"itself once there is room.",
            u"Cloud storage is full, so %1 items stay on this device for now. They will sync by "
            u"themselves once there is room.",
            u"云空间已满,有 %1 项内容暂时只保存在本机。腾出空间后会自动同步。")
            .arg(full));
    const int large = sync.heldCount(SyncHeldReason::tooLarge);
    banner("sync.held-large", large,
        txPlural(large, u"%1 item is too large to sync and stays on this device.",
            u"%1 items are too large to sync and stay on this device.",
            u"有 %1 项内容太大,不会同步,只保存在本机。")
            .arg(large));
    banner("sync.copies", sync.conflictCopies(),
        // The count takes in the notes whose other version was kept as a copy and the other
        // items whose changes on two devices, merged, touched the same thing.
        txPlural(sync.conflictCopies(),
            u"%1 item was changed on two devices at once. Where both changed the same thing, "
            u"the later change was kept; for a note, the version that was not kept has been saved "
            u"as “(conflicted copy)”. Delete it once you have looked at it.",
            u"%1 items were changed on two devices at once. Where both changed the same thing, "
            u"the later change was kept; for a note, the version that was not kept has been saved "
            u"as “(conflicted copy)”. Delete it once you have looked at it.",
            u"有 %1 项内容在两台设备上同时改过。两边改了同一处的,保留较晚的修改;笔记没有被采用的"
            u"那一份另存为“(冲突的副本)”,确认后可以删除。")
            .arg(sync.conflictCopies()));
    auto* signOutButton = makeButton(
        AppButton::Kind::text, tx(u"Sign out", u"退出登录"), QStringLiteral("sync.signOut"));
    auto* now = makeButton(
        AppButton::Kind::filled, tx(u"Sync now", u"立即同步"), QStringLiteral("sync.now"));
    // The state is fixed when the button is built. It follows the start and end of a pass only
    // through the rebuild that the controller's changed signal sets off.
    now->setEnabled(!sync.syncing());
    // The click handlers keep guards instead of the local reference, which ends with this method,
    // and test them at click time because the controller can be replaced while the page still
    // stands.
    QPointer<QWidget> self(this);
    QPointer<SyncController> guard(m_sync);
    connect(signOutButton, &QAbstractButton::clicked, this, [self, guard] {
        if (self && guard)
            signOut(self, guard);
    });
    connect(now, &QAbstractButton::clicked, this, [self, guard] {
        if (self && guard)
            syncNowByUser(self, guard);
    });
    items << buttonRow({signOutButton, now});
    auto* card = new SettingCard(tx(u"Account", u"账号"),
        tx(u"Signed in as ", u"已登录:") + sync.email(), {.body = column(items)});
    card->setObjectName(QStringLiteral("sync.accountCard"));
    return card;
}

// Builds one row per category with its name, a hint or blocking reason, and a switch. Like
// accountCard, it needs a non-null m_sync.
QWidget* SyncSettingsPage::scopeCard()
{
    SyncController& sync = *m_sync;
    QList<QWidget*> rows;
    for (SyncCategory c : kShownOrder) {
        const auto blocked = syncCategoryBlocked(sync, c);
        // Marks the children of the cloud space switch. Forwards also depends on another row but
        // is not indented.
        const bool indented
            = c == SyncCategory::files || c == SyncCategory::notes || c == SyncCategory::snippets;
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("sync.scopeRow.") + QLatin1String(categoryKey(c)));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(indented ? 20 : 0, 4, 0, 4);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(
            text(syncCategoryName(c), kitFont(13), blocked ? InkRole::textMuted : InkRole::text));
        texts->addWidget(text(
            blocked.value_or(syncCategoryHint(c)), kitSmallBodyFont(), InkRole::textSecondary));
        layout->addLayout(texts, 1);
        // A blocked category shows as off even when the scope has it on. With servers false and
        // forwards true in the scope, the forwards switch is off and disabled, yet the scope is
        // left untouched; a later rebuild with servers on shows forwards on again if its field is
        // still true.
        auto* toggle = new AppSwitch(chosen(sync, c) && !blocked);
        toggle->setObjectName(QStringLiteral("sync.scope.") + QLatin1String(categoryKey(c)));
        toggle->setAccessibleName(syncCategoryName(c));
        // A blocked switch is disabled, dimmed and left unconnected, so it cannot lead to
        // setCategory. The widget takes ownership of the opacity effect.
        if (blocked) {
            toggle->setEnabled(false);
            auto* dim = new QGraphicsOpacityEffect(toggle);
            dim->setOpacity(0.4);
            toggle->setGraphicsEffect(dim);
        } else {
            connect(toggle, &AppSwitch::changed, this, [this, c](bool on) { setCategory(c, on); });
        }
        layout->addWidget(toggle, 0, Qt::AlignVCenter);
        rows << row;
    }
    auto* card = new SettingCard(tx(u"What to sync", u"同步的内容"),
        tx(u"Applies to every device on this account. For a category that is off, each device "
           u"keeps what it has; it just stops syncing.",
            u"对这个账号的所有设备生效。关闭的类别,每台设备上已有的数据都会保留,"
            u"只是不再相互同步。"),
        {.body = column(rows)});
    card->setObjectName(QStringLiteral("sync.scopeCard"));
    return card;
}

// Keeps the notice in a member because the labels do not survive a rebuild. It is displayed only
// in the ready state, and stays through further rebuilds until the state differs from the last one
// built.
void SyncSettingsPage::showNotice(const QString& notice)
{
    m_notice = notice;
    rebuild();
}

void SyncSettingsPage::setCategory(SyncCategory category, bool on)
{
    // The returned task is dropped on purpose of the flow: a QCoro task starts at once and runs on
    // without its handle, so the page need not wait and the coroutine relies on its own guards.
    switchCategory(this, m_sync, category, on);
}

// Replaces all cards with ones made from the controller's present state. It can run at any changed
// signal, even one raised while a control of the old content is handling a click, so the steps
// below must not destroy that control at once.
void SyncSettingsPage::rebuild()
{
    // The focused control is found again by its name in the new layout.
    QString focused;
    // Must be read before the old content is hidden, since hiding takes the focus away from the
    // widgets in it. Focus outside this page is ignored, so a rebuild does not pull it over from
    // elsewhere.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f))
        focused = f->objectName();
    // Hidden now so that old and new cards are never seen together, but deleted from the event
    // loop, because a widget in it may still be on the call stack.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto* cards = new QVBoxLayout(m_content);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    QPointer<QWidget> self(this);
    QPointer<SyncController> guard(m_sync);
    // Covers both a missing controller and locked credentials, and returns before anything below
    // dereferences m_sync. The lock is asked about only here, so a change of it shows at the next
    // rebuild. A pending notice and the remembered state are left as they are.
    if (!m_sync || (m_vaultLocked && m_vaultLocked())) {
        auto* card = new SettingCard(tx(u"Sync across devices", u"多设备同步"),
            tx(u"The saved credentials are locked. Resolve that first to use sync.",
                u"保存的凭据处于锁定状态,需要先解决才能使用同步。"));
        card->setObjectName(QStringLiteral("sync.lockedCard"));
        cards->addWidget(card);
        return;
    }
    SyncController& sync = *m_sync;
    // Drops a notice that belongs to another state. "Master password changed" stays through
    // rebuilds in the ready state, but if the page is built as locked and then as ready again, it
    // is gone. The comparison has to come before m_builtState is overwritten.
    if (m_builtState != sync.state())
        m_notice.reset();
    m_builtState = sync.state();
    auto tagged = [](const QString& label, AppTone tone) {
        auto* tag = new AppTag(label, tone);
        tag->setObjectName(QStringLiteral("sync.tag"));
        return tag;
    };
    switch (sync.state()) {
    // Without an account there is nothing to report or choose, so neither the account card nor the
    // scope card is built.
    case SyncState::signedOut: {
        auto* open = makeButton(
            AppButton::Kind::filled, tx(u"Sign in", u"登录"), QStringLiteral("sync.openSignIn"));
        connect(open, &QAbstractButton::clicked, this, [self, guard] {
            if (self && guard)
                showSignInDialog(self, guard);
        });
        auto* card = new SettingCard(tx(u"Sync across devices", u"多设备同步"),
            tx(u"Once you sign in, files, notes and scripts in the cloud space, and your "
               u"appearance "
               u"settings, sync between your devices right away. They are not encrypted, so "
               u"Tarnwick can read them. To sync your servers, credentials and forwarding rules as "
               u"well, set a master password after signing in: that data is encrypted on this "
               u"device before it is uploaded, so Tarnwick cannot read it.",
                u"登录后,云空间里的文件、笔记、脚本和外观设置会立即在你的各台设备之间同步;"
                u"它们不加密,Tarnwick "
                u"看得到内容。要同步服务器列表、登录凭据和转发规则,还需要设置主密码:"
                u"这些数据在本机加密后才上传,Tarnwick 看不到内容。"),
            {.body = buttonRow({open})});
        card->setObjectName(QStringLiteral("sync.signInCard"));
        cards->addWidget(card);
        break;
    }
    case SyncState::needsSetup:
    // Both states lack a usable master password on this device and share one layout; setup picks
    // the wording, the button's name and the tag. The account and scope cards are still added,
    // because the cloud space categories and appearance sync without that password.
    case SyncState::locked: {
        const bool setup = sync.state() == SyncState::needsSetup;
        auto* open = makeButton(AppButton::Kind::filled,
            setup ? tx(u"Set master password", u"设置主密码")
                  : tx(u"Enter master password", u"输入主密码"),
            setup ? QStringLiteral("sync.setupOpen") : QStringLiteral("sync.unlockOpen"));
        connect(open, &QAbstractButton::clicked, this, [self, guard] {
            if (self && guard)
                showSyncPasswordDialog(self, guard);
        });
        auto* card = new SettingCard(setup ? tx(u"Set a master password", u"设置主密码")
                                           : tx(u"Enter the master password", u"输入主密码"),
            setup ? tx(
                u"The master password encrypts your servers, credentials and forwarding rules "
                u"(notes, scripts and files are not encrypted with it). Tarnwick cannot see it "
                u"and does not store it. After signing in on another device, you enter the "
                u"master password to unlock that data; you don't need it to open Tarnwick. If "
                u"you forget it, only the recovery code can unlock your data, and if you lose "
                u"that too, this data in the cloud cannot be decrypted. Changing the master "
                u"password also replaces the recovery code, and other devices need to enter "
                u"the new one.",
                u"主密码用来加密你的服务器列表、登录凭据和转发规则(笔记、脚本和文件不用它加密),"
                u"Tarnwick "
                u"看不到,也不保存它。在其他设备上登录后,输入主密码才能解开这些数据;打开 Tarnwick "
                u"不需要输入它。忘记后只能用恢复码解开,恢复码也丢失的话,云端的这些数据就无法解开。"
                u"修改主密码时,恢复码会跟着更换,其他设备需要重新输入。")
                  : tx(
                      u"This account has a master password. Enter it so this device can unlock the "
                      u"servers and credentials stored in the cloud.",
                      u"这个账号设置了主密码。输入后,这台设备才能解开云端的服务器列表和登录凭据。"),
            {.body = buttonRow({open}),
                .trailing = tagged(setup ? tx(u"Off", u"未开启") : tx(u"Not entered", u"未输入"),
                    AppTone::warning)});
        card->setObjectName(QStringLiteral("sync.vaultCard"));
        cards->addWidget(card);
        cards->addWidget(accountCard(setup
                ? tx(u"Files, notes, scripts and appearance are already syncing; they do not need "
                     u"the master password. Servers, credentials and forwarding rules sync once "
                     u"you set a master password.",
                    u"文件、笔记、脚本和外观已经在同步,"
                    u"不需要主密码。服务器列表、登录凭据和转发规则要设置主密码后才会同步。")
                : tx(u"Files, notes, scripts and appearance are already syncing; they do not need "
                     u"the master password. Servers, credentials and forwarding rules sync once "
                     u"you enter the master password on this device.",
                    u"文件、笔记、脚本和外观已经在同步,"
                    u"不需要主密码。服务器列表、登录凭据和转发规则要在这台设备上输入主密码后才会同"
                    u"步。")));
        cards->addWidget(scopeCard());
        break;
    }
    case SyncState::ready: {
        cards->addWidget(accountCard({}));
        cards->addWidget(scopeCard());
        auto* renew = makeButton(AppButton::Kind::outlined,
            tx(u"New recovery code", u"重新生成恢复码"), QStringLiteral("sync.renewRecovery"));
        auto* change = makeButton(AppButton::Kind::outlined,
            tx(u"Change master password", u"修改主密码"), QStringLiteral("sync.changePassword"));
        // These two handlers pass the guards on untested because renewAndShow and changeAndNote
        // test them first thing. The tasks they return are dropped, as in setCategory.
        connect(
            renew, &QAbstractButton::clicked, this, [self, guard] { renewAndShow(self, guard); });
        QPointer<SyncSettingsPage> page(this);
        connect(
            change, &QAbstractButton::clicked, this, [page, guard] { changeAndNote(page, guard); });
        QList<QWidget*> body;
        // The one place a notice is displayed; it sits above the buttons it reports on.
        if (m_notice)
            body << text(
                *m_notice, kitSmallBodyFont(), InkRole::text, QStringLiteral("sync.notice"));
        body << buttonRow({renew, change});
        auto* vault = new SettingCard(tx(u"Master password and recovery code", u"主密码和恢复码"),
            tx(u"Changing the master password also replaces the key that encrypts your data and "
               u"the "
               u"recovery code; other devices need the new master password to keep syncing. If you "
               u"think the master password may have leaked, change it. If a device was lost, "
               u"remove "
               u"it in the account center first, then change the master password. The recovery "
               u"code "
               u"decrypts your data if you forget the master password.",
                u"修改主密码会同时更换加密数据的密钥和恢复码,"
                u"其他设备需要输入新的主密码才能继续同步。担心主密码泄露时,请修改主密码;"
                u"有设备丢失时,先在账号中心移除它,"
                u"再修改主密码。恢复码用于在忘记主密码时解开数据。"),
            {.body = column(body), .trailing = tagged(tx(u"On", u"已开启"), AppTone::success)});
        vault->setObjectName(QStringLiteral("sync.vaultCard"));
        cards->addWidget(vault);
        auto* reset = makeButton(AppButton::Kind::outlined,
            tx(u"Reset encrypted data", u"重置加密数据"), QStringLiteral("sync.reset"));
        connect(reset, &QAbstractButton::clicked, this, [self, guard] {
            if (self && guard)
                resetEncryptedData(self, guard);
        });
        auto* danger = new SettingCard(tx(u"Danger zone", u"危险操作"),
            tx(u"This asks you to verify your email again and cannot be undone.",
                u"需要再验证一次邮箱,操作后无法撤销。"),
            {.body = buttonRow({reset})});
        danger->setObjectName(QStringLiteral("sync.dangerCard"));
        cards->addWidget(danger);
        break;
    }
    }
    // Looks only inside the new content, so the old control of the same name, still waiting for
    // deletion, cannot be found. An example is "sync.scope.notes" after its switch was used. If
    // the new state has no control of that name, or the old one had no name, the focus is not
    // restored.
    if (!focused.isEmpty())
        if (auto* again = m_content->findChild<QWidget*>(focused))
            again->setFocus();
}

} // namespace tarnwick
