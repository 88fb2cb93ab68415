#include "test_routes.h"

#include "cloud_space.h"
#include "http_json.h"
#include "plans.h"

namespace tarnwick::service {

void installTestRoutes(httplib::Server& server, ServiceContext& context, Accounts& accounts,
    BrowserSignIn& browser, AiRelay& ai)
{
    server.Get("/test/outbox", guarded([&](const httplib::Request& req, httplib::Response& res) {
        std::string to = req.get_param_value("to");
        if (!to.empty())
            to = Accounts::normalizeEmail(to);
        answerJson(res, context.outbox->sentTo(to));
    }));

    server.Post("/test/clock", guarded([&](const httplib::Request& req, httplib::Response& res) {
        const auto body = readJsonObject(req);
        const auto it = body.find("advance");
        if (it == body.end() || !it->is_number_integer() || it->get<int64_t>() < 0)
            throw ApiError("invalid_request", "\"advance\" is a number of seconds, 0 or more.");
        context.clock.advance(it->get<int64_t>());
        answerJson(res, {{"now", isoTime(context.now())}});
    }));

    server.Post("/test/plan", guarded([&](const httplib::Request& req, httplib::Response& res) {
        const auto body = readJsonObject(req);
        const auto email = Accounts::normalizeEmail(stringMember(body, "email", 320));
        const auto plan = stringMember(body, "plan_id", 64);
        const auto limits = body.find("limits");
        context.plans->setForEmail(email, plan, limits == body.end() ? nlohmann::json() : *limits);
        answerNoContent(res);
    }));

    server.Post("/test/reset", guarded([&](const httplib::Request&, httplib::Response& res) {
        accounts.reset();
        browser.reset();
        context.outbox->clear();
        context.limits.reset();
        context.clock.reset();
        context.space->reset();
        ai.reset();
        answerNoContent(res);
    }));
}

} // namespace tarnwick::service
