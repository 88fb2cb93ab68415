/*
 * Builds the account card, keeps it current while it is open, and runs the choice made in it. Each
 * change signalled by the sync controller or the profile store replaces the card's content with
 * one made from their present state, after which the card is measured and placed again. A button
 * that closes the card only stores its action; openAccountPopup waits for the popup to end, lets
 * go of it and then runs that action. Sync now works differently: it runs with the card open and
 * may end in an alert that leads on to the password dialog.
 */
#include "sync/account_popup.h"

#include "l10n/localization.h"
#include "state/profile_store.h"
#include "sync/account_views.h"
#include "sync/password_dialogs.h"
#include "sync/sign_out.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_tag.h"
#include "widgets/divider.h"
#include "widgets/elided_label.h"
#include "widgets/glyph_view.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

// The constructor fixes the card at this width and placeContent asks for the wrapped height at the
// same width. If the two differed, text would be cut or leave a gap below it.
constexpr int kCardWidth = 248;
constexpr AppIcon kSignOutIcon {0xE10E};

class CardSurface final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette.border(), 1));
        p.setBrush(palette.elevated());
        // The one-pixel pen is centred on the outline, so the rectangle is drawn half a pixel in.
        // At the widget's full size half of the border would fall outside and be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

class WarningBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kitPalette().warningSurface());
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
};

// The nickname and the e-mail address are shown through this, so the format is fixed as plain
// text: left to guess, QLabel could take markup in them for formatting. Wrapping makes the height
// depend on the width, which placeContent has to allow for.
QLabel* label(const QString& text, const QFont& font, InkRole role, const QString& key = {})
{
    auto* l = static_cast<QLabel*>(kitLabel(text, font, role));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

QWidget* divider()
{
    return new Divider(Qt::Horizontal);
}

// The stretch takes the spare width, so the value ends at the right edge. The row has no parent
// until the caller puts it in a layout.
QWidget* lineWith(const QString& name, QWidget* value)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label(name, kitSmallBodyFont(), InkRole::textSecondary));
    layout->addStretch();
    layout->addWidget(value);
    return row;
}

} // namespace

// QRect::right() and bottom() name the last pixel inside, so the 1 gives the edge and the 8 the
// gap. An anchor at x 8, 40 wide, has right() 47 and puts the card at 56; in an area 300 wide a
// card of 248 is held back to 52. The inner std::max keeps the upper bound from falling below the
// lower one, which std::clamp requires, so a card too big for the area starts at x 0 or y 8 and
// runs over the far edge.
QPoint placeBeside(const QRect& anchor, QSize card, QSize area)
{
    const int x = std::clamp(anchor.right() + 1 + 8, 0, std::max(0, area.width() - card.width()));
    const int y = std::clamp(
        anchor.bottom() + 1 - card.height(), 8, std::max(8, area.height() - card.height() - 8));
    return {x, y};
}

AccountPopup::AccountPopup(QWidget* anchor, SyncController* sync, ProfileStore* profile)
    : ModalRoute(anchor)
    , m_anchor(anchor)
    , m_sync(sync)
    , m_profile(profile)
    , m_card(new CardSurface(this))
{
    setObjectName(QStringLiteral("account.popup"));
    setAccessibleName(tx(u"Account", u"账号"));
    m_card->setObjectName(QStringLiteral("account.card"));
    m_card->setFixedWidth(kCardWidth);
    // rebuild() adds to this layout, so it has to exist before the first call below.
    new QVBoxLayout(m_card);
    m_card->layout()->setContentsMargins(14, 14, 14, 10);
    if (sync)
        connect(sync, &SyncController::changed, this, [this] { rebuild(); });
    if (profile)
        connect(profile, &ProfileStore::changed, this, [this] { rebuild(); });
    // The actions are still empty at this point. The buttons made now read them when clicked, so
    // the caller can set them after construction.
    rebuild();
}

// The choice is stored before accept() ends the route, since openAccountPopup reads it once its
// wait is over. An empty action just closes the card.
void AccountPopup::leave(std::function<void()> action)
{
    chosen = std::move(action);
    accept();
}

void AccountPopup::rebuild()
{
    // The old content may hold the very button whose click led here, so it is deleted later and
    // not at once. Until then it still sits in the layout, and hiding it keeps it from taking up
    // room.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(m_card);
    m_card->layout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    SyncController* sync = m_sync;
    // Without a controller the new content stays empty and the card is not measured again.
    if (!sync)
        return;
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new AccountAvatar(sync, m_profile, 36), 0, Qt::AlignTop);
    auto* who = new QVBoxLayout;
    who->setSpacing(2);
    header->addLayout(who, 1);
    column->addLayout(header);
    if (!sync->signedIn()) {
        who->addWidget(
            label(tx(u"Not signed in", u"还没有登录"), kitSmallTitleFont(), InkRole::text));
        column->addWidget(
            label(tx(u"Sign in to sync servers, credentials and your cloud space "
                     u"between devices. You can keep using the app without signing "
                     u"in; data stays on this device.",
                      u"登录后,服务器、凭据和云空间里的内容可以在多台设备之间同步。不登录也能使用,"
                      u"数据只保存在本机。"),
                kitSmallBodyFont(), InkRole::textSecondary));
        auto* signIn = new AppButton(AppButton::Kind::filled, tx(u"Sign in", u"登录"));
        signIn->setObjectName(QStringLiteral("account.signIn"));
        connect(signIn, &QAbstractButton::clicked, this, [this] { leave(actions.signIn); });
        column->addWidget(signIn);
    } else {
        const QString name = m_profile ? m_profile->name() : QString();
        if (!name.isEmpty())
            who->addWidget(
                label(name, kitSmallTitleFont(), InkRole::text, QStringLiteral("account.name")));
        // Without a nickname the e-mail takes the title's font and ink, so the card still has a
        // heading.
        who->addWidget(
            label(sync->email(), name.isEmpty() ? kitSmallTitleFont() : kitSmallBodyFont(),
                name.isEmpty() ? InkRole::text : InkRole::textSecondary,
                QStringLiteral("account.email")));
        // Two lines at most, the rest cut with an ellipsis and whole in the tooltip.
        auto* status
            = static_cast<ElidedLabel*>(kitElidedLabel(accountStatusText(*sync), kitSmallBodyFont(),
                needsAttention(*sync) ? InkRole::dangerText : InkRole::textSecondary));
        status->setObjectName(QStringLiteral("account.status"));
        status->setMaxLines(2);
        who->addWidget(status);
        if (const auto& plan = sync->plan()) {
            column->addWidget(divider());
            column->addWidget(lineWith(tx(u"Plan", u"套餐"), makePlanTag(*plan)));
            // The row is left out when the plan has no expiry or one that cannot be read as a
            // time.
            if (const auto expiry = planExpiry(*plan)) {
                auto* date = label(
                    *expiry, kitMonoFont(12), InkRole::text, QStringLiteral("account.expires"));
                column->addWidget(lineWith(tx(u"Expires", u"到期时间"), date));
            }
        }
        // This gives a widget even while the usage is unknown, so it is added without a check.
        column->addWidget(makeSpaceMeter(*sync));
        if (sync->showVaultHint()) {
            auto* box = new WarningBox;
            box->setObjectName(QStringLiteral("account.vaultHint"));
            auto* boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(10, 8, 10, 8);
            auto* text = label(
                tx(u"Servers and credentials aren't syncing yet.", u"服务器和凭据还没有同步。"),
                kitSmallBodyFont(), InkRole::text);
            followPalette(text, [=](QPalette& pal, const AppPalette& theme) {
                pal.setColor(QPalette::WindowText, theme.warningText());
            });
            boxLayout->addWidget(text);
            // Only the wording depends on the state; the click goes through vaultAction in both
            // cases.
            auto* open = new AppButton(AppButton::Kind::text,
                sync->state() == protocol::SyncState::needsSetup
                    ? tx(u"Set master password", u"设置主密码")
                    : tx(u"Enter master password", u"输入主密码"));
            open->setObjectName(QStringLiteral("account.vaultHint.open"));
            connect(open, &QAbstractButton::clicked, this, [this] { leave(vaultAction); });
            boxLayout->addWidget(open, 0, Qt::AlignLeft);
            column->addWidget(box);
        }
        auto* buttons = new QHBoxLayout;
        auto* center = new AppButton(AppButton::Kind::outlined, tx(u"Account center", u"账号中心"));
        center->setObjectName(QStringLiteral("account.openCenter"));
        auto* now = new AppButton(AppButton::Kind::outlined, tx(u"Sync now", u"立即同步"));
        now->setObjectName(QStringLiteral("account.syncNow"));
        // Set once per build, so it follows the controller only through the next rebuild.
        now->setEnabled(!sync->syncing());
        buttons->addWidget(center, 1);
        buttons->addWidget(now, 1);
        column->addLayout(buttons);
        connect(center, &QAbstractButton::clicked, this, [this] { leave(actions.showAccount); });
        // The card stays open for this one, and its rebuilds show the changing status. The task is
        // not awaited here but runs on by itself, also when the card is closed meanwhile.
        connect(now, &QAbstractButton::clicked, this, [this] {
            if (m_sync)
                syncNowByUser(this, m_sync);
        });
        column->addWidget(divider());
        auto* rowContent = new QWidget;
        auto* rowLayout = new QHBoxLayout(rowContent);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(
            new GlyphView(kSignOutIcon, 14, [] { return kitPalette().textSecondary(); }), 0,
            Qt::AlignVCenter);
        rowLayout->addWidget(label(tx(u"Sign out", u"退出登录"), kitFont(12), InkRole::text), 1);
        auto* signOutRow = new HoverTap(rowContent, [this] { leave(signOutAction); });
        signOutRow->setObjectName(QStringLiteral("account.card.signOut"));
        signOutRow->setAccessibleName(tx(u"Sign out", u"退出登录"));
        column->addWidget(signOutRow);
    }
    // A content made while the card is on screen is not shown by its layout until later, and a
    // card measured without it is an empty strip.
    m_content->show();
    m_card->adjustSize();
    // The card's bottom is aligned with the anchor's, so content of another height moves its top
    // and it has to be placed again.
    if (parentWidget())
        placeContent(rect());
}

void AccountPopup::placeContent(const QRect& area)
{
    m_card->adjustSize();
    // Wrapped texts need the height they take at the card's width, which the size hint does not
    // give: the signed-out explanation was cut otherwise.
    int height = m_card->sizeHint().height();
    if (m_card->hasHeightForWidth())
        height = std::max(height, m_card->heightForWidth(kCardWidth));
    const QSize size(kCardWidth, height);
    // If the button is gone the rectangle stays null. Its right() and bottom() are then -1, which
    // puts the card at 8, 8 where the area has room for it.
    QRect anchor;
    if (m_anchor)
        anchor = QRect(m_anchor->mapTo(window(), QPoint(0, 0)), m_anchor->size());
    const QPoint at = placeBeside(anchor, size, area.size());
    // placeBeside works from the area's size alone, hence the offset. The box is kept because
    // boxRect() reports it, so it must be the geometry the card is given.
    m_box = QRect(at + area.topLeft(), size);
    m_card->setGeometry(m_box);
}

QList<BoxShadow> AccountPopup::boxShadow() const
{
    // A card floating beside its button, not a dialog.
    return kitPalette().floatingShadow();
}

QRect AccountPopup::boxRect() const
{
    return m_box;
}

QCoro::Task<void> openAccountPopup(
    QWidget* anchor, SyncController* sync, ProfileStore* profile, AccountActions actions)
{
    if (!anchor || !sync)
        co_return;
    // The arguments are raw pointers and the popup can stay open for long, so what is needed after
    // the wait is held in guards that turn null when the object is destroyed.
    QPointer<QWidget> context(anchor);
    QPointer<SyncController> guard(sync);
    QPointer<AccountPopup> popup = new AccountPopup(anchor, sync, profile);
    popup->actions = std::move(actions);
    // This runs after the popup has been let go, so it captures the anchor and the controller but
    // not the popup.
    popup->signOutAction = [context, guard] {
        if (context && guard)
            signOut(context, guard);
    };
    // The handler is copied at this moment, so popup->actions has to be filled before this line.
    popup->vaultAction = [context, guard, enter = popup->actions.enterMasterPassword] {
        if (enter)
            enter();
        else if (context && guard)
            showSyncPasswordDialog(context, guard);
    };
    popup->setInitialFocus(popup->card());
    popup->open();
    co_await RouteResult(popup);
    std::function<void()> chosen;
    // If the popup was destroyed with its parent, nothing counts as chosen and nothing runs.
    // Otherwise the action is copied out first, because the member goes with the popup.
    if (popup) {
        chosen = popup->chosen;
        popup->deleteLater();
    }
    if (chosen)
        chosen();
}

QCoro::Task<void> syncNowByUser(QWidget* context, SyncController* sync)
{
    if (!context || !sync)
        co_return;
    // The context may be the popup itself, which can close during the pass. Its window is looked
    // up beforehand and carries the alert later.
    QPointer<QWidget> window = context->window();
    QPointer<SyncController> guard(sync);
    const bool ok = co_await sync->syncNow(true);
    // A failed pass ends here without an alert, and so does one after which no vault hint is due.
    if (!ok || !guard || !window || !guard->showVaultHint())
        co_return;
    // Read after the pass, since the state may have changed while it ran.
    const bool setup = guard->state() == protocol::SyncState::needsSetup;
    auto* later = new AppButton(AppButton::Kind::text, tx(u"Later", u"以后再说"));
    later->setObjectName(QStringLiteral("sync.vaultSkipped.later"));
    auto* open = new AppButton(AppButton::Kind::filled,
        setup ? tx(u"Set master password", u"设置主密码")
              : tx(u"Enter master password", u"输入主密码"));
    open->setObjectName(QStringLiteral("sync.vaultSkipped.open"));
    QPointer<AppAlert> alert = new AppAlert(window, AppIcons::alert, AppTone::warning,
        tx(u"Servers weren't synced", u"服务器没有同步"),
        AppAlert::bodyText(setup
                ? tx(u"Notes, scripts, files and appearance are synced. Servers, credentials and "
                     u"forwarding rules only sync after you set a master password.",
                    u"笔记、脚本、文件和外观已经同步。服务器、登录凭据和转发规则要先设置主密码才会"
                    u"同步。")
                : tx(u"Notes, scripts, files and appearance are synced. Servers, credentials and "
                     u"forwarding rules only sync after you enter the master password on this "
                     u"device.",
                    u"笔记、脚本、文件和外观已经同步。服务器、登录凭据和转发规则要在这台设备上输入"
                    u"主密码后才会同步。")),
        {later, open}, 440);
    alert->setObjectName(QStringLiteral("sync.vaultSkipped"));
    alert->setInitialFocus(open);
    // Either button ends the wait below with its own result, and only Accepted leads on to the
    // password dialog.
    QObject::connect(later, &QAbstractButton::clicked, alert, &AppAlert::reject);
    QObject::connect(open, &QAbstractButton::clicked, alert, &AppAlert::accept);
    alert->open();
    const int code = co_await RouteResult(alert);
    if (alert)
        alert->deleteLater();
    // The alert may have been open for any length of time, so the window and the controller are
    // checked once more before a second dialog is put on them.
    if (code == QDialog::Accepted && window && guard)
        co_await showSyncPasswordDialog(window, guard);
}

} // namespace tarnwick
