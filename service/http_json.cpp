/*
 * Helpers between httplib and the JSON handlers: they read a bounded body, parse it, check its
 * members and write answers. withBody() turns a plain handler into one that reads the body itself,
 * then calls it with the body in place. Errors thrown while parsing or checking become answers in
 * guarded(), which therefore has to be the inner wrapper, since withBody() catches nothing.
 */
#include "http_json.h"

#include "connections.h"
#include "net/json_reader.h"

namespace tarnwick::service {

nlohmann::json readJsonObject(const httplib::Request& request)
{
    // No body counts as {}, so a handler whose members are all optional needs no special case.
    if (request.body.empty())
        return nlohmann::json::object();
    auto body = net::parseJson(request.body);
    if (!body.is_object())
        throw ApiError("invalid_request", "The body must be a JSON object.");
    return body;
}

std::string stringMember(const nlohmann::json& body, const char* name, size_t maxBytes)
{
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        throw ApiError("invalid_request", std::string("\"") + name + "\" must be a string.");
    auto value = it->get<std::string>();
    // The limit counts bytes, not characters: "é" in UTF-8 takes two.
    if (value.size() > maxBytes)
        throw ApiError("invalid_request", std::string("\"") + name + "\" is too long.");
    return value;
}

void answerJson(httplib::Response& response, const nlohmann::json& body, int status)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void answerNoContent(httplib::Response& response)
{
    response.status = 204;
}

httplib::Server::HandlerWithContentReader withBody(httplib::Server::Handler handler, size_t limit)
{
    return [handler = std::move(handler), limit](const httplib::Request& request,
               httplib::Response& response, const httplib::ContentReader& reader) {
        std::string body;
        bool over = false;
        const bool read = reader([&](const char* data, size_t size) {
            // `body` never grows past `limit`, so the subtraction cannot wrap. With limit 10 and 8
            // bytes held, a chunk of 3 exceeds the 2 left and is refused before it is copied.
            if (size > limit - body.size()) {
                over = true;
                // Returning false stops the reader and makes it report failure; `over` tells this
                // case from a broken transfer.
                return false;
            }
            body.append(data, size);
            return true;
        });
        if (!read) {
            // Unread body bytes would otherwise be taken for the start of the next request on this
            // connection.
            closeAfterAnswer();
            answerError(response,
                over ? ApiError(
                    "too_large", "The body is larger than " + std::to_string(limit) + " bytes.")
                     : ApiError("invalid_request", "The body could not be read."));
            return;
        }
        // The request is the server's own object, not a constant: the body read here takes the
        // place httplib would have filled.
        auto& taken = const_cast<httplib::Request&>(request);
        taken.body = std::move(body);
        // A form's fields become parameters, as httplib does for the bodies it reads itself.
        if (request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0)
            == 0)
            httplib::detail::parse_query_text(taken.body, taken.params);
        handler(request, response);
    };
}

httplib::Server::Handler guarded(httplib::Server::Handler handler)
{
    return [handler = std::move(handler)](
               const httplib::Request& request, httplib::Response& response) {
        try {
            handler(request, response);
        } catch (const ApiError& error) {
            answerError(response, error);
        } catch (const nlohmann::json::exception&) {
            // Covers JSON library errors such as a member of the wrong type; the answer leaves out
            // the library's own message. Other exception types pass through to the caller.
            answerError(response, ApiError("invalid_request"));
        }
    };
}

} // namespace tarnwick::service
