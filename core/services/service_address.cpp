/*
 * Finds the address of the online services and decides whether it may be used. base reads the
 * configured text, and require adds the checks that must pass before a connection. check and
 * origin share one parser, so both judge the same host; check throws CoreError for a refused
 * address, while origin answers with an empty string. Nothing is cached: base looks at the
 * environment on every call.
 */
#include "services/service_address.h"

#include "app/core_language.h"
#include "bridge/core_error.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#ifndef TARNWICK_SERVICE_URL
#define TARNWICK_SERVICE_URL ""
#endif

namespace tarnwick::core {

namespace {

// Text of nothing but blanks comes back empty, so require treats it as not configured.
std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lowered(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a non-ASCII byte can have as a plain char.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Parts {
    std::string scheme; // lower-case
    std::string host; // as the client connects to it: IPv4 normalised, IPv6 in brackets
    std::string port; // always written out
};

// Parses with libcurl's parser, the one the client connects with, so the host checked here is
// the host connected to ("http://127.0.0.1@example.com" is example.com).
std::optional<Parts> parse(const std::string& url)
{
    // The length of 5 keeps the NUL in the set. It has to be refused because c_str() below would
    // end there, and libcurl would judge a shorter address than the string holds.
    if (url.find_first_of(std::string_view("\r\n\t \0", 5)) != std::string::npos)
        return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // Copies one part out and frees libcurl's buffer. A part that cannot be read becomes an empty
    // string, which the test below refuses.
    const auto part = [&](CURLUPart which, unsigned flags) -> std::string {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text)
            return {};
        std::string out(text);
        curl_free(text);
        return out;
    };
    Parts parts {lowered(part(CURLUPART_SCHEME, 0)), lowered(part(CURLUPART_HOST, 0)),
        part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    if ((parts.scheme != "http" && parts.scheme != "https") || parts.host.empty()
        || parts.port.empty())
        return std::nullopt;
    return parts;
}

// Compares address bytes and resolves no name. The brackets come off first, since inet_pton does
// not accept them.
bool isLoopbackLiteral(const std::string& host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address {};
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1
            && std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
    }
    in_addr address {};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

} // namespace

std::string ServiceAddress::base()
{
    // A variable that is set wins even when it is blank; the build setting is used only when the
    // variable does not exist.
    if (const char* fromEnvironment = std::getenv("TARNWICK_SERVICE_URL"))
        return trimmed(fromEnvironment);
    return trimmed(TARNWICK_SERVICE_URL);
}

std::string ServiceAddress::require()
{
    const std::string address = base();
    if (address.empty())
        notConfigured();
    check(address);
    return address;
}

void ServiceAddress::check(const std::string& url)
{
    const auto parts = parse(url);
    if (parts && (parts->scheme == "https" || isLoopbackLiteral(parts->host)))
        return;
    if (!parts && lowered(url).rfind("https://", 0) == 0)
        throw CoreError(CoreLanguage::pick("服务地址无效。", "The service address is not valid."));
    throw CoreError(
        CoreLanguage::pick("服务地址必须使用 https。", "The service address must use https."));
}

std::string ServiceAddress::origin(const std::string& url)
{
    const auto parts = parse(url);
    if (!parts)
        return {};
    return parts->scheme + "://" + parts->host + ":" + parts->port;
}

void ServiceAddress::notConfigured()
{
    throw CoreError(CoreLanguage::pick("此版本未配置在线服务(账号、同步与内置 AI)",
        "The online services (account, sync and built-in AI) are not configured in this build"));
}

void ServiceAddress::unavailable(std::string_view operation)
{
    (void)require();
    throw CoreError(operation.empty() ? std::string("not implemented yet")
                                      : "not implemented yet: " + std::string(operation));
}

std::string ServiceAddress::notSignedInMessage()
{
    return CoreLanguage::pick("未登录", "Not signed in");
}

} // namespace tarnwick::core
