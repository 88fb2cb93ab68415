/*
 * Builds the card of one port-forward rule and carries out what is chosen on it. The constructor
 * turns a Values snapshot into child widgets once, from the title row down to the route and an
 * error or warning line; their text is not updated afterwards, so changed values need a new card,
 * and showsSame tells whether they do. The free functions derive the wording from the rule at the
 * time of the call. Clicks leave through the callbacks in Values: the start/stop button uses the
 * card's own copy, the menu a copy that outlives the card.
 */
#include "forward/forward_rule_card.h"

#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_tag.h"
#include "widgets/elided_label.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kPlay {0xE13C};
constexpr AppIcon kStop {0xE167};
constexpr AppIcon kMore {0xE0B6};

// Returns a plain colour from the palette in force now. Unlike the ink set in line(), a kept
// result does not follow a later theme change.
QColor statusColor(ForwardStatus status)
{
    const AppPalette& p = kitPalette();
    switch (status) {
    case ForwardStatus::stopped:
        return p.textMuted();
    case ForwardStatus::starting:
        return p.warning();
    case ForwardStatus::running:
        return p.success();
    case ForwardStatus::failed:
        return p.danger();
    }
    return p.textMuted();
}

// The colour comes as a palette member, not as a QColor, so that it is read again from the theme
// handed to the followPalette callback.
QLabel* line(
    const QString& text, const QFont& font, PaletteInk color, QWidget* parent, bool wrap = false)
{
    // One line is cut with an ellipsis where the card is too narrow for it.
    auto* label = wrap ? new QLabel(text, parent) : new ElidedLabel(text, parent);
    // Names, hosts and error texts are shown literally; with Qt's automatic format a name like
    // <b>x</b> would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    followPalette(label, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText, (theme.*color)());
    });
    label->setWordWrap(wrap);
    return label;
}

QString target(const ForwardRule& rule)
{
    return rule.targetHost + QLatin1Char(':') + QString::number(rule.targetPort);
}

// Opens the card's menu under `anchor` and runs the chosen entry with `values`, whether or not
// the card is still there.
QCoro::Task<void> openMenu(
    ForwardRuleCard::Values values, QWidget* anchor, std::vector<AppMenuEntry<int>> entries)
{
    // Under the button, as the other rows' menus open.
    const QPoint at = anchor->mapTo(anchor->window(), QPoint(0, anchor->height() + 4));
    // `values` was taken by value and lives in the coroutine frame, so it is still valid when the
    // menu closes. `anchor` is not touched after this line, as it may be gone by then. An empty
    // result runs nothing.
    const auto chosen = co_await showAppMenu<int>(anchor, at, std::move(entries));
    if (chosen)
        ForwardRuleCard::runMenuEntry(values, *chosen);
}

} // namespace

QString forwardStatusLabel(ForwardStatus status)
{
    switch (status) {
    case ForwardStatus::stopped:
        return tx(u"Off", u"未开启");
    case ForwardStatus::starting:
        return tx(u"Starting…", u"正在开启…");
    case ForwardStatus::running:
        return tx(u"Running", u"运行中");
    case ForwardStatus::failed:
        return tx(u"Failed", u"出错");
    }
    return {};
}

QString forwardTitle(const ForwardRule& rule)
{
    // Just an empty name falls through to the summary. For a local rule whose label is "8080" and
    // whose target is db:5432 that reads "8080 → db:5432".
    if (!rule.name.isEmpty())
        return rule.name;
    const QString l = rule.localLabel();
    switch (rule.kind) {
    case ForwardKind::local:
        return l + QStringLiteral(" → ") + target(rule);
    case ForwardKind::dynamic:
        return tx(u"Proxy ", u"代理 ") + l + tx(u" (SOCKS5 / HTTP)", u"(SOCKS5 / HTTP)");
    case ForwardKind::remote:
        // A remote rule listens on the server and its target is reached from this device, so the
        // label follows the server here.
        return tx(u"Server ", u"服务器 ") + l + tx(u" → this device ", u" → 本机 ") + target(rule);
    }
    return l;
}

// Names the hops in the order a connection passes them. A local rule with label "8080", server
// "web" and target db:5432 reads "This device 8080 → web → db:5432"; a remote rule starts at the
// server, because that is where it listens.
QString forwardRoute(const ForwardRule& rule, const QString& serverName)
{
    const QString l = rule.localLabel();
    const QString arrow = QStringLiteral(" → ");
    switch (rule.kind) {
    case ForwardKind::local:
        return tx(u"This device ", u"本机 ") + l + arrow + serverName + arrow + target(rule);
    case ForwardKind::dynamic:
        return tx(u"This device ", u"本机 ") + l + arrow + serverName
            + tx(u" → anywhere", u" → 任意目标");
    case ForwardKind::remote:
        return serverName + QLatin1Char(' ') + l + tx(u" → this device → ", u" → 本机 → ")
            + target(rule);
    }
    return {};
}

QString forwardActive(int64_t count)
{
    // The language is found by seeing which of two markers comes back. Chinese uses one form for
    // any count; English needs a singular, so 1 gives "1 connection" and 0 gives "0 connections".
    if (currentLocalizations().text(u"en", u"zh") == QStringLiteral("zh"))
        return QString::number(count) + QStringLiteral(" 条连接正在使用");
    return count == 1 ? QStringLiteral("1 connection going through")
                      : QString::number(count) + QStringLiteral(" connections going through");
}

ForwardRuleCard::ForwardRuleCard(Values values, QWidget* parent)
    : QWidget(parent)
    , m_values(std::move(values))
{
    // Refers to the member, because the parameter was moved from in the initialiser list.
    const ForwardRule& rule = m_values.rule;
    setObjectName(QStringLiteral("forward-") + rule.id);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 10, 12);
    row->setSpacing(10);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    row->addLayout(column, 1);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = line(forwardTitle(rule), kitFont(14, 600), &AppPalette::text, this);
    title->setObjectName(QStringLiteral("forward.title-") + rule.id);
    titleRow->addWidget(title, 0);
    const ForwardStatus status = m_values.status;
    // The flag is true for a failed rule as well as for a running one; the colour and the tooltip
    // tell them apart.
    auto* dot = new StatusDot(status != ForwardStatus::stopped, statusColor(status), this);
    dot->setObjectName(QStringLiteral("forward.status-") + rule.id);
    dot->setToolTip(forwardStatusLabel(status));
    dot->setAccessibleName(forwardStatusLabel(status));
    titleRow->addWidget(dot);
    // With an error the line further down does the explaining, so no note is put beside the title.
    // Stopped and failed rules leave the note empty and get no label.
    if (!m_values.error) {
        QString note;
        if (status == ForwardStatus::running)
            note = forwardActive(m_values.active);
        else if (status == ForwardStatus::starting)
            note = tx(u"Starting…", u"正在开启…");
        if (!note.isEmpty()) {
            auto* count = line(note, kitSmallBodyFont(), &AppPalette::textSecondary, this);
            count->setObjectName(QStringLiteral("forward.active-") + rule.id);
            titleRow->addWidget(count);
        }
    }
    // `bindAll` is what the rule asks for and `openHere` what this device allows. Both together
    // give the warning tag, `bindAll` alone the neutral one; without `bindAll` no tag about reach
    // is shown.
    if (rule.bindAll) {
        if (m_values.openHere) {
            titleRow->addWidget(
                new AppTag(rule.kind == ForwardKind::remote ? tx(u"Open to others", u"对外开放")
                                                            : tx(u"Open to LAN", u"局域网可访问"),
                    AppTone::warning, this));
        } else {
            // Turned on elsewhere: listens on loopback here until confirmed.
            auto* tag = new AppTag(
                tx(u"Loopback only on this device", u"本机仅限本机访问"), AppTone::neutral, this);
            tag->setObjectName(QStringLiteral("forward.openElsewhere-") + rule.id);
            tag->setToolTip(tx(u"Opening this forward to other devices was turned on on another "
                               u"device. Choose \"Open on this device\" in its menu to allow it "
                               u"here.",
                u"对外开放是在另一台设备上打开的。在菜单里选“在本机也对外开放”才会在这台设备上生效"
                u"。"));
            titleRow->addWidget(tag);
        }
    }
    if (rule.autoStart)
        titleRow->addWidget(new AppTag(tx(u"Auto", u"自动开启"), AppTone::neutral, this));
    // The stretch takes the leftover width, so the dot, note and tags stay close behind the title.
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    auto* route = line(
        forwardRoute(rule, m_values.serverName), kitSmallBodyFont(), &AppPalette::textMuted, this);
    route->setObjectName(QStringLiteral("forward.route-") + rule.id);
    column->addWidget(route);

    // At most one of the two lines appears; an error hides the warning.
    if (m_values.error) {
        auto* error
            = line(*m_values.error, kitSmallBodyFont(), &AppPalette::dangerText, this, true);
        error->setObjectName(QStringLiteral("forward.error-") + rule.id);
        // Caps the wrapped text at two lines plus 2 pixels, so a long message cannot stretch the
        // card: a line spacing of 16 gives 34.
        error->setMaximumHeight(error->fontMetrics().lineSpacing() * 2 + 2);
        column->addWidget(error);
    } else if (m_values.warning) {
        auto* warning = line(tx(u"The last connection did not get through: ", u"最近一次转发失败:")
                + *m_values.warning,
            kitSmallBodyFont(), &AppPalette::warningText, this, true);
        warning->setObjectName(QStringLiteral("forward.warning-") + rule.id);
        warning->setMaximumHeight(warning->fontMetrics().lineSpacing() * 2 + 2);
        column->addWidget(warning);
    }

    // Starting counts as on, so a start under way can be stopped. Failed counts as off, so the
    // button offers another start.
    const bool on = status == ForwardStatus::running || status == ForwardStatus::starting;
    auto* toggle = new AppButton(AppButton::Kind::text, on ? kStop : kPlay,
        on ? tx(u"Stop", u"停止") : tx(u"Start", u"启动"), this);
    if (!on)
        toggle->setIconInk(AppButton::Ink::accent);
    toggle->setObjectName(QStringLiteral("forward.toggle-") + rule.id);
    // Asks for the opposite of the state the card was built with: a stopped card calls
    // onToggle(true).
    connect(toggle, &QAbstractButton::clicked, this, [this, on] {
        if (m_values.onToggle)
            m_values.onToggle(!on);
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    auto* more = new AppIconButton(kMore, 16, tx(u"More", u"更多"), this);
    more->setObjectName(QStringLiteral("forward.more-") + rule.id);
    // The numbers are the contract with runMenuEntry, not positions: 3 is added before 2 so that
    // the destructive entry stays last.
    connect(more, &QAbstractButton::clicked, this, [this, more] {
        std::vector<AppMenuEntry<int>> entries;
        entries.emplace_back(AppMenuItem<int> {0, tx(u"Copy address", u"复制地址")});
        entries.emplace_back(AppMenuItem<int> {1, tx(u"Edit", u"编辑")});
        if (m_values.rule.bindAll && !m_values.openHere)
            entries.emplace_back(
                AppMenuItem<int> {3, tx(u"Open on this device", u"在本机也对外开放")});
        AppMenuItem<int> remove {2, tx(u"Delete", u"删除")};
        remove.destructive = true;
        entries.emplace_back(remove);
        // The choice runs on the values the menu was opened with: a refresh may replace this
        // card while the menu is open, and the actions find their rule by its id.
        openMenu(m_values, more, std::move(entries));
    });
    row->addWidget(more, 0, Qt::AlignVCenter);
}

// The callbacks are left out, as std::function cannot be compared. A parent that keeps a card on a
// true result also keeps its old callbacks. A new field that the card draws must be compared here
// too, or the card goes stale.
bool ForwardRuleCard::Values::showsSame(const Values& other) const
{
    return rule == other.rule && serverName == other.serverName && status == other.status
        && error == other.error && warning == other.warning && active == other.active
        && openHere == other.openHere;
}

// Static and fed by its arguments alone, so it works after the card is gone. An unknown number
// does nothing, and an unset callback is skipped.
void ForwardRuleCard::runMenuEntry(const Values& values, int entry)
{
    switch (entry) {
    case 0:
        QGuiApplication::clipboard()->setText(
            QStringLiteral("127.0.0.1:") + QString::number(values.rule.localPort));
        break;
    case 1:
        if (values.onEdit)
            values.onEdit();
        break;
    case 2:
        if (values.onDelete)
            values.onDelete();
        break;
    case 3:
        if (values.onConfirmOpen)
            values.onConfirmOpen();
        break;
    }
}

void ForwardRuleCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel so that the one-pixel border, centred on the path, covers whole
    // pixels: a 300-wide card gets a path from 0.5 to 299.5.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, kitPalette().panel());
    p.setPen(kitPalette().border());
    p.drawPath(path);
}

} // namespace tarnwick
