/*
 * Draws the MCP server's settings from the controller's current state and runs the actions its
 * controls start. Cards are not updated in place: the controller's changed signal queues a
 * rebuild, which creates a fresh column of cards and discards the old one. Actions are coroutines
 * that ask the user where needed and then call the controller, whose next change redraws the page.
 * Widgets and the controller can disappear during a wait, so the actions hold what they use
 * afterwards in QPointers. The review status and the last configuration error are members because
 * they must outlive a rebuild.
 */
#include "mcp/mcp_settings_section.h"

#include "app_api.h"
#include "bindings/errors.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "mcp/mcp_client_config.h"
#include "mcp/mcp_lan_dialogs.h"
#include "mcp/mcp_token_editor.h"
#include "state/auth_problem.h"
#include "state/run_reporting.h"
#include "ai/ai_exec_mode.h"
#include "ai/ai_review_status.h"
#include "ai/relative_time.h"
#include "theme/app_icons.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_alert.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_switch.h"
#include "widgets/app_tag.h"
#include "widgets/dialogs.h"
#include "widgets/elided_label.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"
#include "widgets/setting_card.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace api = bindings::api;

using protocol::AiExecMode;
using protocol::McpRefusalKind;
using protocol::McpTokenInfo;

namespace {

constexpr AppIcon kKey {0xE0FD};
constexpr AppIcon kMore {0xE0B6};
constexpr AppIcon kUpload {0xE19E};
constexpr AppIcon kDownload {0xE0B2};

// The key becomes the object name, which rebuild uses to find a control again. Plain text matters
// here because token names and error messages are shown through labels like this one.
QLabel* text(const QString& value, const QFont& font, InkRole role, const QString& key = {})
{
    auto* l = static_cast<QLabel*>(kitLabel(value, font, role));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

// One line that takes the room left and is cut with an ellipsis when that is too little, whole
// in its tooltip.
QLabel* line(const QString& value, const QFont& font, InkRole role, const QString& key = {})
{
    // The Ignored policy set below keeps a long value from widening the card, and hbox takes it as
    // the sign of a part that grows.
    QLabel* l = kitElidedLabel(value, font, role);
    if (!key.isEmpty())
        l->setObjectName(key);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(20);
    return l;
}

// A one-line text shown whole: it keeps the width of its text, and a row of `flow` moves it to a
// line of its own rather than cut it (cut only when even a line of its own is too narrow).
QLabel* wholeLine(const QString& value, const QFont& font, InkRole role, const QString& key = {})
{
    QLabel* l = kitElidedLabel(value, font, role);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

// Items side by side that wrap onto further lines when the width runs out, each kept whole.
QWidget* flow(const QList<QWidget*>& items, int spacing = 8)
{
    // Null items are skipped, so a caller can pass an optional widget without a check. The box has
    // no parent until the caller places it.
    auto* box = new QWidget;
    auto* layout = new FlowLayout(box, spacing, 4);
    for (QWidget* w : items)
        if (w)
            layout->addWidget(w);
    return box;
}

// Widgets side by side as one item of a flow.
QWidget* group(const QList<QWidget*>& items, int spacing)
{
    // Unlike flow, hbox and vbox, this does not filter its items, so none of them may be null.
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* w : items)
        row->addWidget(w, 0, Qt::AlignVCenter);
    return box;
}

// `outlined` overrides `kind`: a call with Kind::text and true gives an outlined button.
AppButton* button(
    AppButton::Kind kind, const QString& label, const QString& key, bool outlined = false)
{
    auto* b = new AppButton(outlined ? AppButton::Kind::outlined : kind, label);
    b->setObjectName(key);
    return b;
}

// A filled 7 px circle.
class Dot final : public QWidget {
public:
    // The colour is fixed at construction, so a dot changes colour only when a rebuild replaces
    // it.
    explicit Dot(QColor color)
        : m_color(std::move(color))
    {
        setFixedSize(7, 7);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// Icon tile at the left of a token row. It reads the palette on each paint, and the 14 px icon is
// centred by an offset of (28 - 14) / 2 = 7.
class KeyBox final : public QWidget {
public:
    KeyBox() { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kitPalette().field());
        p.drawRoundedRect(rect(), 6, 6);
        AppIcons::paint(p, QRectF(7, 7, 14, 14), kKey, kitPalette().textSecondary());
    }
};

// A divider line above every child but the first.
class Rows final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The line is drawn 7 px above a child, halfway into the token list's spacing of 14. The
    // layout's spacing must be at least 7, or the child before would cover the line.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (auto* l = layout())
            for (int i = 1; i < l->count(); ++i)
                if (QWidget* w = l->itemAt(i)->widget())
                    p.fillRect(QRect(0, w->y() - 7, width(), 1), kitPalette().raised());
    }
};

// A row of controls that stacks them, one under another, when the card is too narrow for them
// side by side, so a narrow window cuts nothing off.
QWidget* hbox(const QList<QWidget*>& items, int spacing = 8, bool stretchEnd = false)
{
    // A one-line text or an expanding note takes the room left; the rest keep their size.
    const auto grows = [](QWidget* w) {
        // Reads the policy the helpers set: line uses Ignored, and the note in the tokens card is
        // given Expanding.
        const auto policy = w->sizePolicy().horizontalPolicy();
        return policy == QSizePolicy::Ignored || policy == QSizePolicy::Expanding;
    };
    // Drops null items, which lets a caller leave out a button by passing nullptr, as the tokens
    // card does with its pause button.
    QList<QWidget*> parts;
    for (QWidget* w : items)
        if (w)
            parts.append(w);
    // Without a growing part an empty filler takes the room left, one spacing after the parts.
    const bool filler = stretchEnd || std::none_of(parts.begin(), parts.end(), grows);
    // The first argument computes the width the parts need side by side; the row compares it with
    // the room it has. It reads the widgets each time it is called, so parts hidden later stop
    // counting.
    auto* row = new AdaptiveRow(
        [parts, spacing, grows, filler] {
            // A growing text still wants a readable stretch of its own beside the others: a
            // column narrower than this reads a word or two to a line.
            constexpr int kLeastForText = 120;
            // Each part adds one spacing too many, which starting at -spacing takes back. A
            // growing text and a 60 px button with spacing 8 need -8 + 128 + 68 = 188, that is 120
            // + 8 + 60. With a filler the start is 0, because the filler has a gap of its own.
            int width = filler ? 0 : -spacing;
            for (QWidget* w : parts)
                if (!w->isHidden())
                    // A part of a fixed size (a switch) may have no size hint of its own.
                    width += spacing
                        + (grows(w) ? kLeastForText
                                    : w->sizeHint().expandedTo(w->minimumSize()).width());
            return width;
        },
        spacing);
    // Only growing parts get stretch, so spare width goes to the text and the buttons keep their
    // size.
    for (QWidget* w : parts)
        row->addPart(w, grows(w) ? 1 : 0);
    if (filler)
        row->addPart(new QWidget, 1);
    return row;
}

QWidget* vbox(const QList<QWidget*>& items, int spacing)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget* w : items)
        if (w)
            column->addWidget(w);
    return box;
}

// Gives true only for the Turn on button. Cancel, closing the dialog in another way and a context
// that is already gone all count as no.
QCoro::Task<bool> confirmEnable(QPointer<QWidget> context)
{
    if (!context)
        co_return false;
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("mcp.enableDialog"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(AppAlert::bodyText(
        tx(u"Once it is on, a program holding a token can list the servers that token allows and "
           u"run commands and read or write files on them. Create tokens after turning it on, one "
           u"per AI tool.",
            u"开启后,持有令牌的程序可以列出该令牌允许的服务器,"
            u"并在上面执行命令、读写文件。令牌在开启后再创建,每个 "
            u"AI 工具一个。")));
    for (const QString& b : {
             tx(u"By default only this device can connect (127.0.0.1); local network connections "
                u"are turned on separately.",
                 u"默认只有本机能连接(127.0.0.1);要让局域网里的其他设备连接,开启后另行设置。"),
             tx(u"Server addresses, user names, passwords and keys are never handed out.",
                 u"服务器的地址、用户名、密码和密钥不会给出去。"),
             tx(u"Commands that need approval are asked about in Tarnwick; when you are away, "
                u"nothing gets changed.",
                 u"需要确认的命令会在 Tarnwick 里弹窗询问你;你不在设备前时,它无法修改任何东西。"),
             tx(u"Command output goes to that AI tool, which sends it to the model it uses "
                u"(Anthropic, OpenAI and so on). Passwords and keys are hidden first.",
                 u"命令的输出会交给该 AI 工具,再由它发送给它使用的模型(比如 "
                 u"Anthropic、OpenAI)。密码和密钥会先隐去。"),
             tx(u"A token is like a password: only give it to AI tools you trust.",
                 u"令牌就像密码,只填进你信任的 AI 工具。"),
         })
        column->addWidget(AppAlert::bodyText(QStringLiteral("• ") + b));
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* on = button(
        AppButton::Kind::filled, tx(u"Turn on", u"开启"), QStringLiteral("mcp.enableConfirm"));
    QPointer<AppAlert> alert = new AppAlert(context, AppIcons::alert, AppTone::warning,
        tx(u"Turn on the MCP server?", u"开启 MCP 服务?"), body, {cancel, on}, 440);
    alert->setObjectName(QStringLiteral("mcp.enableAlert"));
    // Both handlers hold the alert in a QPointer and close it with a number, which RouteResult
    // hands back to the waiting coroutine below.
    QObject::connect(cancel, &QAbstractButton::clicked, alert, [alert] {
        if (alert)
            alert->done(0);
    });
    QObject::connect(on, &QAbstractButton::clicked, alert, [alert] {
        if (alert)
            alert->done(1);
    });
    alert->setInitialFocus(on);
    alert->open();
    const int result = co_await RouteResult(alert);
    // The window may have taken the alert with it during the wait, so the pointer is checked
    // before the deletion is scheduled.
    if (alert)
        alert->deleteLater();
    co_return result == 1;
}

// Contains no wait, and a QCoro task starts running at once, so the request has been made by the
// time the click handler returns. The task can therefore be dropped.
QCoro::Task<void> cancelTransfer(QString id)
{
    api::mcp::mcpCancelTransfer(id.toStdString());
    co_return;
}

} // namespace

// allServers wins over the two lists, which are then not read. Otherwise the parts are joined:
// groups web and db plus one server give: Group "web、db" · 1 server. A token with neither says so
// instead of showing an empty tag.
QString mcpScopeText(const McpTokenInfo& token)
{
    if (token.allServers)
        return tx(u"All servers", u"全部服务器");
    QStringList parts;
    if (!token.groups.empty()) {
        QStringList names;
        for (const auto& g : token.groups)
            names << QString::fromStdString(g);
        parts << tx(u"Group \"", u"分组“") + names.join(QStringLiteral("、")) + tx(u"\"", u"”");
    }
    if (!token.serverIds.empty())
        parts << QString::number(token.serverIds.size())
                + txPlural(qint64(token.serverIds.size()), u" server", u" servers", u" 台服务器");
    if (parts.isEmpty())
        return tx(u"No servers", u"没有服务器");
    return parts.join(QStringLiteral(" · "));
}

// Each sentence is put together from shared pieces. `times` opens a bracket with "(last " that the
// branch must close after `when`, so a count of 3 reads "3 times (last ...).". A new kind has to
// close that bracket too.
QString mcpRefusalText(const McpRefusal& r, const QDateTime& now)
{
    const QString count = QString::number(r.count);
    const QString when = relativeTimeInSentence(r.at.toSecsSinceEpoch(), now);
    const QString times = txPlural(r.count, u" time (last ", u" times (last ", u" 次(最近一次是");
    const QString name = r.tokenName;
    QString sentence;
    switch (r.kind) {
    // This kind and the next have no token to name, so their sentences leave `name` out; the
    // remaining three quote it.
    case McpRefusalKind::missing:
        sentence = tx(u"A program connected to the MCP server without a token and was refused ",
                       u"有程序连接 MCP 服务时没有提供令牌,已拒绝 ")
            + count + times + when + tx(u").", u")。");
        break;
    case McpRefusalKind::unknown:
        sentence = tx(u"A program used a token Tarnwick does not know and was refused ",
                       u"有程序用无效的令牌连接 MCP 服务,已拒绝 ")
            + count + times + when
            + tx(u"). It may be mistyped, deleted or replaced: put the token from \"View config\" "
                 u"into that AI tool.",
                u")。令牌可能填错了,或者已被删除、重新创建:请在那个 AI "
                u"工具里换成“查看配置”里的令牌。");
        break;
    case McpRefusalKind::paused:
        sentence = tx(u"The token \"", u"令牌“") + name
            + tx(u"\" is paused, but a program keeps using it and was refused ",
                u"”已暂停,仍有程序用它连接,已拒绝 ")
            + count + times + when + tx(u").", u")。");
        break;
    case McpRefusalKind::expired:
        sentence = tx(u"The token \"", u"令牌“") + name
            + tx(u"\" has expired, but a program keeps using it and was refused ",
                u"”已过期,仍有程序用它连接,已拒绝 ")
            + count + times + when + tx(u").", u")。");
        break;
    case McpRefusalKind::lanNotAllowed:
        sentence = tx(u"The token \"", u"令牌“") + name
            + tx(u"\" is not allowed from the local network, but a program on the local network "
                 u"keeps using it and was refused ",
                u"”没有勾选“也能从局域网使用”,有程序从局域网用它连接,已拒绝 ")
            + count + times + when + tx(u").", u")。");
        break;
    }
    if (!r.clients.isEmpty())
        sentence += tx(u" The requests came from ", u" 请求来自 ")
            + mcpClientList(r.clients, r.moreClients) + tx(u".", u"。");
    return sentence;
}

// The `more` case comes first because it needs no "and" before the last name. A list of fewer than
// two is returned as it is, empty for no names, which guarantees that back() below has an element.
QString mcpClientList(const QStringList& clients, bool more)
{
    // English: "A", "A and B", "A, B and C", "A, B and others"; Chinese: "A", "A、B", "A、B 等".
    if (more)
        return clients.join(tx(u", ", u"、")) + tx(u" and others", u" 等");
    if (clients.size() < 2)
        return clients.join(QString());
    return clients.mid(0, clients.size() - 1).join(tx(u", ", u"、")) + tx(u" and ", u"、")
        + clients.back();
}

// The order of the checks decides what is shown. A paused token reads Paused even when it has
// expired as well, and only a token that is enabled and still valid gets a line about its use.
McpTokenStatus mcpTokenStatus(
    const McpTokenInfo& token, const McpController& controller, const QDateTime& now)
{
    McpTokenStatus status;
    if (!token.enabled) {
        // Paused is muted because the user chose it, whereas an expired token gets the warning
        // colour.
        status = {tx(u"Paused", u"已暂停"), McpStatusInk::muted};
    } else if (token.expiresAt && now.toSecsSinceEpoch() >= *token.expiresAt) {
        status = {tx(u"Expired", u"已过期"), McpStatusInk::warning};
    } else {
        // Connected needs two things: a recorded activity for the text and a current client for
        // the state. A token with an old activity but no client falls through to its last use.
        const auto activity = controller.activityOf(token.id);
        bool active = false;
        for (const auto& [t, a] : controller.activeClients())
            if (t.id == token.id)
                active = true;
        if (activity && active) {
            const QString client
                = activity->client.isEmpty() ? tx(u"An AI tool", u"AI 工具") : activity->client;
            const QString when = relativeTimeInSentence(activity->at.toSecsSinceEpoch(), now);
            status.ink = McpStatusInk::success;
            // The empty English strings stand where Chinese needs closing words after the time.
            // Without a known address, the part that says where the client is connected from is
            // left out.
            status.text = activity->address.isEmpty()
                ? client + tx(u" connected · used ", u" 已连接 · ") + when + tx(u"", u"使用过")
                : client + tx(u" connected from ", u" 从 ") + activity->address
                    + tx(u" · used ", u" 连接 · ") + when + tx(u"", u"使用过");
        } else if (!token.lastUsedAt) {
            status = {tx(u"Not used yet", u"还没有使用过"), McpStatusInk::muted};
        } else {
            status = {tx(u"Last used: ", u"最近使用:") + relativeTime(*token.lastUsedAt, now),
                McpStatusInk::muted};
        }
    }
    // Added to whichever status was chosen above, so a paused or expired token shows its date too.
    if (token.expiresAt)
        status.text += tx(u" · expires ", u" · ") + mcpDate(*token.expiresAt) + tx(u"", u" 过期");
    return status;
}

McpSettingsSection::McpSettingsSection(Inputs inputs, QWidget* parent)
    : SettingsSection(parent)
    , m_in(std::move(inputs))
{
    // Without a function from the caller, the system's own authentication is used, so showConfig
    // can call m_in.authenticate without a check.
    if (!m_in.authenticate)
        m_in.authenticate
            = [](QString reason) { return authenticateWithSystem(std::move(reason)); };
    // The layout has to exist before the first rebuild, which adds the cards to it through
    // layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A missing controller is allowed: rebuild then adds an empty column.
    if (m_in.controller)
        connect(m_in.controller, &McpController::changed, this, &McpSettingsSection::queueRebuild);
    rebuild();
}

void McpSettingsSection::queueRebuild()
{
    // Several changes in a row rebuild once.
    if (m_rebuildQueued)
        return;
    // The zero timer fires once control is back in the event loop, so a burst of signals ends in
    // one rebuild, made from the final state.
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change signalled while the cards are being built queues
        // another pass instead of being lost.
        m_rebuildQueued = false;
        rebuild();
    });
}

// Keeps a review status builder for as long as the service is on and at least one token uses the
// review mode, and deletes it otherwise. Must run before the token cards are built, since they
// read the status stored here.
void McpSettingsSection::keepReviewStatus()
{
    McpController* c = m_in.controller;
    const bool review = c && c->enabled()
        && std::any_of(c->tokens().begin(), c->tokens().end(),
            [](const McpTokenInfo& t) { return t.mode == AiExecMode::review; });
    if (review && !m_review) {
        // Not keyed: the service's tokens do not change what the review uses.
        m_review = new AiReviewStatusBuilder(nullptr, nullptr, {}, {}, this);
        // The builder is a child of the section but belongs to no layout. It is needed for its
        // status alone, so it is given no room on the page.
        m_review->setFixedSize(0, 0);
        connect(m_review, &AiReviewStatusBuilder::statusChanged, this, [this] {
            // Compares with the status on screen, so a signal that brings nothing new does not
            // rebuild the page.
            if (m_review && m_review->status() != m_reviewShown)
                queueRebuild();
        });
        m_review->show();
    } else if (!review && m_review) {
        delete m_review;
        m_review = nullptr;
    }
    // One copy per rebuild, so the summary and the tokens' tags show the same status even if the
    // builder moves on in between.
    m_reviewShown = m_review ? m_review->status() : std::nullopt;
}

// Rebuilds at once instead of queueing. A rebuild that is already queued still runs afterwards.
void McpSettingsSection::refresh()
{
    rebuild();
}

void McpSettingsSection::rebuild()
{
    // The control that had the focus gets it back by its key.
    QString focusKey;
    // Object names are the only link between an old control and its replacement. A control without
    // a name loses the focus, so names must be stable across rebuilds and unique on the page.
    if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f))
        focusKey = f->objectName();
    auto* cards = new QWidget;
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    McpController* c = m_in.controller;
    // Has to come before the cards: the tokens part below reads m_review and m_reviewShown.
    keepReviewStatus();
    if (c) {
        column->addWidget(serviceCard());
        if (c->enabled())
            column->addWidget(lanCard());
        // Refusals and transfers do not depend on the service being on, so they stay visible after
        // it is turned off for as long as the controller still reports them.
        if (c->refusal())
            column->addWidget(refusalBanner());
        if (!c->transfers().empty())
            column->addWidget(transfersCard());
        if (c->enabled()) {
            column->addWidget(tokensWithReviewStatus());
            column->addWidget(openActivityCard());
        }
    }
    // The old column leaves the layout and is hidden at once, so two columns are not seen
    // together. Its deletion is deferred because a rebuild may have been started from one of its
    // own controls.
    if (m_cards) {
        layout()->removeWidget(m_cards);
        m_cards->hide();
        m_cards->deleteLater();
    }
    m_cards = cards;
    layout()->addWidget(cards);
    // Looked up only once the new cards are in place. If the control no longer exists, such as a
    // button on a deleted token, the focus is not restored.
    if (!focusKey.isEmpty())
        if (auto* w = cards->findChild<QWidget*>(focusKey))
            w->setFocus();
}

// Requires a controller, which rebuild checks before calling it. The body shows the first state
// that applies: off, failed, starting, running. The order matters, since an enabled service
// without an address counts as starting only when there is no error.
QWidget* McpSettingsSection::serviceCard()
{
    McpController& c = *m_in.controller;
    auto* sw = new AppSwitch(c.enabled());
    sw->setObjectName(QStringLiteral("mcp.enabled"));
    QPointer<McpSettingsSection> self(this);
    // The switch asks for the change and the controller decides: toggle may still stop at the
    // confirmation. The returned task is not waited for.
    connect(sw, &AppSwitch::changed, this, [self](bool on) {
        if (self)
            self->toggle(on);
    });
    QWidget* body = nullptr;
    if (!c.enabled()) {
        body = vbox(
            {text(QStringLiteral("• ")
                     + tx(u"Only reachable from this device (127.0.0.1); other devices "
                          u"cannot connect. Uses no port while off.",
                         u"只有本机能连接(127.0.0.1),其他设备无法连接;关闭时不占用任何端口。"),
                 kitSmallBodyFont(), InkRole::textSecondary),
                text(QStringLiteral("• ")
                        + tx(u"Each AI tool uses its own token and only sees the servers "
                             u"that token allows.",
                            u"每个 AI 工具使用自己的令牌,只能看到该令牌允许的服务器。"),
                    kitSmallBodyFont(), InkRole::textSecondary),
                text(QStringLiteral("• ")
                        + tx(u"Every command goes into the activity log, together with the "
                             u"token that was used.",
                            u"每条命令都记录在操作记录里,并注明使用的令牌。"),
                    kitSmallBodyFont(), InkRole::textSecondary)},
            6);
    } else if (c.error()) {
        auto* retry = button(AppButton::Kind::text, tx(u"Use another port", u"换一个端口"),
            QStringLiteral("mcp.error.changePort"), true);
        connect(retry, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->changePort();
        });
        auto* banner = new AppBanner(tx(u"Could not start: ", u"启动失败:") + *c.error(),
            AppTone::danger, AppIcons::alert, retry);
        banner->setObjectName(QStringLiteral("mcp.error"));
        body = banner;
    } else if (!c.address()) {
        auto* strip = hbox(
            {new Dot(kitPalette().textMuted()),
                text(tx(u"Starting…", u"正在启动…"), kitSmallBodyFont(), InkRole::textSecondary)},
            8, true);
        strip->setObjectName(QStringLiteral("mcp.status"));
        body = strip;
    } else {
        // Copied so that the button puts on the clipboard exactly the address this card shows.
        const QString address = *c.address();
        auto* copy = button(AppButton::Kind::text, tx(u"Copy address", u"复制地址"),
            QStringLiteral("mcp.copyAddress"));
        connect(copy, &QAbstractButton::clicked, this,
            [address] { QApplication::clipboard()->setText(address); });
        auto* port = button(AppButton::Kind::text, tx(u"Change port", u"修改端口"),
            QStringLiteral("mcp.changePort"));
        connect(port, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->changePort();
        });
        auto* running = text(tx(u"Running", u"运行中"), kitSmallBodyFont(), InkRole::text);
        // Without wrapping, the label asks for the width of its whole text, so flow can move the
        // group to another line but has no reason to break it.
        running->setWordWrap(false);
        auto* where
            = text(tx(u"This computer", u"本机"), kitSmallBodyFont(), InkRole::textSecondary);
        where->setWordWrap(false);
        // The address is read and copied whole: the buttons go to the next line before it is
        // cut.
        auto* strip = flow({group({new Dot(kitPalette().success()), running, where}, 8),
            wholeLine(address, kitMonoFont(12), InkRole::text, QStringLiteral("mcp.address")), copy,
            port});
        strip->setObjectName(QStringLiteral("mcp.status"));
        body = strip;
    }
    SettingCard::Options options;
    options.trailing = sw;
    options.body = body;
    return new SettingCard(tx(u"MCP server", u"MCP 服务"),
        tx(u"Lets AI tools such as Claude Code and Cursor work on your servers through Tarnwick. "
           u"The same rules as the AI assistant apply: addresses, user names and keys are never "
           u"handed out, and commands that need approval are asked about in Tarnwick. Tarnwick "
           u"has to be running; once turned on, it starts again the next time Tarnwick opens.",
            u"让 Claude Code、Cursor 等 AI 工具通过 Tarnwick 操作你的服务器。规则和 AI "
            u"助手相同:不会把地址、用户名和密钥交给它们,需要确认的命令会在 Tarnwick "
            u"里弹窗询问你。使用时 "
            u"Tarnwick 需要保持打开;开启过的,下次启动时会自动开启。"),
        options);
}

// Stacks the parts that apply, in a fixed order: an error, links that were dropped, one row per
// open address, then the warning. Called only while the service is on, with a controller present.
QWidget* McpSettingsSection::lanCard()
{
    McpController& c = *m_in.controller;
    QPointer<McpSettingsSection> self(this);
    auto* sw = new AppSwitch(c.lanOn());
    sw->setObjectName(QStringLiteral("mcp.lan"));
    connect(sw, &AppSwitch::changed, this, [self](bool on) {
        if (self)
            self->toggleLan(on);
    });
    QList<QWidget*> items;
    if (c.lanError()) {
        auto* b = new AppBanner(
            tx(u"Could not open local network connections: ", u"开启局域网连接失败:")
                + *c.lanError(),
            AppTone::danger, AppIcons::alert);
        b->setObjectName(QStringLiteral("mcp.lan.error"));
        items << b;
    }
    // Links closed by a network change stay listed until the user dismisses them. Each is named
    // with its address, as two links can share a name.
    if (!c.lanDropped().empty()) {
        QStringList names;
        for (const auto& link : c.lanDropped())
            names << lanLinkName(link) + QStringLiteral(" · ") + link.address;
        auto* dismiss = button(AppButton::Kind::text, tx(u"Got it", u"知道了"),
            QStringLiteral("mcp.lan.dropped.dismiss"));
        QPointer<McpController> mcp(&c);
        connect(dismiss, &QAbstractButton::clicked, this, [mcp] {
            if (mcp)
                mcp->dismissLanDropped();
        });
        auto* b = new AppBanner(
            tx(u"The network changed, so local network connections on ", u"网络已变化,")
                + names.join(QStringLiteral("、"))
                + tx(u" were turned off. Turn them on again on a network you trust.",
                    u" 上的局域网连接已关闭。到可信的网络后再开启。"),
            AppTone::warning, AppIcons::alert, dismiss);
        b->setObjectName(QStringLiteral("mcp.lan.dropped"));
        items << b;
    }
    // The address is part of the object names, which keeps the rows apart and returns the focus to
    // the same address's button after a rebuild.
    for (const auto& [link, url] : c.lanLinks()) {
        auto* copy = button(AppButton::Kind::text, tx(u"Copy address", u"复制地址"),
            QStringLiteral("mcp.lan.copy.") + url);
        // The click handler runs after the loop has ended, so it needs a string of its own.
        const QString copied = url;
        connect(copy, &QAbstractButton::clicked, this,
            [copied] { QApplication::clipboard()->setText(copied); });
        auto* name = text(lanLinkName(link), kitSmallBodyFont(), InkRole::textSecondary);
        name->setWordWrap(false);
        auto* row = flow({group({new Dot(kitPalette().success()), name}, 8),
            wholeLine(url, kitMonoFont(12), InkRole::text), copy});
        row->setObjectName(QStringLiteral("mcp.lan.address.") + url);
        items << row;
    }
    // Depends on links that are really open, not on the switch, so a failed attempt shows its
    // error without this warning.
    if (!c.lanLinks().empty()) {
        auto* b = new AppBanner(
            tx(u"Local network connections are not encrypted: tokens, commands, output and "
               u"transferred files travel in plain text, and others on the network may see them. "
               u"Turn it off when you don't need it.",
                u"局域网连接不加密:令牌、命令、输出和传输的文件在网络上都是明文,"
                u"同一网络里的人可能看到。不用时请关闭。"),
            AppTone::warning, AppIcons::alert);
        b->setObjectName(QStringLiteral("mcp.lan.warning"));
        items << b;
    }
    SettingCard::Options options;
    options.trailing = sw;
    // With nothing to show, the card gets no body at all instead of an empty box.
    options.body = items.isEmpty() ? nullptr : vbox(items, 8);
    return new SettingCard(tx(u"Allow local network connections", u"允许局域网连接"),
        tx(u"Other computers on the same local network can connect too (for example Claude Code "
           u"on another computer). Only turn it on at home, at work or on other networks you "
           u"trust; when a network changes (this device's address or gateway changes), "
           u"connections on it turn off by themselves.",
            u"同一局域网里的其他设备也能连接(比如在另一台电脑上使用 Claude "
            u"Code)。只在家里、公司等可信的网络上开启;网络变化时(本机的地址或网关变了),"
            u"那个网络上的连接会自动关闭。"),
        options);
}

// Call only while the controller has a refusal, as its value is read without a check. Some
// refusals lead to a button that deals with the cause; Got it is always offered.
QWidget* McpSettingsSection::refusalBanner()
{
    McpController& c = *m_in.controller;
    const McpRefusal refusal = *c.refusal();
    // Stays empty when no current token has the refusal's id, for example after the token was
    // deleted. The banner then offers nothing but Got it.
    std::optional<McpTokenInfo> token;
    for (const auto& t : c.tokens())
        if (t.id == refusal.tokenId) {
            token = t;
            break;
        }
    QPointer<McpController> mcp(&c);
    QPointer<McpSettingsSection> self(this);
    QList<QWidget*> actions;
    // A paused token can be put right with one click, so its banner offers that directly.
    if (token && refusal.kind == McpRefusalKind::paused) {
        auto* resume = button(AppButton::Kind::text, tx(u"Turn it back on", u"恢复这个令牌"),
            QStringLiteral("mcp.refused.resume"), true);
        const int64_t id = token->id;
        connect(resume, &QAbstractButton::clicked, this, [mcp, id] {
            // The inner lambda captures nothing and takes its data as parameters on purpose.
            // Parameters are copied into the coroutine's frame, while captures would die with the
            // temporary lambda at the first wait.
            [](QPointer<McpController> mcp, int64_t id) -> QCoro::Task<void> {
                if (!mcp)
                    co_return;
                co_await mcp->setTokenEnabled(id, true);
                // Checked again because the controller may have gone during the wait. The refusal
                // is dismissed only after the token has been switched on.
                if (mcp)
                    mcp->dismissRefusal();
            }(mcp, id);
        });
        actions << resume;
    }
    // Expiry and local network access are settings of the token, so these two kinds lead to its
    // editor.
    if (token
        && (refusal.kind == McpRefusalKind::expired
            || refusal.kind == McpRefusalKind::lanNotAllowed)) {
        auto* edit = button(
            AppButton::Kind::text, tx(u"Edit", u"编辑"), QStringLiteral("mcp.refused.edit"), true);
        const McpTokenInfo t = *token;
        // Built like the resume handler, with everything passed as parameters. The token is a
        // copy, because the controller's list can change before the click.
        connect(edit, &QAbstractButton::clicked, this, [self, mcp, t] {
            [](QPointer<McpSettingsSection> self, QPointer<McpController> mcp,
                McpTokenInfo t) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                co_await self->editToken(t);
                // The editor's outcome is not looked at: the refusal is dismissed once it closes,
                // also when the user cancelled.
                if (mcp)
                    mcp->dismissRefusal();
            }(self, mcp, t);
        });
        actions << edit;
    }
    auto* dismiss = button(
        AppButton::Kind::text, tx(u"Got it", u"知道了"), QStringLiteral("mcp.refused.dismiss"));
    connect(dismiss, &QAbstractButton::clicked, this, [mcp] {
        if (mcp)
            mcp->dismissRefusal();
    });
    actions << dismiss;
    auto* banner = new AppBanner(
        mcpRefusalText(refusal, c.clock().now()), AppTone::warning, AppIcons::alert, hbox(actions));
    banner->setObjectName(QStringLiteral("mcp.refused"));
    return banner;
}

// One row per transfer, drawn from the numbers the controller has at this moment. The bars move
// only when a later rebuild draws them again.
QWidget* McpSettingsSection::transfersCard()
{
    McpController& c = *m_in.controller;
    QList<QWidget*> rows;
    for (const McpTransfer& t : c.transfers()) {
        auto* icon = new QLabel;
        icon->setPixmap(AppIcons::pixmap(
            t.upload ? kUpload : kDownload, 16, kitPalette().textSecondary(), devicePixelRatioF()));
        auto* bar = new QProgressBar;
        bar->setTextVisible(false);
        // QProgressBar counts in int, which large file sizes would overflow, so progress is scaled
        // to thousandths. 3 MB of 8 MB gives 0.375 and a value of 375.
        bar->setRange(0, 1000);
        bar->setFixedHeight(6);
        // An unknown or zero total shows an empty bar instead of dividing by zero, and the clamp
        // holds the bar at full if more arrives than was announced.
        const double part
            = t.total > 0 ? std::clamp(double(t.done) / double(t.total), 0.0, 1.0) : 0.0;
        bar->setValue(static_cast<int>(part * 1000));
        // The bar shows no text, so a screen reader needs the path to tell the transfers apart.
        bar->setAccessibleName(t.path);
        // Chinese puts the word for download after the server's name, hence the second piece,
        // which is empty in English.
        auto* head = text((t.upload ? tx(u"Upload to ", u"上传到 ") : tx(u"Download from ", u"从 "))
                + t.server + (t.upload ? QString() : tx(u"", u" 下载")),
            kitSmallBodyFont(), InkRole::text);
        auto* detail
            = line(t.path + QStringLiteral(" · ") + formatBytes(t.done) + QStringLiteral(" / ")
                    + formatBytes(t.total) + QStringLiteral(" · ") + t.tokenName,
                kitMonoFont(12), InkRole::textSecondary);
        auto* cancel = button(AppButton::Kind::text, tx(u"Cancel", u"取消"),
            QStringLiteral("mcp.transfer.cancel.") + t.id);
        const QString id = t.id;
        // Only sends the request. The row stays until a rebuild finds the transfer gone from the
        // controller's list.
        connect(cancel, &QAbstractButton::clicked, this, [id] { cancelTransfer(id); });
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(icon);
        layout->addWidget(vbox({head, bar, detail}, 4), 1);
        layout->addWidget(cancel);
        row->setObjectName(QStringLiteral("mcp.transfer.") + t.id);
        rows << row;
    }
    SettingCard::Options options;
    options.body = vbox(rows, 12);
    return new SettingCard(tx(u"Transfers in progress", u"正在传输的文件"),
        tx(u"Files AI tools are moving through the MCP server right now. A cancelled upload "
           u"leaves nothing half-written on the server.",
            u"AI 工具正在通过 MCP 服务传输的文件。取消后,服务器上不会留下不完整的文件。"),
        options);
}

// Without a review builder there is nothing to report, so the tokens card stands alone. Otherwise
// a summary goes above it, drawn from the same stored status as the tags. Its retry goes to the
// builder, whose changed status then queues a rebuild.
QWidget* McpSettingsSection::tokensWithReviewStatus()
{
    if (!m_review)
        return tokensCard();
    QPointer<AiReviewStatusBuilder> review(m_review);
    auto* summary = new AiReviewStatusSummary([review] {
        if (review)
            review->retry();
    });
    summary->setStatus(m_reviewShown);
    return vbox({summary, tokensCard()}, 12);
}

// Lists the tokens, or a hint when there are none, above a footer with the note and the actions.
// While it builds the rows it also notes whether a token is enabled, which decides if Pause all is
// offered.
QWidget* McpSettingsSection::tokensCard()
{
    McpController& c = *m_in.controller;
    QPointer<McpSettingsSection> self(this);
    auto* add = button(
        AppButton::Kind::filled, tx(u"New token", u"新建令牌"), QStringLiteral("mcp.newToken"));
    connect(add, &QAbstractButton::clicked, this, [self] {
        if (self)
            self->newToken();
    });
    QList<QWidget*> items;
    // The hint and the list exclude each other, so the card is never left without content above
    // its footer.
    if (c.tokens().empty())
        items << text(tx(u"No tokens yet. Create one for each AI tool you want to connect.",
                          u"还没有令牌。为每个要接入的 AI 工具创建一个。"),
            kitSmallBodyFont(), InkRole::textSecondary, QStringLiteral("mcp.noTokens"));
    bool anyEnabled = false;
    if (!c.tokens().empty()) {
        auto* list = new Rows;
        auto* listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(14);
        bool first = true;
        for (const auto& token : c.tokens()) {
            listLayout->addWidget(tokenRow(token, first));
            first = false;
            anyEnabled = anyEnabled || token.enabled;
        }
        items << list;
    }
    auto* audit
        = button(AppButton::Kind::text, tx(u"Activity", u"操作记录"), QStringLiteral("mcp.audit"));
    connect(audit, &QAbstractButton::clicked, this, [self] {
        // The callback comes from the owner of the section and may be unset; the button then does
        // nothing.
        if (self && self->m_in.openActivity)
            self->m_in.openActivity();
    });
    // Stays null when every token is already paused, and hbox leaves null items out.
    AppButton* pause = nullptr;
    if (anyEnabled) {
        pause = button(
            AppButton::Kind::text, tx(u"Pause all", u"全部暂停"), QStringLiteral("mcp.pauseAll"));
        pause->setInk(AppButton::Ink::danger);
        connect(pause, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->pauseAll();
        });
    }
    auto* note = text(tx(u"Every command goes into the activity log, together with the token that "
                         u"was used.",
                          u"每条命令都记录在操作记录里,并注明使用的令牌。"),
        kitSmallBodyFont(), InkRole::textSecondary);
    // It grows into the room the buttons leave and, wrapped there, keeps its height for that
    // width.
    QSizePolicy notePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A newly made policy has height-for-width switched off, and it replaces the one the wrapping
    // label had, so it must be switched on again. Expanding is also what makes hbox give the note
    // the spare width.
    notePolicy.setHeightForWidth(true);
    note->setSizePolicy(notePolicy);
    auto* footer = new Rows;
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(12);
    // An empty first child: Rows draws its line above every child but the first, so this is what
    // puts a divider above the footer's controls.
    footerLayout->addWidget(new QWidget);
    footerLayout->addWidget(hbox({note, audit, pause}));
    items << footer;
    SettingCard::Options options;
    options.trailing = add;
    options.body = vbox(items, 12);
    return new SettingCard(tx(u"Tokens", u"令牌"),
        tx(u"Use one token per AI tool (or per computer), each with its own rules: which servers "
           u"it may touch and whether commands need your approval. Switch a token off to pause "
           u"it; delete it when it is no longer needed. Other tokens are not affected.",
            u"每个 AI "
            u"工具(或每台设备)使用一个令牌,"
            u"各自设置能访问哪些服务器、命令是否需要你确认。暂时停用就关闭它的开关;"
            u"不再使用就删除。其他令牌不受影响。"),
        options);
}

// Builds one token's row: icon, name, tags and status at the left, controls at the right. The
// controls' names start with the token's id, so for id 7 the switch is mcp.token.7.enabled, and
// the focus returns to the same token after a rebuild even if the order changed.
QWidget* McpSettingsSection::tokenRow(const McpTokenInfo& token, bool)
{
    McpController& c = *m_in.controller;
    const QString base = QStringLiteral("mcp.token.") + QString::number(token.id);
    QPointer<McpSettingsSection> self(this);
    QPointer<McpController> mcp(&c);

    // One line, cut with an ellipsis when the row is too narrow for it; whole in its tooltip and
    // to a screen reader.
    auto* name = line(QString::fromStdString(token.name), kitFont(12, 500), InkRole::text,
        base + QStringLiteral(".name"));
    // The review mode warns until the review is confirmed available, as the status line does.
    const auto& review = m_reviewShown;
    // No status yet, a check still running and a review that is not available all count as not
    // confirmed.
    const bool reviewWarns = !review || review->checking || !review->available;
    // The most permissive mode is marked as danger whatever the review status. The review mode is
    // a warning only while unconfirmed, and the other modes stay neutral.
    const AppTone modeTone = token.mode == AiExecMode::all ? AppTone::danger
        : token.mode == AiExecMode::review && reviewWarns  ? AppTone::warning
                                                           : AppTone::neutral;
    const QString modeLabel
        = token.mode == AiExecMode::review ? reviewModeLabel(review) : execModeName(token.mode);
    // The tags wrap onto as many lines as the row's width needs, each whole.
    auto* tags
        = flow({new AppTag(mcpScopeText(token), AppTone::neutral), new AppTag(modeLabel, modeTone),
                   new AppTag(token.lan ? tx(u"This computer and local network", u"本机和局域网")
                                        : tx(u"This device only", u"仅本机"),
                       AppTone::neutral)},
            4);
    // Uses the controller's clock, like the refusal banner, so the times on the page agree with
    // each other.
    const McpTokenStatus status = mcpTokenStatus(token, c, c.clock().now());
    const QColor ink = status.ink == McpStatusInk::success ? kitPalette().success()
        : status.ink == McpStatusInk::warning              ? kitPalette().warning()
                                                           : kitPalette().textMuted();
    // The status wraps beside its dot rather than be cut; the dot stays centred on the first
    // line.
    auto* statusLine = new QWidget;
    auto* statusRow = new QHBoxLayout(statusLine);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    auto* statusText = text(status.text, kitSmallBodyFont(), InkRole::textSecondary,
        base + QStringLiteral(".statusText"));
    auto* dotBox = new QWidget;
    dotBox->setFixedSize(7, statusText->fontMetrics().height());
    auto* dot = new Dot(ink);
    dot->setParent(dotBox);
    dot->move(0, (dotBox->height() - dot->height()) / 2);
    statusRow->addWidget(dotBox, 0, Qt::AlignTop);
    statusRow->addWidget(statusText, 1);
    statusLine->setObjectName(base + QStringLiteral(".status"));

    auto* sw = new AppSwitch(token.enabled);
    sw->setObjectName(base + QStringLiteral(".enabled"));
    sw->setToolTip(tx(u"Enable this token", u"启用这个令牌"));
    sw->setAccessibleName(
        tx(u"Enable this token", u"启用这个令牌") + u' ' + QString::fromStdString(token.name));
    const int64_t id = token.id;
    // Switching a token needs no confirmation in either direction, so this goes straight to the
    // controller.
    connect(sw, &AppSwitch::changed, this, [mcp, id](bool on) {
        if (mcp)
            mcp->setTokenEnabled(id, on);
    });
    auto* view = button(AppButton::Kind::text, tx(u"View config", u"查看配置"),
        base + QStringLiteral(".copy"), true);
    // This handler and the ones below keep their own copy of the token, because the reference
    // passed to this function may not outlive the build.
    connect(view, &QAbstractButton::clicked, this, [self, token] {
        if (self)
            self->showConfig(token);
    });
    auto* edit
        = button(AppButton::Kind::text, tx(u"Edit", u"编辑"), base + QStringLiteral(".edit"), true);
    connect(edit, &QAbstractButton::clicked, this, [self, token] {
        if (self)
            self->editToken(token);
    });
    auto* more = new AppIconButton(kMore, 16, tx(u"More", u"更多"));
    more->setObjectName(base + QStringLiteral(".more"));
    QPointer<AppIconButton> anchor(more);
    connect(more, &QAbstractButton::clicked, this, [self, anchor, token] {
        // Captures nothing and takes parameters, for the same reason as in the refusal banner: the
        // data must live in the coroutine's frame while the menu is open.
        [](QPointer<McpSettingsSection> self, QPointer<AppIconButton> anchor,
            McpTokenInfo token) -> QCoro::Task<void> {
            // The button is needed to place the menu, so without it there is nothing to open.
            if (!anchor)
                co_return;
            AppMenuItem<int> remove {1, tx(u"Delete", u"删除")};
            remove.destructive = true;
            remove.key = QStringLiteral("mcp.token.delete");
            std::vector<AppMenuEntry<int>> entries {remove};
            // Just below the button, with a gap of 4 px, in the coordinates of its window.
            const QPoint at = anchor->mapTo(anchor->window(), QPoint(0, anchor->height() + 4));
            const auto chosen = co_await showAppMenu<int>(anchor, at, std::move(entries));
            // The menu has a single entry, so any choice means delete; closing the menu gives
            // none. deleteToken still asks before it acts.
            if (chosen && self)
                co_await self->deleteToken(token);
        }(self, anchor, token);
    });

    auto* main = new QWidget;
    auto* layout = new QHBoxLayout(main);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new KeyBox, 0, Qt::AlignTop);
    QList<QWidget*> lines {name, tags, statusLine};
    // showConfig stores one error together with the token's id, so it appears under that token
    // only and is drawn again by each rebuild until it is cleared.
    if (m_configError && m_configError->first == token.id)
        lines.push_back(text(m_configError->second.text(), kitSmallBodyFont(), InkRole::dangerText,
            base + QStringLiteral(".configError")));
    layout->addWidget(vbox(lines, 4), 1);
    auto* actions = hbox({sw, view, edit, more});
    // The controls stand at the right while the name and the status beside them read whole on
    // one line each (the tags wrap by themselves); narrower, they go under the row.
    auto* row = new AdaptiveRow(
        [name, statusText, actions] {
            // The status competes with the name for the wider text, with 7 for its dot and 6 for
            // the gap added. A name of 90 and a status of 150 give max(90, 163) = 163.
            const int texts = std::max(name->fontMetrics().horizontalAdvance(name->text()),
                7 + 6 + statusText->fontMetrics().horizontalAdvance(statusText->text()));
            // 28 is the KeyBox, 10 the spacing beside it and 12 the gap before the controls. With
            // texts of 163 and controls of 260 the row needs 473 to stay on one line. Change these
            // numbers along with the sizes they repeat.
            return 28 + 10 + texts + 12 + actions->sizeHint().width();
        },
        12);
    row->addPart(main, 1);
    row->addPart(actions, 0, Qt::AlignTop);
    row->setObjectName(base);
    return row;
}

// A single switch without a body. Unlike turning on the service, it applies at once without a
// question.
QWidget* McpSettingsSection::openActivityCard()
{
    McpController& c = *m_in.controller;
    QPointer<McpController> mcp(&c);
    auto* sw = new AppSwitch(c.openActivity());
    sw->setObjectName(QStringLiteral("mcp.openActivity"));
    connect(sw, &AppSwitch::changed, this, [this, mcp](bool on) {
        if (!mcp)
            return;
        // The task is handed to runReporting together with the section. Capturing `this` works
        // because the section is also the connection's context, so the handler is disconnected
        // when it is destroyed.
        QCoro::Task<void> setting = mcp->setOpenActivity(on);
        runReporting(this, std::move(setting));
    });
    SettingCard::Options options;
    options.trailing = sw;
    return new SettingCard(
        tx(u"Open the activity log when an AI tool connects", u"AI 工具连接服务器时打开操作记录"),
        tx(u"Opens a tab in the background with the commands it runs and their output, without "
           u"switching to it.",
            u"在后台打开一个标签,列出它执行的命令和输出,不会切换过去。"),
        options);
}

// Operations

QCoro::Task<void> McpSettingsSection::toggle(bool on)
{
    QPointer<McpSettingsSection> self(this);
    QPointer<McpController> mcp = m_in.controller;
    // Only turning on asks for confirmation; turning off goes straight to the controller.
    if (on) {
        const bool yes = co_await confirmEnable(this);
        // The section may have been closed while the dialog was open, and then even a yes is
        // dropped.
        if (!yes || !self)
            co_return;
    }
    if (!mcp)
        co_return;
    QCoro::Task<void> setting = mcp->setEnabled(on);
    co_await runReporting(self, std::move(setting));
}

// Reached from the running card and from the banner about a failed start. Saving the port already
// in use changes nothing and does not reach the controller.
QCoro::Task<void> McpSettingsSection::changePort()
{
    QPointer<McpController> mcp = m_in.controller;
    if (!mcp)
        co_return;
    // Read before the dialog opens, so the comparison afterwards is with the number the user was
    // shown.
    const int current = mcp->port();
    QPointer<QWidget> self(this);
    const auto port = co_await askMcpPort(this, current, api::mcp::mcpDefaultPort());
    if (!port || *port == current || !mcp || !self)
        co_return;
    QCoro::Task<void> setting = mcp->setPort(*port);
    co_await runReporting(self, std::move(setting));
}

QCoro::Task<void> McpSettingsSection::toggleLan(bool on)
{
    QPointer<McpSettingsSection> self(this);
    QPointer<McpController> mcp = m_in.controller;
    if (!mcp)
        co_return;
    // Closing needs no network lookup and no confirmation.
    if (!on) {
        co_await mcp->closeLan();
        co_return;
    }
    // Kept in a local until the wait is over: if the finder is a lambda that is itself a
    // coroutine, its captures must stay alive that long.
    const McpController::LanFinder find = mcp->findLan();
    const LanNetwork network = co_await find();
    if (!self || !mcp)
        co_return;
    // With no network found there is nothing to tick, so the dialog is skipped and the controller
    // gets an empty list to deal with.
    if (network.isEmpty()) {
        co_await mcp->openLan({});
        co_return;
    }
    const auto links = co_await confirmLan(this, network, mcp->port());
    // Only the controller is used from here on, so the section need not be checked. Cancelling the
    // dialog leaves the links as they were.
    if (links && !links->empty() && mcp)
        co_await mcp->openLan(*links);
}

// Reads the controller into a QPointer before the dialog opens. After the wait `this` may be gone,
// so nothing below it touches a member.
QCoro::Task<void> McpSettingsSection::pauseAll()
{
    QPointer<McpController> mcp = m_in.controller;
    ConfirmDialogOptions options;
    options.title = tx(u"Pause all tokens?", u"暂停全部令牌?");
    options.message
        = tx(u"No AI tool will be able to connect until you switch their tokens back on.",
            u"所有 AI 工具都将无法连接,直到你重新打开令牌的开关。");
    options.confirmLabel = tx(u"Pause all", u"全部暂停");
    options.destructive = true;
    const bool yes = co_await showConfirmDialog(this, options);
    if (yes && mcp)
        co_await mcp->pauseAll();
}

// The token is taken by value, as the row and the handler it came from can be replaced by a
// rebuild while the question is open.
QCoro::Task<void> McpSettingsSection::deleteToken(McpTokenInfo token)
{
    QPointer<McpController> mcp = m_in.controller;
    ConfirmDialogOptions options;
    options.title = tx(u"Delete the token \"", u"删除令牌“") + QString::fromStdString(token.name)
        + tx(u"\"?", u"”?");
    options.message
        = tx(u"AI tools using this token lose access right away. The activity log is kept.",
            u"使用这个令牌的 AI 工具会立即无法连接。操作记录会保留。");
    options.confirmLabel = tx(u"Delete", u"删除");
    options.destructive = true;
    const bool yes = co_await showConfirmDialog(this, options);
    if (yes && mcp)
        co_await mcp->deleteToken(token.id);
}

// The callback that lists the servers is optional; without it the editor opens with an empty list.
// Used by a token's Edit button and by the refusal banner, which waits for the editor to close.
QCoro::Task<void> McpSettingsSection::editToken(McpTokenInfo token)
{
    const auto servers = m_in.servers ? m_in.servers() : std::vector<protocol::Server>();
    co_await showMcpTokenEditor(this, m_in.controller, servers, token);
}

QCoro::Task<void> McpSettingsSection::newToken()
{
    QPointer<McpSettingsSection> self(this);
    const auto servers = m_in.servers ? m_in.servers() : std::vector<protocol::Server>();
    // Passing no token makes the editor create one. The result is empty when nothing was created.
    const auto created = co_await showMcpTokenEditor(this, m_in.controller, servers, std::nullopt);
    if (!created || !self)
        co_return;
    // The new secret is already at hand, so it is passed along and showConfig skips the
    // authentication and the lookup.
    co_await showConfig(created->info, QString::fromStdString(created->secret));
}

// Has two ways in: with a secret straight after creation, or without one for a stored token, where
// the user must first be confirmed by the system and the secret is then read. Both end in the same
// dialog.
QCoro::Task<void> McpSettingsSection::showConfig(McpTokenInfo token, std::optional<QString> secret)
{
    QPointer<McpSettingsSection> self(this);
    QPointer<McpController> mcp = m_in.controller;
    const bool justCreated = secret.has_value();
    if (!secret) {
        // Removes the message of an earlier attempt before trying again, so an old failure does
        // not stay beside a new success.
        if (m_configError) {
            m_configError.reset();
            queueRebuild();
        }
        // A stored secret is shown only to the user the system confirmed; when that cannot be,
        // the token's row says why.
        const auto authenticate = m_in.authenticate;
        const AuthOutcome outcome
            = co_await authenticate(tx(u"Show the token's configuration", u"查看令牌的配置"));
        if (!self || !mcp)
            co_return;
        // Both kinds of failure are collected here and shown in one place, after the checks that
        // the section and the controller still exist.
        std::optional<WordedText> problem;
        if (outcome != AuthOutcome::passed) {
            problem = authProblemWords(outcome,
                WordedText::words(
                    u", so the token's configuration cannot be shown", u",无法查看令牌的配置"));
        } else {
            try {
                secret = QString::fromStdString(co_await api::mcp::mcpTokenSecret(token.id));
            } catch (const std::exception& e) {
                problem = WordedText::words(u"Could not read the token: ", u"读取令牌失败:")
                    + WordedText::of(e);
            }
        }
        if (!self || !mcp)
            co_return;
        if (problem) {
            // Kept in a member because the row on screen is about to be replaced; the queued
            // rebuild draws the message under the token with this id.
            self->m_configError = std::make_pair(token.id, *problem);
            self->queueRebuild();
            co_return;
        }
    }
    // A freshly created token skips the block above, so the controller is checked here for that
    // path as well.
    if (!self || !mcp)
        co_return;
    McpConfigInputs in;
    in.token = token;
    in.secret = *secret;
    // A service that is stopped or still starting has no address, so one is built from the
    // loopback host and the configured port. The configuration can then be copied before the
    // service runs.
    in.localUrl = mcp->address() ? *mcp->address()
                                 : QStringLiteral("http://127.0.0.1:")
            + QString::number(mcp->port()) + QStringLiteral("/mcp");
    // Local network addresses are offered only for a token that may be used from there, and only
    // for links open at this moment.
    if (token.lan)
        for (const auto& [link, url] : mcp->lanLinks())
            in.lanChoices.emplace_back(lanLinkName(link), url);
    in.justCreated = justCreated;
    QPointer<AppDialog> dialog = openMcpConfigDialog(this, std::move(in));
    // The close result is not needed. Waiting makes the task last as long as the dialog, so
    // newToken also finishes only once it has closed.
    co_await RouteResult(dialog);
}

} // namespace tarnwick
