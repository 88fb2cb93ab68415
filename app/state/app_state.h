// The one observable model of the open profile: its saved servers and their reachability, the
// sidebar settings, the vault's state, and the profile's controllers and stores (sync, station,
// profile name, assistant, MCP, agents). Every screen reads it and listens to `changed`.
//
// What every feature reads and asks of the open profile. The features it owns (sync, the station,
// the notes and scripts, agents, the assistant, the MCP service, the open sessions) are made by
// the profile state that derives from it (`ProfileState`), so nothing here knows them but by
// name. Made by start-up's `makeState`, made usable by `init`, disposed by the profile
// controller before the next profile opens. After `dispose` nothing notifies and probes store
// nothing. GUI thread only.
#pragma once

#include "backend/core_backend.h"
#include "widgets/file_pickers.h"
#include "backend/core_settings_store.h"
#include "l10n/worded_text.h"
#include "state/app_info.h"

#include "protocol_types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tarnwick {

class AiController;
class ConnectionPool;
class BeaconSession;
class SessionRegistry;
class SnippetStore;
class CloudLayout;
class CredentialStore;
class FileStation;
class FolderTree;
class KeychainSecretStore;
class McpController;
class MethodChannel;
class NoteStore;
class ProfileStore;
class StationCloud;
class FileStationPort;
class SyncController;
class SyncHandoff;
class UpdateController;

// Which list the sidebar shows.
enum class SidebarView { servers, cloud, beacon };
[[nodiscard]] QString sidebarViewName(SidebarView view);

enum class AuthOutcome;

// A saved secret shown after system authentication: exactly one of the two is set.
struct RevealedSecret {
    std::optional<QString> value;
    std::optional<QString> error;
};

class AppState : public QObject {
    Q_OBJECT

public:
    using AdoptStep = std::function<QCoro::Task<void>()>;

    static inline const QString kRecentKey = QStringLiteral("recent.servers");
    static inline const QString kMaskHostsKey = QStringLiteral("sidebar.maskHosts");
    static inline const QString kCollapsedKey = QStringLiteral("sidebar.collapsed");
    static inline const QString kAutoProbeKey = QStringLiteral("servers.autoProbe");
    static inline const QString kSidebarViewKey = QStringLiteral("sidebar.view");

    // What a profile's state is built over, beside the values the constructor names.
    struct Services {
        // The profile's settings (its serial write queue).
        std::shared_ptr<CoreSettingsStore> settings;
        std::shared_ptr<KeychainSecretStore> secretStore;
        // The channel of the native Apple sign-in; may be null.
        MethodChannel* appleSignIn = nullptr;
        FilePickers pickers;
        // Confirms it is the user before a saved secret is shown, exported or uploaded, with
        // the reason asked for; empty means the system's own (authenticateWithSystem).
        std::function<QCoro::Task<AuthOutcome>(QString reason)> authenticate;
    };

    // `handoff` and `updates` are not owned and outlive the state.
    AppState(AppInfo info, QString deviceName, SyncHandoff* handoff, UpdateController* updates,
        QString vaultKeyName, Services services, QObject* parent = nullptr);
    ~AppState() override;

    [[nodiscard]] const AppInfo& info() const { return m_info; }
    [[nodiscard]] const QString& deviceName() const { return m_deviceName; }
    [[nodiscard]] SyncHandoff* handoff() const { return m_handoff; }
    [[nodiscard]] UpdateController* updates() const { return m_updates; }
    [[nodiscard]] const QString& vaultKeyName() const { return m_vaultKeyName; }
    [[nodiscard]] const std::shared_ptr<CoreSettingsStore>& settings() const { return m_settings; }
    [[nodiscard]] const std::shared_ptr<KeychainSecretStore>& secretStore() const
    {
        return m_secretStore;
    }
    [[nodiscard]] const FilePickers& pickers() const { return m_pickers; }
    [[nodiscard]] MethodChannel* appleSignInChannel() const { return m_appleSignIn; }

    // Loading.
    // Opens the vault, runs `adopt` (after a sign-in), reads the assistant's settings, the
    // servers and this state's settings, loads the stores, and starts the sync controller.
    // Any failure ends init with that error; the caller disposes the state.
    QCoro::Task<void> init(AdoptStep adopt = {});
    // Reads the server list again; on failure the list keeps its previous value. A server that
    // is no longer there (deleted on another device and pulled by sync) has everything open
    // against it closed, as deleting it here does.
    QCoro::Task<void> load();
    QCoro::Task<void> resetVault();

    [[nodiscard]] const std::vector<protocol::Server>& servers() const { return m_servers; }
    [[nodiscard]] const protocol::Server* server(int64_t id) const;
    [[nodiscard]] std::vector<protocol::Server> sshServers() const;
    [[nodiscard]] std::optional<int64_t> selectedId() const { return m_selectedId; }
    [[nodiscard]] int selectionCounter() const { return m_selectionCounter; }
    [[nodiscard]] const std::vector<int64_t>& recentIds() const { return m_recentIds; }
    [[nodiscard]] bool vaultLocked() const { return m_vaultLocked; }
    // In the language in force.
    [[nodiscard]] std::optional<QString> vaultNotice() const;
    [[nodiscard]] const std::optional<protocol::AiSettings>& aiSettings() const
    {
        return m_aiSettings;
    }
    // A new object each time the AI settings are read in again (after every save): views that
    // depend on the settings, such as the review status, start over when it changes.
    [[nodiscard]] std::shared_ptr<const void> aiSettingsKey() const { return m_aiSettingsKey; }
    [[nodiscard]] bool disposed() const { return m_disposed; }

    // Settings: each changes and notifies at once, then stores and waits for the store, whose
    // failure reaches the caller. The sidebar and the masking are view choices: they hold for the
    // rest of the run whether or not they were stored. Automatic checks go back to what is
    // stored when the store fails (unless a later change came meanwhile) and notify again.
    [[nodiscard]] bool sidebarOpen() const { return m_sidebarOpen; }
    [[nodiscard]] SidebarView sidebarView() const { return m_sidebarView; }
    [[nodiscard]] bool maskHosts() const { return m_maskHosts; }
    [[nodiscard]] bool autoProbe() const { return m_autoProbe; }
    QCoro::Task<void> setSidebarOpen(bool open);
    QCoro::Task<void> setSidebarView(SidebarView view);
    QCoro::Task<void> setMaskHosts(bool on);
    QCoro::Task<void> setAutoProbe(bool on);

    // Servers.
    // Saves the record with its changed secrets (absent = keep), jump host and proxy, links or
    // unlinks the saved credential, reloads, selects an SSH server and probes it when probing
    // runs. Returns the stored record.
    QCoro::Task<protocol::Server> saveServer(protocol::Server server,
        std::optional<int64_t> credentialId, JumpChange jump, protocol::Credentials secrets,
        ProxyChange proxy);
    // Creates the chosen entries of an import and returns how many were created.
    QCoro::Task<int> applyImport(
        QString text, std::vector<int> indexes, std::optional<QString> password);
    // Without a password, an export without secrets; with one, only after system
    // authentication (else StateError with the reason).
    QCoro::Task<QString> exportServers(std::optional<QString> password);
    QCoro::Task<RevealedSecret> revealSecret(
        protocol::Server server, protocol::SavedSecretKind kind);

    // Reachability probes: the last result of each server probed.
    [[nodiscard]] const std::map<int64_t, protocol::ProbeResult>& probes() const
    {
        return m_probes;
    }
    // The server's last result with its message in the language in force.
    [[nodiscard]] std::optional<protocol::ProbeResult> probeOf(int64_t id) const;
    [[nodiscard]] bool isProbing(int64_t id) const { return m_probing.count(id) != 0; }
    [[nodiscard]] bool probingStarted() const { return m_probingStarted; }
    // One probe of a server; nothing when one runs already or the state is disposed. A failed
    // probe keeps the previous result.
    QCoro::Task<void> probe(int64_t serverId);
    // Probes every server without a connected terminal, all at once; ends when all have.
    QCoro::Task<void> probeAll();
    // Once, when the shell starts: probes everything when background probing is on.
    void startProbing();
    // Whether a terminal of the server is connected.
    [[nodiscard]] bool isConnected(int64_t serverId) const;

    // Sessions, selection and recent servers (app_state_sessions.cpp).
    // Everything open against the servers, made on first use.
    virtual SessionRegistry& sessions() = 0;
    [[nodiscard]] virtual SessionRegistry* sessionsIfMade() const = 0;
    void select(int64_t serverId);
    void clearSelection();
    // The selected server when it is an SSH server; none otherwise.
    [[nodiscard]] std::optional<protocol::Server> selected() const;
    // The saved servers named in the recent list, in its order.
    [[nodiscard]] std::vector<protocol::Server> recentServers() const;
    // Puts a server first in the recent list (at most six) and stores the list.
    void markRecent(int64_t serverId);
    // Tears the server's sessions down, then deletes it in the backend and reloads.
    QCoro::Task<void> deleteServer(int64_t serverId);
    QCoro::Task<void> deleteServers(std::vector<int64_t> serverIds);

    // Assistant settings (app_state_assistant.cpp). `modelId` is the chat's model: "custom",
    // "builtin:" and a name, or empty for the settings' own choice. The settings' choice of the
    // custom endpoint while none is set up leaves a signed-in account on the built-in service.
    [[nodiscard]] virtual bool aiUsesBuiltin(const QString& modelId) = 0;
    [[nodiscard]] bool aiCustomReady() const;
    [[nodiscard]] virtual bool aiConfigured(const QString& modelId) = 0;
    [[nodiscard]] virtual bool aiNeedsSignIn(const QString& modelId) = 0;
    [[nodiscard]] virtual bool aiRegionClosed(const QString& modelId) = 0;
    // Saves the held settings with the given values in place of the held ones.
    QCoro::Task<void> updateAiSettings(std::optional<protocol::AiExecMode> execMode,
        std::optional<std::vector<std::string>> allowlist = std::nullopt,
        std::optional<bool> builtin = std::nullopt,
        std::optional<std::string> builtinModel = std::nullopt);
    // Saves every value (the key and the proxy only when given), then reads the settings back.
    QCoro::Task<void> setAiSettings(AiSettingsValues values,
        std::optional<std::string> apiKey = std::nullopt,
        std::optional<ProxyChange> proxy = std::nullopt);

    // Labels of a server, as every list shows them.
    [[nodiscard]] QString loginUser(const protocol::Server& server) const;
    [[nodiscard]] QString hostLabel(const protocol::Server& server) const;
    // The user-at prefix, the host label, and ":" with the port (empty while masking, or
    // without `port`).
    [[nodiscard]] std::array<QString, 3> addressParts(
        const protocol::Server& server, bool port = true) const;
    [[nodiscard]] QString addressLabel(const protocol::Server& server, bool port = true) const;
    [[nodiscard]] QString connectLabel(const protocol::Server& server) const;

    // The profile's controllers and stores, made on first use and owned by the state.
    ConnectionPool& connections();
    virtual SyncController& sync() = 0;
    // The saved credentials of the vault; its changes are this state's changes.
    CredentialStore& credentials();
    // The saved scripts.
    virtual SnippetStore& snippets() = 0;
    virtual FileStation& station() = 0;
    virtual StationCloud& stationCloud() = 0;
    // The file station as the files panes and file sessions reach it; made on first use.
    virtual std::shared_ptr<FileStationPort> stationPort() = 0;
    virtual CloudLayout& cloudLayout() = 0;
    ProfileStore& profile();
    virtual BeaconSession& beacon() = 0;
    virtual McpController& mcp() = 0;
    virtual AiController& ai() = 0;
    // The profile's notes; their changes are not this state's changes.
    virtual NoteStore& notes() = 0;
    // The folder trees of the notes and the scripts.
    virtual FolderTree& noteFolders() = 0;
    virtual FolderTree& scriptFolders() = 0;

    // Open editors hand what was typed but not yet saved to their stores, whose writes are then
    // queued on the profile's settings; run before those are drained.
    virtual void flushEdits() = 0;
    // Stops everything the state owns and silences it; the caller deletes it later.
    void dispose();

signals:
    void changed();

protected:
    // The derived state's part of `init`: loads what its features keep and starts them.
    virtual QCoro::Task<void> initParts() = 0;
    // The derived state's part of `resetVault`, once the new key is kept: what its features
    // kept under the old key is read again.
    virtual QCoro::Task<void> afterVaultReset() = 0;
    // Lets go of a server that goes (its sessions, the assistant's and the MCP service's hold).
    virtual void releaseServer(int64_t serverId) = 0;
    // Stops every feature the derived state owns; `dispose` runs it first.
    virtual void disposeParts() = 0;
    // Selects a server and bumps the selection counter, without notifying.
    void selectShown(int64_t serverId);
    [[nodiscard]] std::optional<int> probeLatency(int64_t serverId) const;
    [[nodiscard]] const std::function<QCoro::Task<AuthOutcome>(QString reason)>&
    authenticator() const
    {
        return m_authenticate;
    }
    void notify();

private:
    // Closes everything open against a server that goes (its sessions, the assistant's and the
    // MCP service's hold on it, its probe and the selection), whoever deleted it.
    void closeServer(int64_t serverId);
    QCoro::Task<void> openVault();
    QCoro::Task<void> storeKey(QString key);
    QCoro::Task<void> loadRecent();
    // Writes one of the state's settings; when the store fails, runs `undo` where there is one
    // (the value goes back to what is stored) and notifies, and rethrows.
    QCoro::Task<void> storeSetting(
        QString key, std::optional<QString> value, std::function<void()> undo = {});
    void forgetProbe(int64_t id);
    void forgetProbes();

    AppInfo m_info;
    QString m_deviceName;
    SyncHandoff* m_handoff; // Not owned.
    UpdateController* m_updates; // Not owned; process-wide.
    QString m_vaultKeyName;
    std::shared_ptr<CoreSettingsStore> m_settings;
    std::shared_ptr<KeychainSecretStore> m_secretStore;
    MethodChannel* m_appleSignIn; // Not owned; may be null.
    FilePickers m_pickers;
    std::function<QCoro::Task<AuthOutcome>(QString reason)> m_authenticate;

    std::vector<protocol::Server> m_servers;
    std::optional<int64_t> m_selectedId;
    int m_selectionCounter = 0;
    std::vector<int64_t> m_recentIds;
    std::map<int64_t, protocol::ProbeResult> m_probes;
    std::map<int64_t, WordedText> m_probeMessages; // Beside m_probes, of the same servers.
    std::set<int64_t> m_probing;
    bool m_sidebarOpen = true;
    SidebarView m_sidebarView = SidebarView::servers;
    bool m_maskHosts = false;
    bool m_autoProbe = true;
    bool m_probingStarted = false;
    bool m_disposed = false;
    bool m_vaultLocked = false;
    std::optional<WordedText> m_vaultNotice;
    std::optional<protocol::AiSettings> m_aiSettings;
    std::shared_ptr<const void> m_aiSettingsKey;

    // Owned; children of this object, made on first use.
    ProfileStore* m_profile = nullptr;
    std::shared_ptr<ConnectionPool> m_connections;
    CredentialStore* m_credentials = nullptr;
};

} // namespace tarnwick
