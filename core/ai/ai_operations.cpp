// The assistant's operations: settings, conversations and their handles, the endpoint probe,
// the built-in service's allowance and the review status.
#include "ai/ai_conversation.h"
#include "ai/ai_route.h"
#include "ai/ai_settings_store.h"
#include "ai/command_review.h"
#include "ai/allow_entry.h"
#include "ai/command_policy.h"
#include "app/core_language.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "services/service_address.h"
#include "store/profile_store.h"

#include <algorithm>

namespace tarnwick::core {

namespace {

using namespace protocol;

// Suggestions for the settings form; an empty model list means that none is suggested. The Ollama
// address may use plain http because checkBaseUrl accepts it for a loopback host.
std::vector<AiProviderPreset> providers()
{
    return {
        {"openai", "OpenAI", "https://api.openai.com/v1", {"gpt-4o", "gpt-4o-mini", "gpt-4.1"}},
        {"deepseek", "DeepSeek", "https://api.deepseek.com/v1",
            {"deepseek-chat", "deepseek-reasoner"}},
        {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", {}},
        {"ollama", "Ollama", "http://localhost:11434/v1", {}},
    };
}

void setAiSettings(const std::string& baseUrl, const std::string& model,
    const std::optional<std::string>& apiKey, const std::optional<ProxyEndpoint>& proxy,
    const std::optional<std::string>& proxyPassword, AiExecMode execMode,
    const std::vector<std::string>& allowlist, bool builtin, const std::string& builtinModel,
    uint32_t maxTokens)
{
    // Filled by position, so the order here must follow the fields of AiSettingsChange. Trimming
    // and checking are left to AiSettingsStore::write, whose exceptions reach the caller.
    AiSettingsChange change {baseUrl, model, apiKey, proxy, proxyPassword, execMode, allowlist,
        builtin, builtinModel, maxTokens};
    ProfileStore::use(
        [&](Database& db, Vault& vault) { AiSettingsStore::write(db, vault, std::move(change)); });
}

// Tries an endpoint in two steps, a plain chat and then a tool call, and reports each separately.
// A refused address or key throws out of here, because fromForm runs outside the try blocks; a
// failing request becomes text in the result instead.
AiProbe probe(const std::string& baseUrl, const std::string& model,
    const std::optional<std::string>& apiKey, const std::optional<ProxyEndpoint>& proxy,
    const std::optional<std::string>& proxyPassword)
{
    using nlohmann::json;
    // Refuses an address the rules forbid before anything connects; saves nothing.
    const ChatEndpoint endpoint = AiRoutes::fromForm(baseUrl, model, apiKey, proxy, proxyPassword);
    // Value-initialised, so each flag starts false and an early return leaves the tool fields
    // unset.
    AiProbe result {};
    try {
        const ChatReply chat = ChatClient::complete(endpoint,
            json::array({{{"role", "user"}, {"content", "Reply with the single word: pong"}}}),
            json::array(), nullptr, {}, nullptr);
        result.chatOk = true;
        result.reply = chat.content;
    } catch (const std::exception& e) {
        // The reply field carries the error text when chatOk is false. The tool step is skipped,
        // as it would need the same endpoint to answer.
        result.reply = e.what();
        return result;
    }
    // Set before the request, so a tool request that fails still counts as checked, unlike one
    // skipped after a failed chat.
    result.toolsChecked = true;
    // The tool exists only in this request: a call to it is recognised by its name and is never
    // carried out.
    const json tool = {{"type", "function"},
        {"function",
            {{"name", "report_status"}, {"description", "Report the status."},
                {"parameters",
                    {{"type", "object"}, {"properties", {{"ok", {{"type", "boolean"}}}}},
                        {"required", {"ok"}}, {"additionalProperties", false}}}}}};
    try {
        // With "auto" the model may also answer in plain text, so the prompt asks for the call
        // outright.
        const ChatReply call = ChatClient::complete(endpoint,
            json::array(
                {{{"role", "user"}, {"content", "Call report_status with ok set to true."}}}),
            json::array({tool}), "auto", {}, nullptr);
        // Only the name is compared; the arguments are not looked at. A reply with no tool calls
        // gives false, and then toolsError says so.
        result.toolsOk = std::any_of(call.toolCalls.begin(), call.toolCalls.end(),
            [](const ChatToolCall& c) { return c.name == "report_status"; });
        if (!result.toolsOk)
            result.toolsError = "the endpoint answered without calling the tool";
    } catch (const std::exception& e) {
        // toolsOk is still false here, while chatOk and the reply of the first step are kept.
        result.toolsError = e.what();
    }
    return result;
}

// Binds the conversation operations. Those on an open conversation receive its shared handle first
// and forward to the method; the handle keeps the conversation alive during the call.
void registerConversationOperations(Dispatcher& d)
{
    using Conversation = std::shared_ptr<AiConversation>;
    d.implement<ops::AiNewAiConversation>(
        [](int64_t serverId) { return std::make_shared<AiConversation>(serverId); });
    // The server being viewed comes first and the stored conversation's id second. Both are
    // int64_t, so swapping them would still compile.
    d.implement<ops::AiOpenAiConversation>(
        [](int64_t serverId, int64_t id) { return AiConversation::open(serverId, id); });
    // Listing, renaming and deleting need no open conversation and go straight to the store. An
    // already open handle is not told of a rename or a deletion here.
    d.implement<ops::AiListAiConversations>(&ConversationStore::list);
    d.implement<ops::AiRenameAiConversation>(&ConversationStore::rename);
    d.implement<ops::AiDeleteAiConversation>(&ConversationStore::remove);
    d.implement<ops::AiConversationApprove>(
        [](const Conversation& c, const std::string& id, const std::string& command) {
            c->approve(id, command);
        });
    d.implement<ops::AiConversationReject>(
        [](const Conversation& c, const std::string& id) { c->reject(id); });
    d.implement<ops::AiConversationCancel>([](const Conversation& c) { c->cancel(); });
    d.implement<ops::AiConversationAttach>(
        [](const Conversation& c, const std::string& label, int64_t serverId,
            const std::shared_ptr<SshConnection>& connection) {
            c->attach(label, serverId, connection);
        });
    d.implement<ops::AiConversationAttachLocal>(
        [](const Conversation& c, const std::string& label, const std::string& home,
            const std::vector<LocalShellEnv>& env) { c->attachLocal(label, home, env); });
    d.implement<ops::AiConversationConversationId>(
        [](const Conversation& c) { return c->conversationId(); });
    d.implement<ops::AiConversationModel>([](const Conversation& c) { return c->model(); });
    d.implement<ops::AiConversationScope>([](const Conversation& c) { return c->scope(); });
    d.implement<ops::AiConversationTranscript>(
        [](const Conversation& c) { return c->transcript(); });
    d.implement<ops::AiConversationSetModel>(
        [](const Conversation& c, const std::string& model, const std::string& switchName) {
            c->setModel(model, switchName);
        });
    d.implement<ops::AiConversationSetScope>(
        [](const Conversation& c, const std::string& scope) { c->setScope(scope); });
    // The one call here that lasts for a whole turn: it returns when AiConversation::send has run
    // the turn to its end.
    d.implement<ops::AiConversationSend>(
        [](const Conversation& c, const std::string& message,
            const std::optional<std::string>& serverLabel, const std::optional<int64_t>& serverId,
            const std::optional<std::string>& context,
            const std::optional<std::string>& monitoringSummary, bool local,
            const std::shared_ptr<AiHostRequestCallback>& hostRequest, Sink<AiEvent> sink) {
            // The braces fill TurnInput by position. Context and monitoring summary have the same
            // type, so swapping them would compile and go unnoticed.
            c->send({message, serverLabel, serverId, context, monitoringSummary, local},
                hostRequest, std::move(sink));
        });
}

void registerAiOperations(Dispatcher& d)
{
    registerConversationOperations(d);
    d.implement<ops::AiTestAiSettings>(&probe);
    // Reading needs the database but not the vault: the settings say whether a key is there
    // without unsealing it.
    d.implement<ops::AiGetAiSettings>(
        [] { return ProfileStore::use([](Database& db) { return AiSettingsStore::read(db); }); });
    d.implement<ops::AiSetAiSettings>(&setAiSettings);
    d.implement<ops::AiAiProviders>(&providers);
    d.implement<ops::AiAiBuiltinAllowlist>(&CommandPolicy::builtin);
    d.implement<ops::AiAiNormalizeAllowEntry>(&normalizeAllowEntry);
    d.implement<ops::AiGetAiReviewStatus>(&CommandReviewer::status);
    d.implement<ops::AiAiUsage>(&CommandReviewer::usage);
}

// Constructed during static initialisation, which hands over registerAiOperations without an
// explicit call from elsewhere.
const ModuleRegistration kRegistration(&registerAiOperations);

} // namespace

} // namespace tarnwick::core
