// Installs the monitoring agent on one saved SSH server, or updates the one already there, and
// tells the install dialog at every moment what it is doing: it connects, has the backend
// inspect the server, takes the sudo password when the server needs one, creates the agent in
// the account when the server runs none the account still has, runs the backend's install
// job and, after a fresh install, waits for the agent's first report. A created agent whose
// install did not complete is deleted again. One session belongs to one open install dialog.
// GUI thread only.
#pragma once

#include "backend/beacon_install_cancel.h"
#include "backend/connect_trusting_host_key.h"
#include "beacon_session.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

enum class BeaconInstallPhase { checking, ready, blocked, installing, rejected, done, failed };
enum class BeaconInstallStep { create, download, setup, report };
enum class BeaconStepState { pending, running, done, failed, skipped };
inline constexpr BeaconInstallStep kBeaconInstallSteps[] = {BeaconInstallStep::create,
    BeaconInstallStep::download, BeaconInstallStep::setup, BeaconInstallStep::report};
[[nodiscard]] QString beaconStepName(BeaconInstallStep step);
[[nodiscard]] QString beaconStepStateName(BeaconStepState state);

class BeaconInstallSession final : public QObject {
    Q_OBJECT

public:
    // Opens the connection: null when the user did not trust the host key; fails with
    // TypedError<ConnectFailure> or any other error.
    using Connector
        = std::function<QCoro::Task<std::shared_ptr<RemoteConnection>>(protocol::Server)>;

    static constexpr std::chrono::seconds kReportWait {60};
    static constexpr std::chrono::seconds kReportPoll {2};

    // `agents` is not owned and outlives the session.
    BeaconInstallSession(BeaconSession& agents, HostKeyQuestion confirmHostKey,
        std::shared_ptr<ConnectionPool> pool, protocol::Server server, bool update,
        QObject* parent = nullptr);
    BeaconInstallSession(BeaconSession& agents, Connector connect, protocol::Server server,
        bool update, QObject* parent = nullptr);
    ~BeaconInstallSession() override;

    [[nodiscard]] const protocol::Server& server() const { return m_server; }
    [[nodiscard]] bool update() const { return m_update; }
    [[nodiscard]] BeaconInstallPhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<protocol::BeaconServerCheck>& check() const
    {
        return m_check;
    }
    // Why the install failed, and why the sudo password was not taken, in the language in
    // force.
    [[nodiscard]] std::optional<QString> error() const;
    [[nodiscard]] std::optional<QString> passwordError() const;
    [[nodiscard]] BeaconStepState stepState(BeaconInstallStep step) const
    {
        return m_steps[size_t(step)];
    }
    [[nodiscard]] const QString& output() const { return m_output; }
    [[nodiscard]] std::optional<protocol::BeaconTokenStatus> tokenStatus() const
    {
        return m_tokenStatus;
    }
    [[nodiscard]] const std::optional<QString>& version() const { return m_version; }
    [[nodiscard]] const std::optional<QString>& probeId() const { return m_probeId; }
    [[nodiscard]] bool reported() const { return m_reported; }
    // The key the agent files will be checked with, read when the server check passed; none
    // before, or when it could not be read (the install then says why).
    [[nodiscard]] const std::optional<protocol::BeaconSigningKey>& signingKey() const
    {
        return m_signingKey;
    }
    // The service signs with another key than the trusted one: nothing installs until the user
    // trusts it (trustSigningKey) or leaves.
    [[nodiscard]] bool keyChanged() const { return m_signingKey && m_signingKey->offered; }
    [[nodiscard]] bool trustingKey() const { return m_trustingKey; }
    [[nodiscard]] bool closed() const { return m_closed; }

    // What the agent already on the server says of its token, asked before the form is shown:
    // none without an agent there, or where it could not be asked (its token is readable only
    // with a sudo password).
    [[nodiscard]] std::optional<protocol::BeaconTokenStatus> installedToken() const
    {
        return m_installedToken;
    }
    // The install creates an agent in the account: the server runs none, or the one it runs no
    // longer belongs to the account (the service refuses its token: its agent was deleted, or
    // is another account's), so there is no agent, nor history, to keep.
    [[nodiscard]] bool createsAgent() const;

    // The text that keeps the install from going on, or none.
    [[nodiscard]] std::optional<QString> blocker() const;
    [[nodiscard]] std::optional<BeaconInstallStep> running() const;
    [[nodiscard]] std::optional<QDateTime> runningSince() const;
    // The download's percent (0–100) while it runs.
    [[nodiscard]] std::optional<double> percent() const;
    [[nodiscard]] bool cancelling() const { return m_cancel && m_cancel->cancelled(); }
    [[nodiscard]] bool canCancel() const;

    // Inspects the server; also the dialog's Retry.
    void start();
    // From `ready`: `name` is the new agent's, `sudoPassword` the password field's text.
    void install(const QString& name, const QString& sudoPassword);
    // In `ready` with a changed key: trusts the key the service offers now.
    void trustSigningKey();
    // From `rejected`: a new agent, installed again with its token.
    void rebind(const QString& name);
    void cancel();
    // Cancels a running install, forgets the password, gives the connection up; nothing is
    // told any more.
    void dispose();

signals:
    void changed();

private:
    QCoro::Task<void> startFlow();
    QCoro::Task<void> installFlow(QString name, QString sudoPassword);
    QCoro::Task<void> runInstall(bool create, QString name);
    QCoro::Task<void> readSigningKey();
    QCoro::Task<void> askInstalledToken();
    QCoro::Task<void> trustFlow();
    void fail(const WordedText& text);
    void beginStep(BeaconInstallStep step);
    void onProgress(const protocol::BeaconInstallProgress& item);
    void notify();

    QPointer<BeaconSession> m_agents;
    Connector m_connect;
    protocol::Server m_server;
    bool m_update = false;

    BeaconInstallPhase m_phase = BeaconInstallPhase::checking;
    std::optional<protocol::BeaconServerCheck> m_check;
    std::optional<WordedText> m_error;
    std::optional<WordedText> m_passwordError;
    // What keeps the install from going on, as the check gave it.
    std::optional<WordedText> m_blocker;
    std::array<BeaconStepState, 4> m_steps {};
    QString m_output;
    std::optional<protocol::BeaconTokenStatus> m_tokenStatus;
    std::optional<protocol::BeaconTokenStatus> m_installedToken;
    std::optional<QString> m_version;
    std::optional<QString> m_probeId;
    bool m_reported = false;
    std::optional<protocol::BeaconSigningKey> m_signingKey;
    bool m_trustingKey = false;
    std::shared_ptr<RemoteConnection> m_connection;
    bool m_closed = false;
    std::shared_ptr<BeaconInstallCancel> m_cancel;
    std::optional<QDateTime> m_stepStart;
    std::optional<double> m_percent;
    // The password that passed the sudo check: memory only, this session's runs only.
    std::optional<QString> m_sudoPassword;
};

} // namespace tarnwick
