#include "http_json.h"

namespace tarnwick::service {

nlohmann::json readJsonObject(const httplib::Request& request)
{
    if (request.body.empty())
        return nlohmann::json::object();
    auto body = nlohmann::json::parse(request.body, nullptr, false);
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

httplib::Server::Handler guarded(httplib::Server::Handler handler)
{
    return [handler = std::move(handler)](
               const httplib::Request& request, httplib::Response& response) {
        try {
            handler(request, response);
        } catch (const ApiError& error) {
            answerError(response, error);
        } catch (const nlohmann::json::exception&) {
            answerError(response, ApiError("invalid_request"));
        }
    };
}

} // namespace tarnwick::service
