/*
 * Builds the account center: a scrolling column with either a sign-in prompt or the identity,
 * plan, devices and danger sections, plus the dialogs behind their buttons. A change in the sync
 * controller or the profile discards the whole content and builds it anew, so what must outlast a
 * rebuild, such as the device list, lives in the page and not in its widgets. Buttons start
 * coroutines that hold guarded pointers, since the page, controller or profile may be gone when a
 * dialog or request returns. Renaming or revoking a device ends in loadDevices, which fetches the
 * list again and rebuilds.
 */
#include "sync/account_center_page.h"

#include "bindings/errors.h"
#include "l10n/localization.h"
#include "state/profile_store.h"
#include "widgets/name_dialog.h"
#include "sync/account_views.h"
#include "sync/sign_out.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "theme/theme_data.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_tag.h"
#include "widgets/adaptive_row.h"
#include "widgets/dialogs.h"
#include "widgets/elided_label.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_view.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::SyncDevice;

namespace {

constexpr AppIcon kPencil {0xE1F9};

// Paints a section's frame behind its children. The palette is asked at each paint and no colour
// is cached, so a repaint is enough to pick up another palette.
class Section final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        kitPalette().outlined().paint(p, QRectF(rect()));
    }
};

// Makes a wrapping label, without a parent until a layout takes it.
QLabel* text(const QString& value, const QFont& font, InkRole role, const QString& key = {})
{
    // The cast is unchecked: kitLabel has to hand back a QLabel.
    auto* l = static_cast<QLabel*>(kitLabel(value, font, role));
    // Nicknames and e-mail addresses come through here, and a QLabel by default guesses whether
    // its text is rich. Plain text shows a nickname with angle brackets as it was typed.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

// The room a section's content keeps beside its actions: narrower, the actions go under it.
constexpr int kContentRoom = 280;

// Wraps the content in a framed box and returns it without a parent; the box takes over the
// content and the actions through its layouts.
QWidget* section(QWidget* content, const QList<QWidget*>& actions = {}, const QString& key = {})
{
    auto* box = new Section;
    if (!key.isEmpty())
        box->setObjectName(key);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 14, 16, 14);
    if (actions.isEmpty()) {
        layout->addWidget(content);
        return box;
    }
    // The actions stand at the end of the content's row while both fit; narrower, under the
    // content, wrapping onto further rows as the width needs.
    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("account.sectionActions"));
    auto* flow = new FlowLayout(buttons, 8, 8);
    for (QWidget* a : actions)
        flow->addWidget(a);
    // The callback gives the width at which both parts fit side by side: with buttons 200 wide,
    // 280 + 12 + 200 = 492. It asks for the size hint at each call, and its 12 has to match the
    // spacing passed after it.
    auto* row = new AdaptiveRow(
        [buttons] { return kContentRoom + 12 + buttons->sizeHint().width(); }, 12);
    row->addPart(content, 1);
    row->addPart(buttons, 0, Qt::AlignVCenter);
    layout->addWidget(row);
    return box;
}

// The key matters beyond lookup: rebuild restores the focus by object name, so two buttons with
// the same key could send it to the wrong one.
AppButton* button(AppButton::Kind kind, const QString& label, const QString& key)
{
    auto* b = new AppButton(kind, label);
    b->setObjectName(key);
    return b;
}

QString unnamed()
{
    return tx(u"Unnamed device", u"未命名的设备");
}

// Shows a failure under `title`, or does nothing once the page is gone. Callers keep the exception
// in an exception_ptr and come here after their catch block, because co_await is not allowed
// inside a handler.
QCoro::Task<void> fail(QPointer<QWidget> page, QString title, std::exception_ptr error)
{
    if (page)
        co_await showMessageDialog(page, title, accountMessage(error));
}

// Asks for a nickname and saves it trimmed. The pointers are taken by value so that they live in
// the coroutine's frame while the dialog is open.
QCoro::Task<void> editNickname(QPointer<QWidget> page, QPointer<ProfileStore> profile)
{
    if (!page || !profile)
        co_return;
    const QString title = tx(u"Edit nickname", u"修改昵称");
    NameDialogOptions options;
    options.title = title;
    options.initial = profile->name();
    options.validator = [](const QString& t) { return nicknameProblem(t); };
    const auto name = co_await showNameDialog(page, options);
    // A dismissed dialog gives no name. The page is not tested here: the name can be saved without
    // it, and `fail` tests it before showing anything.
    if (!name || !profile)
        co_return;
    std::exception_ptr failure;
    try {
        co_await profile->setName(name->trimmed());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await fail(page.data(), title, failure);
}

// Picks an image and stores it as the avatar. Both steps share one try block, and the kind of
// exception decides the message afterwards.
QCoro::Task<void> changeAvatar(
    QPointer<QWidget> page, QPointer<ProfileStore> profile, AccountCenterPage::PickImage pick)
{
    if (!pick || !profile)
        co_return;
    std::exception_ptr failure;
    try {
        const auto bytes = co_await pick();
        // No bytes means that nothing was picked, which ends quietly. The profile is tested again
        // because it may have gone while the picker was open.
        if (!bytes || !profile)
            co_return;
        co_await profile->setAvatar(*bytes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !page)
        co_return;
    // A picture the profile could not store is not a bad picture.
    const QString title = tx(u"Change avatar", u"更换头像");
    if (bindings::refusedWriteKind(failure))
        co_await fail(page.data(), title, failure);
    else
        co_await showMessageDialog(page, title,
            tx(u"This file is not an image, or the image cannot be opened.",
                u"这个文件不是图片,或者图片无法打开。"));
}

// Works on a copy of the device as it stood when its row was built. An empty name is a valid
// answer and is sent as such; deviceDisplayName then falls back to the device's `name`.
QCoro::Task<void> renameDevice(
    QPointer<AccountCenterPage> page, QPointer<SyncController> sync, SyncDevice device)
{
    if (!page || !sync)
        co_return;
    // What clearing the field leads back to. deviceDisplayName would not do here, as it prefers
    // the custom name that is being edited.
    const QString fallback = device.name.empty() ? unnamed() : QString::fromStdString(device.name);
    const QString title = tx(u"Rename device", u"给设备改名");
    NameDialogOptions options;
    options.title = title;
    options.initial = QString::fromStdString(device.customName);
    options.hint = fallback;
    options.note = tx(u"Leave it empty to go back to “", u"清空就恢复成“") + fallback
        + tx(u"”. Your other devices show this name too.", u"”。别的设备上看到的也是这个名字。");
    options.validator = [](const QString& t) { return deviceNameProblem(t); };
    const auto typed = co_await showNameDialog(page, options);
    if (!typed || !page || !sync)
        co_return;
    const QString name = typed->trimmed();
    // Unchanged after trimming, including empty left empty: no request and no reload.
    if (name == QString::fromStdString(device.customName))
        co_return;
    std::exception_ptr failure;
    try {
        co_await sync->renameDevice(QString::fromStdString(device.id), name);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await fail(page.data(), title, failure);
    // Reloads after a failure too, so the rows show the list as the controller now gives it. The
    // page is tested once more because the failure dialog also waited.
    if (page)
        co_await page->loadDevices();
}

// Signs devices out after a confirmation, which comes in both cases: `ask` only picks the wording.
// With true the question names just the first device while the loop goes through them all, so pass
// exactly one; with false the question gives their number.
QCoro::Task<void> revokeDevices(QPointer<AccountCenterPage> page, QPointer<SyncController> sync,
    std::vector<SyncDevice> devices, bool ask)
{
    if (!page || !sync || devices.empty())
        co_return;
    const QString title
        = ask ? tx(u"Remove", u"移除") : tx(u"Remove other devices", u"移除其他设备");
    if (ask) {
        ConfirmDialogOptions question;
        question.title
            = tx(u"Remove “", u"移除“") + deviceDisplayName(devices.front()) + tx(u"”?", u"”?");
        question.message = tx(u"That device will be signed out.", u"那台设备会退出登录。");
        question.confirmLabel = title;
        // The pointers are tested after the co_await in the same condition, so the tests see them
        // as they are once the dialog has closed.
        if (!co_await showConfirmDialog(page, question) || !page || !sync)
            co_return;
    } else {
        // Counts the devices to be revoked, without the current one: three signed-in devices give
        // n = 2. English needs its own sentence for 1, Chinese does not.
        const int n = int(devices.size());
        ConfirmDialogOptions question;
        question.title = tx(u"Remove every other device?", u"移除其他所有设备?");
        question.message = currentLocalizations().isZh()
            ? QStringLiteral("除了这台设备,另外 %1 台设备都会退出登录。").arg(n)
            : (n == 1 ? QStringLiteral("1 other device will be signed out.")
                      : QStringLiteral("%1 other devices will be signed out.").arg(n));
        question.confirmLabel = tx(u"Remove other devices", u"移除其他设备");
        if (!co_await showConfirmDialog(page, question) || !page || !sync)
            co_return;
    }
    std::exception_ptr failure;
    // One request at a time, stopping at the first failure. With devices A, B and C and an error
    // at B, A stays revoked and C is not tried, which is why the list is reloaded after a failure
    // as well.
    for (const SyncDevice& device : devices) {
        try {
            co_await sync->revokeDevice(QString::fromStdString(device.id));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || !sync)
            break;
    }
    if (failure)
        co_await fail(page.data(), title, failure);
    if (page)
        co_await page->loadDevices();
}

// Deletion has two gates, the confirmation here and then confirmByEmail, which gets the deletion
// as a callback taking the code. Agreeing to the first dialog alone deletes nothing.
QCoro::Task<void> deleteAccount(QPointer<QWidget> page, QPointer<SyncController> sync)
{
    if (!page || !sync)
        co_return;
    ConfirmDialogOptions question;
    question.title = tx(u"Delete the account?", u"删除账号?");
    question.message = tx(u"The account and all synced data in the cloud are permanently deleted "
                          u"and cannot be recovered. Data already on your devices is not affected.",
        u"账号和云端的全部同步数据会被永久删除,无法恢复。各台设备上已有的数据不受影响。");
    question.confirmLabel = tx(u"Delete account", u"删除账号");
    question.destructive = true;
    if (!co_await showConfirmDialog(page, question) || !page || !sync)
        co_return;
    // As a named local the callback lives in the coroutine's frame until confirmByEmail has
    // finished.
    const std::function<QCoro::Task<void>(QString)> onCode
        = [sync](QString code) { return sync->deleteAccount(code); };
    co_await confirmByEmail(page, sync, protocol::SyncConfirm::deleteAccount, onCode);
}

} // namespace

// The custom name wins: customName “Work” and name “PC-7” give “Work”, and “PC-7” once the custom
// name is cleared. The result is never empty, so rows and questions can use it as it is.
QString deviceDisplayName(const SyncDevice& device)
{
    if (!device.customName.empty())
        return QString::fromStdString(device.customName);
    if (!device.name.empty())
        return QString::fromStdString(device.name);
    return unnamed();
}

// The platform is matched by prefix and without regard to case, so text after it does no harm:
// “iOS 17” still matches “ios”.
char32_t deviceGlyph(const SyncDevice& device)
{
    const QString platform = QString::fromStdString(device.platform).toLower();
    const QString name = QString::fromStdString(device.name);
    // Tested before the iOS branch, so platform “iOS” with a name starting with “iPad” gets this
    // glyph and not the next. The name test minds case and ignores customName, so a rename does
    // not change the glyph.
    if (platform.startsWith(QLatin1String("ipados")) || name.startsWith(QLatin1String("iPad")))
        return 0xE17E;
    if (platform.startsWith(QLatin1String("ios")) || platform.startsWith(QLatin1String("android")))
        return 0xE163;
    // macOS, Windows and every Linux label alike: a computer.
    return 0xE11D;
}

// Returns what is wrong with a device name, or nothing when it can be used. An empty name passes,
// since clearing it is how a custom name is removed. The trimmed text is judged, the same that
// renameDevice sends.
std::optional<QString> deviceNameProblem(const QString& name)
{
    const QString trimmed = name.trimmed();
    // Counts code points, not UTF-16 units: an emoji outside the basic plane takes two units in a
    // QString but counts once toward the 64.
    const auto points = trimmed.toUcs4();
    if (points.size() > 64)
        return tx(u"At most 64 characters", u"最多 64 个字");
    // Refuses 0 to 31 and 127 to 159, the control characters of Unicode. A tab in the middle is
    // refused, while one at the end has already been trimmed off.
    for (char32_t c : points)
        if (c < 32 || (c >= 127 && c <= 159))
            return tx(u"Line breaks, tabs and other control characters are not allowed",
                u"不能有换行、制表符这类特殊字符");
    return std::nullopt;
}

// Returns what is wrong with a nickname, or nothing. An empty one passes with a count of 0; the
// identity section shows a placeholder for it.
std::optional<QString> nicknameProblem(const QString& name)
{
    const QString trimmed = name.trimmed();
    // Counts graphemes, what a reader takes for one character: an “e” followed by a combining
    // accent counts once here but twice in deviceNameProblem.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    // Each step moves to the end of the next grapheme and gives -1 after the last: “abc” yields 1,
    // 2, 3, -1, so the count is 3.
    while (finder.toNextBoundary() != -1)
        ++count;
    if (count > 30)
        return tx(u"A nickname can be at most 30 characters", u"昵称最多 30 个字");
    return std::nullopt;
}

// Sets up the lasting part, the scroll area and the column that rebuild fills. `sync` and
// `profile` may each be null: without `sync` the page shows the signed-out section, without
// `profile` it watches no nickname or avatar.
AccountCenterPage::AccountCenterPage(SyncController* sync, ProfileStore* profile,
    PickImage pickImage, std::function<void()> onSignIn, QWidget* parent)
    : QWidget(parent)
    , m_sync(sync)
    , m_profile(profile)
    , m_pickImage(std::move(pickImage))
    , m_onSignIn(std::move(onSignIn))
{
    setObjectName(QStringLiteral("account.page"));
    setAccessibleName(tx(u"Account center", u"账号中心"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    makeTransparent(scroll);
    outer->addWidget(scroll);
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(24, 24, 24, 24);
    m_column = new QWidget;
    m_column->setMaximumWidth(860);
    new QVBoxLayout(m_column);
    m_column->layout()->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(m_column, 1, Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(holder);
    // onSync goes first because it drops the device list or starts loading it, and rebuild draws
    // from that state. With `this` as the context the connection ends with the page.
    if (sync)
        connect(sync, &SyncController::changed, this, [this] {
            onSync();
            rebuild();
        });
    if (profile)
        connect(profile, &ProfileStore::changed, this, [this] { rebuild(); });
    onSync();
    rebuild();
}

// Acts only when the sign-in state has changed. However often the controller signals, this starts
// one load of the devices per sign-in.
void AccountCenterPage::onSync()
{
    const bool signedIn = m_sync && m_sync->signedIn();
    if (signedIn == m_signedIn)
        return;
    // Stored before the calls below, so that a `changed` raised while they run returns at the test
    // above instead of loading a second time.
    m_signedIn = signedIn;
    if (!signedIn) {
        // The list belongs to the sign-in that just ended; the next one starts with nothing
        // loaded.
        m_devices.reset();
        m_devicesFailed = false;
        return;
    }
    // The task is not awaited: the coroutine goes on by itself and guards against the page's
    // deletion.
    loadDevices();
    m_sync->refreshUsage();
}

// Fetches the device list, then rebuilds and emits devicesLoaded whether the request worked or
// not. Without a controller, or once the page is gone, it does neither.
QCoro::Task<void> AccountCenterPage::loadDevices()
{
    QPointer<AccountCenterPage> self(this);
    QPointer<SyncController> sync = m_sync;
    if (!sync)
        co_return;
    // Stays unset when the request throws, which tells a failure from a list that is merely empty.
    std::optional<std::vector<SyncDevice>> list;
    try {
        list = co_await sync->devices();
    } catch (...) {
    }
    // The page may have been deleted during the request, so its members may be touched only after
    // this test.
    if (!self)
        co_return;
    if (list) {
        m_devices = std::move(*list);
        m_devicesFailed = false;
    } else {
        // A list loaded earlier is kept, so a failed refresh leaves its rows standing; the failure
        // text shows only when there is no list.
        m_devicesFailed = true;
    }
    rebuild();
    emit devicesLoaded();
}

// Builds the content from the current state. Four of the sections belong to the signed-in branch
// alone: identity and plan dereference m_sync without a test of their own.
void AccountCenterPage::rebuild()
{
    // Noted before the old content is hidden, since hiding takes the focus away, and by name,
    // since the widget itself is replaced.
    QString focused;
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f))
        focused = f->objectName();
    // Hidden at once so that it takes no room beside the new content. Deletion waits for the event
    // loop, because the button whose click led here may still be emitting its signal.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget;
    m_column->layout()->addWidget(m_content);
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(text(tx(u"Account center", u"账号中心"),
        currentThemeData().text.headlineSmall().font, InkRole::text));
    layout->addWidget(text(tx(u"Your account, plan and signed-in devices. What is synced and the "
                              u"master password are under Sync in Settings.",
                               u"账号、套餐和已登录的设备。同步的内容和主密码在设置的“同步”里。"),
        kitFont(13), InkRole::textSecondary));
    if (!m_sync || !m_sync->signedIn()) {
        layout->addWidget(signedOutSection());
    } else {
        layout->addWidget(identitySection());
        layout->addWidget(planSection());
        layout->addWidget(devicesSection());
        layout->addWidget(dangerSection());
    }
    layout->addStretch();
    // A widget without a name cannot be found again, and an empty name would match some unrelated
    // child. If the named widget is gone, such as the button of a removed device, no focus is set.
    if (!focused.isEmpty())
        if (auto* again = m_content->findChild<QWidget*>(focused))
            again->setFocus();
}

// Also shown when there is no controller at all, so m_sync may be null here. Without an onSignIn
// callback the button does nothing.
QWidget* AccountCenterPage::signedOutSection()
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new AccountAvatar(m_sync, m_profile, 48), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(
        text(tx(u"Not signed in", u"还没有登录"), kitMediumTitleFont(), InkRole::text));
    texts->addWidget(
        text(tx(u"Sign in to sync servers, credentials and your cloud space between "
                u"devices. You can keep using the app without signing in; data stays "
                u"on this device.",
                 u"登录后,服务器、凭据和云空间里的内容可以在多台设备之间同步。不登录也能使用,"
                 u"数据只保存在本机。"),
            kitSmallBodyFont(), InkRole::textSecondary));
    row->addLayout(texts, 1);
    auto* signIn = button(
        AppButton::Kind::filled, tx(u"Sign in", u"登录"), QStringLiteral("account.page.signIn"));
    connect(signIn, &QAbstractButton::clicked, this, [this] {
        if (m_onSignIn)
            m_onSignIn();
    });
    return section(content, {signIn}, QStringLiteral("account.signedOut"));
}

// Needs m_sync, while m_profile may be null. The click handlers get guarded pointers and a copy of
// the picker instead of the members, because the coroutines they start can outlive the page.
QWidget* AccountCenterPage::identitySection()
{
    SyncController& sync = *m_sync;
    QPointer<QWidget> page(this);
    QPointer<ProfileStore> profile(m_profile);
    QPointer<SyncController> guard(m_sync);
    PickImage pick = m_pickImage;
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* avatar = new HoverTap(
        new AccountAvatar(m_sync, m_profile, 48),
        [page, profile, pick] { changeAvatar(page, profile, pick); }, true, QMargins(0, 0, 0, 0),
        24);
    avatar->setObjectName(QStringLiteral("account.avatar"));
    avatar->setToolTip(tx(u"Change avatar", u"更换头像"));
    avatar->setAccessibleName(tx(u"Change avatar", u"更换头像"));
    avatar->setCursor(Qt::PointingHandCursor);
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    // Without a profile or a nickname the label shows a muted placeholder. The placeholder stays
    // out of the edit dialog, which starts from the profile's own name.
    const QString name = m_profile ? m_profile->name() : QString();
    nameRow->addWidget(text(name.isEmpty() ? tx(u"No nickname", u"未设置昵称") : name,
        kitMediumTitleFont(), name.isEmpty() ? InkRole::textMuted : InkRole::text,
        QStringLiteral("account.page.name")));
    auto* edit = new AppIconButton(kPencil, 14, tx(u"Edit nickname", u"修改昵称"));
    edit->setObjectName(QStringLiteral("account.editName"));
    edit->setBoxSize(28);
    connect(
        edit, &QAbstractButton::clicked, this, [page, profile] { editNickname(page, profile); });
    nameRow->addWidget(edit);
    nameRow->addStretch();
    texts->addLayout(nameRow);
    texts->addWidget(text(
        sync.email(), kitFont(13), InkRole::textSecondary, QStringLiteral("account.page.email")));
    texts->addWidget(text(accountStatusText(sync), kitSmallBodyFont(),
        needsAttention(sync) ? InkRole::dangerText : InkRole::textSecondary,
        QStringLiteral("account.page.status")));
    row->addLayout(texts, 1);
    QList<QWidget*> actions;
    // Offered only while there is an avatar to remove.
    if (m_profile && m_profile->avatar()) {
        auto* remove = button(AppButton::Kind::text, tx(u"Remove avatar", u"移除头像"),
            QStringLiteral("account.removeAvatar"));
        connect(remove, &QAbstractButton::clicked, this, [profile] {
            if (profile)
                profile->removeAvatar();
        });
        actions << remove;
    }
    auto* change = button(AppButton::Kind::outlined, tx(u"Change avatar", u"更换头像"),
        QStringLiteral("account.changeAvatar"));
    connect(change, &QAbstractButton::clicked, this,
        [page, profile, pick] { changeAvatar(page, profile, pick); });
    auto* signOutButton = button(
        AppButton::Kind::outlined, tx(u"Sign out", u"退出登录"), QStringLiteral("account.signOut"));
    connect(signOutButton, &QAbstractButton::clicked, this, [page, guard] {
        if (page && guard)
            signOut(page, guard);
    });
    actions << change << signOutButton;
    return section(content, actions, QStringLiteral("account.identity"));
}

// Draws what is known so far. The tag and the first two meters need a plan, the space meter a plan
// or a cloud usage, so the row holds none, one or three meters.
QWidget* AccountCenterPage::planSection()
{
    SyncController& sync = *m_sync;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(text(tx(u"Plan", u"套餐"), kitMediumTitleFont(), InkRole::text));
    if (const auto& plan = sync.plan()) {
        head->addWidget(makePlanTag(*plan));
        if (const auto expiry = planExpiry(*plan)) {
            // "Expires", two spaces, and the date in the monospace face, all small and
            // secondary.
            auto* expires = new QWidget;
            expires->setObjectName(QStringLiteral("account.page.expires"));
            auto* line = new QHBoxLayout(expires);
            line->setContentsMargins(0, 0, 0, 0);
            // Measured in the label's own font, so the gap stays two spaces wide if that font
            // changes.
            line->setSpacing(QFontMetrics(kitSmallBodyFont()).horizontalAdvance(u' ') * 2);
            line->addWidget(
                text(tx(u"Expires", u"到期时间"), kitSmallBodyFont(), InkRole::textSecondary));
            line->addWidget(text(*expiry, kitMonoFont(12), InkRole::textSecondary));
            head->addWidget(expires);
        }
    }
    head->addStretch();
    column->addLayout(head);
    // Equal columns side by side while each holds its label and value whole; one under the
    // other in a narrower page.
    QList<QWidget*> meterViews;
    if (const auto& plan = sync.plan()) {
        auto count = [](int64_t used, int64_t limit) {
            return QString::number(used) + QStringLiteral(" / ") + QString::number(limit);
        };
        auto* servers = new UsageMeter(tx(u"Synced servers", u"服务器同步"),
            count(plan->serversUsed, plan->serversMax), plan->serversUsed, plan->serversMax);
        servers->setObjectName(QStringLiteral("sync.plan.servers"));
        auto* credentials = new UsageMeter(tx(u"Cloud credentials", u"云端凭据"),
            count(plan->credentialsUsed, plan->credentialsMax), plan->credentialsUsed,
            plan->credentialsMax);
        credentials->setObjectName(QStringLiteral("sync.plan.credentials"));
        meterViews << servers << credentials;
    }
    if (sync.plan() || sync.cloudUsage())
        meterViews << makeSpaceMeter(sync);
    constexpr int kMeterSpacing = 24;
    // The callback gives the width for equal columns: three meters, the widest needing 150, make 3
    // × 150 + 2 × 24 = 498. The std::max keeps an empty row at 0 instead of -24. A view that is
    // not a UsageMeter counts as a column but has no say in the widest. The list is captured by
    // value because the row keeps the callback after this method has returned.
    auto* meters = new AdaptiveRow(
        [meterViews] {
            int widest = 0;
            for (QWidget* view : meterViews)
                if (auto* meter = qobject_cast<UsageMeter*>(view))
                    widest = std::max(widest, meter->leastWidth());
            const auto n = int(meterViews.size());
            return n * widest + std::max(0, n - 1) * kMeterSpacing;
        },
        kMeterSpacing);
    meters->setObjectName(QStringLiteral("sync.plan.meters"));
    for (QWidget* view : meterViews)
        meters->addPart(view, 1);
    column->addWidget(meters);
    // The same number picks the wording and fills %1; at 0 there is no banner.
    if (const int over = sync.overPlan(); over > 0) {
        auto* notice = new AppBanner(
            txPlural(over,
                u"%1 item is over your plan and stays on this device only. It still works. It "
                u"will sync automatically after you delete a synced one or upgrade.",
                u"%1 items are over your plan and stay on this device only. They still work. They "
                u"will sync automatically after you delete a synced one or upgrade.",
                u"有 %1 "
                u"项超出了套餐,只保存在本机,可以照常使用。删除一些已同步的内容或升级套餐后,"
                u"会自动补上同步。")
                .arg(over),
            AppTone::neutral);
        notice->setObjectName(QStringLiteral("sync.plan.over"));
        column->addWidget(notice);
    }
    return section(content, {}, QStringLiteral("sync.plan"));
}

// Tells three states apart: a list not yet loaded gives an empty line, a failed first load its
// message, and a loaded list one row per device.
QWidget* AccountCenterPage::devicesSection()
{
    QPointer<AccountCenterPage> page(this);
    QPointer<SyncController> guard(m_sync);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->addWidget(
        text(tx(u"Signed-in devices", u"登录的设备"), kitMediumTitleFont(), InkRole::text));
    head->addStretch();
    // Copies of the devices as drawn: the button revokes exactly these, even if a reload replaces
    // m_devices while its dialog is open. The current device is left out, so this button does not
    // sign it out.
    std::vector<SyncDevice> others;
    if (m_devices)
        for (const SyncDevice& d : *m_devices)
            if (!d.current)
                others.push_back(d);
    if (!others.empty()) {
        auto* all = button(AppButton::Kind::text, tx(u"Remove other devices", u"移除其他设备"),
            QStringLiteral("account.revokeOthers"));
        connect(all, &QAbstractButton::clicked, this,
            [page, guard, others] { revokeDevices(page, guard, others, false); });
        head->addWidget(all);
    }
    column->addLayout(head);
    if (!m_devices) {
        column->addWidget(text(m_devicesFailed
                ? tx(u"The device list could not be loaded", u"无法读取设备列表")
                : QString(),
            kitSmallBodyFont(), InkRole::textSecondary, QStringLiteral("account.devices.empty")));
    } else {
        for (const SyncDevice& d : *m_devices) {
            const QString id = QString::fromStdString(d.id);
            auto* row = new QWidget;
            // The id keeps the object names of different rows apart, so rebuild returns the focus
            // to the same device's button even if the order has changed.
            row->setObjectName(QStringLiteral("sync.device.") + id);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 4, 0, 4);
            line->setSpacing(10);
            auto* glyph = new GlyphView(
                AppIcon {deviceGlyph(d)}, 16, [] { return kitPalette().textSecondary(); });
            line->addWidget(glyph, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto* top = new QHBoxLayout;
            top->setSpacing(6);
            // Long names and details are cut with an ellipsis, whole in their tooltips.
            auto* name = kitElidedLabel(deviceDisplayName(d), kitFont(12), InkRole::text);
            name->setObjectName(QStringLiteral("sync.deviceName.") + id);
            top->addWidget(name);
            if (d.current) {
                auto* tag = new AppTag(tx(u"This device", u"这台设备"), AppTone::accent);
                top->addWidget(tag);
            }
            auto* rename = new AppIconButton(kPencil, 14, tx(u"Rename", u"改名"));
            rename->setObjectName(QStringLiteral("sync.rename.") + id);
            rename->setBoxSize(28);
            // The device is captured by value, as `d` refers into m_devices, which a reload
            // replaces.
            connect(rename, &QAbstractButton::clicked, this,
                [page, guard, d] { renameDevice(page, guard, d); });
            top->addWidget(rename);
            top->addStretch();
            texts->addLayout(top);
            // The `name` is listed only when a custom name has taken its place in the title.
            // Custom name “Work”, name “PC-7”, platform “linux” and no detail give “PC-7 · linux ·
            // Last active: …”; without the custom name the line starts at “linux”.
            QStringList parts;
            if (!d.customName.empty() && !d.name.empty())
                parts << QString::fromStdString(d.name);
            if (!d.platform.empty())
                parts << QString::fromStdString(d.platform);
            if (!d.detail.empty())
                parts << QString::fromStdString(d.detail);
            parts << tx(u"Last active: ", u"最近活动:")
                    + dateTimeText(QString::fromStdString(d.lastActive));
            auto* detail = kitElidedLabel(
                parts.join(QStringLiteral(" · ")), kitSmallBodyFont(), InkRole::textSecondary);
            detail->setObjectName(QStringLiteral("sync.deviceDetail.") + id);
            texts->addWidget(detail);
            line->addLayout(texts, 1);
            // The current device gets no such button; signing out here is done from the identity
            // section.
            if (!d.current) {
                auto* remove = button(AppButton::Kind::text, tx(u"Remove", u"移除"),
                    QStringLiteral("sync.revoke.") + id);
                // Passes a list of one with `ask` true, so the question names this device.
                connect(remove, &QAbstractButton::clicked, this,
                    [page, guard, d] { revokeDevices(page, guard, {d}, true); });
                line->addWidget(remove, 0, Qt::AlignVCenter);
            }
            column->addWidget(row);
        }
    }
    return section(content, {}, QStringLiteral("account.devices"));
}

// Stands last on the page. A click only starts deleteAccount, which asks before anything is sent.
QWidget* AccountCenterPage::dangerSection()
{
    QPointer<QWidget> page(this);
    QPointer<SyncController> guard(m_sync);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        text(tx(u"Delete account", u"删除账号"), kitMediumTitleFont(), InkRole::text));
    column->addWidget(text(tx(u"Deletes the account and all of its cloud data. This cannot be "
                              u"undone. Local data on each device stays.",
                               u"删除账号和云端的全部数据,无法恢复。各台设备上的本机数据会保留。"),
        kitSmallBodyFont(), InkRole::textSecondary));
    auto* remove = button(AppButton::Kind::outlined, tx(u"Delete account", u"删除账号"),
        QStringLiteral("sync.deleteAccount"));
    remove->setInk(AppButton::Ink::danger);
    connect(remove, &QAbstractButton::clicked, this, [page, guard] { deleteAccount(page, guard); });
    return section(content, {remove}, QStringLiteral("account.danger"));
}

} // namespace tarnwick
