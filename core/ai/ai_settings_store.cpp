/*
 * Reads and writes the single row of AI settings and keeps the rules for its address and secrets.
 * A write trims and checks its values and seals the secrets before the transaction starts, so a
 * refused value leaves the row as it was. The API key is bound to an origin: originOf reduces an
 * address to scheme, host and port, and both read and apiKeyFor compare that with the stored
 * origin before a key counts as present or is unsealed. The secrets themselves leave only through
 * apiKeyFor and proxyPassword; read just tells whether a usable key exists.
 */
#include "ai/ai_settings_store.h"

#include "ai/allow_entry.h"
#include "app/core_language.h"
#include "bridge/core_error.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::core {

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but white space gives an empty string.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text)
{
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF, which bytes above 0x7f would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Allowlist entries never hold a line break, so one per line.
std::string joinLines(const std::vector<std::string>& lines)
{
    // An empty list gives an empty string, which splitLines turns back into an empty list.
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
        // The last line has no break after it: min turns npos into the text's size. So "a\nb"
        // gives a and b, and a final break adds no empty entry.
        const auto end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// 127.0.0.0/8, [::1] and localhost: a model served on this computer.
bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "::1")
        return true;
    int parts = 0;
    size_t i = 0;
    // The bound includes the size itself, so a trailing dot leads to one more, empty group and is
    // refused.
    while (i <= host.size()) {
        size_t j = i;
        while (j < host.size() && host[j] >= '0' && host[j] <= '9')
            ++j;
        if (j == i || j - i > 3 || std::stoi(host.substr(i, j - i)) > 255)
            return false;
        if (parts == 0 && host.substr(i, j - i) != "127")
            return false;
        ++parts;
        if (j == host.size())
            break;
        if (host[j] != '.')
            return false;
        i = j + 1;
    }
    return parts == 4;
}

// Never returns; checkBaseUrl relies on that to stop at the first broken rule. Control characters
// are shown as question marks, which keeps the message on one line.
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

// The origin a stored key is bound to; one stored before keys were bound counts as given for
// the address saved with it.
std::string keyOrigin(const std::optional<std::string>& stored, const std::string& baseUrl)
{
    return stored ? *stored : AiSettingsStore::originOf(baseUrl);
}

} // namespace

// Throws unless the address is https, or http to this computer, with a host, no user part and a
// port from 1 to 65535 if one is given. The path is checked only for spaces and control
// characters.
void AiSettingsStore::checkBaseUrl(const std::string& url)
{
    const std::string low = lower(url);
    // The length of the scheme prefix, where the authority begins; the value 7 later also marks
    // plain http.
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
    // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8080" gives host "::1" and port "8080". A close at 1 means empty brackets.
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
        // Split at the first colon, so an IPv6 address without brackets, such as "::1", leaves an
        // empty host and is refused below.
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty())
        badUrl(url);
    if (hasPort) {
        // Length and digits are tested before stoi, which therefore neither throws nor overflows.
        // "70000" gets that far and fails the upper limit.
        if (port.empty() || port.size() > 5
            || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })
            || std::stoi(port) < 1 || std::stoi(port) > 65535)
            badUrl(url);
    }
    // In clear text the key and every prompt, with its commands, output and server names,
    // would cross the network: plain http only to a model on this computer.
    if (at == 7 && !isLoopbackHost(lower(host)))
        throw CoreError(CoreLanguage::pick("除非接口运行在本机,否则请使用 https。",
            "Use https, unless the endpoint runs on this computer."));
}

std::string AiSettingsStore::originOf(const std::string& url)
{
    const std::string low = lower(trimmed(url));
    size_t at = 0;
    std::string scheme;
    if (low.rfind("https://", 0) == 0) {
        at = 8;
        scheme = "https";
    } else if (low.rfind("http://", 0) == 0) {
        at = 7;
        scheme = "http";
    } else {
        return {};
    }
    const auto end = low.find_first_of("/?#", at);
    std::string authority = low.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return {};
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
        // The brackets stay part of the host here, unlike in checkBaseUrl, so the port can be
        // appended without ambiguity.
        authority = authority.substr(0, close + 1);
    } else if (const auto colon = authority.find(':'); colon != std::string::npos) {
        port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    if (authority.empty())
        return {};
    // The default port is filled in, so an address with ":443" and one without it have the same
    // origin under https.
    if (port.empty())
        port = scheme == "https" ? "443" : "80";
    return scheme + "://" + authority + ":" + port;
}

void AiSettingsStore::checkKey(const std::string& key)
{
    // Spaces, bytes above 0x7f and an empty key pass.
    for (const char c : key)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw CoreError(CoreLanguage::pick("API 密钥不能包含换行或控制字符。",
                "The API key must not hold line breaks or control characters."));
}

protocol::AiSettings AiSettingsStore::read(Database& db)
{
    protocol::AiSettings settings;
    settings.execMode = protocol::AiExecMode::ask;
    // The columns are read by position below, so their order matters. Of the key only its presence
    // is selected, not the sealed bytes.
    auto s = db.prepare("SELECT base_url, model, api_key IS NOT NULL, proxy_kind, proxy_host,"
                        " proxy_port, proxy_user, exec_mode, allowlist, builtin, builtin_model,"
                        " max_tokens, api_key_origin FROM ai_settings WHERE id = 1");
    // Before the first write there is no row, and the defaults are returned with the mode set to
    // ask.
    if (!s.step())
        return settings;
    settings.baseUrl = s.text(0);
    settings.model = s.text(1);
    // A key is only there for the origin it was given for.
    settings.hasKey = s.integer(2) != 0
        && keyOrigin(s.optionalText(12), settings.baseUrl) == originOf(settings.baseUrl);
    // The proxy kind tells whether there is a proxy at all; write sets the four proxy columns to
    // null together.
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
    // The change is taken by value, so trimming alters only this copy.
    change.baseUrl = trimmed(change.baseUrl);
    change.model = trimmed(change.model);
    change.builtinModel = trimmed(change.builtinModel);
    // An empty address is allowed and means that no custom endpoint is set up.
    if (!change.baseUrl.empty())
        checkBaseUrl(change.baseUrl);
    if (change.proxy) {
        change.proxy->host = trimmed(change.proxy->host);
        if (change.proxy->host.empty() || change.proxy->port == 0)
            throw CoreError(
                CoreLanguage::pick("代理需要主机和端口", "The proxy needs a host and a port"));
        // A blank user name is stored as none; any other is stored as given, with its spaces.
        if (change.proxy->username && trimmed(*change.proxy->username).empty())
            change.proxy->username.reset();
    }
    if (change.apiKey)
        checkKey(*change.apiKey);
    // Normalised ahead of the transaction, like the other checks.
    const auto allowlist = normalizeAllowlist(change.allowlist);
    // Sealed before anything is written, so a locked vault changes nothing.
    const SecretUpdate key = secretUpdate(vault, change.apiKey);
    // Without a proxy there is no proxy password to keep.
    const SecretUpdate proxyPassword = change.proxy ? secretUpdate(vault, change.proxyPassword)
                                                    : SecretUpdate(std::optional<Blob>());

    // The row, the key with its origin and the proxy password are committed together, so a new
    // address is not stored without the key update that belongs to it.
    Transaction t(db);
    // Makes sure that row 1 exists, since the update would match nothing in a fresh profile. An
    // existing row is left alone.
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
    // A new key is bound to the origin it is given with; a kept one stays bound where it was.
    if (key)
        db.prepare("UPDATE ai_settings SET api_key = ?1, api_key_origin = ?2 WHERE id = 1")
            .bind(1, *key)
            .bind(2, *key ? std::optional<std::string>(originOf(change.baseUrl)) : std::nullopt)
            .run();
    // An update that is present but holds no blob writes null and clears the password, as happens
    // when the proxy is removed. An absent update leaves the column untouched.
    if (proxyPassword)
        db.prepare("UPDATE ai_settings SET proxy_password = ?1 WHERE id = 1")
            .bind(1, *proxyPassword)
            .run();
    t.commit();
}

std::optional<std::string> AiSettingsStore::apiKeyFor(
    Database& db, const Vault& vault, const std::string& baseUrl)
{
    auto s = db.prepare("SELECT api_key, api_key_origin, base_url FROM ai_settings"
                        " WHERE id = 1 AND api_key IS NOT NULL");
    if (!s.step())
        return std::nullopt;
    const std::string origin = originOf(baseUrl);
    if (origin.empty() || keyOrigin(s.optionalText(1), s.text(2)) != origin)
        return std::nullopt;
    return vault.unseal(s.blob(0));
}

// Does not look at which proxy the password belongs to; AiRoutes::fromForm compares the proxies
// before it asks.
std::optional<std::string> AiSettingsStore::proxyPassword(Database& db, const Vault& vault)
{
    auto s = db.prepare("SELECT proxy_password FROM ai_settings"
                        " WHERE id = 1 AND proxy_password IS NOT NULL");
    if (!s.step())
        return std::nullopt;
    return vault.unseal(s.blob(0));
}

} // namespace tarnwick::core
