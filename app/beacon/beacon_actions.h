// The agent flows the shell offers: add an agent, install or update one over a saved server,
// and the update flow an agent's menu runs (BeaconSession::onUpdateAgent while this lives).
#pragma once

#include "backend/beacon_data.h"
#include "protocol_types.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarnwick {

class AppState;

class BeaconActions final : public QObject {
public:
    // Dialogs open over `context` (not owned; also the parent); `openPage` shows the agents page.
    BeaconActions(QWidget* context, AppState& state, std::function<void()> openPage);
    ~BeaconActions() override;

    // The agents screen's overview, then the add dialog.
    void addAgent();
    // The install dialog for `server`: update mode when `chooseAgain` is given, else its way
    // back is the add dialog.
    void installOn(protocol::Server server, std::function<void()> chooseAgain = {});
    void updateAgent(BeaconProbe probe);
    // Selects the agent and shows the agents page.
    void openAgent(const QString& id);

private:
    QPointer<QWidget> m_context;
    AppState& m_state; // Not owned; outlives the shell and this.
    std::function<void()> m_openPage;
};

} // namespace tarnwick
