/*
 * Provides the card and list helpers for showing forwards, and the pane that lists those of a
 * single session. forwardCardValues() takes a snapshot of a rule and its status, with callbacks
 * that look the rule up again by id when they fire. A list is refreshed by clearForwardList() and
 * then ForwardCards::update(), in that order, which keeps cards that would look the same. Saving
 * and deleting are coroutines that test the session again after each wait, since it may disappear
 * meanwhile. The pane loads its session when first shown and rebuilds when the session reports a
 * change.
 */
#include "forward/forwards_pane.h"

#include "forward/forward_rule_card.h"
#include "forward/forward_session.h"
#include "l10n/localization.h"
#include "state/run_reporting.h"
#include "theme/theme_data.h"
#include "widgets/app_button.h"
#include "widgets/dialogs.h"
#include "widgets/elided_label.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"
#include "widgets/divider.h"
#include "widgets/retire_later.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The rule of that id as the session holds it now.
std::optional<ForwardRule> ruleWithId(const ForwardSession* session, const QString& id)
{
    // A null session counts as not having the rule, so callers that get a rule back know the
    // session is there too. The result is a copy and stays valid if the session's list changes.
    if (!session)
        return std::nullopt;
    for (const ForwardRule& r : session->rules())
        if (r.id == id)
            return r;
    return std::nullopt;
}

} // namespace

// The session must not be null here; only the callbacks allow for its going away later.
ForwardRuleCard::Values forwardCardValues(ForwardSession* session, const ForwardRule& rule,
    std::function<void(const ForwardRule&)> onEdit,
    std::function<void(const ForwardRule&)> onDelete, QWidget* context)
{
    ForwardRuleCard::Values v;
    v.rule = rule;
    v.serverName = QString::fromStdString(session->server().name);
    v.status = session->statusOf(rule);
    v.error = session->errorOf(rule);
    v.warning = session->warningOf(rule);
    v.active = session->activeOf(rule);
    v.openHere = session->openHere(rule);
    QPointer<ForwardSession> s(session);
    // Only the id is kept for the callbacks. A card can outlive edits to its rule, and a stored
    // copy would start or save outdated settings.
    const QString id = rule.id;
    // If the rule was deleted while its card was still on screen, the toggle does nothing.
    v.onToggle = [s, id](bool on) {
        const auto current = ruleWithId(s, id);
        if (!current)
            return;
        if (on)
            s->start(*current);
        else
            s->stop(*current);
    };
    v.onEdit = [s, id, onEdit = std::move(onEdit)] {
        if (const auto current = ruleWithId(s, id); current && onEdit)
            onEdit(*current);
    };
    v.onDelete = [s, id, onDelete = std::move(onDelete)] {
        if (const auto current = ruleWithId(s, id); current && onDelete)
            onDelete(*current);
    };
    // The context widget is held through a guarded pointer because the card may fire this after
    // the widget has been destroyed.
    v.onConfirmOpen = [s, id, context = QPointer<QWidget>(context)] {
        const auto current = ruleWithId(s, id);
        if (!current)
            return;
        QCoro::Task<void> confirming = s->confirmOpenHere(*current);
        runReporting(context, std::move(confirming));
    };
    return v;
}

// Matches the wanted cards against the present ones and returns them in the wanted order. With a,
// b and c present and b and d wanted, b is kept if it looks the same, d is created, and a and c
// are retired.
std::vector<ForwardRuleCard*> ForwardCards::update(std::vector<Wanted> wanted, QWidget* holder)
{
    std::map<QString, QPointer<ForwardRuleCard>> kept;
    std::vector<ForwardRuleCard*> out;
    for (Wanted& w : wanted) {
        QPointer<ForwardRuleCard> card;
        // Reuse needs the same key, a card that still exists and values that show the same. A
        // reused card keeps its old callbacks, which still work because they find the rule by id.
        if (auto it = m_cards.find(w.key);
            it != m_cards.end() && it->second && it->second->values().showsSame(w.values)) {
            card = it->second;
            // Taking reused cards out leaves only outdated ones in m_cards for the loop below,
            // including a card whose rule is still wanted but now looks different.
            m_cards.erase(it);
        } else {
            card = new ForwardRuleCard(std::move(w.values), holder);
        }
        out.push_back(card);
        kept[w.key] = card;
    }
    for (auto& [key, card] : m_cards)
        if (card) {
            // Hidden at once so it does not linger on screen, but deleted later because the update
            // may have been set off from inside one of its own callbacks.
            card->hide();
            card->deleteLater();
        }
    m_cards = std::move(kept);
    return out;
}

bool ForwardCards::holds(const QWidget* widget) const
{
    for (const auto& [key, card] : m_cards)
        if (card == widget)
            return true;
    return false;
}

// Empties the layout without destroying cards the cache still holds; these remain children of
// their holder until update() reuses or retires them.
void clearForwardList(QVBoxLayout* list, const ForwardCards& cards)
{
    while (QLayoutItem* item = list->takeAt(0)) {
        if (QWidget* w = item->widget(); w && !cards.holds(w))
            retireLater(w); // The list may be rebuilt from inside a click on one of its widgets.
        // takeAt() hands over the layout item, which must be deleted here. Deleting it does not
        // delete the widget, and a stretch item has no widget at all.
        delete item;
    }
}

// Returns false if the user cancels or the session has gone. True means the removal was attempted,
// not that the write succeeded.
QCoro::Task<bool> deleteForward(QWidget* context, QPointer<ForwardSession> session,
    ForwardRule rule, std::function<void()> beforeRemove)
{
    ConfirmDialogOptions options;
    options.title = tx(u"Delete this forward?", u"删除这条转发?");
    options.message = tx(u"The forward on ", u"") + rule.localLabel()
        + tx(u" will be deleted. If it is running it is stopped first.",
            u" 的转发会被删除,正在运行的会先停止。");
    options.confirmLabel = tx(u"Delete", u"删除");
    options.destructive = true;
    const bool confirmed = co_await showConfirmDialog(context, options);
    if (!confirmed)
        co_return false;
    // Called only after confirmation, so cancelling leaves an open form for this rule untouched.
    if (beforeRemove)
        beforeRemove();
    // The session may have gone while the confirmation was open, so it is tested here rather than
    // at the start.
    if (!session)
        co_return false;
    // A failed write is told where the user is; the rule then stays in the list.
    QCoro::Task<void> removing = session->remove(rule);
    co_await runReporting(context, std::move(removing));
    co_return true;
}

QCoro::Task<void> saveForward(QPointer<ForwardSession> session, ForwardDraft draft)
{
    if (!session)
        co_return;
    // A failed save throws out of this coroutine, so the rule is not started with settings that
    // were not stored.
    co_await session->save(draft.rule);
    if (draft.start && session)
        session->start(draft.rule);
}

ForwardsPane::ForwardsPane(ForwardSession* session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    headerRow->setSpacing(12);
    auto* add = new AppButton(
        AppButton::Kind::outlined, AppIcons::add, tx(u"New forward", u"新建转发"), header);
    add->setObjectName(QStringLiteral("forward.add"));
    connect(add, &QAbstractButton::clicked, this, [this] { edit(std::nullopt); });
    headerRow->addWidget(add);
    // At most two lines beside the button, as tall as the faces they are drawn in; what they
    // cannot hold is cut with an ellipsis, and read whole by assistive technology and in the
    // tooltip.
    auto* about = static_cast<ElidedLabel*>(kitElidedLabel(
        tx(u"Opens a port on this device and reaches services on the server's side through this "
           u"server.",
            u"在本机开一个端口,经过这台服务器访问它那一侧的服务。"),
        kitSmallBodyFont(), InkRole::textSecondary, header));
    about->setObjectName(QStringLiteral("forward.about"));
    about->setMaxLines(2);
    headerRow->addWidget(about, 1, Qt::AlignVCenter);
    layout->addWidget(header);
    layout->addWidget(new Divider(Qt::Horizontal, this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    makeTransparent(scroll);
    m_listHolder = new QWidget;
    m_list = new QVBoxLayout(m_listHolder);
    m_list->setContentsMargins(16, 12, 16, 16);
    m_list->setSpacing(8);
    scroll->setWidget(m_listHolder);
    layout->addWidget(scroll, 1);
    // A pane without a session is allowed: it has nothing to listen to and its list stays empty.
    if (m_session)
        connect(m_session, &ForwardSession::changed, this, &ForwardsPane::rebuild);
    connect(&themeChanges(), &ThemeChanges::applied, this, [this] {
        m_cards.forget();
        rebuild();
    });
    rebuild();
}

void ForwardsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loading waits until the pane is first shown. The flag is set before the call so that later
    // show events do not load again.
    if (!m_loadBegun && m_session) {
        m_loadBegun = true;
        m_session->load();
    }
}

// The rule's id alone is enough as a key here, since all the cards belong to one session.
void ForwardsPane::rebuild()
{
    clearForwardList(m_list, m_cards);
    std::vector<ForwardCards::Wanted> wanted;
    QPointer<ForwardsPane> self(this);
    if (m_session) {
        for (const ForwardRule& rule : m_session->rules())
            wanted.push_back({rule.id,
                forwardCardValues(
                    m_session, rule,
                    [self](const ForwardRule& current) {
                        if (self)
                            self->edit(current);
                    },
                    [self](const ForwardRule& current) {
                        if (self)
                            deleteForward(self, self->m_session, current);
                    },
                    m_listHolder)});
    }
    const auto cards = m_cards.update(std::move(wanted), m_listHolder);
    // Comes after update(), so any cards left over are retired even when there is no session.
    if (!m_session)
        return;
    if (cards.empty()) {
        // Until the session has loaded, the text stays empty, so the pane does not claim there are
        // no forwards before it knows.
        const QString text = m_session->loaded()
            ? tx(u"No forwards yet. For example, map a database that only listens on the server "
                 u"itself to a port on this device.",
                u"还没有转发。比如把服务器上只允许本地访问的数据库映射到本机的一个端口。")
            : QString();
        auto* empty = new EmptyState(AppIcons::forwards, QString(), text);
        empty->setObjectName(QStringLiteral("forward.empty"));
        m_list->addWidget(empty, 1);
        return;
    }
    for (ForwardRuleCard* card : cards) {
        m_list->addWidget(card);
        card->show();
    }
    m_list->addStretch(1);
}

QCoro::Task<void> ForwardsPane::edit(std::optional<ForwardRule> rule)
{
    if (!m_session)
        co_return;
    QPointer<ForwardSession> session(m_session);
    ForwardDialog::Options options;
    options.rule = rule;
    options.newId = [session] { return session ? session->newId() : QString(); };
    // The server id is ignored because this form works on a single session, so each rule compared
    // is on the same server and the flag is always true.
    options.clashes = [session](const ForwardRule& candidate, std::optional<int64_t>) {
        if (!session)
            return false;
        for (const auto& r : session->rules())
            if (candidate.clashesWith(r, true))
                return true;
        return false;
    };
    // The task goes back to the form, which can then wait for the write and learn of a failure.
    options.save = [session](ForwardDraft draft) { return saveForward(session, std::move(draft)); };
    co_await openForwardDialog(this, options);
}

} // namespace tarnwick
