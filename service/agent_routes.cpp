// The routes of the agent service: the account's agents (login session), the agents' own hello
// and report (agent token) and the public agent files.
#include "accounts.h"
#include "agent_release.h"
#include "agents.h"
#include "http_json.h"
#include "net/json_reader.h"

#include <charconv>

namespace tarnwick::service {

namespace {

// The parentheses make the id the first capture, which handlers read as req.matches[1]. Only
// lowercase hex in the 8-4-4-4-12 form matches, so fixed paths such as /v1/agents/rules cannot be
// taken for an agent's id.
constexpr const char* kAgentId
    = R"(([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}))";

// The fallback applies only when the parameter is absent. One that is present but empty, as in
// "?limit=", is an error, as is a number too large for 64 bits. Ranges are left to the method that
// receives the value.
int64_t integerParam(const httplib::Request& req, const char* name, int64_t fallback)
{
    if (!req.has_param(name))
        return fallback;
    const std::string value = req.get_param_value(name);
    int64_t out = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out);
    // from_chars stops at the first character it cannot use, so "12abc" parses as 12 without an
    // error; comparing the end pointer is what rejects it. A leading minus is accepted, a plus or
    // a blank is not.
    if (error != std::errc() || end != value.data() + value.size())
        throw ApiError("invalid_request", std::string("\"") + name + "\" is a whole number.");
    return out;
}

// The body as any JSON value (the rules are an array).
nlohmann::json readJson(const httplib::Request& req)
{
    // A parse failure arrives as a discarded value and not as an exception, so it has to be tested
    // before the body is used.
    auto body = net::parseJson(req.body);
    if (body.is_discarded())
        throw ApiError("invalid_request", "The body is not JSON.");
    return body;
}

} // namespace

// The handlers capture the arguments by reference and run for as long as the server does, so all
// four objects must outlive it. Routes under /v1/agents take the account from the login session
// and hand its id to each call that touches account data; an id from the path is never passed on
// alone. Routes under /v1/agent identify the caller through agents.authenticate() instead.
void installAgentRoutes(httplib::Server& server, Agents& agents, AgentRules& rules,
    Accounts& accounts, const AgentRelease& release)
{
    server.Get("/v1/agents", guarded([&](const httplib::Request& req, httplib::Response& res) {
        const auto session = accounts.authenticate(req);
        answerJson(res, agents.list(session.accountId, req.get_param_value("tz")));
    }));

    server.Post(
        "/v1/agents", withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            const auto name = stringMember(readJsonObject(req), "name", 1024);
            answerJson(res, agents.create(session.accountId, name), 201);
        })));

    // The session is required, but its account is not used: installInfo() takes no account.
    server.Get(
        "/v1/agents/install", guarded([&](const httplib::Request& req, httplib::Response& res) {
            (void)accounts.authenticate(req);
            answerJson(res, agents.installInfo());
        }));

    server.Get(
        "/v1/agents/rules", guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            // Without a "probe" parameter the value is an empty string, which AgentRules reads as
            // the rules of the whole account. The PUT below works the same way.
            answerJson(res, rules.rules(session.accountId, req.get_param_value("probe")));
        }));

    server.Put("/v1/agents/rules",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            answerJson(res,
                rules.setRules(session.accountId, req.get_param_value("probe"), readJson(req)));
        })));

    server.Get(
        "/v1/agents/events", guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            // "before" defaults to 0, meaning from the newest event on; rules.events() refuses a
            // limit outside 1 to 200.
            answerJson(res,
                rules.events(session.accountId, integerParam(req, "before", 0),
                    integerParam(req, "limit", 50)));
        }));

    server.Get(std::string("/v1/agents/") + kAgentId + "/metrics",
        guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            answerJson(res,
                agents.metrics(session.accountId, req.matches[1], integerParam(req, "from", 0),
                    integerParam(req, "to", 0)));
        }));

    server.Patch(std::string("/v1/agents/") + kAgentId,
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            agents.rename(
                session.accountId, req.matches[1], stringMember(readJsonObject(req), "name", 1024));
            answerNoContent(res);
        })));

    server.Delete(std::string("/v1/agents/") + kAgentId,
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            agents.remove(session.accountId, req.matches[1]);
            answerNoContent(res);
        })));

    server.Post(std::string("/v1/agents/") + kAgentId + "/token",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            answerJson(res, {{"token", agents.rotateToken(session.accountId, req.matches[1])}});
        })));

    server.Post("/v1/agent/hello",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            answerJson(res, agents.hello(agents.authenticate(req)));
        })));

    server.Post("/v1/agent/report",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto agent = agents.authenticate(req);
            // The body is passed on as raw text, unlike in the routes above that parse it here.
            // The route also gives withBody its own size limit, Agents::kMaxReport.
            agents.report(agent, req.body, true);
            answerNoContent(res);
        }),
            Agents::kMaxReport));

    // Adds the public /agent/ routes, which ask for neither a session nor a token.
    release.install(server);
}

} // namespace tarnwick::service
