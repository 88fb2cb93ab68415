// One turn of a conversation: the user's message goes to the model with the tools; each tool
// call is carried out (machines through the app's host requests, commands after the execution
// mode's decision) and its result goes back, until the model answers without a tool call, at
// most kMaxRounds times. Every event goes to the turn's sink; nothing throws out of run().
#pragma once

#include "ai/ai_conversation.h"
#include "ai/ai_route.h"

#include <nlohmann/json.hpp>

namespace tarnwick::core {

class AgentTurn {
public:
    static constexpr int kMaxRounds = 25;
    // Results for the model are cut to this many bytes of JSON text.
    static constexpr size_t kMaxResult = 64 * 1024;

    AgentTurn(AiConversation& conversation, TurnInput input,
        std::shared_ptr<AiHostRequestCallback> hostRequest, Sink<protocol::AiEvent> sink,
        std::shared_ptr<net::CancelFlag> cancel);

    void run();

    // The system prompt: English, naming this computer as "Linux <distribution>".
    static std::string systemPrompt();
    // The tools offered to the model, as chat-completions tool definitions.
    static nlohmann::json tools();

private:
    struct HostAnswer {
        bool ok = false;
        std::string text;
        int64_t serverId = 0;
    };

    void simulate();
    void loop(const AiRoute& route);
    nlohmann::json callTool(const ChatToolCall& call);
    nlohmann::json runCommand(const nlohmann::json& args);
    HostAnswer ask(const std::string& name, const std::optional<std::string>& argument);
    bool inScope(int64_t serverId);

    void emit(protocol::AiEvent event);
    void appendText(const std::string& piece);
    void appendReasoning(const std::string& piece);
    void reasoningDone(uint32_t millis);
    void setCommand(
        const std::string& id, const std::function<void(protocol::AiTranscriptItem&)>& fn);
    // Ends the turn with the failure `sent`, as a failure is sent to the app.
    void fail(const std::string& sent);

    AiConversation& m_conversation;
    TurnInput m_input;
    std::shared_ptr<AiHostRequestCallback> m_hostRequest;
    Sink<protocol::AiEvent> m_sink;
    std::shared_ptr<net::CancelFlag> m_cancel;
    int64_t m_conversationId = 0;
    // Where this turn's answer and reasoning go in the transcript (-1: none yet).
    long m_answerItem = -1;
    long m_reasoningItem = -1;
    bool m_reasoningOpen = false;
    int m_commands = 0;
};

} // namespace tarnwick::core
