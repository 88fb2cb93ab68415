// One assistant conversation behind an AiConversation handle: what is stored of it, the
// machines the app has attached to it, and the turn that runs (one at a time). The handle's
// quick operations run on the app's thread; a turn runs on a worker (AgentTurn) and waits
// there for the model, the app's host requests, the user's decisions and the commands.
#pragma once

#include "ai/conversation_store.h"
#include "bridge/sink.h"
#include "net/http_client.h"
#include "protocol_types.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

template <class Answer, class... Inputs> class AppCallback;
using AiHostRequestCallback
    = AppCallback<std::vector<std::string>, std::string, std::optional<std::string>>;
class SshConnection;

struct TurnInput {
    std::string message;
    std::optional<std::string> serverLabel;
    std::optional<int64_t> serverId;
    std::optional<std::string> context;
    std::optional<std::string> monitoringSummary;
    bool local = false;
};

class AiConversation {
public:
    // A new conversation for the server being viewed (0: none); stored at its first turn.
    explicit AiConversation(int64_t serverId);
    // A stored one; throws CoreError when there is none with that id.
    static std::shared_ptr<AiConversation> open(int64_t serverId, int64_t conversationId);
    ~AiConversation();

    void approve(const std::string& commandId, const std::string& command);
    void reject(const std::string& commandId);
    void cancel();
    void attach(
        const std::string& label, int64_t serverId, std::shared_ptr<SshConnection> connection);
    void attachLocal(const std::string& label, const std::string& home,
        std::vector<protocol::LocalShellEnv> environment);
    [[nodiscard]] std::optional<int64_t> conversationId();
    [[nodiscard]] std::string model();
    [[nodiscard]] std::string scope();
    [[nodiscard]] std::vector<protocol::AiTranscriptItem> transcript();
    void setModel(const std::string& model, const std::string& switchName);
    void setScope(const std::string& scope);

    // Runs one turn to its end (worker thread). A turn already running fails the new one.
    void send(TurnInput input, std::shared_ptr<AiHostRequestCallback> hostRequest,
        Sink<protocol::AiEvent> sink);

private:
    friend class AgentTurn;

    struct AttachedServer {
        std::string label;
        std::shared_ptr<SshConnection> connection;
    };
    struct AttachedLocal {
        std::string label;
        std::string home;
        std::vector<protocol::LocalShellEnv> environment;
    };
    struct Decision {
        bool decided = false;
        std::optional<std::string> command; // Absent: rejected.
    };

    AiConversation() = default;

    // For the turn: each takes the lock.
    std::optional<AttachedServer> attachedServer(int64_t serverId);
    std::optional<AttachedLocal> attachedLocal();
    void expectDecision(const std::string& commandId);
    // The command as approved (possibly edited), or nothing when rejected or cancelled. Gives
    // up (as cancelled) once `gone` says nobody listens to the turn any more.
    std::optional<std::string> awaitDecision(const std::string& commandId,
        const net::CancelFlag& cancel, const std::function<bool()>& gone);
    // Stores the conversation (creating its row at the first turn); returns its id.
    int64_t persist();
    template <class F> auto edit(F&& fn)
    {
        std::lock_guard lock(m_mutex);
        return fn(m_stored);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_serverId = 0;
    StoredConversation m_stored; // id 0 until stored.
    std::map<int64_t, AttachedServer> m_servers;
    std::optional<AttachedLocal> m_local;
    std::map<std::string, Decision> m_decisions;
    std::shared_ptr<net::CancelFlag> m_turnCancel; // Set while a turn runs.
};

} // namespace tarnwick::core
