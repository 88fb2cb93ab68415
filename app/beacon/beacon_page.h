// The main-window page of the monitoring agents: the sign-in placeholder while signed out, else
// the section the agent session shows (overview, one agent's detail, alerts). A section's view
// lives while its section is shown and is refreshed in place at every notification.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class BeaconAlertsView;
class BeaconDetail;
class BeaconOverview;
class BeaconSession;
struct BeaconMetrics;

class BeaconPage final : public QWidget {
    Q_OBJECT

public:
    // Follows `session` (the profile's, `AppState::beacon`; not owned).
    BeaconPage(BeaconSession& session, std::function<void()> onAdd, std::function<void()> onSignIn,
        QWidget* parent = nullptr);

    // The view of the section shown, or null.
    [[nodiscard]] BeaconOverview* overview() const;
    [[nodiscard]] BeaconDetail* detail() const;
    [[nodiscard]] BeaconAlertsView* alerts() const;

private:
    enum class Shown { signedOut, overview, probe, alerts };
    void sync();
    void replace(QWidget* next);

    BeaconSession& m_session;
    std::function<void()> m_onAdd;
    std::function<void()> m_onSignIn;
    std::optional<Shown> m_shown;
    QPointer<QWidget> m_body; // Child.
    QPointer<BeaconOverview> m_overview;
    QPointer<BeaconDetail> m_detail;
    QPointer<BeaconAlertsView> m_alerts;
    // The detail's copy of the session's history, and which answer it is.
    std::shared_ptr<const BeaconMetrics> m_metrics;
    quint64 m_metricsGeneration = 0;
};

} // namespace tarnwick
