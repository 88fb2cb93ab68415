/*
 * Shows a column of icon buttons and turns their clicks into the functions handed to setInputs.
 * Data flows one way: setInputs stores a new set, and refresh writes it out as tooltips, active
 * marks, avatar and badge. Clicks look the function up in m_inputs when they happen, so a new set
 * needs no reconnecting. An event filter on the buttons handles the arrow keys and moves the
 * single Tab stop along with the focus. The two button classes here supply their own painting for
 * the logo and the avatar.
 */
#include "shell/nav_rail.h"

#include "l10n/localization.h"
#include "platform/asset_paths.h"
#include "shell/rail_button.h"
#include "state/profile_store.h"
#include "sync/account_views.h"
#include "theme/app_palette.h"
#include "widgets/app_menu.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QImage>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The program's logo, drawn from its icon file.
class LogoButton final : public RailButton {
public:
    explicit LogoButton(QWidget* parent)
        : RailButton(QStringLiteral("nav.home"), {}, parent)
    {
        // If the file is not found the renderer stays invalid, and paintContent draws a plain
        // outline in its place.
        if (const auto path = findAsset(QStringLiteral("assets/icon/io.tarnwick.Tarnwick.svg")))
            m_logo.load(*path);
    }

protected:
    void paintContent(QPainter& painter, const QRectF& rect, const QColor& ink) override
    {
        // A 22 by 22 square around the centre: in a rect from 0 to 32 the centre is 16, so the
        // logo runs from 5 to 27.
        const QRectF logo(rect.center().x() - 11, rect.center().y() - 11, 22, 22);
        if (m_logo.isValid()) {
            m_logo.render(&painter, logo);
            return;
        }
        painter.setPen(QPen(ink, 2));
        painter.drawRoundedRect(logo, 5, 5);
    }

private:
    QSvgRenderer m_logo;
};

// The account button: the profile's initial in a circle.
class AccountButton final : public RailButton {
public:
    explicit AccountButton(QWidget* parent)
        : RailButton(QStringLiteral("nav.account"), {}, parent)
    {
    }
    void setAccount(const QString& name, bool signedIn, const std::optional<QByteArray>& avatar,
        std::optional<QColor> dot)
    {
        m_initial = initialOf(name);
        m_signedIn = signedIn;
        m_dot = dot;
        // An avatar counts only while signed in; signing out empties the bytes, which also
        // replaces the image below.
        const QByteArray bytes = signedIn && avatar ? *avatar : QByteArray();
        // refresh calls this for every change of the inputs, so the image is decoded again only
        // when its bytes differ.
        if (bytes != m_avatarBytes) {
            m_avatarBytes = bytes;
            m_avatar = ProfileStore::avatarImage(bytes);
        }
        update();
    }
    [[nodiscard]] bool hasDot() const { return m_dot.has_value(); }

protected:
    void paintContent(QPainter& painter, const QRectF& rect, const QColor& ink) override
    {
        (void)ink;
        const AppPalette& palette = kitPalette();
        const QRectF circle(rect.center().x() - 12, rect.center().y() - 12, 24, 24);
        paintAvatar(painter, circle, m_signedIn, m_avatar, m_initial);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_dot) {
            // Sits over the top right corner and sticks out by 1: in a rect from 0 to 32 it spans
            // 25 to 33 across and -1 to 7 down. The outline in the panel's colour sets it apart
            // from the avatar.
            const QRectF dot(rect.right() - 7, rect.top() - 1, 8, 8);
            painter.setPen(QPen(palette.panel(), 1.5));
            painter.setBrush(*m_dot);
            painter.drawEllipse(dot);
        }
    }

private:
    QString m_initial;
    bool m_signedIn = false;
    std::optional<QColor> m_dot;
    QByteArray m_avatarBytes;
    QImage m_avatar;
};

} // namespace

NavRail::NavRail(QWidget* parent)
    : QWidget(parent)
    , m_home(new LogoButton(this))
    , m_menu(new RailButton(QStringLiteral("nav.menu"), AppIcons::menu, this))
    , m_servers(new RailButton(QStringLiteral("nav.servers"), AppIcons::servers, this))
    , m_cloud(new RailButton(QStringLiteral("nav.cloud"), AppIcons::cloud, this))
    , m_beacon(new RailButton(QStringLiteral("nav.beacon"), AppIcons::beacon, this))
    , m_account(new AccountButton(this))
    , m_settings(new RailButton(QStringLiteral("nav.settings"), AppIcons::settings, this))
{
    setObjectName(QStringLiteral("nav.rail"));
    // With the side margins of 4 this leaves 40 - 4 - 4 = 32 for a button.
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->setSpacing(6);
    for (RailButton* button : {m_home, m_menu, m_servers, m_cloud, m_beacon})
        layout->addWidget(button, 0, Qt::AlignHCenter);
    // Takes up the spare height, which pushes the account and settings buttons to the bottom.
    layout->addStretch(1);
    layout->addWidget(m_account, 0, Qt::AlignHCenter);
    layout->addWidget(m_settings, 0, Qt::AlignHCenter);

    // The arrow keys walk this list, so it must match the order in the layout. It is filled before
    // the filters go in and before setTabStop, which both work from it.
    m_order = {m_home, m_menu, m_servers, m_cloud, m_beacon, m_account, m_settings};
    for (RailButton* button : m_order)
        button->installEventFilter(this);
    setTabStop(0);

    // Takes a pointer to a member of NavRailInputs and makes a click handler that reads that
    // member at click time. An unset function makes the click do nothing.
    auto run = [this](std::function<void()> NavRailInputs::*action) {
        return [this, action] {
            if (const auto& f = m_inputs.*action)
                f();
        };
    };
    connect(m_home, &QAbstractButton::clicked, this, run(&NavRailInputs::goHome));
    connect(m_menu, &QAbstractButton::clicked, this, &NavRail::openMenu);
    connect(m_servers, &QAbstractButton::clicked, this, run(&NavRailInputs::toggleServers));
    connect(m_cloud, &QAbstractButton::clicked, this, run(&NavRailInputs::toggleCloud));
    connect(m_beacon, &QAbstractButton::clicked, this, run(&NavRailInputs::toggleBeacon));
    connect(m_settings, &QAbstractButton::clicked, this, run(&NavRailInputs::openSettings));
    connect(m_account, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.openAccount) {
            m_inputs.openAccount(m_account);
            return;
        }
        // When signed out with no signIn function, the click falls back to showing the account
        // page.
        const auto& action = m_inputs.signedIn ? m_inputs.showAccount : m_inputs.signIn;
        if (action)
            action();
        else if (m_inputs.showAccount)
            m_inputs.showAccount();
    });
    // Gives the buttons their captions from the default inputs, before the first setInputs.
    refresh();
}

void NavRail::setInputs(NavRailInputs inputs)
{
    // The whole set is replaced: a field the caller leaves out returns to its default, so a
    // missing function disables its button.
    m_inputs = std::move(inputs);
    refresh();
}

// Rewrites everything that depends on the inputs or the language, so it can be run again at any
// time and has no order to keep with earlier calls.
void NavRail::refresh()
{
    setAccessibleName(tx(u"Navigation", u"导航"));
    m_home->setTip(tx(u"Start page", u"起始页"));
    m_menu->setTip(tx(u"Menu", u"菜单"));
    m_menu->setActive(m_inputs.menuActive);
    m_servers->setTip(m_inputs.serversShown ? tx(u"Hide servers", u"收起服务器列表")
                                            : tx(u"Show servers", u"展开服务器列表"));
    m_servers->setActive(m_inputs.serversShown);
    m_cloud->setTip(m_inputs.cloudShown ? tx(u"Hide cloud space", u"收起云空间")
                                        : tx(u"Show cloud space", u"展开云空间"));
    m_cloud->setActive(m_inputs.cloudShown);
    m_beacon->setTip(
        m_inputs.beaconShown ? tx(u"Hide agents", u"收起探针") : tx(u"Show agents", u"展开探针"));
    m_beacon->setActive(m_inputs.beaconShown);
    // The cast relies on the constructor, which makes m_account an AccountButton although the
    // member is declared as a RailButton.
    static_cast<AccountButton*>(m_account)->setAccount(
        m_inputs.accountName, m_inputs.signedIn, m_inputs.accountAvatar, m_inputs.accountDot);
    // The dot's reason follows the caption, as the settings button's update does.
    const auto& reason = m_inputs.accountDotReason;
    // With a reason the tip reads "Account · " followed by it; without one it is just "Account".
    m_account->setTip(
        tx(u"Account", u"账号") + (reason ? QStringLiteral(" · ") + *reason : QString()));
    m_account->setAccessibleDescription(reason.value_or(QString()));
    m_account->setActive(m_inputs.accountActive);
    m_settings->setTip(m_inputs.updateAvailable
            ? tx(u"Settings · Update available", u"设置 · 有新版本")
            : tx(u"Settings", u"设置"));
    m_settings->setActive(m_inputs.settingsActive);
    m_settings->setBadge(m_inputs.updateAvailable);
}

void NavRail::openMenu()
{
    // 0 credentials, 1 port forwarding, 2 about, 3 the file station.
    AppMenuItem<int> station {3, tx(u"File station", u"文件站")};
    station.key = QStringLiteral("nav.menu.station");
    std::vector<AppMenuEntry<int>> entries {
        AppMenuItem<int> {0, tx(u"Credentials", u"凭据管理")},
        AppMenuItem<int> {1, tx(u"Port forwarding", u"端口转发")},
        station,
        AppMenuDivider {},
        AppMenuItem<int> {2, tx(u"About Tarnwick", u"关于 Tarnwick")},
    };
    // The menu opens 8 to the right of the button, level with its top, in the window's
    // coordinates: a button 32 wide gives x = 40 from its own left edge.
    const QPoint at = m_menu->mapTo(window(), QPoint(m_menu->width() + 8, 0));
    // The lambda has no captures on purpose: the closure is gone when openMenu returns, while the
    // coroutine may still be waiting. Its parameters are copied into the coroutine's frame and
    // stay valid.
    [](QPointer<NavRail> self, QPoint at,
        std::vector<AppMenuEntry<int>> entries) -> QCoro::Task<void> {
        const auto chosen = co_await showAppMenu<int>(self, at, std::move(entries));
        // Either the rail was deleted while the menu was open, or the menu closed without a
        // choice.
        if (!self || !chosen)
            co_return;
        const NavRailInputs& in = self->m_inputs;
        // The numbers are those given to the entries above. Any other than 0, 1 or 3 ends at
        // showAbout, so a new entry needs its own branch here.
        const auto& action = *chosen == 0 ? in.showCredentials
            : *chosen == 1                ? in.showForwards
            : *chosen == 3                ? in.showStation
                                          : in.showAbout;
        if (action)
            action();
    }(QPointer<NavRail>(this), at, std::move(entries));
}

void NavRail::setTabStop(qsizetype index)
{
    // ClickFocus takes the other buttons out of the Tab order, yet a click or setFocus can still
    // reach them.
    for (qsizetype i = 0; i < m_order.size(); ++i)
        m_order[i]->setFocusPolicy(i == index ? Qt::StrongFocus : Qt::ClickFocus);
}

bool NavRail::eventFilter(QObject* watched, QEvent* event)
{
    // The cast serves only to compare addresses; an object that is not one of the buttons gives -1
    // and is passed on.
    const qsizetype at = m_order.indexOf(static_cast<RailButton*>(watched));
    if (at < 0)
        return QWidget::eventFilter(watched, event);
    // However the focus came, by click, Tab or arrow key, its button becomes the Tab stop. The
    // event is not consumed, so the button still handles it.
    if (event->type() == QEvent::FocusIn) {
        setTabStop(at);
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Stays -1 for keys that do not move the focus, which then go on to the button.
        qsizetype to = -1;
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            // Adding the size before subtracting keeps the value from going negative. With seven
            // buttons, Up from 0 gives (0 + 7 - 1) % 7 = 6, and Down from 6 gives 7 % 7 = 0.
            to = (at + m_order.size() - 1) % m_order.size();
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            to = (at + 1) % m_order.size();
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = m_order.size() - 1;
            break;
        default:
            break;
        }
        if (to >= 0 && key->modifiers() == Qt::NoModifier) {
            // Reached by keyboard: the button shows its focus ring.
            m_order[to]->setFocus(to > at ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NavRail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().panel());
}

void NavRail::changeEvent(QEvent* event)
{
    // The captions are looked up when they are set, so a new language shows only after they are
    // set again.
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace tarnwick
