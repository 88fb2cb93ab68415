#include "ai/ai_settings_store.h"

#include "ai/allow_entry.h"
#include "app/core_language.h"
#include "bridge/core_error.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::core {

namespace {

// The table belongs to the assistant's settings alone and is made on first use.
void ensureTable(Database& db)
{
    db.exec("CREATE TABLE IF NOT EXISTS ai_settings ("
            " id INTEGER PRIMARY KEY CHECK (id = 1),"
            " base_url TEXT NOT NULL, model TEXT NOT NULL, api_key BLOB,"
            " proxy_kind INTEGER, proxy_host TEXT, proxy_port INTEGER, proxy_user TEXT,"
            " proxy_password BLOB, exec_mode INTEGER NOT NULL, allowlist TEXT NOT NULL,"
            " builtin INTEGER NOT NULL, builtin_model TEXT NOT NULL,"
            " max_tokens INTEGER NOT NULL)");
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Allowlist entries never hold a line break, so one per line.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += (out.empty() ? "" : "\n") + line;
    return out;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

[[noreturn]] void badUrl(const std::string& url)
{
    std::string shown = url;
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; },
        '?');
    throw CoreError(CoreLanguage::pick("接口地址必须是带主机名的 http:// 或 https:// 地址: ",
                        "The endpoint address must be an http:// or https:// "
                        "address with a host: ")
        + shown);
}

} // namespace

void AiSettingsStore::checkBaseUrl(const std::string& url)
{
    const std::string low = lower(url);
    size_t at = 0;
    if (low.rfind("https://", 0) == 0)
        at = 8;
    else if (low.rfind("http://", 0) == 0)
        at = 7;
    else
        badUrl(url);
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            badUrl(url);
    const auto end = url.find_first_of("/?#", at);
    const std::string authority
        = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (authority.empty() || authority.find('@') != std::string::npos)
        badUrl(url);
    std::string host = authority;
    std::string port;
    bool hasPort = false;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos || close == 1)
            badUrl(url);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                badUrl(url);
            hasPort = true;
            port = rest.substr(1);
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        hasPort = true;
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty())
        badUrl(url);
    if (hasPort) {
        if (port.empty() || port.size() > 5
            || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })
            || std::stoi(port) < 1 || std::stoi(port) > 65535)
            badUrl(url);
    }
}

protocol::AiSettings AiSettingsStore::read(Database& db)
{
    ensureTable(db);
    protocol::AiSettings settings;
    settings.execMode = protocol::AiExecMode::ask;
    auto s = db.prepare("SELECT base_url, model, api_key IS NOT NULL, proxy_kind, proxy_host,"
                        " proxy_port, proxy_user, exec_mode, allowlist, builtin, builtin_model,"
                        " max_tokens FROM ai_settings WHERE id = 1");
    if (!s.step())
        return settings;
    settings.baseUrl = s.text(0);
    settings.model = s.text(1);
    settings.hasKey = s.integer(2) != 0;
    if (!s.isNull(3)) {
        protocol::ProxyEndpoint proxy;
        proxy.kind = static_cast<protocol::ProxyKind>(s.integer(3));
        proxy.host = s.text(4);
        proxy.port = static_cast<uint16_t>(s.integer(5));
        proxy.username = s.optionalText(6);
        settings.proxy = proxy;
    }
    // A value this program did not write falls back to asking for everything.
    const int64_t mode = s.integer(7);
    settings.execMode = mode >= 0 && mode <= static_cast<int64_t>(protocol::AiExecMode::all)
        ? static_cast<protocol::AiExecMode>(mode)
        : protocol::AiExecMode::ask;
    settings.allowlist = splitLines(s.text(8));
    settings.builtin = s.integer(9) != 0;
    settings.builtinModel = s.text(10);
    settings.maxTokens = static_cast<uint32_t>(s.integer(11));
    return settings;
}

void AiSettingsStore::write(Database& db, const Vault& vault, AiSettingsChange change)
{
    change.baseUrl = trimmed(change.baseUrl);
    change.model = trimmed(change.model);
    change.builtinModel = trimmed(change.builtinModel);
    if (!change.baseUrl.empty())
        checkBaseUrl(change.baseUrl);
    if (change.proxy) {
        change.proxy->host = trimmed(change.proxy->host);
        if (change.proxy->host.empty() || change.proxy->port == 0)
            throw CoreError(
                CoreLanguage::pick("代理需要主机和端口", "The proxy needs a host and a port"));
        if (change.proxy->username && trimmed(*change.proxy->username).empty())
            change.proxy->username.reset();
    }
    const auto allowlist = normalizeAllowlist(change.allowlist);
    // Sealed before anything is written, so a locked vault changes nothing.
    const SecretUpdate key = secretUpdate(vault, change.apiKey);
    // Without a proxy there is no proxy password to keep.
    const SecretUpdate proxyPassword = change.proxy ? secretUpdate(vault, change.proxyPassword)
                                                    : SecretUpdate(std::optional<Blob>());

    ensureTable(db);
    Transaction t(db);
    db.exec("INSERT OR IGNORE INTO ai_settings (id, base_url, model, exec_mode, allowlist,"
            " builtin, builtin_model, max_tokens) VALUES (1, '', '', 0, '', 0, '', 0)");
    auto s = db.prepare("UPDATE ai_settings SET base_url = ?1, model = ?2, proxy_kind = ?3,"
                        " proxy_host = ?4, proxy_port = ?5, proxy_user = ?6, exec_mode = ?7,"
                        " allowlist = ?8, builtin = ?9, builtin_model = ?10, max_tokens = ?11"
                        " WHERE id = 1");
    s.bind(1, change.baseUrl).bind(2, change.model);
    if (change.proxy) {
        s.bind(3, static_cast<int64_t>(change.proxy->kind))
            .bind(4, change.proxy->host)
            .bind(5, static_cast<int64_t>(change.proxy->port))
            .bind(6, change.proxy->username);
    } else {
        s.bindNull(3).bindNull(4).bindNull(5).bindNull(6);
    }
    s.bind(7, static_cast<int64_t>(change.execMode))
        .bind(8, joinLines(allowlist))
        .bind(9, static_cast<int64_t>(change.builtin ? 1 : 0))
        .bind(10, change.builtinModel)
        .bind(11, static_cast<int64_t>(change.maxTokens))
        .run();
    if (key)
        db.prepare("UPDATE ai_settings SET api_key = ?1 WHERE id = 1").bind(1, *key).run();
    if (proxyPassword)
        db.prepare("UPDATE ai_settings SET proxy_password = ?1 WHERE id = 1")
            .bind(1, *proxyPassword)
            .run();
    t.commit();
}

std::optional<std::string> AiSettingsStore::apiKey(Database& db, const Vault& vault)
{
    ensureTable(db);
    auto s = db.prepare("SELECT api_key FROM ai_settings WHERE id = 1 AND api_key IS NOT NULL");
    if (!s.step())
        return std::nullopt;
    return vault.unseal(s.blob(0));
}

} // namespace tarnwick::core
