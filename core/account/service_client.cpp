/*
 * Sends calls to the online service and turns its refusals into words for the user. A client is
 * built around one base address, which the constructor normalises and then checks. call, callText
 * and fetch differ in how they treat the body, and all go through exchange, which builds the
 * request, collects the answer up to a byte limit and throws unless the status is 2xx. A refusal
 * with a usable error code becomes a ServiceError, other failures a plain CoreError. The outcome
 * is logged before the throw or return, without the query string.
 */
#include "account/service_client.h"

#include "account/service_errors.h"
#include "app/core_language.h"
#include "net/http_client.h"
#include "net/log_scrubber.h"
#include "services/service_address.h"
#include "sync/sync_client.h"
#include "net/json_reader.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace tarnwick::core {

namespace {

// Held over the print and the flush, so lines from several worker threads do not mix.
std::mutex g_logMutex;

// What call() reads of an answer at most: every JSON answer of the protocol is far smaller.
constexpr size_t kMaxAnswer = 16 * 1024 * 1024;

const char* kindName(net::NetError::Kind kind)
{
    using Kind = net::NetError::Kind;
    switch (kind) {
    case Kind::address:
        return "address";
    case Kind::connect:
        return "connect";
    case Kind::tls:
        return "tls";
    case Kind::timeout:
        return "timeout";
    case Kind::cancelled:
        return "cancelled";
    case Kind::protocol:
        return "protocol";
    }
    return "other";
}

// The path without its query, for the log.
std::string_view logPath(std::string_view path)
{
    // Without a '?' find gives npos and the whole path is kept; "/v1/items?after=5" becomes
    // "/v1/items".
    return path.substr(0, path.find('?'));
}

} // namespace

std::string unreadableAnswer()
{
    return CoreLanguage::pick(
        "在线服务的回答无法读取。", "The online service's answer could not be read.");
}

void serviceLog(std::string_view line)
{
    const std::string clean = tarnwick::net::scrubLog(line);
    std::lock_guard lock(g_logMutex);
    std::fprintf(stderr, "tarnwick.service: %s\n", clean.c_str());
    std::fflush(stderr);
}

std::string ServiceClient::normalise(std::string_view address)
{
    const auto first = address.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = address.find_last_not_of(" \t\r\n");
    std::string text(address.substr(first, last - first + 1));
    // Paths begin with a slash, so one left here would double it. Text made of slashes alone ends
    // up empty.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

ServiceClient::ServiceClient(std::string base)
    : m_base(normalise(base))
{
    // Tested on m_base, not on the argument: blanks or slashes alone are empty only after
    // normalising.
    if (m_base.empty())
        ServiceAddress::notConfigured();
    ServiceAddress::check(m_base);
}

ServiceClient ServiceClient::configured()
{
    return ServiceClient(ServiceAddress::require());
}

nlohmann::json ServiceClient::call(std::string_view method, std::string_view path,
    const nlohmann::json& body, const std::string& token,
    const std::vector<std::pair<std::string, std::string>>& headers) const
{
    const std::string text
        = exchange(method, path, body, token, kMaxAnswer, "application/json", headers);
    // An empty body is not valid JSON, so it is answered as null before parsing. Callers cannot
    // tell it from a body that is the literal null.
    if (text.empty())
        return nullptr;
    nlohmann::json answer = tarnwick::net::parseJson(text);
    if (answer.is_discarded())
        throw CoreError(unreadableAnswer());
    return answer;
}

std::string ServiceClient::callText(std::string_view method, std::string_view path,
    const nlohmann::json& body, const std::string& token, size_t maxBytes) const
{
    std::string text = exchange(method, path, body, token, maxBytes, "application/json");
    // accept only checks the syntax and builds no document; the caller gets the bytes unchanged.
    if (!text.empty() && !nlohmann::json::accept(text))
        throw CoreError(unreadableAnswer());
    return text;
}

std::string ServiceClient::fetch(
    std::string_view path, size_t maxBytes, const net::CancelFlag* cancel) const
{
    // The null body and the empty token leave out Content-Type and Authorization.
    return exchange("GET", path, nullptr, {}, maxBytes, "*/*", {}, cancel);
}

std::string ServiceClient::exchange(std::string_view method, std::string_view path,
    const nlohmann::json& body, const std::string& token, size_t maxBytes, std::string_view accept,
    const std::vector<std::pair<std::string, std::string>>& headers,
    const net::CancelFlag* cancel) const
{
    net::HttpRequest request;
    request.method = std::string(method);
    request.url = m_base + std::string(path);
    request.headers.emplace_back("Accept", std::string(accept));
    const std::string version = SyncClient::get().appVersion;
    request.headers.emplace_back("User-Agent", "Tarnwick/" + (version.empty() ? "0" : version));
    if (!body.is_null()) {
        request.headers.emplace_back("Content-Type", "application/json");
        // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
        // would throw here.
        request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (!token.empty())
        request.headers.emplace_back("Authorization", "Bearer " + token);
    for (const auto& header : headers)
        request.headers.push_back(header);

    const std::string what = std::string(method) + " " + std::string(logPath(path));
    // The steady clock keeps the measured time right when the system time is changed.
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                                  .count())
            + " ms";
    };
    net::HttpResponse response;
    std::string received;
    bool tooLarge = false;
    try {
        response = net::stream(
            request,
            [&](std::string_view data) {
                // Checked before appending, so received never grows past maxBytes. With a limit of
                // 16 MiB and 10 MiB held, a piece of 7 MiB is dropped whole and the transfer
                // stops; reaching the limit exactly is allowed.
                if (received.size() + data.size() > maxBytes) {
                    tooLarge = true;
                    return false;
                }
                received.append(data);
                return true;
            },
            cancel);
    } catch (const net::NetError& e) {
        // The client's message is worded for the user and names only the host.
        serviceLog(what + ": failed (" + kindName(e.kind) + ", " + elapsed() + "): " + e.detail);
        // The log gets the kind and the detail, the user the wording from textOf. No status exists
        // here, so it is not a ServiceError.
        throw CoreError(textOf(e));
    }

    if (response.status >= 200 && response.status < 300) {
        serviceLog(what + ": " + std::to_string(response.status) + " (" + elapsed() + ")");
        if (tooLarge)
            throw CoreError(CoreLanguage::pick(
                "在线服务的回答太大,无法读取。", "The online service's answer is too large."));
        return received;
    }
    if (response.status >= 300 && response.status < 400) {
        serviceLog(what + ": " + std::to_string(response.status) + " redirect not followed ("
            + elapsed() + ")");
        throw CoreError(CoreLanguage::pick("在线服务要求转到别的地址,这里不会跟随。",
            "The online service redirected the call elsewhere; redirects are not followed."));
    }
    // A refusal's text is read from response.body; received is returned only for a 2xx answer.
    nlohmann::json answer = tarnwick::net::parseJson(response.body);
    const bool readable = !response.body.empty() && !answer.is_discarded();
    std::string code;
    std::optional<int64_t> retryAfter;
    // Each level's type is tested before it is read, so an unexpected shape leaves the code empty
    // instead of throwing a JSON exception.
    if (readable && answer.is_object()) {
        const auto error = answer.find("error");
        if (error != answer.end() && error->is_object()) {
            const auto c = error->find("code");
            if (c != error->end() && c->is_string())
                code = c->get<std::string>();
            const auto r = error->find("retry_after");
            if (r != error->end() && r->is_number_integer())
                retryAfter = r->get<int64_t>();
        }
    }
    // The body's retry_after wins; the header is used only when the body gave no integer.
    if (!retryAfter) {
        const std::string header = response.header("retry-after");
        // Digits only, so the date form of the header is ignored. At most nine digits (999999999)
        // means stoll can neither overflow nor throw.
        if (!header.empty() && header.find_first_not_of("0123456789") == std::string::npos
            && header.size() < 10)
            retryAfter = std::stoll(header);
    }
    // A code is a short word of the protocol; anything else is not shown as one.
    const bool plausible = !code.empty() && code.size() <= 64
        && code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
    serviceLog(what + ": " + std::to_string(response.status) + " "
        + (plausible ? code : std::string("(no code)")) + " (" + elapsed() + ")");
    // For example, an HTML error page with status 502 ends here and reads "HTTP 502".
    if (!plausible)
        throw CoreError(
            CoreLanguage::pick("在线服务返回 HTTP ", "The online service answered HTTP ")
            + std::to_string(response.status));
    // The code is kept beside the text because endsSession() and accountGone() decide by it.
    throw ServiceError(response.status, code, serviceErrorText(code, retryAfter));
}

} // namespace tarnwick::core
