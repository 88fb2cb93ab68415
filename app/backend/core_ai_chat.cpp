// The AiChat adapter over a backend AiConversation handle.
#include "ai_chat.h"

#include "l10n/localization.h"
#include "pooled_connection.h"

#include <array>

namespace tarnwick {

namespace {

using namespace tarnwick::protocol;

// Names are compared exactly, case included, so "List" is not found and ends in the "unsupported
// request" answer. A new action needs an entry here and a larger array size.
constexpr std::array<std::pair<const char*, AiHostAction>, 4> kActions {{
    {"list", AiHostAction::list},
    {"prepare", AiHostAction::prepare},
    {"connect", AiHostAction::connect},
    {"request", AiHostAction::request},
}};

// The three texts the backend expects; a failure of the handler never reaches it.
QCoro::Task<std::vector<std::string>> answerHostRequest(
    AiHostHandler handler, std::string name, std::optional<std::string> argument)
{
    const auto it = std::find_if(
        kActions.begin(), kActions.end(), [&](const auto& entry) { return name == entry.first; });
    // An empty handler is answered here too, since calling an empty std::function would throw. The
    // answer still has three texts, with "0" in the place of the server id.
    if (it == kActions.end() || !handler)
        co_return std::vector<std::string> {"error", "unsupported request", "0"};
    // Stays empty until the handler has finished, so the one check below covers a throw from the
    // call itself as well as one from the awaited task.
    std::optional<AiHostReply> reply;
    try {
        reply = co_await handler(it->second, std::move(argument));
    } catch (...) {
        reply.reset();
    }
    if (!reply)
        co_return std::vector<std::string> {"error", "the request failed", "0"};
    // A reply with `ok` false keeps its own text and id, unlike the two fixed errors above. For
    // ok, "done" and server 12 the backend gets "ok", "done", "12".
    co_return std::vector<std::string> {
        reply->ok ? "ok" : "error", reply->text, std::to_string(reply->serverId)};
}

class CoreAiChat final : public AiChat {
public:
    explicit CoreAiChat(std::shared_ptr<bindings::AiConversation> handle)
        : m_handle(std::move(handle))
    {
    }

    std::optional<int64_t> conversationId() override { return m_handle->conversationId(); }
    std::string model() override { return m_handle->model(); }
    std::string scope() override { return m_handle->scope(); }
    QCoro::Task<void> setModel(std::string model, std::string switchName) override
    {
        return m_handle->setModel(std::move(model), std::move(switchName));
    }
    QCoro::Task<void> setScope(std::string scope) override
    {
        return m_handle->setScope(std::move(scope));
    }
    // The handle takes `context` before `monitoringSummary` and `local` after both, the reverse of
    // this signature. The two optionals share a type, so swapping them would still compile.
    bindings::Stream<AiEvent> send(std::string message, std::optional<std::string> serverLabel,
        std::optional<int64_t> serverId, AiHostHandler onHostRequest, bool local,
        std::optional<std::string> monitoringSummary, std::optional<std::string> context) override
    {
        // The handler is copied into each request's coroutine frame.
        return m_handle->send(std::move(message), std::move(serverLabel), serverId,
            std::move(context), std::move(monitoringSummary), local,
            [handler = std::move(onHostRequest)](
                std::string name, std::optional<std::string> argument) {
                // answerHostRequest owns its parameters, so a request still waiting on the handler
                // does not depend on this lambda staying alive.
                return answerHostRequest(handler, std::move(name), std::move(argument));
            });
    }
    void approve(std::string commandId, std::string command) override
    {
        m_handle->approve(std::move(commandId), std::move(command));
    }
    void reject(std::string commandId) override { m_handle->reject(std::move(commandId)); }
    void cancel() override { m_handle->cancel(); }
    std::vector<AiTranscriptItem> transcript() override { return m_handle->transcript(); }
    void attach(
        std::string label, int64_t serverId, std::shared_ptr<RemoteConnection> connection) override
    {
        m_handle->attach(std::move(label), serverId, unwrap(connection));
    }
    void attachLocal(std::string label, std::string home,
        std::vector<std::pair<std::string, std::string>> environment) override
    {
        std::vector<LocalShellEnv> env;
        env.reserve(environment.size());
        // The parameter is held by value, so its strings can be moved out. Order and repeated
        // names pass through unchanged.
        for (auto& [name, value] : environment)
            env.push_back({std::move(name), std::move(value)});
        m_handle->attachLocal(std::move(label), std::move(home), std::move(env));
    }

private:
    std::shared_ptr<bindings::AiConversation> m_handle; // Owned reference.
};

} // namespace

std::string thisComputerLabel()
{
    // Looked up on each call, nothing is cached here. toStdString gives UTF-8, which the Chinese
    // text needs.
    return tx(u"This computer", u"本机").toStdString();
}

std::shared_ptr<AiChat> wrapAiChat(std::shared_ptr<bindings::AiConversation> conversation)
{
    return std::make_shared<CoreAiChat>(std::move(conversation));
}

} // namespace tarnwick
