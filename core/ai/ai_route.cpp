/*
 * Decides which endpoint a model call goes to and gathers what the call needs: address, model,
 * key, token limit and proxy. For a conversation, forModel chooses by the "builtin:" prefix or,
 * with empty model text, by the settings, and then asks custom or builtin, which return nothing
 * when they cannot serve. For a settings form, fromForm builds the endpoint from unsaved values
 * and fills gaps from the stored secrets.
 */
#include "ai/ai_route.h"

#include "account/account_session.h"
#include "account/service_client.h"
#include "ai/ai_settings_store.h"
#include "bridge/core_error.h"
#include "services/service_address.h"
#include "store/profile_store.h"

namespace tarnwick::core {

namespace {

std::optional<net::Proxy> proxyOf(
    const std::optional<protocol::ProxyEndpoint>& proxy, const std::optional<std::string>& password)
{
    if (!proxy)
        return std::nullopt;
    net::Proxy p;
    // Any kind other than http is treated as SOCKS5. An absent user name or password becomes an
    // empty string.
    p.kind = proxy->kind == protocol::ProxyKind::http ? net::Proxy::Kind::http
                                                      : net::Proxy::Kind::socks5;
    p.host = proxy->host;
    p.port = proxy->port;
    p.user = proxy->username.value_or("");
    p.password = password.value_or("");
    return p;
}

} // namespace

std::optional<ChatEndpoint> AiRoutes::custom()
{
    return ProfileStore::use([](Database& db, Vault& vault) -> std::optional<ChatEndpoint> {
        const protocol::AiSettings s = AiSettingsStore::read(db);
        if (s.baseUrl.empty() || s.model.empty())
            return std::nullopt;
        // The stored address is checked again at each use, before the key is unsealed.
        AiSettingsStore::checkBaseUrl(s.baseUrl);
        // A locked vault gives no key, so the custom endpoint then counts as not set up rather
        // than as an error.
        const auto key
            = vault.isUnlocked() ? AiSettingsStore::apiKeyFor(db, vault, s.baseUrl) : std::nullopt;
        if (!key || key->empty())
            return std::nullopt;
        ChatEndpoint e;
        e.baseUrl = s.baseUrl;
        e.model = s.model;
        e.key = *key;
        e.maxTokens = s.maxTokens;
        e.proxy
            = proxyOf(s.proxy, s.proxy ? AiSettingsStore::proxyPassword(db, vault) : std::nullopt);
        return e;
    });
}

std::optional<ChatEndpoint> AiRoutes::builtin(const std::string& model)
{
    std::optional<StoredSession> session;
    try {
        session = AccountSession::load(true);
    } catch (const std::exception&) {
        // A session that cannot be loaded is treated like no sign-in; forModel decides whether
        // that is an error.
        return std::nullopt;
    }
    if (!session || session->token.empty())
        return std::nullopt;
    const uint32_t maxTokens
        = ProfileStore::use([](Database& db) { return AiSettingsStore::read(db).maxTokens; });
    ChatEndpoint e;
    // Address and token come from the same session, so the token goes to the origin it is stored
    // with.
    e.baseUrl = ServiceClient::normalise(session->origin) + "/v1/ai";
    e.key = session->token;
    // The prefix stays part of the model name. Text without it falls back to the default: "gpt-4o"
    // becomes "builtin:", while "builtin:x" is kept.
    e.model = model.rfind("builtin:", 0) == 0 ? model : "builtin:";
    e.maxTokens = maxTokens;
    e.service = true;
    return e;
}

AiRoute AiRoutes::forModel(const std::string& model)
{
    AiRoute route;
    bool useBuiltin = model.rfind("builtin:", 0) == 0;
    std::string builtinModel = model;
    if (model.empty()) {
        const auto s = ProfileStore::use([](Database& db) { return AiSettingsStore::read(db); });
        // An empty stored choice leaves just "builtin:", the default model.
        builtinModel = "builtin:" + s.builtinModel;
        useBuiltin = s.builtin;
        if (!useBuiltin) {
            if (auto e = custom()) {
                route.kind = AiRoute::Kind::custom;
                route.endpoint = std::move(*e);
                return route;
            }
            // No custom endpoint is set up: a signed-in account's built-in models answer (a
            // fresh profile chooses the custom endpoint, which is empty); signed out, the
            // simulated reply says what to set up.
            if (auto e = builtin(builtinModel)) {
                route.kind = AiRoute::Kind::builtin;
                route.endpoint = std::move(*e);
            }
            // If neither endpoint is available, the kind is still unconfigured.
            return route;
        }
    }
    if (useBuiltin) {
        // Chosen but not reachable: say why rather than simulate.
        auto e = builtin(builtinModel);
        if (!e)
            throw CoreError(ServiceAddress::notSignedInMessage());
        route.kind = AiRoute::Kind::builtin;
        route.endpoint = std::move(*e);
        return route;
    }
    // Reached by non-empty text without the prefix, such as "custom". The endpoint's model comes
    // from the settings, not from this text, and the built-in service is not tried as a
    // substitute.
    if (auto e = custom()) {
        route.kind = AiRoute::Kind::custom;
        route.endpoint = std::move(*e);
    }
    return route;
}

ChatEndpoint AiRoutes::fromForm(const std::string& baseUrl, const std::string& model,
    const std::optional<std::string>& key, const std::optional<protocol::ProxyEndpoint>& proxy,
    const std::optional<std::string>& proxyPassword)
{
    // Address and key are checked first, so a bad one throws before the profile is opened.
    AiSettingsStore::checkBaseUrl(baseUrl);
    if (key)
        AiSettingsStore::checkKey(*key);
    return ProfileStore::use([&](Database& db, Vault& vault) {
        ChatEndpoint e;
        e.baseUrl = baseUrl;
        e.model = model;
        // A key given in the form wins even when empty. An absent one is looked up for this
        // address's origin, and without a match or with a locked vault the key is empty.
        if (key)
            e.key = *key;
        else if (vault.isUnlocked())
            e.key = AiSettingsStore::apiKeyFor(db, vault, baseUrl).value_or("");
        std::optional<std::string> password = proxyPassword;
        // The stored password only goes to the stored proxy.
        if (proxy && !password && vault.isUnlocked() && AiSettingsStore::read(db).proxy == proxy)
            password = AiSettingsStore::proxyPassword(db, vault);
        e.proxy = proxyOf(proxy, password);
        // The form passes no token limit, so the saved one applies.
        e.maxTokens = AiSettingsStore::read(db).maxTokens;
        return e;
    });
}

} // namespace tarnwick::core
