// One chat-completions call to an AI endpoint (a custom one, or the built-in service's relay):
// POST <base>/chat/completions with stream set, read as server-sent events to "[DONE]", or as
// one JSON answer when the endpoint does not stream. Blocking; worker threads only.
#pragma once

#include "app/core_language.h"
#include "net/http_client.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

struct ChatEndpoint {
    std::string baseUrl; // Without "/chat/completions".
    std::string key; // Bearer; empty: none.
    std::string model;
    uint32_t maxTokens = 0; // 0: the endpoint decides (not sent).
    std::optional<net::Proxy> proxy;
    std::chrono::milliseconds connectTimeout {15000};
    std::chrono::milliseconds idleTimeout {120000};
    // The built-in service's relay: its error answers carry the service's codes, worded by the
    // backend like every other service answer.
    bool service = false;
};

struct ChatToolCall {
    std::string id;
    std::string name;
    std::string arguments; // JSON text as the model wrote it.
};

struct ChatReply {
    std::string content;
    std::vector<ChatToolCall> toolCalls;
    std::string finishReason;
    // The assistant message to keep in the history (reasoning is never sent back).
    [[nodiscard]] nlohmann::json message() const;
};

struct ChatListener {
    std::function<void(const std::string&)> text;
    std::function<void(const std::string&)> reasoning;
    // Once, when the model stops reasoning: how long it reasoned, in milliseconds.
    std::function<void(uint32_t)> reasoningDone;
};

class ChatClient {
public:
    // Sends `messages` (and `tools` when not empty, with tool_choice `toolChoice`) and reads
    // the answer. Throws CoreError with the endpoint's own words for an error answer ("The AI
    // endpoint answered 429: …"), NetError for the transport (cancel included).
    static ChatReply complete(const ChatEndpoint& endpoint, const nlohmann::json& messages,
        const nlohmann::json& tools, const nlohmann::json& toolChoice, const ChatListener& listener,
        const net::CancelFlag* cancel);

    // The request body, as sent.
    static nlohmann::json body(const ChatEndpoint& endpoint, const nlohmann::json& messages,
        const nlohmann::json& tools, const nlohmann::json& toolChoice);
    // "The AI endpoint answered <status>: <message>" from an error answer's body.
    static CoreText errorText(long status, const std::string& body);
};

} // namespace tarnwick::core
