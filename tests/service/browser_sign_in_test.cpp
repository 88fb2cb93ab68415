// Browser sign-in through the stand-in provider of test mode, over HTTPS: the three outcomes,
// the ticket's binding to the sign-in session, and a service without a provider.
#include "service_api.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace tarnwick::test {
namespace {

// Fixture for the sign-in flow against one shared HTTPS server. A test usually calls start() for a
// URL and session, browse() to walk the redirects to the app's callback URL, ticketOf() to cut the
// ticket out of it, and finish() to trade ticket and session for a login or a choice.
class BrowserSignIn : public ::testing::Test {
protected:
    // The server object outlives a single test, so accounts, the moved clock and counted requests
    // must be cleared before the next one.
    void SetUp() override { server().reset(); }
    static ServiceServer& server() { return ServiceServer::shared({.https = true}); }
    ServiceApi api {server()};

    // The session stays with the caller and is shown only to finish(); the state is the part that
    // travels through the browser.
    struct Started {
        std::string url;
        std::string session;
        std::string state;
    };

    Started start()
    {
        const auto answer = api.post("/v1/auth/apple/start", nlohmann::json::object());
        EXPECT_EQ(answer.status, 200) << answer.text;
        // A key missing from the answer becomes an empty string, so the failure shows up in the
        // expectations of the calling test.
        Started s {answer.body.value("url", ""), answer.body.value("session", ""), {}};
        // The state is read from after "state=" to the end of the URL, which holds only while it
        // is the last query parameter.
        const auto at = s.url.find("state=");
        if (at != std::string::npos)
            s.state = s.url.substr(at + 6);
        return s;
    }

    // Walks the browser from the start URL through the stand-in provider to the tarnwick: URL.
    std::string browse(const Started& started, const std::string& providerQuery)
    {
        // httplib does not follow redirects unless told to, so each hop's status and Location can
        // be checked here. That matters for the last hop, whose tarnwick: scheme no HTTP client
        // could open.
        httplib::Client browser(server().url());
        browser.set_ca_cert_path(server().caFile().c_str());
        // The client takes a path, so scheme, host and port are cut off by length. This needs a
        // URL that starts with the server's own address; substr throws on one that is shorter.
        const std::string path = started.url.substr(server().url().size());
        auto authorize = browser.Get(path);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed request is
        // recorded and an empty string returned by hand.
        EXPECT_TRUE(authorize);
        if (!authorize)
            return {};
        EXPECT_EQ(authorize->status, 302);
        std::string provider = authorize->get_header_value("Location");
        provider = provider.substr(server().url().size());
        // The Location already carries a query, so the test's parameters are appended with "&".
        // They choose the identity and outcome the provider reports.
        auto back = browser.Get(provider + "&" + providerQuery);
        EXPECT_TRUE(back);
        if (!back)
            return {};
        EXPECT_EQ(back->status, 303);
        return back->get_header_value("Location");
    }

    static std::string ticketOf(const std::string& callback)
    {
        const std::string prefix = "tarnwick://apple?ticket=";
        return callback.rfind(prefix, 0) == 0 ? callback.substr(prefix.size()) : std::string();
    }

    Answer finish(const std::string& ticket, const std::string& session)
    {
        return api.post("/v1/auth/apple/finish",
            {{"ticket", ticket}, {"session", session}, {"device", ServiceApi::device()}});
    }
};

TEST_F(BrowserSignIn, TheStartUrlIsHttpsAndCarriesOnlyAHashOfTheSession)
{
    const auto s = start();
    EXPECT_EQ(s.url.rfind(server().url() + "/v1/auth/apple/authorize?state=", 0), 0u) << s.url;
    EXPECT_EQ(s.url.rfind("https://", 0), 0u);
    EXPECT_EQ(s.session.size(), 43u);
    EXPECT_EQ(s.url.find(s.session), std::string::npos);
    // sodium_init() returns 0 the first time, 1 when already initialised and -1 on failure, so
    // anything from 0 up is good.
    ASSERT_EQ(sodium_init() >= 0, true);
    unsigned char hash[32];
    // An unkeyed 32-byte BLAKE2b hash over the session's characters as sent, not over any decoded
    // form. The service must hash the same text or the states differ.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(s.session.data()),
        s.session.size(), nullptr, 0);
    // Two hex digits for each of the 32 bytes and one terminating zero: 2 * 32 + 1 = 65.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    EXPECT_EQ(s.state, hex);
}

TEST_F(BrowserSignIn, CreateThenSignInAgain)
{
    auto s = start();
    const auto callback = browse(s, "sub=apple-1&email=ann%40example.org&relay=1&auto=1");
    const std::string ticket = ticketOf(callback);
    ASSERT_FALSE(ticket.empty()) << callback;
    EXPECT_EQ(callback.find(s.session), std::string::npos);

    // No account knows this identity yet, so finish() gives no login but a choice: the address,
    // what is known about it, and a link token for the next request.
    const auto choice = finish(ticket, s.session);
    ASSERT_EQ(choice.status, 200) << choice.text;
    EXPECT_EQ(choice.body["signed_in"], false);
    EXPECT_TRUE(choice.body["login"].is_null());
    EXPECT_EQ(choice.body["email"], "ann@example.org");
    EXPECT_EQ(choice.body["private_relay"], true);
    EXPECT_EQ(choice.body["email_has_account"], false);
    const std::string link = choice.body["token"];
    ASSERT_FALSE(link.empty());
    // The ticket is used up.
    EXPECT_EQ(finish(ticket, s.session).error(), "apple_login_expired");

    const auto created
        = api.post("/v1/auth/apple/create", {{"token", link}, {"device", ServiceApi::device()}});
    ASSERT_EQ(created.status, 200) << created.text;
    EXPECT_EQ(created.body["new_account"], true);
    EXPECT_EQ(created.body["email"], "ann@example.org");
    // So is the link token.
    EXPECT_EQ(api.post("/v1/auth/apple/create", {{"token", link}, {"device", ServiceApi::device()}})
                  .error(),
        "apple_login_expired");

    // The same identity signs straight in next time.
    s = start();
    // This time the provider sends no email, so the account can only be found through the identity
    // in "sub".
    const auto again = finish(ticketOf(browse(s, "sub=apple-1&auto=1")), s.session);
    ASSERT_EQ(again.status, 200) << again.text;
    EXPECT_EQ(again.body["signed_in"], true);
    EXPECT_EQ(again.body["login"]["account_id"], created.body["account_id"]);
    EXPECT_EQ(again.body["login"]["new_account"], false);
    // A login and a link token exclude each other: here the login is filled and the token empty,
    // the reverse of the first round.
    EXPECT_EQ(again.body["token"], "");
    EXPECT_EQ(api.get("/v1/account", again.body["login"]["token"]).status, 200);
}

TEST_F(BrowserSignIn, LinkToAnEmailAccountWithItsCode)
{
    const auto existing = api.signIn("bea@example.org");
    server().advanceClock(60);
    const auto s = start();
    const auto choice
        = finish(ticketOf(browse(s, "sub=apple-2&email=bea%40example.org&auto=1")), s.session);
    ASSERT_EQ(choice.status, 200);
    EXPECT_EQ(choice.body["email_has_account"], true);
    const std::string link = choice.body["token"];
    // Creating a second account for a known address is refused, but the refusal does not use up
    // the link token, which is sent again below.
    EXPECT_EQ(api.post("/v1/auth/apple/create", {{"token", link}, {"device", ServiceApi::device()}})
                  .error(),
        "email_has_account");

    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "bea@example.org"}}).status, 204);
    const std::string code = server().lastCode("bea@example.org");
    // The wrong code must differ from the real one whatever that is: if the real code is 111111,
    // 222222 is sent, otherwise 111111.
    const auto wrong = api.post("/v1/auth/apple/link",
        {{"token", link}, {"email", "bea@example.org"},
            {"code", code == "111111" ? "222222" : "111111"}, {"device", ServiceApi::device()}});
    EXPECT_EQ(wrong.error(), "invalid_code");
    // The same link token and code still work after the failed attempt, so one wrong code spends
    // neither of them.
    const auto linked = api.post("/v1/auth/apple/link",
        {{"token", link}, {"email", "bea@example.org"}, {"code", code},
            {"device", ServiceApi::device()}});
    ASSERT_EQ(linked.status, 200) << linked.text;
    EXPECT_EQ(linked.body["account_id"], existing["account_id"]);
    EXPECT_EQ(linked.body["new_account"], false);

    const auto next = start();
    const auto signedIn = finish(ticketOf(browse(next, "sub=apple-2&auto=1")), next.session);
    EXPECT_EQ(signedIn.body["signed_in"], true);
    EXPECT_EQ(signedIn.body["login"]["account_id"], existing["account_id"]);
}

TEST_F(BrowserSignIn, CreateNeedsAnEmail)
{
    const auto s = start();
    // Without an email parameter the choice has a null address, and create has nothing to make an
    // account from.
    const auto choice = finish(ticketOf(browse(s, "sub=apple-3&auto=1")), s.session);
    ASSERT_EQ(choice.status, 200);
    EXPECT_TRUE(choice.body["email"].is_null());
    EXPECT_EQ(choice.body["email_has_account"], false);
    const auto created = api.post("/v1/auth/apple/create",
        {{"token", choice.body["token"]}, {"device", ServiceApi::device()}});
    EXPECT_EQ(created.status, 422);
    EXPECT_EQ(created.error(), "no_email");
}

TEST_F(BrowserSignIn, ATicketIsUselessWithoutItsSession)
{
    // Two separate starts give two real sessions, so the first refusal below is about the pairing
    // and not about an unknown session.
    const auto mine = start();
    const auto theirs = start();
    const std::string ticket = ticketOf(browse(mine, "sub=apple-4&auto=1"));
    ASSERT_FALSE(ticket.empty());
    // Another process's session, or a made-up one, is refused, and the ticket stays good.
    const auto refused = finish(ticket, theirs.session);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.error(), "session_mismatch");
    // The made-up session has the same 43 characters as a real one, so its length does not give it
    // away. The matching session has to come last, because a successful finish uses the ticket up.
    EXPECT_EQ(finish(ticket, std::string(43, 'A')).error(), "session_mismatch");
    EXPECT_EQ(finish(ticket, mine.session).status, 200);
}

TEST_F(BrowserSignIn, TicketsLastFiveMinutesAndStatesOneTicket)
{
    const auto s = start();
    const std::string ticket = ticketOf(browse(s, "sub=apple-5&auto=1"));
    ASSERT_FALSE(ticket.empty());
    // The same state cannot give a second ticket.
    httplib::Client browser(server().url());
    browser.set_ca_cert_path(server().caFile().c_str());
    // Goes straight to the provider with the state that browse() has already turned into a ticket.
    auto second = browser.Get("/test/apple/authorize?state=" + s.state + "&sub=apple-5&auto=1");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->get_header_value("Location"), "tarnwick://apple?error=apple_login_expired");

    // The ticket has not been presented before, so its age alone makes it fail: 5 * 60 = 300
    // seconds on the server's clock are enough.
    server().advanceClock(5 * 60);
    const auto late = finish(ticket, s.session);
    EXPECT_EQ(late.status, 422);
    EXPECT_EQ(late.error(), "apple_login_expired");
}

TEST_F(BrowserSignIn, TheCallbackChecksTheIdentityToken)
{
    const auto s = start();
    httplib::Client browser(server().url());
    browser.set_ca_cert_path(server().caFile().c_str());
    // The provider's page posts its form to the callback.
    auto page = browser.Get("/test/apple/authorize?state=" + s.state + "&sub=apple-6");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    // Finds the text name=id_token value=" in the page and returns what follows up to the next
    // quote, or an empty string when the field is absent. It depends on the attribute order and
    // the unquoted name in that page.
    const auto valueOf = [&](const std::string& name) {
        const std::string marker = "name=" + name + " value=\"";
        const auto at = page->body.find(marker);
        if (at == std::string::npos)
            return std::string();
        const auto from = at + marker.size();
        return page->body.substr(from, page->body.find('"', from) - from);
    };
    const std::string token = valueOf("id_token");
    ASSERT_FALSE(token.empty());
    std::string forged = token;
    // Changes exactly one character, a quarter of the way in. An 'A' there becomes 'B' and
    // anything else becomes 'A', so the result always differs from the real token.
    forged[forged.size() / 4] = forged[forged.size() / 4] == 'A' ? 'B' : 'A';
    auto refused = browser.Post("/v1/auth/apple/callback",
        httplib::Params {{"code", "x"}, {"id_token", forged}, {"state", s.state}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->get_header_value("Location"), "tarnwick://apple?error=apple_token_invalid");
    // The refused post must leave the state usable, since the genuine token is now sent with the
    // same one.
    auto accepted = browser.Post("/v1/auth/apple/callback",
        httplib::Params {{"code", "x"}, {"id_token", token}, {"state", s.state}});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 303);
    const std::string ticket = ticketOf(accepted->get_header_value("Location"));
    ASSERT_FALSE(ticket.empty());
    EXPECT_NE(accepted->body.find(ticket), std::string::npos); // The page links there too.
    EXPECT_EQ(finish(ticket, s.session).status, 200);
}

TEST_F(BrowserSignIn, TheUserCanCancel)
{
    const auto s = start();
    EXPECT_EQ(browse(s, "outcome=cancelled"), "tarnwick://apple?error=cancelled");
}

TEST_F(BrowserSignIn, ThirtyStartsAnHourPerClient)
{
    // All 30 starts must fall within the allowance, so this relies on the reset in SetUp() having
    // cleared earlier ones. The 31st is refused until an hour has passed on the server's clock.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(api.post("/v1/auth/apple/start", nlohmann::json::object()).status, 200) << i;
    const auto limited = api.post("/v1/auth/apple/start", nlohmann::json::object());
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.error(), "rate_limited");
    server().advanceClock(3600);
    EXPECT_EQ(api.post("/v1/auth/apple/start", nlohmann::json::object()).status, 200);
}

// A plain TEST, because the fixture is tied to an HTTPS server and this needs two other
// configurations.
TEST(BrowserSignInUnavailable, WithoutAProviderTheStartAnswersUnavailable)
{
    // Plain HTTP cannot give an https start URL; without test mode or a client id there is no
    // provider.
    for (auto options : {ServiceServerOptions {.https = false, .testMode = true},
             ServiceServerOptions {.https = true, .testMode = false}}) {
        ServiceApi api(ServiceServer::shared(options));
        const auto answer = api.post("/v1/auth/apple/start", nlohmann::json::object());
        // The printed https value tells which of the two configurations failed.
        EXPECT_EQ(answer.status, 503) << options.https;
        EXPECT_EQ(answer.error(), "apple_unavailable");
    }
}

} // namespace
} // namespace tarnwick::test
