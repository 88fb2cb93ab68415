// Where the assistant's model calls go: the custom endpoint of the AI settings, or the built-in
// service through the signed-in account, or nowhere (simulated replies).
#pragma once

#include "ai/chat_client.h"
#include "protocol_types.h"

#include <optional>
#include <string>

namespace tarnwick::core {

struct AiRoute {
    enum class Kind { unconfigured, custom, builtin };
    Kind kind = Kind::unconfigured;
    ChatEndpoint endpoint;
};

class AiRoutes {
public:
    // The route for a conversation's model text: "custom", "builtin:" (the default built-in
    // model), "builtin:<id>", or empty (the settings decide). Throws CoreError when the custom
    // endpoint's address breaks the address rule, and "Not signed in" when the built-in service
    // is chosen without a sign-in. With the settings' choice of the custom endpoint while none
    // is set up, a signed-in account's built-in service answers.
    static AiRoute forModel(const std::string& model);

    // The custom endpoint when its address, model and key (bound to the address's origin) are
    // all there; throws CoreError when the address breaks the address rule.
    static std::optional<ChatEndpoint> custom();
    // The built-in service for `model` ("builtin:…") when this profile is signed in.
    static std::optional<ChatEndpoint> builtin(const std::string& model);

    // An endpoint from settings as a form holds them (testAiSettings): an absent key or proxy
    // password means the stored one, the key only when stored for this address's origin.
    static ChatEndpoint fromForm(const std::string& baseUrl, const std::string& model,
        const std::optional<std::string>& key, const std::optional<protocol::ProxyEndpoint>& proxy,
        const std::optional<std::string>& proxyPassword);
};

} // namespace tarnwick::core
