/*
 * Runs one install or update as detached coroutines that work on the session's members and report
 * through changed(). startFlow connects, checks the server and, if nothing blocks, reads the
 * installed token's state and the signing key, ending in ready or blocked. From ready, installFlow
 * verifies a sudo password where one is needed and passes on to runInstall, which creates an
 * agent, runs the job and waits for a report, or does the job alone for an update. rebind enters
 * runInstall directly from rejected. The session may be deleted during a wait, so the flows hold a
 * QPointer to it and test it afterwards.
 */
#include "beacon_install_session.h"

#include "backend/core_backend.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "l10n/localization.h"

namespace tarnwick {

namespace {

using protocol::BeaconInstallProgress;
using protocol::BeaconPrivilege;
using protocol::BeaconServerCheck;
using protocol::BeaconTokenStatus;

// A cancel seen between creating the agent and starting the job.
struct CancelledBeforeJob { };

// Asks the agent installed on the server whether the service still takes its token, where the
// login can read the token without a password: as itself (root, or a login the token is
// readable to) or through passwordless sudo. It prints "accepted", "rejected" or "unknown",
// or nothing where it cannot ask. Nothing on the server changes: the agent's own check runs
// with a temporary folder of its own, which goes with it.
constexpr const char* kAskInstalledToken
    = R"SH(a="${TARNWICK_AGENT_PREFIX:-}/usr/local/lib/tarnwick-agent/tarnwick-agent.sh"
c="${TARNWICK_AGENT_PREFIX:-}/etc/tarnwick-agent/auth.curlrc"
ask='d=$(mktemp -d) || exit 0; TMPDIR="$d" sh "$1" hello 2>/dev/null; rm -rf "$d"'
[ -r "$a" ] || exit 0
if [ -r "$c" ]; then sh -c "$ask" sh "$a"
elif [ "$(id -u)" != 0 ] && sudo -n true </dev/null >/dev/null 2>&1; then sudo -n sh -c "$ask" sh "$a" </dev/null
fi
exit 0
)SH";

// Whether `failure` is the backend's word that the install was stopped but its end on the server
// was not confirmed.
bool endUnconfirmed(const std::exception_ptr& failure)
{
    // The kind of a stored exception can only be read by throwing it again. Any other exception,
    // such as CancelledBeforeJob, counts as "not unconfirmed". `failure` must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const bindings::BackendError& e) {
        return e.kind() == protocol::FailureKind::endUnconfirmed;
    } catch (...) {
        return false;
    }
}

// A QCoro task starts at once and runs on after its Task object is dropped, so letting `task` go
// here detaches it. Nobody receives its result or exception, so a flow has to handle its own
// errors.
void runDetached(QCoro::Task<void> task)
{
    (void)task;
}

// Takes the pointer by value, so the coroutine's frame keeps the connection alive until the
// disconnect ends, even when the session that held it is gone. Null is accepted and does nothing.
QCoro::Task<void> quietDisconnect(std::shared_ptr<RemoteConnection> connection)
{
    if (!connection)
        co_return;
    try {
        co_await connection->disconnect();
    } catch (...) {
    }
}

// Deletes an agent whose install did not complete, then refreshes the agent list; failures of
// both are ignored, and nobody waits for it.
QCoro::Task<void> deleteQuietly(
    BeaconSession::Calls calls, QPointer<BeaconSession> agents, QString id)
{
    try {
        co_await calls.deleteAgent(id);
    } catch (...) {
        // Without a deletion the list has not changed, so the refresh is left out.
        co_return;
    }
    if (agents)
        co_await agents->refresh();
}

// Polls the agent list until the probe `id` has a lastSeenAt, the time runs out, or the session or
// agents go away. The deadline is tested after a look, so there is at least one: with instant
// refreshes it looks at 0, 2, 4 ... 60 s, 31 times, and then returns false.
QCoro::Task<bool> waitForReport(QPointer<BeaconInstallSession> session,
    QPointer<BeaconSession> agents, std::shared_ptr<BeaconClock> clock, QString id)
{
    const QDateTime deadline = clock->now().addSecs(BeaconInstallSession::kReportWait.count());
    while (session && !session->closed() && agents) {
        co_await agents->refresh();
        // The refresh is a wait in which the dialog may close, so the pointers are tested again
        // before the list is read.
        if (!session || session->closed() || !agents)
            co_return false;
        // A list that is not there counts as "no report yet", and the polling goes on.
        if (agents->list())
            for (const BeaconProbe& probe : agents->list()->probes)
                if (probe.id == id && probe.lastSeenAt)
                    co_return true;
        if (clock->now() >= deadline)
            co_return false;
        co_await clock->sleep(BeaconInstallSession::kReportPoll);
    }
    co_return false;
}

} // namespace

// Fixed names that do not follow the interface language; a value outside the enum gives an empty
// string.
QString beaconStepName(BeaconInstallStep step)
{
    switch (step) {
    case BeaconInstallStep::create:
        return QStringLiteral("create");
    case BeaconInstallStep::download:
        return QStringLiteral("download");
    case BeaconInstallStep::setup:
        return QStringLiteral("setup");
    case BeaconInstallStep::report:
        return QStringLiteral("report");
    }
    return {};
}

QString beaconStepStateName(BeaconStepState state)
{
    switch (state) {
    case BeaconStepState::pending:
        return QStringLiteral("pending");
    case BeaconStepState::running:
        return QStringLiteral("running");
    case BeaconStepState::done:
        return QStringLiteral("done");
    case BeaconStepState::failed:
        return QStringLiteral("failed");
    case BeaconStepState::skipped:
        return QStringLiteral("skipped");
    }
    return {};
}

BeaconInstallSession::BeaconInstallSession(BeaconSession& agents, HostKeyQuestion confirmHostKey,
    std::shared_ptr<ConnectionPool> pool, protocol::Server server, bool update, QObject* parent)
    : BeaconInstallSession(
        agents,
        [confirm = std::move(confirmHostKey), pool = std::move(pool)](
            protocol::Server s) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
            // A lambda's captures live in the lambda object, not in the coroutine's frame. What
            // the connection attempt needs is therefore copied into locals before the first wait.
            ConnectOptions options;
            options.pool = pool;
            HostKeyQuestion question = confirm;
            co_return co_await connectTrustingHostKey(std::move(s), question, options);
        },
        std::move(server), update, parent)
{
}

BeaconInstallSession::BeaconInstallSession(
    BeaconSession& agents, Connector connect, protocol::Server server, bool update, QObject* parent)
    : QObject(parent)
    , m_agents(&agents)
    , m_connect(std::move(connect))
    , m_server(std::move(server))
    , m_update(update)
{
}

BeaconInstallSession::~BeaconInstallSession()
{
    // A session already disposed of has given up its connection and password, so there is nothing
    // left to do.
    if (!m_closed)
        dispose();
}

std::optional<QString> BeaconInstallSession::error() const
{
    return textOf(m_error);
}

std::optional<QString> BeaconInstallSession::passwordError() const
{
    return textOf(m_passwordError);
}

// Decides between a new agent and an update in place. Only an outright rejection replaces an
// installed agent: with a token that is accepted, unknown or could not be asked, the result is
// false and the agent keeps its identity. Before the check there is no answer, and false is
// returned.
bool BeaconInstallSession::createsAgent() const
{
    if (!m_check)
        return false;
    // A refused token, told by the agent before, or by the update that ran on this server.
    return !m_check->installed || m_installedToken == BeaconTokenStatus::rejected
        || m_tokenStatus == BeaconTokenStatus::rejected;
}

std::optional<QString> BeaconInstallSession::blocker() const
{
    if (!m_check)
        return std::nullopt;
    // The check's own blocker applies unless this is an update of a server without an agent. That
    // case has its own text, which takes precedence over whatever the check said.
    if (!m_update || m_check->installed) {
        if (!m_blocker)
            return std::nullopt;
        return m_blocker->text();
    }
    const QString name = QString::fromStdString(m_server.name);
    return tx(u"No agent is installed on %1. Choose the server the agent runs on.",
        u"%1 上没有安装探针。请选择探针所在的服务器。")
        .arg(name);
}

// Derived from m_steps, so there is no second record to keep in step. The flow ends one step
// before it begins the next, so at most one is found.
std::optional<BeaconInstallStep> BeaconInstallSession::running() const
{
    for (const BeaconInstallStep step : kBeaconInstallSteps)
        if (stepState(step) == BeaconStepState::running)
            return step;
    return std::nullopt;
}

std::optional<QDateTime> BeaconInstallSession::runningSince() const
{
    // m_stepStart keeps the last step's time after that step ends, so it counts only while a step
    // is running.
    return running() ? m_stepStart : std::nullopt;
}

std::optional<double> BeaconInstallSession::percent() const
{
    // Progress of the setup stage also writes m_percent, so the value is passed on only while the
    // download runs.
    return running() == BeaconInstallStep::download ? m_percent : std::nullopt;
}

// m_cancel exists only from the start of runInstall until the job ends. No cancel is offered
// before the first step begins, after one was already asked for, or during the report step, when
// the agent is installed and stays.
bool BeaconInstallSession::canCancel() const
{
    const auto step = running();
    return m_cancel && !m_cancel->cancelled() && step && *step != BeaconInstallStep::report;
}

void BeaconInstallSession::notify()
{
    if (!m_closed)
        emit changed();
}

void BeaconInstallSession::fail(const WordedText& text)
{
    if (m_closed)
        return;
    m_phase = BeaconInstallPhase::failed;
    m_error = text;
    notify();
}

void BeaconInstallSession::beginStep(BeaconInstallStep step)
{
    m_steps[size_t(step)] = BeaconStepState::running;
    // Uses the same clock as waitForReport while the BeaconSession exists, and the system time
    // otherwise.
    m_stepStart = m_agents ? m_agents->clock()->now() : QDateTime::currentDateTime();
    notify();
}

void BeaconInstallSession::onProgress(const BeaconInstallProgress& item)
{
    if (m_closed)
        return;
    // Each message replaces the one before; m_output is not a growing log.
    m_output = QString::fromStdString(item.message);
    m_percent = item.percent;
    // The first setup message ends the download step and begins the setup step. Later ones find
    // the download no longer running and only refresh the output. beginStep notifies by itself,
    // hence the early return.
    if (item.stage == protocol::BeaconInstallStage::setup
        && stepState(BeaconInstallStep::download) == BeaconStepState::running) {
        m_steps[size_t(BeaconInstallStep::download)] = BeaconStepState::done;
        beginStep(BeaconInstallStep::setup);
        return;
    }
    notify();
}

void BeaconInstallSession::start()
{
    if (m_closed)
        return;
    runDetached(startFlow());
}

QCoro::Task<void> BeaconInstallSession::startFlow()
{
    const QPointer<BeaconInstallSession> self(this);
    m_phase = BeaconInstallPhase::checking;
    m_error.reset();
    notify();
    try {
        // A retry keeps a connection that is still open, so the user does not go through the host
        // key question again.
        std::shared_ptr<RemoteConnection> connection = m_connection;
        if (!connection || connection->isClosed()) {
            // The copy in this frame keeps the connector alive while it runs, even if the session
            // is deleted meanwhile.
            const Connector connect = m_connect;
            std::shared_ptr<RemoteConnection> opened = co_await connect(m_server);
            // The session closed while connecting, so dispose() never saw this connection and it
            // has to be given up here.
            if (!self || self->m_closed) {
                runDetached(quietDisconnect(std::move(opened)));
                co_return;
            }
            if (!opened) {
                fail(WordedText::words(
                    u"The host key was not trusted, so the connection was cancelled",
                    u"没有信任主机密钥,已取消连接"));
                co_return;
            }
            m_connection = opened;
            connection = std::move(opened);
        }
        BeaconServerCheck check = co_await connection->beaconCheck();
        if (!self || self->m_closed)
            co_return;
        // The blocker comes with its words in both languages in front; the check keeps the
        // text alone.
        m_blocker.reset();
        if (check.blocker) {
            m_blocker = WordedText::sent(*check.blocker);
            check.blocker = m_blocker->toStdString();
        }
        m_check = std::move(check);
        // An answer from an earlier run must not decide createsAgent() after a new check.
        m_installedToken.reset();
        // blocker() reads m_check and m_blocker, so both are set before this. A blocked server is
        // asked neither for its token nor is the signing key read.
        if (!blocker()) {
            if (m_check->installed)
                co_await askInstalledToken();
            if (!self || self->m_closed)
                co_return;
            co_await readSigningKey();
        }
        if (!self || self->m_closed)
            co_return;
        m_phase = blocker() ? BeaconInstallPhase::blocked : BeaconInstallPhase::ready;
        notify();
    } catch (...) {
        if (self)
            self->fail(WordedText::of(std::current_exception()));
    }
}

QCoro::Task<void> BeaconInstallSession::readSigningKey()
{
    const QPointer<BeaconInstallSession> self(this);
    if (!m_agents || !m_agents->calls().signingKey)
        co_return;
    // The call is copied into the frame, so it outlives the BeaconSession if that goes during the
    // wait.
    const auto read = m_agents->calls().signingKey;
    std::optional<protocol::BeaconSigningKey> key;
    try {
        key = co_await read();
    } catch (...) {
        // Not shown; the install's own check of the files says what is wrong.
    }
    // A failed read also lands here and clears an earlier key, after which keyChanged() is false.
    if (self)
        self->m_signingKey = std::move(key);
}

QCoro::Task<void> BeaconInstallSession::askInstalledToken()
{
    const QPointer<BeaconInstallSession> self(this);
    const std::shared_ptr<RemoteConnection> connection = m_connection;
    std::optional<BeaconTokenStatus> status;
    try {
        const protocol::CommandOutput said
            = co_await connection->runCommand(kAskInstalledToken, std::chrono::seconds(30));
        // The script's line ends in a newline, so it is trimmed before comparing. "rejected" makes
        // createsAgent() true, so even an update creates a new agent; "unknown" or no output
        // leaves the status empty and the installed agent is updated.
        const QString answer = QString::fromStdString(said.stdout_).trimmed();
        if (answer == u"accepted")
            status = BeaconTokenStatus::accepted;
        else if (answer == u"rejected")
            status = BeaconTokenStatus::rejected;
    } catch (...) {
        // Not known: the update runs as asked, and its result tells whether the token works.
    }
    if (self)
        self->m_installedToken = status;
}

void BeaconInstallSession::trustSigningKey()
{
    // keyChanged() guarantees that m_signingKey->offered is there, which trustFlow dereferences
    // without a further test.
    if (m_closed || m_trustingKey || !keyChanged() || m_phase != BeaconInstallPhase::ready
        || !m_agents || !m_agents->calls().trustSigningKey)
        return;
    runDetached(trustFlow());
}

QCoro::Task<void> BeaconInstallSession::trustFlow()
{
    const QPointer<BeaconInstallSession> self(this);
    const auto trust = m_agents->calls().trustSigningKey;
    const QString offered = QString::fromStdString(*m_signingKey->offered);
    // Holds off install() and a second trust until the key has been read again.
    m_trustingKey = true;
    notify();
    std::exception_ptr failure;
    try {
        co_await trust(offered);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed)
        co_return;
    // Trusting does not change m_signingKey; only this new read can make keyChanged() false and
    // open the way to install().
    if (!failure)
        co_await readSigningKey();
    if (!self || self->m_closed)
        co_return;
    m_trustingKey = false;
    // A failure ends in the failed phase, from which start() checks the server anew.
    if (failure)
        fail(BeaconSession::errorWords(failure));
    else
        notify();
}

void BeaconInstallSession::install(const QString& name, const QString& sudoPassword)
{
    // The phase test also turns away a second call, as the first one leaves `ready` before its
    // first wait.
    if (m_closed || !m_connection || !m_check || m_phase != BeaconInstallPhase::ready
        || keyChanged() || m_trustingKey)
        return;
    runDetached(installFlow(name, sudoPassword));
}

QCoro::Task<void> BeaconInstallSession::installFlow(QString name, QString sudoPassword)
{
    const QPointer<BeaconInstallSession> self(this);
    m_passwordError.reset();
    if (m_check->privilege == BeaconPrivilege::sudoPassword) {
        // An empty password is refused without asking the server, and the phase stays `ready`.
        if (sudoPassword.isEmpty()) {
            m_passwordError = WordedText::words(u"Required", u"必填");
            notify();
            co_return;
        }
        m_phase = BeaconInstallPhase::installing;
        notify();
        const std::shared_ptr<RemoteConnection> connection = m_connection;
        try {
            co_await connection->beaconVerifySudo(sudoPassword.toStdString());
        } catch (...) {
            if (!self || self->m_closed)
                co_return;
            // Back to `ready`, not `failed`: the form stays usable and another password can be
            // tried on the same connection.
            self->m_phase = BeaconInstallPhase::ready;
            self->m_passwordError = WordedText::of(std::current_exception());
            self->notify();
            co_return;
        }
        if (!self || self->m_closed)
            co_return;
        // Stored only once verified, and before runInstall, which takes the password from this
        // member.
        m_sudoPassword = sudoPassword;
    }
    co_await runInstall(createsAgent(), name);
}

// Creates a new agent after an update whose token was refused. The sudo password verified for that
// update is still held and is used again, so none is asked for.
void BeaconInstallSession::rebind(const QString& name)
{
    if (m_closed || m_phase != BeaconInstallPhase::rejected || !m_connection || !m_check)
        return;
    runDetached(runInstall(true, name));
}

QCoro::Task<void> BeaconInstallSession::runInstall(bool create, QString name)
{
    const QPointer<BeaconInstallSession> self(this);
    if (!m_agents)
        co_return;
    // What the run needs lives in this frame: the dialog may close and delete the session in any
    // wait, and a created agent must still be deleted when its install does not complete.
    const QPointer<BeaconSession> agents(m_agents);
    const BeaconSession::Calls calls = m_agents->calls();
    const CoreBackend* backend = &m_agents->backend();
    const std::shared_ptr<BeaconClock> clock = m_agents->clock();
    const std::shared_ptr<RemoteConnection> connection = m_connection;
    const BeaconServerCheck check = *m_check;
    const std::optional<std::string> sudo
        = m_sudoPassword ? std::optional(m_sudoPassword->toStdString()) : std::nullopt;
    // Shared by the session, this frame and the backend job, so a cancel from dispose() still
    // reaches the job after the session is gone.
    const auto cancelToken = std::make_shared<BeaconInstallCancel>();

    m_cancel = cancelToken;
    m_phase = BeaconInstallPhase::installing;
    m_error.reset();
    m_output.clear();
    m_percent.reset();
    m_steps.fill(BeaconStepState::pending);
    // An update has no agent to create and no first report to wait for; only download and setup
    // run.
    if (!create) {
        m_steps[size_t(BeaconInstallStep::create)] = BeaconStepState::skipped;
        m_steps[size_t(BeaconInstallStep::report)] = BeaconStepState::skipped;
    }
    notify();

    // Set while a created agent still lacks a completed install. Whatever is thrown in that time
    // leads to its deletion below.
    std::optional<QString> toDelete;
    std::exception_ptr failure;
    try {
        // Fetched before the agent is created, so a failure here leaves nothing in the account to
        // delete.
        const QString url = co_await calls.installScriptUrl();
        std::optional<std::string> token;
        if (create) {
            if (self)
                self->beginStep(BeaconInstallStep::create);
            const BeaconCreated created = co_await backend->beaconCreate(name.trimmed());
            toDelete = created.probe.id;
            token = created.token.toStdString();
            if (self)
                self->m_steps[size_t(BeaconInstallStep::create)] = BeaconStepState::done;
        }
        // A cancel during the waits above takes effect here. Throwing leads to the shared
        // clean-up, which deletes a created agent.
        if (cancelToken->cancelled())
            throw CancelledBeforeJob {};
        if (self)
            self->beginStep(BeaconInstallStep::download);
        // The callback may be called after the dialog has closed, so it holds a QPointer instead
        // of `this`.
        BeaconProgressCallback progress = [self](BeaconInstallProgress item) {
            if (self)
                self->onProgress(item);
        };
        const protocol::BeaconInstallOutcome outcome = co_await connection->beaconInstall(
            cancelToken, check, std::move(progress), url.toStdString(), sudo, std::move(token));
        // Installed: a created agent stays, whatever happens to the wait below.
        std::optional<QString> created = std::exchange(toDelete, std::nullopt);
        if (!self || self->m_closed)
            co_return;
        // The job is over, so cancel() no longer has anything to act on.
        m_cancel.reset();
        m_output = QString::fromStdString(outcome.output);
        m_tokenStatus = outcome.tokenStatus;
        m_version = outcome.version ? std::optional(QString::fromStdString(*outcome.version))
                                    : std::nullopt;
        // Both are set, as a job that sent no setup message would otherwise leave the download
        // running.
        m_steps[size_t(BeaconInstallStep::download)] = BeaconStepState::done;
        m_steps[size_t(BeaconInstallStep::setup)] = BeaconStepState::done;
        if (!create) {
            // Only a refused token leads to `rejected`, where rebind() is possible; every other
            // status, or none, ends the update as done.
            m_phase = outcome.tokenStatus == BeaconTokenStatus::rejected
                ? BeaconInstallPhase::rejected
                : BeaconInstallPhase::done;
            notify();
            co_return;
        }
        m_probeId = created;
        beginStep(BeaconInstallStep::report);
        const bool reported = co_await waitForReport(self, agents, clock, *created);
        if (!self || self->m_closed)
            co_return;
        // No report within the wait is not a failure: the phase is still `done`, and reported()
        // tells the difference.
        m_reported = reported;
        m_steps[size_t(BeaconInstallStep::report)] = BeaconStepState::done;
        m_phase = BeaconInstallPhase::done;
        notify();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // The token decides, not the type of the exception: any error that arrives after a cancel is
    // treated as the cancel's result.
    const bool cancelled = cancelToken->cancelled();
    // Comes before the test of `self`, since the agent must go even when the dialog has been
    // closed. It needs only the copies in this frame.
    if (toDelete)
        runDetached(deleteQuietly(calls, agents, *toDelete));
    if (!self)
        co_return;
    self->m_cancel.reset();
    // A cancelled step returns to pending, so no step is marked failed for something the user
    // asked for.
    if (const auto step = self->running())
        self->m_steps[size_t(*step)]
            = cancelled ? BeaconStepState::pending : BeaconStepState::failed;
    if (cancelled) {
        // Where the server did not confirm the install's end, the backend's words say that it
        // may still be running there.
        self->fail(endUnconfirmed(failure)
                ? WordedText::of(failure)
                : WordedText::words(
                    u"Cancelled. If the server was left partly installed, just install again.",
                    u"已取消。如果服务器上只装了一部分,重新安装一次即可。"));
        co_return;
    }
    // Thrown again to choose by type: a ConnectFailure brings its own words, or else its message,
    // the same in both languages. Anything else is worded by BeaconSession.
    try {
        std::rethrow_exception(failure);
    } catch (const bindings::TypedError<protocol::ConnectFailure>& e) {
        self->fail(e.words() ? WordedText::of(*e.words()) : WordedText::same(e.value().message));
    } catch (...) {
        self->fail(BeaconSession::errorWords(std::current_exception()));
    }
}

void BeaconInstallSession::cancel()
{
    if (!canCancel())
        return;
    // Only raises the flag. runInstall ends by itself when the job gives up, and until then
    // cancelling() is true.
    m_cancel->cancel();
    notify();
}

void BeaconInstallSession::dispose()
{
    if (m_closed)
        return;
    // Set first, so that nothing the cancel or the disconnect sets off can emit changed() or alter
    // the phase through fail(). It also makes a second call do nothing.
    m_closed = true;
    if (m_cancel)
        m_cancel->cancel();
    m_sudoPassword.reset();
    // The member is emptied at once, while a running job still holds its own pointer to the
    // connection.
    runDetached(quietDisconnect(std::exchange(m_connection, nullptr)));
}

} // namespace tarnwick
