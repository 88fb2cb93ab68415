// The assistant's model of one profile: the chat the user is looking at (its transcript items,
// model and execution scope), the saved chats, and the SSH connections the assistant opened for
// this chat. It sends the user's messages to the backend's conversation, turns the reply's
// events into items, passes approvals back, and answers the backend's host requests
// (ai_host_requests.cpp). GUI thread only.
#pragma once

#include "ai/ai_items.h"
#include "ai/ai_scope.h"
#include "backend/ai_chat.h"
#include "backend/connect_trusting_host_key.h"

#include "protocol_types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <coroutine>
#include <variant>
#include <vector>

namespace tarnwick {

class ConnectionPool;

// A wait several callers share: the first starts the work, the rest join it.
struct AiSettled {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void complete()
    {
        done = true;
        const auto resume = std::exchange(waiters, {});
        for (auto waiter : resume)
            waiter.resume();
    }

    struct Awaiter {
        std::shared_ptr<AiSettled> settled;
        bool await_ready() const noexcept { return settled->done; }
        void await_suspend(std::coroutine_handle<> h) { settled->waiters.push_back(h); }
        void await_resume() const noexcept { }
    };
};

// What the controller reaches outside itself; each defaults to the real backend. Tests replace
// the chat factory with a scripted conversation.
struct AiControllerServices {
    std::function<std::shared_ptr<AiChat>(int64_t serverId)> newChat;
    std::function<QCoro::Task<std::shared_ptr<AiChat>>(int64_t serverId, int64_t conversationId)>
        openChat;
    std::function<QCoro::Task<std::vector<protocol::AiConversationSummary>>()> listConversations;
    std::function<QCoro::Task<void>(int64_t)> deleteConversation;
    std::function<QCoro::Task<void>(int64_t, std::string)> renameConversation;
    // A settings entry of the profile (only "ai.trust_new_hosts" is read).
    std::function<QCoro::Task<std::optional<QString>>(QString)> readSetting;
    std::function<QCoro::Task<void>(
        int64_t serverId, std::optional<int64_t> conversationId, std::string trustedHostKeys)>
        recordConnect;
    std::function<QString()> homeFolder;
    std::function<std::vector<std::pair<std::string, std::string>>()> shellEnvironment;
    // This computer for the model: "Linux" and the distribution.
    std::function<QString()> systemName;

    [[nodiscard]] static AiControllerServices real();
};

class AiController final : public QObject {
    Q_OBJECT

public:
    using CurrentServerFn = std::function<std::optional<protocol::Server>()>;
    using ServersFn = std::function<std::vector<protocol::Server>()>;
    using SummaryFn = std::function<std::optional<QString>(int64_t)>;
    using ConfirmServer = std::function<QCoro::Task<std::optional<protocol::Server>>(
        std::vector<protocol::Server>)>;

    AiController(CurrentServerFn currentServer, SummaryFn summaryOf,
        std::shared_ptr<ConnectionPool> pool, ServersFn servers,
        AiControllerServices services = AiControllerServices::real(), QObject* parent = nullptr);
    ~AiController() override;

    // Hooks the shell installs; each may be empty.
    HostKeyQuestion onConfirmHostKey;
    ConfirmServer onConfirmServer;
    std::function<void(const protocol::Server&)> onOpenServer;
    std::function<void(const protocol::Server&)> onOpenActivity;

    [[nodiscard]] std::vector<AiItemPtr> items() const { return m_items; }
    [[nodiscard]] const std::vector<protocol::AiConversationSummary>& conversations() const
    {
        return m_conversations;
    }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const QString& model() const { return m_model; }
    [[nodiscard]] const AiScope& scope() const { return m_scope; }
    [[nodiscard]] std::optional<int64_t> currentId() const;
    [[nodiscard]] std::optional<QString> currentTitle() const;
    [[nodiscard]] bool hasChat() const { return m_chat != nullptr; }
    [[nodiscard]] int64_t chatServerId() const { return m_chatServerId; }
    // The server ids of the assistant's connections of this chat.
    [[nodiscard]] std::vector<int64_t> connectedServers() const;

    QCoro::Task<void> load();
    QCoro::Task<void> send(QString message, std::optional<QString> context = std::nullopt);
    void cancel();
    void approve(AiCommand* command, std::optional<QString> edited);
    void reject(AiCommand* command);
    QCoro::Task<void> open(int64_t conversationId);
    void newConversation();
    QCoro::Task<void> deleteConversation(int64_t conversationId);
    QCoro::Task<void> rename(int64_t conversationId, QString title);
    QCoro::Task<void> chooseModel(QString modelId, QString label);
    QCoro::Task<void> setScope(AiScope scope);
    void quote(const QString& text);
    [[nodiscard]] std::optional<QString> takeQuote();
    void forgetServer(int64_t serverId);
    void releaseServer(int64_t serverId);
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

    // An English clause on a connect failure, for AI models.
    [[nodiscard]] static QString failureText(const protocol::ConnectFailure& failure);

    // Host requests, as the backend's agent makes them during a reply.
    QCoro::Task<AiHostReply> hostRequest(
        std::shared_ptr<AiChat> chat, AiHostAction action, std::optional<std::string> argument);

    // The machine a text names within the scope: this computer, a server, or a problem text.
    struct Local { };
    using Resolved = std::variant<Local, protocol::Server, QString>;
    [[nodiscard]] Resolved resolve(const std::optional<std::string>& argument) const;
    // The machine list answered to "list".
    [[nodiscard]] QString describeServers() const;
    // A server's name for the model: with " (#id)" when the name is ambiguous.
    [[nodiscard]] QString labelOf(const protocol::Server& server) const;
    [[nodiscard]] static bool isLocalName(const QString& text);

signals:
    void changed();

private:
    using Settled = AiSettled;
    struct PendingConnect;

    void notify();
    void apply(const protocol::AiEvent& event);
    // An event of a turn the user stopped: how one of its commands ended on the server.
    void applyStopped(const protocol::AiEvent& event);
    void finish(std::optional<WordedText> error = std::nullopt);
    AiThinking* currentThinking() const;
    AiCommand* cardOf(const std::string& id) const;
    void dropConnections();
    QCoro::Task<void> refreshConversations();
    void refreshInBackground();
    static QCoro::Task<void> refreshDetached(QPointer<AiController> self);
    QCoro::Task<void> runLoad(std::shared_ptr<Settled> done);
    void setItemsFrom(const std::vector<protocol::AiTranscriptItem>& transcript);
    AiHostHandler handlerFor(const std::shared_ptr<AiChat>& chat);
    [[nodiscard]] bool stillFor(const std::shared_ptr<AiChat>& chat) const;
    QCoro::Task<AiHostReply> prepare(
        std::shared_ptr<AiChat> chat, std::optional<std::string> argument, bool connect);
    QCoro::Task<AiHostReply> request(
        std::shared_ptr<AiChat> chat, std::optional<std::string> argument);
    QCoro::Task<void> driveConnect(protocol::Server server, std::shared_ptr<AiChat> chat,
        std::shared_ptr<PendingConnect> pending);
    [[nodiscard]] std::vector<protocol::Server> candidates() const;
    static void disconnectQuietly(std::shared_ptr<RemoteConnection> connection);
    static QCoro::Task<AiHostReply> hostRequestFor(QPointer<AiController> self,
        std::weak_ptr<AiChat> chat, AiHostAction action, std::optional<std::string> argument);
    static QCoro::Task<void> recordDetached(
        std::function<QCoro::Task<void>(int64_t, std::optional<int64_t>, std::string)> record,
        int64_t serverId, std::optional<int64_t> conversationId, std::string trusted);

    CurrentServerFn m_currentServer;
    SummaryFn m_summaryOf;
    std::shared_ptr<ConnectionPool> m_pool;
    ServersFn m_servers;
    AiControllerServices m_services;

    std::vector<AiItemPtr> m_items;
    std::vector<protocol::AiConversationSummary> m_conversations;
    std::shared_ptr<AiChat> m_chat;
    int64_t m_chatServerId = 0;
    bindings::StreamSubscription m_subscription;
    // The stream of the turn last stopped, which still tells how its running command ended.
    bindings::StreamSubscription m_stopped;
    uint64_t m_turn = 0; // Counts the turns sent, so a stopped turn's stream is told apart.
    bool m_busy = false;
    QString m_model;
    AiScope m_scope;
    std::map<int64_t, std::shared_ptr<RemoteConnection>> m_connections;
    std::map<int64_t, std::shared_ptr<PendingConnect>> m_connecting;
    std::shared_ptr<Settled> m_load; // Memoised load.
    std::optional<QString> m_quote;
    bool m_disposed = false;
};

} // namespace tarnwick
