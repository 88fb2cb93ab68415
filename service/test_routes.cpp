/*
 * Registers handlers on the given server that let a test look into the service and steer it: read
 * the mail it sent, move its clock, set plans, damage served or stored bytes and put everything
 * back to its start. The handlers keep references to the objects passed in, so those must outlive
 * the server's routes. POST handlers run inside withBody and guarded, GET handlers inside guarded
 * alone, and refused input is thrown as ApiError. Mail goes out on a worker of its own, so the
 * handlers that read or clear it call waitSettled first.
 */
#include "test_routes.h"

#include "agent_release.h"
#include "agents.h"
#include "cloud_space.h"
#include "http_json.h"
#include "mail_queue.h"
#include "plans.h"

namespace tarnwick::service {

// `agents` is a struct passed by value, so the handlers that need it copy it: a reference to this
// parameter would dangle once the function returns. The other parameters are references already,
// and a [&] capture reaches the caller's objects.
void installTestRoutes(httplib::Server& server, ServiceContext& context, Accounts& accounts,
    BrowserSignIn& browser, TestAgentParts agents, CloudFiles& files, AiRelay& ai)
{
    server.Get("/test/outbox", guarded([&](const httplib::Request& req, httplib::Response& res) {
        std::string to = req.get_param_value("to");
        if (!to.empty())
            to = Accounts::normalizeEmail(to);
        // Mail is sent by a worker of its own: what is due now is in the outbox first.
        context.mail->waitSettled(10000);
        answerJson(res, context.outbox->sentTo(to));
    }));

    server.Get("/test/mail", guarded([&](const httplib::Request&, httplib::Response& res) {
        context.mail->waitSettled(10000);
        answerJson(res, context.mail->counts());
    }));

    server.Post(
        "/test/clock", withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto body = readJsonObject(req);
            const auto it = body.find("advance");
            // 1.5 and "60" are refused as well as -1. 0 is accepted and only tells the time.
            if (it == body.end() || !it->is_number_integer() || it->get<int64_t>() < 0)
                throw ApiError("invalid_request", "\"advance\" is a number of seconds, 0 or more.");
            context.clock.advance(it->get<int64_t>());
            // Woken only after the clock has moved, so that the worker finds the new time when it
            // looks for due mail.
            context.mail->wake();
            answerJson(res, {{"now", isoTime(context.now())}});
        })));

    server.Post(
        "/test/plan", withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto body = readJsonObject(req);
            const auto email = Accounts::normalizeEmail(stringMember(body, "email", 320));
            const auto plan = stringMember(body, "plan_id", 64);
            const auto limits = body.find("limits");
            // Without "limits" a JSON null is passed, so leaving it out and sending null come to
            // the same.
            context.plans->setForEmail(
                email, plan, limits == body.end() ? nlohmann::json() : *limits);
            answerNoContent(res);
        })));

    server.Post("/test/reset",
        withBody(guarded([&, agents](const httplib::Request&, httplib::Response& res) {
            accounts.reset();
            browser.reset();
            // The queue is emptied and the worker waited for before the outbox is cleared; a mail
            // still on its way could otherwise land in the cleared outbox and show up in the next
            // test.
            context.mail->reset();
            context.mail->waitSettled(10000);
            context.outbox->clear();
            context.limits.reset();
            context.clock.reset();
            context.space->reset();
            agents.agents.reset();
            agents.release.reset();
            files.reset();
            ai.reset();
            answerNoContent(res);
        })));

    server.Post(R"(/test/agents/([0-9a-f-]{36})/report)",
        withBody(guarded([&, agents](const httplib::Request& req, httplib::Response& res) {
            agents.agents.report(agents.agents.byId(req.matches[1]), req.body, false);
            answerNoContent(res);
        })));

    server.Post("/test/agents/tamper",
        withBody(guarded([agents](const httplib::Request& req, httplib::Response& res) {
            const auto file = stringMember(readJsonObject(req), "file", 64);
            if (!file.empty() && file != "install.sh" && file != "tarnwick-agent.sh"
                && file != "manifest.json")
                throw ApiError("invalid_request", "\"file\" names one of the agent files.");
            agents.release.tamper(file);
            answerNoContent(res);
        })));

    server.Get("/test/agents/signing-key",
        guarded([agents](const httplib::Request&, httplib::Response& res) {
            answerJson(res, {{"public_key", agents.release.publicKey()}});
        }));

    server.Post("/test/agents/signing-key",
        withBody(guarded([agents](const httplib::Request&, httplib::Response& res) {
            agents.release.rekey();
            answerJson(res, {{"public_key", agents.release.publicKey()}});
        })));

    server.Post("/test/files/tamper",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto body = readJsonObject(req);
            const auto email = Accounts::normalizeEmail(stringMember(body, "email", 320));
            // An unknown email gives an empty id and ends as not_found before "id" is even read.
            const std::string accountId = accounts.accountOfEmail(email);
            if (accountId.empty())
                throw ApiError("not_found");
            files.tamper(accountId, stringMember(body, "id", 256));
            answerNoContent(res);
        })));
}

} // namespace tarnwick::service
