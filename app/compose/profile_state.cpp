// The open profile's state with the features it owns: each is made on first use, loaded by
// `init`, let go of a server that goes, and stopped when the profile closes.
#include "compose/profile_state.h"

#include "ai/ai_controller.h"
#include "backend/connection_pool.h"
#include "beacon/beacon_session.h"
#include "cloud/cloud_layout.h"
#include "cloud/file_station.h"
#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "cloud/station_port.h"
#include "compose/profile_sessions.h"
#include "forward/forward_session.h"
#include "mcp/mcp_controller.h"
#include "notes/note_store.h"
#include "platform/method_channel.h"
#include "snippets/snippet_store.h"
#include "state/folder_tree.h"
#include "state/profile_store.h"
#include "sync/apple_sign_in.h"
#include "sync/sync_controller.h"

#include <QPointer>

namespace tarnwick {

using protocol::Server;

ProfileState::~ProfileState()
{
    // The features go before the state they were made over.
    if (!disposed())
        dispose();
}

QCoro::Task<void> ProfileState::initParts()
{
    QPointer<ProfileState> self(this);
    co_await snippets().load();
    if (!self)
        co_return;
    co_await scriptFolders().load();
    if (!self)
        co_return;
    co_await notes().load();
    if (!self)
        co_return;
    co_await noteFolders().load();
    if (!self)
        co_return;
    co_await station().load();
    if (!self)
        co_return;
    co_await cloudLayout().load();
    if (!self)
        co_return;
    co_await profile().load();
    if (!self)
        co_return;

    SyncController& syncController = sync();
    syncController.afterPull.push_back([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->load();
    });
    syncController.afterPull.push_back([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->profile().load();
    });
    syncController.afterPull.push_back([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->snippets().load();
    });
    syncController.afterPull.push_back([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->scriptFolders().load();
    });
    syncController.afterPull.push_back([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->notes().load();
    });
    syncController.afterPull.push_back([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->noteFolders().load();
    });
    syncController.afterPull.push_back([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->station().load();
    });
    // The rules of every port-forward session made so far, in the order they were made, each
    // guarded on its own: a reload may outlive a session closed meanwhile. Servers without a
    // session get none here: their rules are read when one is made.
    syncController.afterPull.push_back([self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        std::vector<QPointer<ForwardSession>> open;
        for (ForwardSession* session : self->sessions().forwardSessions())
            open.emplace_back(session);
        for (const auto& session : open)
            if (session && !session->disposed())
                co_await session->reload();
    });
    co_await syncController.start();
    if (!self)
        co_return;
    stationCloud().start();
    notify();
}

QCoro::Task<void> ProfileState::afterVaultReset()
{
    // The sync data key and the sign-in were kept under the old key. The status is read again
    // (a sign-in nothing opens any more now reads signed out, and the profile is left), a pass
    // starts, and a sync that waits for the master password asks for it: with it, the next pass
    // takes the servers' and credentials' secrets from the cloud again.
    QPointer<ProfileState> self(this);
    co_await sync().start();
    if (!self || disposed())
        co_return;
    if (sync().state() == protocol::SyncState::locked)
        sync().requestPasswordPrompt();
}

SessionRegistry* ProfileState::sessionsIfMade() const
{
    return m_sessions;
}

SessionRegistry& ProfileState::sessions()
{
    if (m_sessions)
        return *m_sessions;
    ProfileSessions::Host host;
    host.servers = [this]() -> const std::vector<Server>& { return servers(); };
    host.selected = [this] { return selected(); };
    host.connectLabel = [this](const Server& s) { return connectLabel(s); };
    host.loginUser = [this](const Server& s) { return loginUser(s); };
    host.markRecent = [this](int64_t id) { markRecent(id); };
    host.selectShown = [this](int64_t id) { selectShown(id); };
    host.probeLatency = [this](int64_t id) { return probeLatency(id); };
    host.releaseAssistant = [this](int64_t id) {
        if (m_ai)
            m_ai->releaseServer(id);
    };
    host.pool = connections().shared_from_this();
    host.settings = settings();
    host.stationPort = stationPort();
    m_sessions = new ProfileSessions(std::move(host), this);
    connect(m_sessions, &SessionRegistry::changed, this, [this] { notify(); });
    return *m_sessions;
}

bool ProfileState::aiUsesBuiltin(const QString& modelId)
{
    if (modelId == u"custom")
        return false;
    if (modelId.startsWith(QStringLiteral("builtin:")))
        return true;
    if (!aiSettings())
        return false;
    // The custom endpoint chosen but not set up: a signed-in account's built-in models answer,
    // as the backend routes the chat.
    return aiSettings()->builtin
        || (!aiCustomReady() && sync().state() != protocol::SyncState::signedOut);
}

bool ProfileState::aiConfigured(const QString& modelId)
{
    if (!aiSettings())
        return false;
    if (aiUsesBuiltin(modelId))
        return sync().state() != protocol::SyncState::signedOut;
    return aiCustomReady();
}

bool ProfileState::aiNeedsSignIn(const QString& modelId)
{
    return aiUsesBuiltin(modelId) && sync().state() == protocol::SyncState::signedOut;
}

bool ProfileState::aiRegionClosed(const QString& modelId)
{
    // Closed when the account's usage record offers no model; while it is not loaded the
    // region counts as open.
    return aiUsesBuiltin(modelId) && sync().aiRegionClosed();
}

NoteStore& ProfileState::notes()
{
    if (!m_notes)
        m_notes = new NoteStore(settings(), this);
    return *m_notes;
}

FolderTree& ProfileState::noteFolders()
{
    if (!m_noteFolders)
        m_noteFolders = new FolderTree(QStringLiteral("note"), notes(), settings(), this);
    return *m_noteFolders;
}

FolderTree& ProfileState::scriptFolders()
{
    if (!m_scriptFolders)
        m_scriptFolders = new FolderTree(QStringLiteral("script"), snippets(), settings(), this);
    return *m_scriptFolders;
}

SyncController& ProfileState::sync()
{
    if (!m_sync) {
        m_sync = new SyncController(info().version, deviceName(), handoff(), this);
        m_sync->authenticate = authenticator();
        if (QPointer<MethodChannel> channel = appleSignInChannel()) {
            m_sync->appleAuthenticate
                = [channel](QString url) -> QCoro::Task<std::optional<QString>> {
                if (!channel)
                    throw MethodChannelError(
                        QStringLiteral("failed"), QStringLiteral("could not start"));
                co_return co_await nativeAppleAuthenticate(*channel, std::move(url));
            };
        }
        // The only file it writes holds the recovery code, which unlocks every synced secret.
        m_sync->writeTextFile = [](QString name, QString text) {
            return FilePickers::defaultWritePrivateTextFile(std::move(name), std::move(text));
        };
    }
    return *m_sync;
}

FileStation& ProfileState::station()
{
    if (!m_station)
        m_station = new FileStation(settings(), this);
    return *m_station;
}

std::shared_ptr<FileStationPort> ProfileState::stationPort()
{
    if (!m_stationPort)
        m_stationPort = std::make_shared<StationPort>(
            station(), [this](QWidget* context, std::vector<StationItem> items) {
                return ensureStationContent(context, this, std::move(items));
            });
    return m_stationPort;
}

StationCloud& ProfileState::stationCloud()
{
    if (!m_stationCloud)
        m_stationCloud = new StationCloud(station(), sync(), this);
    return *m_stationCloud;
}

SnippetStore& ProfileState::snippets()
{
    if (!m_snippets)
        m_snippets = new SnippetStore(settings(), this);
    return *m_snippets;
}

CloudLayout& ProfileState::cloudLayout()
{
    if (!m_cloudLayout)
        m_cloudLayout = new CloudLayout(settings(), this);
    return *m_cloudLayout;
}

BeaconSession& ProfileState::beacon()
{
    if (!m_beacon)
        m_beacon = new BeaconSession(sync(), this);
    return *m_beacon;
}

McpController& ProfileState::mcp()
{
    if (!m_mcp) {
        McpController::Deps deps;
        deps.settings = settings();
        deps.pool = connections().shared_from_this();
        QPointer<ProfileState> self(this);
        deps.servers = [self] { return self ? self->servers() : std::vector<protocol::Server>(); };
        m_mcp = new McpController(std::move(deps), this);
        m_mcp->load();
    }
    return *m_mcp;
}

AiController& ProfileState::ai()
{
    if (!m_ai) {
        m_ai = new AiController([this] { return selected(); },
            [this](int64_t id) -> std::optional<QString> {
                return m_sessions ? m_sessions->monitoringSummary(id) : std::nullopt;
            },
            connections().shared_from_this(), [this] { return sshServers(); },
            AiControllerServices::real(), this);
        m_ai->load(); // Runs on by itself.
    }
    return *m_ai;
}

void ProfileState::flushEdits()
{
    if (m_notes)
        m_notes->requestFlush();
}

void ProfileState::releaseServer(int64_t serverId)
{
    if (m_sessions)
        m_sessions->removeServer(serverId);
    if (m_ai)
        m_ai->forgetServer(serverId);
    if (m_mcp)
        m_mcp->forgetServer(serverId);
}

void ProfileState::disposeParts()
{
    if (m_stationCloud)
        m_stationCloud->dispose();
    if (m_ai)
        m_ai->dispose();
    if (m_mcp)
        m_mcp->dispose();
    if (m_beacon)
        m_beacon->dispose();
    if (m_sync)
        m_sync->dispose();
    if (m_scriptFolders)
        m_scriptFolders->dispose();
    if (m_noteFolders)
        m_noteFolders->dispose();
    if (m_station)
        m_station->folders().dispose();
    if (m_cloudLayout)
        m_cloudLayout->dispose();
    if (m_sessions)
        m_sessions->dispose();
}

} // namespace tarnwick
