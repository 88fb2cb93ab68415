// A conversation whose reply the test writes event by event, recording what the controller
// asked of it. Stands in for the backend's conversation where only the controller's logic is
// under test.
#pragma once

#include "backend/ai_chat.h"

#include "stream.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::test {

// Logs what the controller asks of a conversation into public vectors and answers from values the
// test sets beforehand. A send stores its arguments, keeps the host-request handler and opens a
// new stream state; the test then acts as the backend by pushing events, built with aiEvent,
// through emitEvent into the stream the controller reads. A send has to come before emitEvent,
// because reply is null until then.
class ScriptedChat final : public AiChat {
public:
    // Filled by position in send, so the member order here must match the braces there.
    struct Sent {
        std::string message;
        std::optional<std::string> serverLabel;
        std::optional<int64_t> serverId;
        bool local = false;
        std::optional<std::string> summary;
        std::optional<std::string> context;
    };

    // The test sets these answers itself. setModel and setScope only log their calls, so model()
    // and scope() keep returning the stored values afterwards.
    std::optional<int64_t> id;
    std::string storedModel;
    std::string storedScope;
    std::vector<protocol::AiTranscriptItem> stored;
    std::vector<Sent> sent;
    std::vector<std::pair<std::string, std::string>> modelCalls;
    std::vector<std::string> scopeCalls;
    std::vector<std::pair<std::string, std::string>> approvals;
    std::vector<std::string> rejections;
    std::vector<std::pair<std::string, int64_t>> attached;
    std::vector<std::string> attachedLocal;
    int cancels = 0;
    // Handler and reply belong to the latest send; another send replaces both, and emitEvent then
    // reaches only the newer stream.
    AiHostHandler handler;
    std::shared_ptr<bindings::StreamState<protocol::AiEvent>> reply;

    std::optional<int64_t> conversationId() override { return id; }
    std::string model() override { return storedModel; }
    std::string scope() override { return storedScope; }
    QCoro::Task<void> setModel(std::string model, std::string switchName) override
    {
        modelCalls.emplace_back(model, switchName);
        co_return;
    }
    QCoro::Task<void> setScope(std::string scope) override
    {
        scopeCalls.push_back(scope);
        co_return;
    }
    bindings::Stream<protocol::AiEvent> send(std::string message,
        std::optional<std::string> serverLabel, std::optional<int64_t> serverId,
        AiHostHandler onHostRequest, bool local, std::optional<std::string> monitoringSummary,
        std::optional<std::string> context) override
    {
        sent.push_back({message, serverLabel, serverId, local, monitoringSummary, context});
        handler = std::move(onHostRequest);
        // The state is shared with the returned stream, so events pushed after send has returned
        // still reach its reader.
        reply = std::make_shared<bindings::StreamState<protocol::AiEvent>>();
        return bindings::Stream<protocol::AiEvent>(reply);
    }
    void approve(std::string commandId, std::string command) override
    {
        approvals.emplace_back(commandId, command);
    }
    void reject(std::string commandId) override { rejections.push_back(commandId); }
    void cancel() override { ++cancels; }
    std::vector<protocol::AiTranscriptItem> transcript() override { return stored; }
    // The connection is ignored rather than stored, so this fake does not keep it alive.
    void attach(std::string label, int64_t serverId, std::shared_ptr<RemoteConnection>) override
    {
        attached.emplace_back(label, serverId);
    }
    void attachLocal(
        std::string label, std::string, std::vector<std::pair<std::string, std::string>>) override
    {
        attachedLocal.push_back(label);
    }

    // Hands the controller one event of the running reply.
    void emitEvent(protocol::AiEvent event) { reply->push(std::move(event)); }
};

// Arguments left out give empty strings and no approval; fields not set here keep the defaults of
// AiEvent.
inline protocol::AiEvent aiEvent(protocol::AiEventKind kind, std::string text = {},
    std::string commandId = {}, bool needsApproval = false)
{
    protocol::AiEvent e;
    e.kind = kind;
    e.text = std::move(text);
    e.commandId = std::move(commandId);
    e.needsApproval = needsApproval;
    return e;
}

} // namespace tarnwick::test
