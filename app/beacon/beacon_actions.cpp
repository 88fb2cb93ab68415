/*
 * Chains the add, update and install dialogs: a server picked in either of the first two leads to
 * `installOn`, whose way back reopens the dialog it came from. Callbacks hold a QPointer to this
 * object, because a dialog can outlast the call that opened it, and they do nothing once the
 * object is gone.
 */
#include "beacon_actions.h"

#include "backend/connection_pool.h"
#include "beacon_add_dialog.h"
#include "beacon_install_dialog.h"
#include "beacon_session.h"
#include "state/app_state.h"
#include "state/session_registry.h"

namespace tarnwick {

BeaconActions::BeaconActions(QWidget* context, AppState& state, std::function<void()> openPage)
    : QObject(context)
    , m_context(context)
    , m_state(state)
    , m_openPage(std::move(openPage))
{
    m_state.beacon().onUpdateAgent = [self = QPointer(this)](const BeaconProbe& probe) {
        if (self)
            self->updateAgent(probe);
    };
}

BeaconActions::~BeaconActions()
{
    // The session outlives this object, so the hook is taken off it here.
    m_state.beacon().onUpdateAgent = nullptr;
}

void BeaconActions::addAgent()
{
    if (!m_context)
        return;
    m_state.beacon().showOverview();
    if (m_openPage)
        m_openPage();
    const QPointer<BeaconActions> self(this);
    (void)showBeaconAddDialog(
        m_context, m_state.beacon(),
        [self](protocol::Server server) {
            if (self)
                self->installOn(std::move(server));
        },
        m_state.sshServers());
}

void BeaconActions::installOn(protocol::Server server, std::function<void()> chooseAgain)
{
    if (!m_context)
        return;
    const QPointer<BeaconActions> self(this);
    // Read before `chooseAgain` is moved from below; afterwards it could no longer tell an update
    // from a new install.
    const bool update = bool(chooseAgain);
    BeaconInstallDialogOptions options;
    options.confirmHostKey = m_state.sessions().confirmHostKey;
    options.chooseAgain = update ? std::move(chooseAgain) : std::function<void()>([self] {
        if (self)
            self->addAgent();
    });
    options.openAgent = [self](QString id) {
        if (self)
            self->openAgent(id);
    };
    options.pool = m_state.connections().shared_from_this();
    (void)showBeaconInstallDialog(
        m_context, m_state.beacon(), std::move(options), std::move(server), update);
}

void BeaconActions::updateAgent(BeaconProbe probe)
{
    if (!m_context)
        return;
    const QPointer<BeaconActions> self(this);
    (void)showBeaconUpdateDialog(
        m_context, m_state.beacon(), probe,
        [self, probe](protocol::Server server) {
            if (!self)
                return;
            // The probe is copied into the way back, so choosing again offers the update of the
            // same agent, not the add dialog.
            self->installOn(std::move(server), [self, probe] {
                if (self)
                    self->updateAgent(probe);
            });
        },
        m_state.sshServers());
}

void BeaconActions::openAgent(const QString& id)
{
    m_state.beacon().showProbe(id);
    if (m_openPage)
        m_openPage();
}

} // namespace tarnwick
