/*
 * Shows one section of the agents' session at a time: the sign-in prompt, the overview, a single
 * agent or the alerts. The session holds the state and the page follows it: its changed signal
 * runs sync, which swaps the view if another section is due and then hands the current view fresh
 * inputs. Actions go the other way, from a view's callbacks into the session. Callbacks that
 * capture the session hold a QPointer to it, so they can outlast it.
 */
#include "beacon/beacon_page.h"

#include "beacon/beacon_alerts_view.h"
#include "beacon/beacon_detail.h"
#include "beacon/beacon_overview.h"
#include "beacon/beacon_probe_menu.h"
#include "beacon/beacon_session.h"
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_button.h"
#include "widgets/empty_state.h"

#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The session's rules saved; the failure's one-line text, or none.
QCoro::Task<std::optional<QString>> saveRules(
    QPointer<BeaconSession> session, std::vector<BeaconRule> rules)
{
    // The session may be gone since the view was built; the caller then gets a text to show. Both
    // arguments are taken by value, so they live in the coroutine's own frame while it is
    // suspended.
    if (!session)
        co_return tx(u"The agents are closed.", u"探针已关闭。");
    try {
        co_await session->saveRules(std::move(rules));
    } catch (...) {
        // Every exception is turned into text here, so the caller has one way to learn of a
        // failure; no text means the rules were saved.
        co_return BeaconSession::errorText(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace

BeaconPage::BeaconPage(BeaconSession& session, std::function<void()> onAdd,
    std::function<void()> onSignIn, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_onAdd(std::move(onAdd))
    , m_onSignIn(std::move(onSignIn))
{
    setObjectName(QStringLiteral("shell.beacon"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    connect(&m_session, &BeaconSession::changed, this, &BeaconPage::sync);
    // The signal tells only of later changes, so the first view is made by hand. The layout must
    // exist by now, since replace adds to it.
    sync();
}

BeaconOverview* BeaconPage::overview() const
{
    return m_overview;
}

BeaconDetail* BeaconPage::detail() const
{
    return m_detail;
}

BeaconAlertsView* BeaconPage::alerts() const
{
    return m_alerts;
}

// The layout makes the page the parent of the new widget, so callers create it without one.
// Unparenting the old widget takes it out of the layout at once and not only when it is deleted.
void BeaconPage::replace(QWidget* next)
{
    if (m_body) {
        // Later: a button inside the old section may still be delivering its click.
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = next;
    layout()->addWidget(next);
}

void BeaconPage::sync()
{
    BeaconSession& s = m_session;
    // Being signed out wins over whatever section the session has selected.
    Shown shown = Shown::signedOut;
    if (s.signedIn()) {
        switch (s.section()) {
        case BeaconSection::overview:
            shown = Shown::overview;
            break;
        case BeaconSection::probe:
            shown = Shown::probe;
            break;
        case BeaconSection::alerts:
            shown = Shown::alerts;
            break;
        }
    }
    QPointer<BeaconSession> session(&s);
    // Views are built only when another section is due, so a refresh keeps the current one. Going
    // from one agent straight to another stays within Shown::probe and reuses the detail view with
    // new inputs.
    if (shown != m_shown) {
        m_shown = shown;
        switch (shown) {
        case Shown::signedOut: {
            auto* signIn = new AppButton(AppButton::Kind::filled, tx(u"Sign in", u"登录"));
            signIn->setObjectName(QStringLiteral("beacon.page.signIn"));
            connect(signIn, &AppButton::clicked, this, [this] {
                if (m_onSignIn)
                    m_onSignIn();
            });
            auto* placeholder = new EmptyState(AppIcons::beacon, tx(u"Agents", u"探针"),
                tx(u"Sign in to use agents. Once installed on a server, an agent keeps recording "
                   u"even while Tarnwick is closed.",
                    u"登录后才能使用探针。装在服务器上以后,Tarnwick 没打开时它也一直在记录。"),
                signIn);
            placeholder->setObjectName(QStringLiteral("beacon.page.signedOut"));
            replace(placeholder);
            break;
        }
        case Shown::overview: {
            BeaconOverview::Actions a;
            a.add = [this] {
                if (m_onAdd)
                    m_onAdd();
            };
            a.open = [session](const QString& id) {
                if (session)
                    session->showProbe(id);
            };
            a.alerts = [session] {
                if (session)
                    session->showAlerts();
            };
            a.retry = [session] {
                if (session)
                    session->refresh();
            };
            m_overview = new BeaconOverview(std::move(a));
            replace(m_overview);
            break;
        }
        case Shown::probe: {
            BeaconDetail::Actions a;
            a.setRange = [session](BeaconRange range) {
                if (session)
                    session->setRange(range);
            };
            a.retry = [session] {
                if (session)
                    session->loadMetrics();
            };
            a.menu = [this](const BeaconProbe& probe) -> QWidget* {
                // The page hosts the actions' dialogs: it outlives the header rebuilt at every
                // refresh, so a new token is never lost with the button it was asked from.
                return new BeaconProbeMenu(m_session, probe, this);
            };
            m_detail = new BeaconDetail(std::move(a));
            replace(m_detail);
            break;
        }
        case Shown::alerts: {
            BeaconAlertsView::Actions a;
            a.retry = [session] {
                if (session)
                    session->loadAlerts();
            };
            // Returns the task, so the view can wait for the outcome; the check for a missing
            // session is left to saveRules.
            a.save = [session](std::vector<BeaconRule> rules) {
                return saveRules(session, std::move(rules));
            };
            m_alerts = new BeaconAlertsView(std::move(a));
            replace(m_alerts);
            break;
        }
        }
    }
    const QDateTime now = QDateTime::currentDateTime();
    // A view made just above gets its first inputs in the same call.
    if (shown == Shown::overview && m_overview) {
        BeaconOverviewInputs in;
        // The overview gets a copy of its own, which stays as it is while the session moves on.
        // Without a list the pointer stays null, and the overview shows loading or the error.
        if (s.list())
            in.list = std::make_shared<const BeaconList>(*s.list());
        in.error = s.error();
        in.now = now;
        m_overview->setInputs(std::move(in));
    } else if (shown == Shown::probe && m_detail) {
        BeaconDetailInputs in;
        // With no agent selected the input goes out without a probe.
        if (const BeaconProbe* probe = s.selected())
            in.probe = *probe;
        in.range = s.range();
        // One copy of each history loaded: the detail keeps the charts' series while it is the
        // same.
        if (s.metrics()) {
            // Copied when there is no copy yet or the generation has moved on: repeated calls at
            // generation 4 hand out the same pointer, and generation 5 brings a new one. The
            // number is stored with the copy so that the two always match.
            if (!m_metrics || m_metricsGeneration != s.metricsGeneration()) {
                m_metrics = std::make_shared<const BeaconMetrics>(*s.metrics());
                m_metricsGeneration = s.metricsGeneration();
            }
            in.metrics = m_metrics;
        } else {
            // Dropped along with the session's history, so the next one is copied whatever its
            // generation.
            m_metrics.reset();
        }
        in.metricsError = s.metricsError();
        in.metricsAt = s.metricsAt();
        in.metricsStart = s.metricsStart();
        in.now = now;
        m_detail->setInputs(std::move(in));
    } else if (shown == Shown::alerts && m_alerts) {
        BeaconAlertsInputs in;
        in.rules = s.rules();
        in.events = s.events();
        in.error = s.error();
        m_alerts->setInputs(std::move(in));
    }
}

} // namespace tarnwick
