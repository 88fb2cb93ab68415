// One assistant conversation as the assistant's controller uses it. The backend runs the
// conversation (CoreBackend::newAiChat, openAiChat); this interface hides its handle.
#pragma once

#include "app_api.h"
#include "remote_connection.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// The four requests the backend's agent makes of the app while a reply runs, by name.
enum class AiHostAction { list, prepare, connect, request };

// The app's answer to a host request: the text goes to the model (English); the server id is
// 0 when no server is meant or the machine is this computer.
struct AiHostReply {
    bool ok = false;
    std::string text;
    int64_t serverId = 0;
};

using AiHostHandler
    = std::function<QCoro::Task<AiHostReply>(AiHostAction, std::optional<std::string>)>;

class AiChat {
public:
    virtual ~AiChat() = default;

    [[nodiscard]] virtual std::optional<int64_t> conversationId() = 0;
    [[nodiscard]] virtual std::string model() = 0;
    [[nodiscard]] virtual std::string scope() = 0;
    virtual QCoro::Task<void> setModel(std::string model, std::string switchName) = 0;
    virtual QCoro::Task<void> setScope(std::string scope) = 0;
    // One turn. Each host request goes to `onHostRequest`; a name the app does not know, or a
    // handler that fails, is answered as a failed request without reaching it.
    virtual bindings::Stream<protocol::AiEvent> send(std::string message,
        std::optional<std::string> serverLabel, std::optional<int64_t> serverId,
        AiHostHandler onHostRequest, bool local, std::optional<std::string> monitoringSummary,
        std::optional<std::string> context)
        = 0;
    virtual void approve(std::string commandId, std::string command) = 0;
    virtual void reject(std::string commandId) = 0;
    virtual void cancel() = 0;
    [[nodiscard]] virtual std::vector<protocol::AiTranscriptItem> transcript() = 0;
    // Hands the conversation a live connection; a pooled one goes as the direct connection it
    // currently uses. The app keeps owning it.
    virtual void attach(
        std::string label, int64_t serverId, std::shared_ptr<RemoteConnection> connection)
        = 0;
    // Hands the conversation this computer, with the home folder and environment (in order)
    // that local terminals get.
    virtual void attachLocal(std::string label, std::string home,
        std::vector<std::pair<std::string, std::string>> environment)
        = 0;
};

// "This computer" / "本机": the label of this computer handed to a conversation.
[[nodiscard]] std::string thisComputerLabel();

// The adapter over a backend conversation handle.
[[nodiscard]] std::shared_ptr<AiChat> wrapAiChat(
    std::shared_ptr<bindings::AiConversation> conversation);

} // namespace tarnwick
