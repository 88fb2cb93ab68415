// Reading JSON requests and writing JSON answers.
#pragma once

#include "api_error.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace tarnwick::service {

// The request's body as a JSON object; an empty body reads as {}. Anything else fails with
// invalid_request.
nlohmann::json readJsonObject(const httplib::Request& request);
// A string member of `body`; missing or not a string fails with invalid_request.
std::string stringMember(const nlohmann::json& body, const char* name, size_t maxBytes = 1024);
void answerJson(httplib::Response& response, const nlohmann::json& body, int status = 200);
void answerNoContent(httplib::Response& response);

// The largest body of a request, file uploads apart.
inline constexpr size_t kMaxBody = 8 * 1024 * 1024;

// A route that reads its body before `handler` runs: the bytes are counted as they arrive,
// after decompression and whatever the framing (a length, chunks, or none until the end), and
// reading stops past `limit` with too_large; the rest of the body is left unread and the
// connection ends after the answer. `handler` finds the body in request.body.
httplib::Server::HandlerWithContentReader withBody(
    httplib::Server::Handler handler, size_t limit = kMaxBody);

// A handler that answers an ApiError it throws as the error JSON.
httplib::Server::Handler guarded(httplib::Server::Handler handler);

} // namespace tarnwick::service
