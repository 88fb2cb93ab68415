#include "forward/forwards_pane.h"

#include "forward/forward_rule_card.h"
#include "forward/forward_session.h"
#include "l10n/localization.h"
#include "state/run_reporting.h"
#include "widgets/app_button.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"
#include "widgets/divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

ForwardRuleCard* makeForwardCard(ForwardSession* session, const ForwardRule& rule,
    std::function<void()> onEdit, std::function<void()> onDelete, QWidget* parent)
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
    v.onToggle = [s, rule](bool on) {
        if (!s)
            return;
        if (on)
            s->start(rule);
        else
            s->stop(rule);
    };
    v.onEdit = std::move(onEdit);
    v.onDelete = std::move(onDelete);
    v.onConfirmOpen = [s, rule, context = QPointer<QWidget>(parent)] {
        if (!s)
            return;
        QCoro::Task<void> confirming = s->confirmOpenHere(rule);
        runReporting(context, std::move(confirming));
    };
    return new ForwardRuleCard(std::move(v), parent);
}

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
    if (beforeRemove)
        beforeRemove();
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
    // At most two lines beside the button; what they cannot hold is still read whole by
    // assistive technology and shown whole in the tooltip.
    auto* about
        = static_cast<QLabel*>(kitLabel(tx(u"Opens a port on this device and reaches "
                                           u"services on the server's side through this "
                                           u"server.",
                                            u"在本机开一个端口,经过这台服务器访问它那一侧的服务。"),
            kitSmallBodyFont(), InkRole::textSecondary, header));
    about->setObjectName(QStringLiteral("forward.about"));
    about->setWordWrap(true);
    about->setMinimumWidth(1);
    about->setMaximumHeight(QFontMetrics(about->font()).lineSpacing() * 2 + 2);
    about->setToolTip(about->text());
    headerRow->addWidget(about, 1);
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
    if (m_session)
        connect(m_session, &ForwardSession::changed, this, &ForwardsPane::rebuild);
    rebuild();
}

void ForwardsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_loadBegun && m_session) {
        m_loadBegun = true;
        m_session->load();
    }
}

void ForwardsPane::rebuild()
{
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later: a card may be rebuilt from inside its own button's click.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (!m_session)
        return;
    if (m_session->rules().empty()) {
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
    QPointer<ForwardsPane> self(this);
    for (const ForwardRule& rule : m_session->rules()) {
        m_list->addWidget(makeForwardCard(
            m_session, rule,
            [self, rule] {
                if (self)
                    self->edit(rule);
            },
            [self, rule] {
                if (self)
                    deleteForward(self, self->m_session, rule);
            },
            m_listHolder));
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
    options.clashes = [session](const ForwardRule& candidate, std::optional<int64_t>) {
        if (!session)
            return false;
        for (const auto& r : session->rules())
            if (candidate.clashesWith(r, true))
                return true;
        return false;
    };
    options.save = [session](ForwardDraft draft) { return saveForward(session, std::move(draft)); };
    co_await openForwardDialog(this, options);
}

} // namespace tarnwick
