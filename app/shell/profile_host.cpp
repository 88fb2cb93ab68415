/*
 * Keeps one stacked layout showing either a blank widget or the application view built from the
 * controller's current state. The constructor and the controller's changed signal both lead to
 * refresh(), which drops, keeps or replaces the view by comparing generation numbers.
 */
#include "profile_host.h"

#include "profile/profile_controller.h"
#include "shell/tarnwick_app.h"
#include "state/app_state.h"

#include <QStackedLayout>

namespace tarnwick {

ProfileHost::ProfileHost(ProfileController& profiles, MethodChannel& window, QWidget* parent)
    : QWidget(parent)
    , m_profiles(profiles)
    , m_window(window)
    , m_stack(new QStackedLayout(this))
    , m_blank(new QWidget(this))
{
    setObjectName(QStringLiteral("app.root"));
    m_blank->setObjectName(QStringLiteral("app.blank"));
    m_blank->setLayoutDirection(Qt::LeftToRight);
    m_blank->setAutoFillBackground(true);
    m_stack->addWidget(m_blank);
    connect(&profiles, &ProfileController::changed, this, &ProfileHost::refresh);
    // The signal reports only later changes, so the state present at construction is picked up
    // here.
    refresh();
}

TarnwickApp* ProfileHost::app() const
{
    return m_app;
}

void ProfileHost::refresh()
{
    AppState* state = m_profiles.state();
    if (m_profiles.busy() || !state) {
        m_stack->setCurrentWidget(m_blank);
        if (m_app) {
            m_stack->removeWidget(m_app);
            m_app->deleteLater();
            m_app = nullptr;
            // The frame without the application view is drawn now, before the controller
            // disposes the state that view showed.
            if (isVisible())
                repaint();
        }
        return;
    }
    // A changed signal within the same generation leaves the existing view in place.
    if (m_app && m_generation == m_profiles.generation())
        return;
    if (m_app) {
        m_stack->removeWidget(m_app);
        // Deferred deletion lets a signal handler still running inside the old view return first.
        m_app->deleteLater();
    }
    m_generation = m_profiles.generation();
    m_app = new TarnwickApp(*state, m_profiles, m_window, this);
    m_stack->addWidget(m_app);
    m_stack->setCurrentWidget(m_app);
}

} // namespace tarnwick
