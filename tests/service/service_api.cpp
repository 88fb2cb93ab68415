/*
 * Turns each call into one HTTP request to the service under test and the reply into an Answer.
 * The JSON calls and postText() meet in send(), which makes a new client every time, so no
 * connection is carried from one call to the next. postRaw() has a client of its own and sends no
 * bearer, source address or timeouts of send(). A failed connection comes back as status 0 for the
 * test to check, and signIn() joins two posts with the code the server handed out.
 */
#include "service_api.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tarnwick::test {

namespace {

// What a test reads of an answer; no answer at all (the connection failed) has status 0.
Answer answerOf(const httplib::Result& result)
{
    Answer answer;
    if (!result)
        return answer;
    answer.status = result->status;
    answer.text = result->body;
    answer.headers = result->headers;
    // With exceptions off, text that is not JSON gives a discarded value, made null below. A 204
    // with no content thus has a null body and an empty text.
    answer.body = nlohmann::json::parse(result->body, nullptr, false);
    if (answer.body.is_discarded())
        answer.body = nullptr;
    return answer;
}

} // namespace

std::string Answer::error() const
{
    // Each level is checked because value() throws on anything but an object: {"error": "x"} gives
    // "" here.
    if (!body.is_object() || !body.contains("error") || !body["error"].is_object())
        return {};
    return body["error"].value("code", "");
}

Answer ServiceApi::send(const std::string& method, const std::string& path, const std::string& body,
    const std::string& token, const httplib::Headers& extra)
{
    httplib::Client client(m_server.url());
    if (m_server.options().https)
        client.set_ca_cert_path(m_server.caFile().c_str());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    if (!m_source.empty())
        client.set_socket_options([source = m_source](socket_t sock) {
            // Zeroed, so the port is 0 and the system picks one; only the address is fixed.
            // httplib runs this before it connects, as bind requires.
            sockaddr_in from {};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            ::bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from);
        });
    httplib::Headers headers = extra;
    // An empty token sends no header at all, which is how a signed-out call is made.
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    // Method names are matched exactly, and whatever is not one of the four is sent as DELETE.
    httplib::Result result = method == "GET" ? client.Get(path, headers)
        : method == "POST"                   ? client.Post(path, headers, body, "application/json")
        : method == "PATCH"                  ? client.Patch(path, headers, body, "application/json")
        : method == "PUT"                    ? client.Put(path, headers, body, "application/json")
                          : client.Delete(path, headers, body, "application/json");
    return answerOf(result);
}

Answer ServiceApi::request(const std::string& method, const std::string& path,
    const nlohmann::json& body, const std::string& token, const httplib::Headers& extra)
{
    // A null body becomes an empty one; dump() would send the text "null".
    return send(method, path, body.is_null() ? std::string() : body.dump(), token, extra);
}

Answer ServiceApi::get(const std::string& path, const std::string& token)
{
    return send("GET", path, {}, token);
}

Answer ServiceApi::post(
    const std::string& path, const nlohmann::json& body, const std::string& token)
{
    return send("POST", path, body.dump(), token);
}

Answer ServiceApi::put(
    const std::string& path, const nlohmann::json& body, const std::string& token)
{
    return send("PUT", path, body.dump(), token);
}

Answer ServiceApi::postText(
    const std::string& path, const std::string& body, const std::string& token)
{
    // Not parsed on the way, so a test can send malformed JSON as a signed-in client.
    return send("POST", path, body, token);
}

Answer ServiceApi::patch(
    const std::string& path, const nlohmann::json& body, const std::string& token)
{
    return send("PATCH", path, body.dump(), token);
}

Answer ServiceApi::del(
    const std::string& path, const nlohmann::json& body, const std::string& token)
{
    return send("DELETE", path, body.dump(), token);
}

Answer ServiceApi::postRaw(
    const std::string& path, const std::string& body, const std::string& type)
{
    httplib::Client client(m_server.url());
    if (m_server.options().https)
        client.set_ca_cert_path(m_server.caFile().c_str());
    auto result = client.Post(path, body, type.c_str());
    return answerOf(result);
}

nlohmann::json ServiceApi::device(const std::string& name)
{
    return {{"name", name}, {"platform", "Linux 12"}, {"app_version", "0.1.0"}};
}

nlohmann::json ServiceApi::signIn(const std::string& email, const std::string& deviceName)
{
    const auto sent = post("/v1/auth/code", {{"email", email}});
    EXPECT_EQ(sent.status, 204) << sent.text;
    // The code exists only after the first post, so the order matters. A failed step is recorded
    // and the method still returns the login's body.
    const auto login = post("/v1/auth/login",
        {{"email", email}, {"code", m_server.lastCode(email)}, {"device", device(deviceName)}});
    EXPECT_EQ(login.status, 200) << login.text;
    return login.body;
}

} // namespace tarnwick::test
