// The assistant's settings operations. The built-in AI service and the automatic review need
// the online services, which this build does not have (see ServiceAddress).
#include "ai/ai_settings_store.h"
#include "ai/allow_entry.h"
#include "app/core_language.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "services/service_address.h"
#include "store/profile_store.h"

namespace tarnwick::core {

namespace {

using namespace protocol;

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

// Commands that only look: these run at once in the allowlist mode. The read-only ones are
// examples of their harmless forms; other options of the same programs still need approval.
AiBuiltinAllowlist builtinAllowlist()
{
    return {
        {"pwd", "whoami", "id", "hostname", "uname", "uptime", "date", "nproc", "free", "df",
            "lscpu", "lsblk", "ps", "w", "who"},
        {"ls -la /var/log", "du -sh /var/log", "systemctl status nginx",
            "journalctl -u nginx -n 100", "docker ps", "docker logs --tail 100 web", "git status",
            "git log --oneline -n 20", "ip addr", "ss -tlnp"},
    };
}

AiReviewStatus reviewStatus(bool)
{
    return {AiReviewRoute::manual,
        CoreLanguage::pick("没有可用的 AI 审核,每个操作都需要你来批准。",
            "No AI reviewer is available, so you approve each operation."),
        false, false};
}

void setAiSettings(const std::string& baseUrl, const std::string& model,
    const std::optional<std::string>& apiKey, const std::optional<ProxyEndpoint>& proxy,
    const std::optional<std::string>& proxyPassword, AiExecMode execMode,
    const std::vector<std::string>& allowlist, bool builtin, const std::string& builtinModel,
    uint32_t maxTokens)
{
    AiSettingsChange change {baseUrl, model, apiKey, proxy, proxyPassword, execMode, allowlist,
        builtin, builtinModel, maxTokens};
    ProfileStore::use(
        [&](Database& db, Vault& vault) { AiSettingsStore::write(db, vault, std::move(change)); });
}

void registerAiOperations(Dispatcher& d)
{
    d.implement<ops::AiGetAiSettings>(
        [] { return ProfileStore::use([](Database& db) { return AiSettingsStore::read(db); }); });
    d.implement<ops::AiSetAiSettings>(&setAiSettings);
    d.implement<ops::AiAiProviders>(&providers);
    d.implement<ops::AiAiBuiltinAllowlist>(&builtinAllowlist);
    d.implement<ops::AiAiNormalizeAllowEntry>(&normalizeAllowEntry);
    d.implement<ops::AiGetAiReviewStatus>(&reviewStatus);
    d.implement<ops::AiAiUsage>(
        []() -> AiUsage { throw CoreError(ServiceAddress::notSignedInMessage()); });
}

const ModuleRegistration kRegistration(&registerAiOperations);

} // namespace

} // namespace tarnwick::core
