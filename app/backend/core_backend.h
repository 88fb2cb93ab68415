// The backend operations that take more than one call, or that wrap a backend handle in a
// session object. Stateless: every part of the application uses `CoreBackend::instance()`;
// tests substitute a scripted subclass where connecting is all they need.
//
// Operations that are one backend call and nothing more are called through their bindings
// (app_api.h) by their users, not through here.
#pragma once

#include "ai_chat.h"
#include "app_api.h"
#include "backend/beacon_data.h"
#include "cloud_transfer.h"
#include "local_shell.h"
#include "remote_connection.h"
#include "remote_desktop.h"
#include "backend/core_settings_store.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// Answers to one keyboard-interactive challenge; nothing cancels that authentication step.
using PromptAnswers = std::optional<std::vector<std::string>>;
using AuthPromptHandler = std::function<QCoro::Task<PromptAnswers>(protocol::AuthChallenge)>;

// Environment of a local shell, in the order given.
using EnvironmentMap = std::vector<std::pair<std::string, std::string>>;

// The jump host to set when saving a server; none clears it.
struct JumpChange {
    std::optional<int64_t> jumpId;
};

// The proxy to set: none clears it. An absent secret keeps the stored password, an empty one
// removes it.
struct ProxyChange {
    std::optional<protocol::ProxyEndpoint> endpoint;
    std::optional<std::string> secret;
};

// The AI settings a save sends besides the key and the proxy.
struct AiSettingsValues {
    std::string baseUrl;
    std::string model;
    protocol::AiExecMode execMode = protocol::AiExecMode::ask;
    std::vector<std::string> allowlist;
    bool builtin = false;
    std::string builtinModel;
    uint32_t maxTokens = 0;
};

class CoreBackend {
public:
    virtual ~CoreBackend() = default;

    static const CoreBackend& instance();

    // Opens a direct SSH connection. Keyboard-interactive challenges go to `onPrompt`; without
    // one, or when it fails, the challenge is cancelled. Fails with TypedError<ConnectFailure>.
    virtual QCoro::Task<std::shared_ptr<RemoteConnection>> connect(
        int64_t serverId, AuthPromptHandler onPrompt = {}) const;
    // Records a host key as trusted for `host`:`port`; the connect flow's one further call.
    virtual QCoro::Task<void> trustHostKey(
        std::string host, uint16_t port, protocol::HostKeyInfo key) const;

    QCoro::Task<std::shared_ptr<RemoteDesktop>> connectDesktop(
        int64_t serverId, int width, int height, uint32_t scalePercent) const;
    QCoro::Task<std::shared_ptr<LocalShell>> openLocalShell(
        uint16_t columns, std::string startFolder, EnvironmentMap environment, uint16_t rows) const;

    // Saves the server, then its proxy, then its jump host, and returns the saved record. A
    // failing step stops the sequence; the steps before it stay done.
    QCoro::Task<protocol::Server> saveServer(protocol::Server server,
        protocol::Credentials credentials, JumpChange jump, ProxyChange proxy) const;
    // Creates the chosen entries (indexes into the import's plan) and returns them.
    QCoro::Task<std::vector<protocol::Server>> applyImport(
        std::string text, std::vector<int> indexes, std::optional<std::string> password) const;
    // Every setting under `prefix`, key to value in the backend's order.
    QCoro::Task<CoreSettingsStore::Entries> settingsWithPrefix(QString prefix) const;

    QCoro::Task<std::vector<protocol::ActivityItem>> activity(uint32_t limit,
        std::optional<int64_t> serverId, std::optional<int64_t> beforeId = {},
        std::optional<int64_t> conversationId = {}) const;
    [[nodiscard]] std::vector<int64_t> activityRetentionChoices() const;
    // Changes of the activity log from now on. One backend watch serves every reader; each
    // stream gets the changes that arrive while it is read.
    [[nodiscard]] bindings::Stream<protocol::ActivityChange> activityChanges() const;

    QCoro::Task<std::optional<protocol::KeyInfo>> readKeyInfo(std::string privateKey) const;

    // The signed-in devices of the account.
    QCoro::Task<std::vector<protocol::SyncDevice>> syncDevices() const;

    // Replaces the AI settings. An absent `apiKey` keeps the stored key, an empty one removes
    // it. Without a `proxy` change the stored proxy and its password stay as they are.
    QCoro::Task<void> setAiSettings(AiSettingsValues values,
        std::optional<std::string> apiKey = std::nullopt,
        std::optional<ProxyChange> proxy = std::nullopt) const;

    // A new assistant conversation for the server being viewed (0: none), stored at its first
    // turn; and a stored one reopened.
    [[nodiscard]] std::shared_ptr<AiChat> newAiChat(int64_t serverId) const;
    QCoro::Task<std::shared_ptr<AiChat>> openAiChat(int64_t serverId, int64_t conversationId) const;
    // Tests endpoint settings as a form holds them, saving nothing. An absent key, or a proxy
    // change without a secret, means the stored one (the key only for the origin it was given
    // for).
    QCoro::Task<protocol::AiProbe> testAiSettings(std::optional<std::string> apiKey,
        std::string baseUrl, std::string model, ProxyChange proxy) const;

    // Starts the local MCP service on `port`. `connect` answers each request of the service to
    // connect a saved server: an empty text once the connection is handed over (mcpAttach),
    // otherwise the reason told to the MCP client. The stream ends when the service stops.
    using McpConnectHandler
        = std::function<QCoro::Task<std::string>(int64_t serverId, bool trustNewHosts)>;
    [[nodiscard]] bindings::Stream<protocol::McpEvent> mcpStart(
        McpConnectHandler connect, uint16_t port) const;
    // Hands a connection to the MCP service for `serverId`; a pooled connection gives the
    // direct connection it currently uses. The app keeps owning it.
    void mcpAttach(int64_t serverId, const std::shared_ptr<RemoteConnection>& connection) const;

    // The file station of the open profile.
    QCoro::Task<protocol::StationAdded> stationAdd(std::string path) const;
    QCoro::Task<protocol::StationAdded> stationAdopt(std::string path) const;
    // The ids whose content is on this computer.
    QCoro::Task<std::set<std::string>> stationPresent() const;
    // At most `limit` bytes from the start of a file's content (a negative limit reads none).
    QCoro::Task<wire::Bytes> stationRead(std::string id, int64_t limit) const;

    // The ids of the station files whose content the cloud holds.
    QCoro::Task<std::set<std::string>> syncFilesInCloud() const;
    // Moves a station file's content to or from the cloud, each transfer with a cancel token
    // of its own.
    [[nodiscard]] CloudTransfer syncUploadFile(std::string id) const;
    [[nodiscard]] CloudTransfer syncFetchFile(std::string id) const;

    // The account's monitoring agents at the agent service, its documents read
    // (beacon/beacon_data.h); a document the readers cannot take fails with BeaconReadError.
    // `timeZone` names the zone the traffic counters' month starts in ("Etc/GMT-8", or "").
    virtual QCoro::Task<BeaconList> beaconList(QString timeZone) const;
    virtual QCoro::Task<BeaconCreated> beaconCreate(QString name) const;
    // The history of one agent from `from` to `to` (whole seconds).
    virtual QCoro::Task<BeaconMetrics> beaconMetrics(
        QString id, QDateTime from, QDateTime to) const;
    virtual QCoro::Task<std::vector<BeaconRule>> beaconAlertRules() const;
    // Sends the rules and answers the rules the service kept.
    virtual QCoro::Task<std::vector<BeaconRule>> beaconSetAlertRules(
        std::vector<BeaconRule> rules) const;
    // The account's 50 latest alert events, newest first.
    virtual QCoro::Task<std::vector<BeaconEvent>> beaconAlertEvents() const;
    // A new token for an agent; the old one stops working at once.
    virtual QCoro::Task<QString> beaconRotateToken(QString id) const;
};

} // namespace tarnwick
