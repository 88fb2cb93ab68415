// Reading JSON requests and writing JSON answers.
#pragma once

#include "api_error.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::service {

// The request's body as a JSON object; an empty body reads as {}. Anything else fails with
// invalid_request.
nlohmann::json readJsonObject(const httplib::Request& request);
// A string member of `body`; missing or not a string fails with invalid_request.
std::string stringMember(const nlohmann::json& body, const char* name, size_t maxBytes = 1024);
void answerJson(httplib::Response& response, const nlohmann::json& body, int status = 200);
void answerNoContent(httplib::Response& response);

// A handler that answers an ApiError it throws as the error JSON.
httplib::Server::Handler guarded(httplib::Server::Handler handler);

} // namespace tarnwick::service
