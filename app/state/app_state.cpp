/*
 * Holds the open profile's servers, view settings, vault state and probe results, and tells
 * listeners through `notify`. `init` fills it in a fixed order: vault, adopt step, assistant
 * settings, servers, recent list, stored settings, then the derived state's features. Most work is
 * done in coroutines that may still be suspended when the state is deleted, so they watch it
 * through a QPointer and hold their own copies of shared services. View settings change in memory
 * before they are written, while the server list changes only once the backend has answered.
 */
#include "state/app_state.h"

#include "backend/connection_pool.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "platform/keychain_secret_store.h"
#include "platform/system_authentication.h"
#include "state/auth_problem.h"
#include "state/credential_store.h"
#include "state/profile_store.h"
#include "state/session_registry.h"

#include "app_api.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick {

namespace api = bindings::api;
using protocol::Server;

// These names are also the stored values: `setSidebarView` writes them and `init` compares against
// them, so after a renaming a stored choice would no longer match and the sidebar would start on
// the servers.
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
    // Filling in the default here lets `exportServers` and `revealSecret` call the function
    // without checking for an empty one.
    if (!m_authenticate)
        m_authenticate = [](QString reason) { return authenticateWithSystem(std::move(reason)); };
}

// The derived state disposes itself, while its features still exist.
AppState::~AppState() = default;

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
    // Only the object's identity matters, not the zero in it. The new one is allocated before the
    // old one is released, so the two addresses differ.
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
    // A missing entry gives the default: hosts shown, sidebar open, automatic probes on. The
    // setters therefore pass a value only for the other choice.
    m_maskHosts = mask.value_or(QString()) == QLatin1String("1");
    m_sidebarOpen = collapsed.value_or(QString()) != QLatin1String("1");
    m_autoProbe = autoProbe.value_or(QString()) != QLatin1String("0");
    m_sidebarView = SidebarView::servers;
    // A missing or unknown name matches none of the three and leaves the servers view.
    for (SidebarView v : {SidebarView::servers, SidebarView::cloud, SidebarView::beacon})
        if (view == sidebarViewName(v))
            m_sidebarView = v;

    // Comes last, so the derived state's features start with the servers and settings in place.
    co_await initParts();
}

std::optional<QString> AppState::vaultNotice() const
{
    return textOf(m_vaultNotice);
}

QCoro::Task<void> AppState::openVault()
{
    QPointer self(this);
    // The coroutine's own pointer keeps the secret store alive while the read is pending, even if
    // this state is deleted.
    auto secrets = m_secretStore;
    const QString name = m_vaultKeyName;
    std::optional<QString> key;
    try {
        key = co_await secrets->read(name);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // A keychain that cannot be read is not the same as one without a key: the backend is not
        // asked to open the vault at all, and the user is told why. `init` still goes on, with the
        // vault locked.
        m_vaultLocked = true;
        m_vaultNotice
            = WordedText::words(u"Could not read the system keychain: ", u"无法读取系统钥匙串:")
            + WordedText::same(bindings::errorText(e));
        co_return;
    }
    std::optional<std::string> keyText;
    if (key)
        keyText = key->toStdString();
    const auto opened = co_await api::app::openVault(keyText);
    if (!self)
        co_return;
    m_vaultLocked = opened.status == protocol::VaultStatus::locked;
    // The backend may hand back a key to keep; it goes to the keychain under the name the next
    // start reads.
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
        // A successful write also clears a notice left by an earlier failure.
        if (self)
            m_vaultNotice.reset();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // The failure becomes a notice and is not rethrown, so `init` and `resetVault` carry on.
        // The words are held in both languages and chosen when `vaultNotice` is read.
        m_vaultNotice
            = WordedText::words(u"The encryption key could not be stored in the system keychain, "
                                u"so passwords saved now will be unusable after a restart: ",
                  u"加密密钥无法存入系统钥匙串,这次保存的密码在下次启动后将无法使用:")
            + WordedText::same(bindings::errorText(e));
    }
}

QCoro::Task<void> AppState::resetVault()
{
    QPointer self(this);
    const std::string key = co_await api::app::resetVault();
    if (!self)
        co_return;
    // The vault counts as open once the backend has made the new key, even if storing that key in
    // the keychain then fails.
    m_vaultLocked = false;
    co_await storeKey(QString::fromStdString(key));
    if (!self)
        co_return;
    // The reset erased the assistant's key too: its settings say so once read again (a failed
    // read keeps what is held; the reset itself is done).
    std::optional<protocol::AiSettings> ai;
    try {
        ai = co_await api::ai::getAiSettings();
    } catch (const std::exception&) {
    }
    if (!self || m_disposed)
        co_return;
    if (ai) {
        m_aiSettings = std::move(*ai);
        m_aiSettingsKey = std::make_shared<int>(0);
    }
    notify();
    co_await afterVaultReset();
}

QCoro::Task<void> AppState::load()
{
    QPointer self(this);
    auto servers = co_await api::servers::listServers();
    if (!self || m_disposed)
        co_return;
    // Works out which held servers are missing from the new list. Holding 1, 2, 3 and reading 1,
    // 3, 4 gives `gone` = 2; server 4 is simply new.
    std::set<int64_t> kept;
    for (const Server& s : servers)
        kept.insert(s.id);
    std::vector<int64_t> gone;
    for (const Server& s : m_servers)
        if (!kept.count(s.id))
            gone.push_back(s.id);
    // The list is replaced before the closing starts, so code run by `closeServer` no longer finds
    // the deleted servers in it.
    m_servers = std::move(servers);
    for (int64_t id : gone)
        closeServer(id);
    // Asks only for a registry that exists already, so that reading the list does not create one.
    if (SessionRegistry* sessions = sessionsIfMade())
        sessions->syncServers();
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
    // Cleared before the checks below, so a missing entry or one that is not a JSON array leaves
    // an empty list.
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
        // JSON numbers arrive as doubles, and only those that survive the trip through an integer
        // are ids. From [3, 2.5, "7", 4] the list becomes 3, 4.
        if (static_cast<double>(i) == d)
            m_recentIds.push_back(i);
    }
}

// The pointer points into `m_servers` and dangles once `load` replaces the list, so do not keep it
// across a `co_await`.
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

QCoro::Task<void> AppState::storeSetting(
    QString key, std::optional<QString> value, std::function<void()> undo)
{
    QPointer self(this);
    auto settings = m_settings;
    try {
        co_await settings->set(std::move(key), std::move(value));
    } catch (...) {
        // `undo` may capture the state, as the one from `setAutoProbe` does, so it runs only while
        // the state exists. The error goes on to the caller either way.
        if (self && undo) {
            undo();
            self->notify();
        }
        throw;
    }
}

QCoro::Task<void> AppState::setSidebarOpen(bool open)
{
    if (open == m_sidebarOpen)
        co_return;
    m_sidebarOpen = open;
    notify();
    // No `undo` is passed, so a failed write leaves the sidebar as the user set it.
    QCoro::Task<void> writing
        = storeSetting(kCollapsedKey, open ? std::nullopt : std::optional(QStringLiteral("1")));
    co_await std::move(writing);
}

QCoro::Task<void> AppState::setSidebarView(SidebarView view)
{
    if (view == m_sidebarView)
        co_return;
    m_sidebarView = view;
    notify();
    std::optional<QString> value;
    // The servers view is the default and is passed as no value, which `init` reads back as the
    // same view.
    if (view != SidebarView::servers)
        value = sidebarViewName(view);
    QCoro::Task<void> writing = storeSetting(kSidebarViewKey, value);
    co_await std::move(writing);
}

QCoro::Task<void> AppState::setMaskHosts(bool on)
{
    if (on == m_maskHosts)
        co_return;
    m_maskHosts = on;
    notify();
    QCoro::Task<void> writing
        = storeSetting(kMaskHostsKey, on ? std::optional(QStringLiteral("1")) : std::nullopt);
    co_await std::move(writing);
}

QCoro::Task<void> AppState::setAutoProbe(bool on)
{
    if (on == m_autoProbe)
        co_return;
    QPointer self(this);
    m_autoProbe = on;
    std::function<void()> undo = [this, on] {
        // Goes back only if the value is still the one this call set. If turning probes off fails
        // after the user has turned them on again, the value is already true and stays so.
        if (m_autoProbe == on)
            m_autoProbe = !on;
    };
    QCoro::Task<void> writing = storeSetting(
        kAutoProbeKey, on ? std::nullopt : std::optional(QStringLiteral("0")), std::move(undo));
    co_await std::move(writing);
    if (!self)
        co_return;
    // Reached only when the write succeeded, since a failure leaves by exception above. The probes
    // are not awaited, so the caller does not wait for them.
    if (on)
        probeAll();
    else
        forgetProbes();
    notify();
}

// Servers

QCoro::Task<Server> AppState::saveServer(Server server, std::optional<int64_t> credentialId,
    JumpChange jump, protocol::Credentials secrets, ProxyChange proxy)
{
    QPointer self(this);
    const Server stored = co_await CoreBackend::instance().saveServer(
        std::move(server), std::move(secrets), std::move(jump), std::move(proxy));
    // The link needs the stored record's id, so it follows the save. Any other login method clears
    // the link; the credential method with an id sets it, and without an id leaves the present
    // link alone.
    if (stored.auth != protocol::AuthMethod::credential)
        co_await api::credentials::setServerCredential(stored.id, std::nullopt);
    else if (credentialId)
        co_await api::credentials::setServerCredential(stored.id, credentialId);
    // The record is already saved, so the caller gets it even when the state has gone.
    if (!self)
        co_return stored;
    co_await load();
    if (!self)
        co_return stored;
    if (!stored.rdp)
        m_selectedId = stored.id;
    notify();
    // The held result was for the record as it stood before the save, perhaps with another host or
    // port.
    forgetProbe(stored.id);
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
    // The entries exist in the backend by now, so the count is returned even without a state to
    // reload.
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
    // An empty password counts as none: the export then carries no secrets and needs no
    // authentication.
    if (!password || password->isEmpty()) {
        const std::string text = co_await api::exchange::exportServers(std::nullopt);
        co_return QString::fromStdString(text);
    }
    // A copy, because the state and its member may be gone while the system prompt is open.
    // Nothing after it touches the state, so no QPointer is needed.
    const auto authenticate = m_authenticate;
    const AuthOutcome outcome = co_await authenticate(
        tx(u"export the saved passwords and keys", u"导出保存的密码和密钥"));
    if (outcome == AuthOutcome::failed)
        throw bindings::StateError(
            tx(u"System authentication did not pass, so nothing was exported.",
                u"系统验证未通过,没有导出。")
                .toStdString());
    if (authUnavailable(outcome))
        throw bindings::StateError(
            tx(u"System authentication is not available on this device, so passwords and keys "
               u"cannot be exported. You can export without them.",
                u"这台设备没有可用的系统验证,无法导出密码和密钥。可以选择不包含它们导出。")
                .toStdString());
    const std::string text = co_await api::exchange::exportServers(password->toStdString());
    co_return QString::fromStdString(text);
}

QCoro::Task<RevealedSecret> AppState::revealSecret(Server server, protocol::SavedSecretKind kind)
{
    const bool password = kind == protocol::SavedSecretKind::password;
    const QString what = password ? tx(u"password", u"密码") : tx(u"key passphrase", u"密钥口令");
    const QString name = QString::fromStdString(server.name);
    // The two languages order the words differently, so each sentence is built whole. For a server
    // named "web" and its password, the English reason is "view the saved password for web".
    const QString reason = currentLocalizations().isZh()
        ? QStringLiteral("查看 ") + name + QStringLiteral(" 保存的") + what
        : QStringLiteral("view the saved ") + what + QStringLiteral(" for ") + name;
    const auto authenticate = m_authenticate;
    const AuthOutcome outcome = co_await authenticate(reason);
    if (outcome != AuthOutcome::passed)
        co_return RevealedSecret {std::nullopt,
            authProblemText(
                outcome, tx(u", so saved secrets cannot be shown", u",无法查看保存的内容"))};
    // From here on failures come back as the `error` text instead of being thrown, and so does a
    // secret that was never saved.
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
    // Marked before the first suspension, so a second call for the same server returns at once.
    // The mark is taken off below after success and failure alike.
    m_probing.insert(serverId);
    notify();
    try {
        auto result = co_await api::ssh::probeServer(serverId);
        if (self && !m_disposed) {
            // The message comes with its words in both languages in front.
            WordedText message = WordedText::sent(std::move(result.message));
            result.message = message.toStdString();
            // Both maps are written together under the same id: one holds the result, the other
            // its message in both languages.
            m_probes[serverId] = std::move(result);
            m_probeMessages[serverId] = std::move(message);
        }
    } catch (...) {
        // A failed probe keeps the previous result.
    }
    if (!self)
        co_return;
    m_probing.erase(serverId);
    notify();
}

std::optional<protocol::ProbeResult> AppState::probeOf(int64_t id) const
{
    const auto it = m_probes.find(id);
    if (it == m_probes.end())
        return std::nullopt;
    // Works on a copy whose message is worded anew, so a language change shows without another
    // probe.
    protocol::ProbeResult result = it->second;
    if (const auto message = m_probeMessages.find(id); message != m_probeMessages.end())
        result.message = message->second.toStdString();
    return result;
}

void AppState::forgetProbe(int64_t id)
{
    m_probes.erase(id);
    m_probeMessages.erase(id);
}

void AppState::forgetProbes()
{
    m_probes.clear();
    m_probeMessages.clear();
}

QCoro::Task<void> AppState::probeAll()
{
    QPointer self(this);
    // Each probe starts running when it is called, so all are under way before the first wait.
    // Waiting for them in turn takes about as long as the slowest one.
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
    // Set even when automatic probes are off, so that servers saved after they are turned on get
    // probed.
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
        // Takes the first credential that lists this server. If none does, the empty name of the
        // server itself is returned below.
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
    // User "ann", host "web.lan" and port 22 give "ann@", "web.lan" and ":22"; while masking they
    // give "ann@", "***" and an empty part.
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
    // Shows the server's name in place of its host, so masking only drops the port: "ann@web:22"
    // becomes "ann@web".
    QString label = (user.isEmpty() ? QString() : user + QLatin1Char('@'))
        + QString::fromStdString(server.name);
    if (!m_maskHosts)
        label += QLatin1Char(':') + QString::number(server.port);
    return label;
}

// Owned stores

ProfileStore& AppState::profile()
{
    if (!m_profile)
        m_profile = new ProfileStore(m_settings, this);
    return *m_profile;
}

CredentialStore& AppState::credentials()
{
    if (!m_credentials) {
        // Made as a child, so Qt deletes it with the state. `load` comes through here, so the
        // store exists from the first load on.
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

void AppState::dispose()
{
    if (m_disposed)
        return;
    // Set before the parts are stopped, so nothing they do on the way down reaches listeners
    // through `notify`, and a second call returns at once.
    m_disposed = true;
    disposeParts();
    disconnect(this, &AppState::changed, nullptr, nullptr);
}

} // namespace tarnwick
