#include "app_state.h"

#include "ai/ai_controller.h"
#include "backend/connection_pool.h"
#include "beacon/beacon_session.h"
#include "bindings/errors.h"
#include "cloud/cloud_layout.h"
#include "cloud/file_station.h"
#include "cloud/folder_tree.h"
#include "cloud/station_cloud.h"
#include "cloud/station_actions.h"
#include "cloud/station_port.h"
#include "credentials/credential_store.h"
#include "snippets/snippet_store.h"
#include "credentials/keychain_secret_store.h"
#include "credentials/system_authentication.h"
#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "notes/note_store.h"
#include "profile/profile_store.h"
#include "state/session_registry.h"
#include "sync/sync_controller.h"
#include "sync/apple_sign_in.h"
#include "files/file_pickers.h"
#include "forward/forward_session.h"
#include "platform/method_channel.h"
#include "update/update_controller.h"

#include "app_api.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick {

namespace api = bindings::api;
using protocol::Server;

QString sidebarViewName(SidebarView view)
{
    switch (view) {
    case SidebarView::servers:
        return QStringLiteral("servers");
    case SidebarView::cloud:
        return QStringLiteral("cloud");
    case SidebarView::beacon:
        return QStringLiteral("beacon");
    }
    return {};
}

AppState::AppState(AppInfo info, QString deviceName, SyncHandoff* handoff,
    UpdateController* updates, QString vaultKeyName, Services services, QObject* parent)
    : QObject(parent)
    , m_info(std::move(info))
    , m_deviceName(std::move(deviceName))
    , m_handoff(handoff)
    , m_updates(updates)
    , m_vaultKeyName(std::move(vaultKeyName))
    , m_settings(std::move(services.settings))
    , m_secretStore(std::move(services.secretStore))
    , m_appleSignIn(services.appleSignIn)
    , m_pickers(std::move(services.pickers))
    , m_authenticate(std::move(services.authenticate))
{
    if (!m_authenticate)
        m_authenticate = [](QString reason) { return authenticateWithSystem(std::move(reason)); };
}

AppState::~AppState()
{
    if (!m_disposed)
        dispose();
}

void AppState::notify()
{
    if (!m_disposed)
        emit changed();
}

// Loading

QCoro::Task<void> AppState::init(AdoptStep adopt)
{
    QPointer self(this);
    co_await openVault();
    if (adopt)
        co_await adopt();
    const auto ai = co_await api::ai::getAiSettings();
    if (!self)
        co_return;
    m_aiSettings = ai;
    m_aiSettingsKey = std::make_shared<int>(0);
    co_await load();
    if (!self)
        co_return;
    co_await loadRecent();
    auto settings = m_settings;
    const auto mask = co_await settings->get(kMaskHostsKey);
    const auto collapsed = co_await settings->get(kCollapsedKey);
    const auto autoProbe = co_await settings->get(kAutoProbeKey);
    const auto view = co_await settings->get(kSidebarViewKey);
    if (!self)
        co_return;
    m_maskHosts = mask.value_or(QString()) == QLatin1String("1");
    m_sidebarOpen = collapsed.value_or(QString()) != QLatin1String("1");
    m_autoProbe = autoProbe.value_or(QString()) != QLatin1String("0");
    m_sidebarView = SidebarView::servers;
    for (SidebarView v : {SidebarView::servers, SidebarView::cloud, SidebarView::beacon})
        if (view == sidebarViewName(v))
            m_sidebarView = v;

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

QCoro::Task<void> AppState::openVault()
{
    QPointer self(this);
    auto secrets = m_secretStore;
    const QString name = m_vaultKeyName;
    std::optional<QString> key;
    try {
        key = co_await secrets->read(name);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_vaultLocked = true;
        m_vaultNotice = tx(u"Could not read the system keychain: ", u"无法读取系统钥匙串:")
            + QString::fromStdString(bindings::errorText(e));
        co_return;
    }
    std::optional<std::string> keyText;
    if (key)
        keyText = key->toStdString();
    const auto opened = co_await api::app::openVault(keyText);
    if (!self)
        co_return;
    m_vaultLocked = opened.status == protocol::VaultStatus::locked;
    if (opened.key)
        co_await storeKey(QString::fromStdString(*opened.key));
}

QCoro::Task<void> AppState::storeKey(QString key)
{
    QPointer self(this);
    auto secrets = m_secretStore;
    const QString name = m_vaultKeyName;
    try {
        co_await secrets->write(name, key);
        if (self)
            m_vaultNotice.reset();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_vaultNotice = tx(u"The encryption key could not be stored in the system keychain, so "
                           u"passwords saved now will be unusable after a restart: ",
                            u"加密密钥无法存入系统钥匙串,这次保存的密码在下次启动后将无法使用:")
            + QString::fromStdString(bindings::errorText(e));
    }
}

QCoro::Task<void> AppState::resetVault()
{
    QPointer self(this);
    const std::string key = co_await api::app::resetVault();
    if (!self)
        co_return;
    m_vaultLocked = false;
    co_await storeKey(QString::fromStdString(key));
    if (self)
        notify();
}

QCoro::Task<void> AppState::load()
{
    QPointer self(this);
    auto servers = co_await api::servers::listServers();
    if (!self || m_disposed)
        co_return;
    std::set<int64_t> kept;
    for (const Server& s : servers)
        kept.insert(s.id);
    std::vector<int64_t> gone;
    for (const Server& s : m_servers)
        if (!kept.count(s.id))
            gone.push_back(s.id);
    m_servers = std::move(servers);
    for (int64_t id : gone)
        closeServer(id);
    if (m_sessions)
        m_sessions->syncServers();
    notify();
    co_await credentials().load();
}

QCoro::Task<void> AppState::loadRecent()
{
    QPointer self(this);
    auto settings = m_settings;
    const auto stored = co_await settings->get(kRecentKey);
    if (!self)
        co_return;
    m_recentIds.clear();
    if (!stored)
        co_return;
    const auto doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isArray())
        co_return;
    for (const auto& v : doc.array()) {
        if (!v.isDouble())
            continue;
        const double d = v.toDouble();
        const auto i = static_cast<int64_t>(d);
        if (static_cast<double>(i) == d)
            m_recentIds.push_back(i);
    }
}

const Server* AppState::server(int64_t id) const
{
    for (const auto& s : m_servers)
        if (s.id == id)
            return &s;
    return nullptr;
}

std::vector<Server> AppState::sshServers() const
{
    std::vector<Server> out;
    for (const auto& s : m_servers)
        if (!s.rdp)
            out.push_back(s);
    return out;
}

// Settings

QCoro::Task<void> AppState::storeSetting(QString key, std::optional<QString> value)
{
    auto settings = m_settings;
    co_await settings->set(std::move(key), std::move(value));
}

QCoro::Task<void> AppState::setSidebarOpen(bool open)
{
    if (open == m_sidebarOpen)
        co_return;
    m_sidebarOpen = open;
    notify();
    co_await storeSetting(kCollapsedKey, open ? std::nullopt : std::optional(QStringLiteral("1")));
}

QCoro::Task<void> AppState::setSidebarView(SidebarView view)
{
    if (view == m_sidebarView)
        co_return;
    m_sidebarView = view;
    notify();
    std::optional<QString> value;
    if (view != SidebarView::servers)
        value = sidebarViewName(view);
    co_await storeSetting(kSidebarViewKey, value);
}

QCoro::Task<void> AppState::setMaskHosts(bool on)
{
    if (on == m_maskHosts)
        co_return;
    m_maskHosts = on;
    notify();
    co_await storeSetting(kMaskHostsKey, on ? std::optional(QStringLiteral("1")) : std::nullopt);
}

QCoro::Task<void> AppState::setAutoProbe(bool on)
{
    if (on == m_autoProbe)
        co_return;
    QPointer self(this);
    m_autoProbe = on;
    co_await storeSetting(kAutoProbeKey, on ? std::nullopt : std::optional(QStringLiteral("0")));
    if (!self)
        co_return;
    if (on)
        probeAll();
    else
        m_probes.clear();
    notify();
}

// Servers

QCoro::Task<Server> AppState::saveServer(Server server, std::optional<int64_t> credentialId,
    JumpChange jump, protocol::Credentials secrets, ProxyChange proxy)
{
    QPointer self(this);
    const Server stored = co_await CoreBackend::instance().saveServer(
        std::move(server), std::move(secrets), std::move(jump), std::move(proxy));
    if (stored.auth != protocol::AuthMethod::credential)
        co_await api::credentials::setServerCredential(stored.id, std::nullopt);
    else if (credentialId)
        co_await api::credentials::setServerCredential(stored.id, credentialId);
    if (!self)
        co_return stored;
    co_await load();
    if (!self)
        co_return stored;
    if (!stored.rdp)
        m_selectedId = stored.id;
    notify();
    m_probes.erase(stored.id);
    if (m_probingStarted && m_autoProbe)
        probe(stored.id);
    co_return stored;
}

QCoro::Task<int> AppState::applyImport(
    QString text, std::vector<int> indexes, std::optional<QString> password)
{
    QPointer self(this);
    std::optional<std::string> pw;
    if (password)
        pw = password->toStdString();
    const auto created = co_await CoreBackend::instance().applyImport(
        text.toStdString(), std::move(indexes), std::move(pw));
    if (!self)
        co_return static_cast<int>(created.size());
    co_await load();
    if (self && m_autoProbe)
        for (const auto& s : created)
            probe(s.id);
    co_return static_cast<int>(created.size());
}

QCoro::Task<QString> AppState::exportServers(std::optional<QString> password)
{
    if (!password || password->isEmpty()) {
        const std::string text = co_await api::exchange::exportServers(std::nullopt);
        co_return QString::fromStdString(text);
    }
    const auto authenticate = m_authenticate;
    const AuthOutcome outcome = co_await authenticate(
        tx(u"export the saved passwords and keys", u"导出保存的密码和密钥"));
    switch (outcome) {
    case AuthOutcome::passed:
        break;
    case AuthOutcome::failed:
        throw bindings::StateError(
            tx(u"System authentication did not pass, so nothing was exported.",
                u"系统验证未通过,没有导出。")
                .toStdString());
    case AuthOutcome::unavailable:
        throw bindings::StateError(
            tx(u"System authentication is not available on this device, so passwords and keys "
               u"cannot be exported. You can export without them.",
                u"这台设备没有可用的系统验证,无法导出密码和密钥。可以选择不包含它们导出。")
                .toStdString());
    }
    const std::string text = co_await api::exchange::exportServers(password->toStdString());
    co_return QString::fromStdString(text);
}

QCoro::Task<RevealedSecret> AppState::revealSecret(Server server, protocol::SavedSecretKind kind)
{
    const bool password = kind == protocol::SavedSecretKind::password;
    const QString what = password ? tx(u"password", u"密码") : tx(u"key passphrase", u"密钥口令");
    const QString name = QString::fromStdString(server.name);
    const QString reason = currentLocalizations().isZh()
        ? QStringLiteral("查看 ") + name + QStringLiteral(" 保存的") + what
        : QStringLiteral("view the saved ") + what + QStringLiteral(" for ") + name;
    const auto authenticate = m_authenticate;
    const AuthOutcome outcome = co_await authenticate(reason);
    if (outcome == AuthOutcome::unavailable)
        co_return RevealedSecret {std::nullopt,
            tx(u"This device has no system authentication (no login password or screen lock is "
               u"set), so saved secrets cannot be shown",
                u"这台设备没有可用的系统验证(没有设置登录密码或锁屏密码),无法查看保存的内容")};
    if (outcome == AuthOutcome::failed)
        co_return RevealedSecret {
            std::nullopt, tx(u"System authentication did not succeed", u"系统验证未通过")};
    try {
        const auto value = co_await api::servers::getSavedSecret(server.id, kind);
        if (value)
            co_return RevealedSecret {QString::fromStdString(*value), std::nullopt};
        co_return RevealedSecret {std::nullopt,
            currentLocalizations().isZh()
                ? QStringLiteral("这台服务器没有保存") + what
                : QStringLiteral("No ") + what + QStringLiteral(" is saved for this server")};
    } catch (const std::exception& e) {
        co_return RevealedSecret {std::nullopt, QString::fromStdString(bindings::describeError(e))};
    }
}

// Probes

QCoro::Task<void> AppState::probe(int64_t serverId)
{
    if (m_disposed || m_probing.count(serverId))
        co_return;
    QPointer self(this);
    m_probing.insert(serverId);
    notify();
    try {
        const auto result = co_await api::ssh::probeServer(serverId);
        if (self && !m_disposed)
            m_probes[serverId] = result;
    } catch (...) {
        // A failed probe keeps the previous result.
    }
    if (!self)
        co_return;
    m_probing.erase(serverId);
    notify();
}

QCoro::Task<void> AppState::probeAll()
{
    QPointer self(this);
    std::vector<QCoro::Task<void>> running;
    for (const auto& s : m_servers)
        if (!isConnected(s.id))
            running.push_back(probe(s.id));
    for (auto& task : running)
        co_await std::move(task);
}

void AppState::startProbing()
{
    if (m_probingStarted || m_disposed)
        return;
    m_probingStarted = true;
    if (m_autoProbe)
        probeAll();
}

// Labels

QString AppState::loginUser(const Server& server) const
{
    // A server that logs in with a saved credential and has no user name of its own takes the
    // credential's.
    if (server.username.empty() && server.auth == protocol::AuthMethod::credential
        && m_credentials) {
        for (const auto& c : m_credentials->credentials())
            for (const auto& used : c.servers)
                if (used.id == server.id)
                    return QString::fromStdString(c.username);
    }
    return QString::fromStdString(server.username);
}

QString AppState::hostLabel(const Server& server) const
{
    return m_maskHosts ? QStringLiteral("***") : QString::fromStdString(server.host);
}

std::array<QString, 3> AppState::addressParts(const Server& server, bool port) const
{
    const QString user = loginUser(server);
    return {user.isEmpty() ? QString() : user + QLatin1Char('@'), hostLabel(server),
        (m_maskHosts || !port) ? QString() : QLatin1Char(':') + QString::number(server.port)};
}

QString AppState::addressLabel(const Server& server, bool port) const
{
    const auto parts = addressParts(server, port);
    return parts[0] + parts[1] + parts[2];
}

QString AppState::connectLabel(const Server& server) const
{
    const QString user = loginUser(server);
    QString label = (user.isEmpty() ? QString() : user + QLatin1Char('@'))
        + QString::fromStdString(server.name);
    if (!m_maskHosts)
        label += QLatin1Char(':') + QString::number(server.port);
    return label;
}

// Owned controllers

NoteStore& AppState::notes()
{
    if (!m_notes)
        m_notes = new NoteStore(m_settings, this);
    return *m_notes;
}

FolderTree& AppState::noteFolders()
{
    if (!m_noteFolders)
        m_noteFolders = new FolderTree(QStringLiteral("note"), notes(), m_settings, this);
    return *m_noteFolders;
}

FolderTree& AppState::scriptFolders()
{
    if (!m_scriptFolders)
        m_scriptFolders = new FolderTree(QStringLiteral("script"), snippets(), m_settings, this);
    return *m_scriptFolders;
}

CredentialStore& AppState::credentials()
{
    if (!m_credentials) {
        m_credentials = new CredentialStore(this);
        connect(m_credentials, &CredentialStore::changed, this, [this] {
            if (!m_disposed)
                notify();
        });
    }
    return *m_credentials;
}

ConnectionPool& AppState::connections()
{
    if (!m_connections)
        m_connections = ConnectionPool::create();
    return *m_connections;
}

SyncController& AppState::sync()
{
    if (!m_sync) {
        m_sync = new SyncController(m_info.version, m_deviceName, m_handoff, this);
        m_sync->authenticate = m_authenticate;
        if (QPointer<MethodChannel> channel = m_appleSignIn) {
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

FileStation& AppState::station()
{
    if (!m_station)
        m_station = new FileStation(m_settings, this);
    return *m_station;
}

std::shared_ptr<FileStationPort> AppState::stationPort()
{
    if (!m_stationPort)
        m_stationPort = std::make_shared<StationPort>(
            station(), [this](QWidget* context, std::vector<StationItem> items) {
                return ensureStationContent(context, this, std::move(items));
            });
    return m_stationPort;
}

StationCloud& AppState::stationCloud()
{
    if (!m_stationCloud)
        m_stationCloud = new StationCloud(station(), sync(), this);
    return *m_stationCloud;
}

SnippetStore& AppState::snippets()
{
    if (!m_snippets)
        m_snippets = new SnippetStore(m_settings, this);
    return *m_snippets;
}

CloudLayout& AppState::cloudLayout()
{
    if (!m_cloudLayout)
        m_cloudLayout = new CloudLayout(m_settings, this);
    return *m_cloudLayout;
}

ProfileStore& AppState::profile()
{
    if (!m_profile)
        m_profile = new ProfileStore(m_settings, this);
    return *m_profile;
}

BeaconSession& AppState::beacon()
{
    if (!m_beacon)
        m_beacon = new BeaconSession(sync(), this);
    return *m_beacon;
}

McpController& AppState::mcp()
{
    if (!m_mcp) {
        McpController::Deps deps;
        deps.settings = m_settings;
        deps.pool = connections().shared_from_this();
        QPointer<AppState> self(this);
        deps.servers = [self] { return self ? self->servers() : std::vector<protocol::Server>(); };
        m_mcp = new McpController(std::move(deps), this);
        m_mcp->load();
    }
    return *m_mcp;
}

AiController& AppState::ai()
{
    if (!m_ai) {
        connections();
        m_ai = new AiController([this] { return selected(); },
            [this](int64_t id) -> std::optional<QString> {
                return m_sessions ? m_sessions->monitoringSummary(id) : std::nullopt;
            },
            m_connections, [this] { return sshServers(); }, AiControllerServices::real(), this);
        m_ai->load(); // Runs on by itself.
    }
    return *m_ai;
}

void AppState::flushEdits()
{
    if (m_notes)
        m_notes->requestFlush();
}

void AppState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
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
    disconnect(this, &AppState::changed, nullptr, nullptr);
}

} // namespace tarnwick
