/*
 * Shows the port-forward rules of every session as searchable cards and hosts the form that adds
 * or changes one. State changes, search typing and theme changes lead to rebuild(), which turns
 * rules into keyed card values and lets m_cards decide which widgets survive. edit() fills the
 * form's options through form() and opens it as a side panel or a modal dialog; its save callback
 * returns through applyDraft() to apply(), which writes to the sessions. The page has no layout of
 * its own: place() positions the list, panel and shadow, so it must run whenever the page resizes
 * or m_panelFrame changes.
 */
#include "forward/forwards_page.h"

#include "forward/forward_rule_card.h"
#include "forward/forward_session.h"
#include "forward/forwards_pane.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_button.h"
#include "widgets/app_text_field.h"
#include "widgets/empty_state.h"
#include "theme/box_style.h"
#include "theme/raised_shadow.h"
#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The panel's frame: the background colour and a 1 px divider on its left edge.
class PanelFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), kitPalette().background());
        // Drawn after the fill, which would cover it. The form stays clear of this column through
        // the 1 px left margin that edit() gives the frame's layout.
        p.fillRect(QRect(0, 0, 1, height()), kitPalette().border());
    }
};

// The shadow a raised panel casts on the list beside it: a strip left of the panel, painted as
// the shadows of the panel's box at the page's current elevation.
class PanelShadow final : public QWidget {
public:
    static constexpr int kReach = 32; // px left of the panel that elevation 8 darkens

    explicit PanelShadow(QWidget* parent)
        : QWidget(parent)
    {
        // The strip lies over the list, so clicks and scrolling must pass through to the cards
        // beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setElevation(qreal elevation)
    {
        m_elevation = elevation;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_elevation <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The panel starts at the strip's right edge and runs the page's full height.
        const QRectF panel(width(), 0, ForwardsPage::kPanelWidth, height());
        // The shadows scale with the share of full elevation: at 4 of 8, t is 0.5. The panel's
        // rectangle lies wholly outside this widget, so only the part of each shadow that spills
        // left is seen.
        const qreal t = m_elevation / ForwardsPage::kRaisedElevation;
        for (const BoxShadow& shadow : raisedShadow())
            paintBoxShadow(p, panel, 0, shadow.scaled(t));
    }

private:
    qreal m_elevation = 0;
};

// Carries out a draft on the page while it is there; a failed write is thrown.
QCoro::Task<void> applyDraft(QPointer<ForwardsPage> page, QPointer<ForwardSession> session,
    std::optional<ForwardRule> rule, ForwardDraft draft)
{
    // The pointer is tested when the save begins, because the form holding this callback may
    // outlast the page. Without a page nothing is stored and nothing is thrown.
    if (!page)
        co_return;
    co_await page->apply(session, std::move(rule), std::move(draft));
}

} // namespace

ForwardsPage::ForwardsPage(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("forwards.page"));
    // Holds everything except the panel and its shadow, so place() can narrow the list without
    // touching those two.
    m_main = new QWidget(this);
    auto* layout = new QVBoxLayout(m_main);
    layout->setContentsMargins(24, 20, 24, 0);
    layout->setSpacing(12);
    layout->addWidget(
        kitLabel(tx(u"Port forwarding", u"端口转发"), kitLargeTitleFont(), InkRole::text, m_main));
    m_add = new AppButton(
        AppButton::Kind::filled, AppIcons::add, tx(u"New forward", u"新建转发"), m_main);
    m_add->setObjectName(QStringLiteral("forwards.add"));
    connect(m_add, &QAbstractButton::clicked, this, [this] { edit(nullptr, std::nullopt); });
    m_running = new QLabel(m_main);
    m_running->setObjectName(QStringLiteral("forwards.running"));
    m_running->setTextFormat(Qt::PlainText);
    auto* search = new AppTextField(QStringLiteral("forwards.search"),
        tx(u"Search by name, status or server", u"搜索名称、状态或服务器"), m_main);
    search->setMaximumWidth(260);
    search->keepHintWhole(true);
    // Too narrow for the button, the count and the whole hint side by side, the search stands
    // under the button.
    constexpr int kGap = 12;
    // The callback gives the width needed to stand on one line. With a 130 px button, a 120 px
    // count and a 200 px search that is 130 + 12 + 132 + 200 = 474; with the count hidden it is
    // 342. isHidden() is used because isVisible() is also false while the page itself has not been
    // shown.
    auto* row = new AdaptiveRow(
        [add = m_add, running = m_running, search] {
            const int count = running->isHidden() ? 0 : running->sizeHint().width() + kGap;
            return add->sizeHint().width() + kGap + count + search->minimumSizeHint().width();
        },
        kGap, m_main);
    row->addPart(m_add);
    row->addPart(m_running, 1);
    row->addPart(search, 1, Qt::AlignRight);
    m_search = search->edit();
    m_search->setAccessibleName(tx(u"Search", u"搜索"));
    // The text is kept as typed; rebuild() trims and lowercases it for matching.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        rebuild();
    });
    layout->addWidget(row);

    auto* scroll = new QScrollArea(m_main);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    makeTransparent(scroll);
    // Created without a parent because the scroll area takes ownership in setWidget().
    m_listHolder = new QWidget;
    m_list = new QVBoxLayout(m_listHolder);
    m_list->setContentsMargins(0, 0, 0, 20);
    m_list->setSpacing(10);
    scroll->setWidget(m_listHolder);
    layout->addWidget(scroll, 1);

    m_panelShadow = new PanelShadow(this);
    m_panelShadow->setObjectName(QStringLiteral("forwards.editor-shadow"));
    m_panelShadow->hide();
    m_elevation.setDuration(kAppearanceMs);
    QEasingCurve fastOutSlowIn(QEasingCurve::BezierSpline);
    fastOutSlowIn.addCubicBezierSegment(QPointF(0.4, 0), QPointF(0.2, 1), QPointF(1, 1));
    m_elevation.setEasingCurve(fastOutSlowIn);
    // Both ends start at 0 because place() compares the end value with its target: a panel that
    // first opens beside the list then needs no animation.
    m_elevation.setStartValue(0.0);
    m_elevation.setEndValue(0.0);
    // The elevation is read through panelElevation() rather than taken from the signal, so it
    // counts as 0 once the panel is closed.
    connect(&m_elevation, &QVariantAnimation::valueChanged, this,
        [this] { static_cast<PanelShadow*>(m_panelShadow)->setElevation(panelElevation()); });
    connect(&m_elevation, &QVariantAnimation::finished, this, [this] {
        if (panelElevation() <= 0)
            m_panelShadow->hide(); // Lying flat again.
    });

    connect(&m_state, &AppState::changed, this, &ForwardsPage::rebuild);
    connect(&themeChanges(), &ThemeChanges::applied, this, [this] {
        // Card values carry nothing about the theme, so an old card could pass as unchanged. The
        // cache is dropped before the rebuild for that reason.
        m_cards.forget();
        rebuild();
    });
    rebuild();
}

// Without a panel the answer is 0, whatever value the animation last held.
qreal ForwardsPage::panelElevation() const
{
    if (!m_panelFrame)
        return 0;
    const QVariant value = m_elevation.currentValue();
    return value.isValid() ? value.toReal() : 0;
}

// Refreshes the button, the count and the list from the current state. It can run often, as on
// each change of the search text, and relies on m_cards to keep unchanged cards alive.
void ForwardsPage::rebuild()
{
    const auto sessions = m_state.sessions().allForwards();
    const std::vector<protocol::Server> servers = m_state.sshServers();
    m_add->setEnabled(!servers.empty());
    const int running = m_state.sessions().runningForwards();
    const QString runningText = QString::number(running)
        + txPlural(running, u" forward running", u" forwards running", u" 条转发正在运行");
    m_running->setText(running < 1 ? QString() : runningText);
    m_running->setVisible(running >= 1);

    // Must come before m_cards.update(): the cache still names the present cards here, so they are
    // only taken out of the layout, while an old empty-state widget is retired.
    clearForwardList(m_list, m_cards);
    const QString query = m_query.trimmed().toLower();
    bool anyRules = false;
    std::vector<ForwardCards::Wanted> wanted;
    QPointer<ForwardsPage> self(this);
    for (ForwardSession* session : sessions) {
        const QString serverName = QString::fromStdString(session->server().name);
        for (const ForwardRule& rule : session->rules()) {
            anyRules = true;
            // The target is searched as one "host:port" text, so "db:5432" finds a rule with that
            // host and port. The query " DB " becomes "db" and matches a part of any of these
            // texts.
            const QString texts[] = {rule.name, serverName, rule.localLabel(),
                rule.targetHost + QLatin1Char(':') + QString::number(rule.targetPort),
                forwardStatusLabel(session->statusOf(rule))};
            bool match = query.isEmpty();
            for (const QString& t : texts)
                match = match || t.toLower().contains(query);
            if (!match)
                continue;
            // The callbacks live on in the cards and may fire after the session has gone, so they
            // hold guarded pointers.
            QPointer<ForwardSession> s(session);
            // A rule's id is its own server's: the key holds both.
            const QString key = QString::number(session->server().id) + QLatin1Char('/') + rule.id;
            wanted.push_back({key,
                forwardCardValues(
                    session, rule,
                    [self, s](const ForwardRule& current) {
                        if (self && s)
                            self->edit(s, current);
                    },
                    [self, s](const ForwardRule& current) {
                        if (self)
                            self->remove(s, current);
                    },
                    m_listHolder)});
        }
    }
    // The cards come back in the order of wanted, which is session by session and rule by rule.
    const auto cards = m_cards.update(std::move(wanted), m_listHolder);
    const int shown = int(cards.size());
    for (ForwardRuleCard* card : cards) {
        m_list->addWidget(card);
        card->show();
    }
    if (shown == 0) {
        // The missing server is tested first, since no forward can be added without one. After
        // that, anyRules tells a search that matched nothing from a list that has no rules at all.
        const QString text = servers.empty()
            ? tx(u"Add a server first; a forward goes through one.",
                u"请先添加一台服务器,转发要经过它。")
            : anyRules ? tx(u"No matching forwards", u"没有匹配的转发")
                       : tx(u"No forwards yet. A running forward does not need a terminal and "
                            u"keeps going when you close the server's tab.",
                           u"还没有转发。转发运行时不需要打开终端,关闭服务器的标签也不会停止。");
        auto* empty = new EmptyState(AppIcons::forwards, QString(), text);
        empty->setObjectName(QStringLiteral("forwards.empty"));
        m_list->addWidget(empty, 1);
    } else {
        // Takes up the spare height so that a few cards stay at the top instead of spreading out.
        m_list->addStretch(1);
    }
}

// Prepares the options shared by the panel and the modal dialog. The callbacks guard the page and
// session pointers because the form may still be open when either goes away.
ForwardDialog::Options ForwardsPage::form(ForwardSession* session, std::optional<ForwardRule> rule)
{
    ForwardDialog::Options options;
    options.rule = std::move(rule);
    QPointer<ForwardSession> idMaker(session);
    // A new rule has no session yet, so the first one available supplies the id. With no session
    // at all, newId returns an empty string.
    if (!idMaker) {
        const auto all = m_state.sessions().allForwards();
        if (!all.empty())
            idMaker = all.front();
    }
    options.newId = [idMaker] { return idMaker ? idMaker->newId() : QString(); };
    QPointer<ForwardsPage> self(this);
    options.clashes = [self](const ForwardRule& candidate, std::optional<int64_t> serverId) {
        if (!self)
            return false;
        // The candidate is compared with the rules of every session, not just the chosen server's.
        // The flag passed to clashesWith() says whether the other rule belongs to the chosen
        // server; with no server chosen it is false throughout.
        for (ForwardSession* s : self->m_state.sessions().allForwards())
            for (const auto& r : s->rules())
                if (candidate.clashesWith(r, serverId && s->server().id == *serverId))
                    return true;
        return false;
    };
    options.servers = m_state.sshServers();
    // The server preselected is the rule's own, else the one selected in the app, else none. It
    // tests session rather than idMaker, so the session borrowed for ids never decides the server.
    if (session)
        options.serverId = session->server().id;
    else if (const auto selected = m_state.selected())
        options.serverId = selected->id;
    return options;
}

void ForwardsPage::edit(ForwardSession* session, std::optional<ForwardRule> rule)
{
    QPointer<ForwardSession> s(session);
    QPointer<ForwardsPage> self(this);
    ForwardDialog::Options options = form(session, rule);
    // The dialog ends only once its draft is stored, and shows why when it could not be.
    options.save = [self, s, rule](
                       ForwardDraft draft) { return applyDraft(self, s, rule, std::move(draft)); };
    // The presentation is chosen once, at opening: a visible page 800 px wide gets the panel, one
    // of 799 px the modal dialog. A panel that is already open stays a panel when the page
    // narrows.
    if (width() >= kSidePanelFrom && isVisible()) {
        // Comes first because closePanel() clears the fields set below. It also takes the focus
        // out of an old panel, so the widget remembered next is not one about to be deleted.
        closePanel();
        m_panelReturn = window()->focusWidget();
        m_editingSession = s;
        m_editingRule = rule;
        // The draft is ignored here: the save callback has already stored it, and only the closing
        // is left.
        options.onDone = [self](std::optional<ForwardDraft>) {
            if (self)
                self->closePanel();
        };
        m_panelFrame = new PanelFrame(this);
        m_panelFrame->setObjectName(QStringLiteral("forwards.editor"));
        auto* frameLayout = new QVBoxLayout(m_panelFrame);
        frameLayout->setContentsMargins(1, 0, 0, 0);
        m_panel = new ForwardDialog(std::move(options), m_panelFrame);
        // The serial gives each form its own name, such as "forward.form-0" then "forward.form-1",
        // as a closed form may still be waiting for deletion when the next one opens.
        m_panel->setObjectName(QStringLiteral("forward.form-") + QString::number(m_serial++));
        frameLayout->addWidget(m_panel);
        place();
        m_panelFrame->show();
        m_panel->setFocus();
        return;
    }
    openForwardDialog(self, std::move(options));
}

// Closes the panel and gives the list its full width back. It may be called with no panel open, as
// edit() does.
void ForwardsPage::closePanel()
{
    // The focus is looked up before the frame is hidden, because hiding a widget that holds the
    // focus moves it elsewhere.
    const QWidget* focused = window()->focusWidget();
    const bool heldFocus = m_panelFrame && focused && m_panelFrame->isAncestorOf(focused);
    if (m_panelFrame) {
        m_panelFrame->hide();
        // Deletion is deferred because this can be called from the form's own onDone callback.
        m_panelFrame->deleteLater();
    }
    if (heldFocus) {
        // The keyboard goes back to where it was when the panel opened, or to Add.
        QWidget* back = m_panelReturn && m_panelReturn->isVisible() && m_panelReturn->isEnabled()
            ? m_panelReturn.data()
            : m_add;
        if (back && back->isVisible())
            back->setFocus(Qt::OtherFocusReason);
    }
    // The pointers are cleared before place(), which takes a null m_panelFrame to mean that no
    // panel is open.
    m_panelReturn = nullptr;
    m_panelFrame = nullptr;
    m_panel = nullptr;
    m_editingSession = nullptr;
    m_editingRule.reset();
    place();
}

// The server chosen in the draft decides the target. For a rule moved from server 1 to server 4,
// it is saved on 4, removed from 1, and then started on 4 if the draft asks for that.
QCoro::Task<void> ForwardsPage::apply(
    QPointer<ForwardSession> session, std::optional<ForwardRule> rule, ForwardDraft result)
{
    QPointer<ForwardSession> target;
    for (ForwardSession* s : m_state.sessions().allForwards())
        if (result.serverId && s->server().id == *result.serverId)
            target = s;
    if (!target)
        throw bindings::StateError(
            tx(u"That server is no longer saved", u"这台服务器已不在列表里").toStdString());
    // A rule moved to another server is saved there before it leaves here, so a failed
    // write loses nothing.
    co_await target->save(result.rule);
    // Skipped for a new rule or an unchanged server, where removal would delete what was just
    // saved. The session is tested after the await because it may have gone during the write.
    if (session && rule && session != target)
        co_await session->remove(*rule);
    if (result.start && target)
        target->start(result.rule);
}

QCoro::Task<void> ForwardsPage::remove(QPointer<ForwardSession> session, ForwardRule rule)
{
    QPointer<ForwardsPage> self(this);
    // Runs once the user has confirmed and before the rule is removed, so the form does not stay
    // open on a deleted rule. The id is copied so the callback does not depend on the parameter.
    auto closeIfShown = [self, id = rule.id] {
        if (self && self->m_editingRule && self->m_editingRule->id == id)
            self->closePanel();
    };
    co_await deleteForward(this, session, rule, closeIfShown);
}

void ForwardsPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Can be called repeatedly. At 1000 px the list gets 560 and the panel the other 440; at 700 px
// the list keeps the full width and the panel covers it from x = 260; at 400 px the panel covers
// the whole page.
void ForwardsPage::place()
{
    const int w = width();
    const int panel = std::min(w, kPanelWidth);
    if (!m_panelFrame) {
        m_main->setGeometry(rect());
        m_panelShadow->hide();
        // Resets the animation so that the next panel starts flat rather than from a leftover
        // elevation.
        m_elevation.stop();
        m_elevation.setStartValue(0.0);
        m_elevation.setEndValue(0.0);
        return;
    }
    const bool raised = w < kSidePanelFrom;
    if (raised)
        m_main->setGeometry(rect());
    else
        m_main->setGeometry(0, 0, w - panel, height());
    m_panelFrame->setGeometry(w - panel, 0, panel, height());
    m_panelShadow->setGeometry(w - panel - PanelShadow::kReach, 0, PanelShadow::kReach, height());
    // Lying flat or raised: the change of elevation animates, from wherever it is now.
    const qreal target = raised ? kRaisedElevation : 0.0;
    // Compared with the end value, not the current one, so resize events during an animation do
    // not restart it. If the page widens while the elevation is 5 on its way to 8, the new run
    // goes from 5 to 0.
    if (m_elevation.endValue().toReal() != target) {
        const qreal from = panelElevation();
        m_elevation.stop();
        m_elevation.setStartValue(from);
        m_elevation.setEndValue(target);
        m_elevation.start();
    }
    static_cast<PanelShadow*>(m_panelShadow)->setElevation(panelElevation());
    // A panel returning to flat keeps its shadow until the animation reaches 0.
    m_panelShadow->setVisible(raised || panelElevation() > 0);
    // The order matters: the shadow goes above the list, then the panel above the shadow.
    m_panelShadow->raise();
    m_panelFrame->raise();
}

} // namespace tarnwick
