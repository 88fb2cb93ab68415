// E-mail sign-in, login sessions and the account, over the wire against the real service.
#include "service_api.h"

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarnwick::test {
namespace {

// Checks sign-in by mailed code, and what follows from it, against a running service spoken to
// over HTTP. A test usually has a code mailed, reads it back from the server with lastCode, trades
// it for a token and then makes calls with that token. The tests share one server, so the fixture
// resets it before each of them, and time is moved with advanceClock instead of being waited for.
// Many of the one-minute steps are there only because an address may be mailed one login code a
// minute.
constexpr int kDay = 24 * 3600;

class EmailSignIn : public ::testing::Test {
protected:
    // Mail limits and lockouts are counted inside the shared server, so without a reset one test's
    // requests would count against the next.
    void SetUp() override { server().reset(); }
    static ServiceServer& server() { return ServiceServer::shared(); }
    ServiceApi api {server()};

    // Sends only the login step and hands back the raw answer, so that refusals can be checked.
    // The caller must have had a code mailed first.
    Answer login(const std::string& email, const std::string& code)
    {
        return api.post(
            "/v1/auth/login", {{"email", email}, {"code", code}, {"device", ServiceApi::device()}});
    }
    static std::string wrong(const std::string& code)
    {
        // Never equals the given code: "000000" gives "000001", anything else gives "000000". Both
        // are six digits, so the refusal is for the value and not the shape.
        return code == "000000" ? "000001" : "000000";
    }
};

TEST_F(EmailSignIn, TheFirstSignInMakesTheAccountAndLaterOnesFindIt)
{
    // The capitals and the trailing space are deliberate: the account must come out under the
    // lower-case, trimmed address, which the later sign-in then finds.
    const auto first = api.signIn("Ada@Example.org ");
    EXPECT_TRUE(std::regex_match(first["account_id"].get<std::string>(),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_TRUE(
        std::regex_match(first["token"].get<std::string>(), std::regex("tws_[A-Za-z0-9_-]{43}")));
    EXPECT_EQ(first["email"], "ada@example.org");
    EXPECT_EQ(first["new_account"], true);
    EXPECT_EQ(first["vault_exists"], false);
    EXPECT_TRUE(std::regex_match(
        first["expires_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    // Signing in mails a code, and a second one to the same address within the minute would be
    // refused.
    server().advanceClock(60);
    const auto second = api.signIn("ada@example.org", "laptop");
    EXPECT_EQ(second["account_id"], first["account_id"]);
    EXPECT_EQ(second["new_account"], false);
    EXPECT_NE(second["device_id"], first["device_id"]);

    const auto account = api.get("/v1/account", second["token"]);
    ASSERT_EQ(account.status, 200) << account.text;
    EXPECT_EQ(account.body["account_id"], first["account_id"]);
    EXPECT_EQ(account.body["email"], "ada@example.org");
    // Compares the whole object, so an additional member in it would fail the test too.
    EXPECT_EQ(account.body["vault"], (nlohmann::json {{"exists", false}, {"epoch", 0}}));
    EXPECT_EQ(account.body["plan_id"], "free");

    const auto devices = api.get("/v1/devices", second["token"]);
    ASSERT_EQ(devices.status, 200);
    ASSERT_EQ(devices.body["devices"].size(), 2u);
    int current = 0;
    for (const auto& d : devices.body["devices"])
        current += d["current"].get<bool>() ? 1 : 0;
    // Two devices are listed, but only the one whose token asks may be marked as current.
    EXPECT_EQ(current, 1);
}

TEST_F(EmailSignIn, CodesAreSixDigitsStoredHashedAndUsedOnce)
{
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "bo@example.org"}}).status, 204);
    const std::string code = server().lastCode("bo@example.org");
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    // Neither the code nor, once signed in, the token is in the database.
    const std::string database = readFile(server().dataDir() + "/service.db")
        + readFile(server().dataDir() + "/service.db-wal");
    // Both files are read because recent commits can sit in the write-ahead log before they reach
    // the main database file.
    EXPECT_EQ(database.find(code), std::string::npos);
    const auto signedIn = login("bo@example.org", code);
    ASSERT_EQ(signedIn.status, 200);
    // Read again, since the login has written the session only now.
    const std::string after = readFile(server().dataDir() + "/service.db")
        + readFile(server().dataDir() + "/service.db-wal");
    const std::string token = signedIn.body["token"];
    // The four characters of "tws_" are cut off, so a token stored without its prefix would be
    // found as well.
    EXPECT_EQ(after.find(token.substr(4)), std::string::npos);
    // Used once.
    EXPECT_EQ(login("bo@example.org", code).error(), "invalid_code");
}

TEST_F(EmailSignIn, CodeRules)
{
    const std::string email = "cy@example.org";
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", email}}).status, 204);
    // Kept to show below that the next code puts this one out of use.
    const std::string first = server().lastCode(email);

    // One mail a minute per address.
    const auto again = api.post("/v1/auth/code", {{"email", email}});
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(again.error(), "rate_limited");
    EXPECT_GT(again.body["error"]["retry_after"].get<int>(), 0);
    // With the check above, this bounds the wait to 1 to 60 seconds, the minute the address has to
    // sit out.
    EXPECT_LE(again.body["error"]["retry_after"].get<int>(), 60);
    EXPECT_TRUE(again.headers.count("Retry-After"));

    // A new code replaces the old one.
    server().advanceClock(60);
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", email}}).status, 204);
    const std::string second = server().lastCode(email);
    // Counts the wrong tries made against the second code, so that exactly four come before the
    // one that kills it.
    int wrongTries = 0;
    // Two random codes can be the same. The first would then be the right one and sign in, so it
    // is tried only when it differs. If tried, it counts as wrong try 1 and the loop below adds
    // three; if not, the loop makes all four.
    if (second != first) {
        EXPECT_EQ(login(email, first).error(), "invalid_code");
        ++wrongTries;
    }

    // Five wrong tries kill the code: the right one no longer works.
    for (; wrongTries < 4; ++wrongTries)
        EXPECT_EQ(login(email, wrong(second)).error(), "invalid_code") << wrongTries;
    // The fifth wrong try already gets the final answer, not one more "invalid_code".
    EXPECT_EQ(login(email, wrong(second)).error(), "too_many_attempts");
    const auto dead = login(email, second);
    EXPECT_EQ(dead.status, 422);
    EXPECT_EQ(dead.error(), "too_many_attempts");

    // Ten minutes, then expired.
    server().advanceClock(60);
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", email}}).status, 204);
    // Exactly 600 seconds after mailing already counts as expired.
    server().advanceClock(10 * 60);
    const auto expired = login(email, server().lastCode(email));
    EXPECT_EQ(expired.status, 422);
    EXPECT_EQ(expired.error(), "code_expired");

    // Just inside ten minutes it still works. The service's clock also moves on with real time in
    // whole seconds, so a second may tick between mailing and checking: keep a few in hand.
    server().advanceClock(60);
    // The fourth mail to this address within the hour, still below the limit of five that the next
    // test checks.
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", email}}).status, 204);
    server().advanceClock(10 * 60 - 5);
    EXPECT_EQ(login(email, server().lastCode(email)).status, 200);
}

TEST_F(EmailSignIn, MailLimitsPerAddressAndPerClient)
{
    // Five an hour per address, even a minute apart.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(api.post("/v1/auth/code", {{"email", "dee@example.org"}}).status, 204) << i;
        // One second more than the minute, so the refusal of the sixth mail cannot come from the
        // one-a-minute rule.
        server().advanceClock(61);
    }
    const auto sixth = api.post("/v1/auth/code", {{"email", "dee@example.org"}});
    EXPECT_EQ(sixth.error(), "rate_limited");
    // The five steps add up to 305 seconds, so the first mail is still well inside its hour. A
    // wait above 60 seconds tells the hourly limit from the minute's.
    EXPECT_GT(sixth.body["error"]["retry_after"].get<int>(), 60);
    // Puts all five mails more than an hour back.
    server().advanceClock(3600);
    EXPECT_EQ(api.post("/v1/auth/code", {{"email", "dee@example.org"}}).status, 204);

    // Thirty an hour from one client, whatever the addresses.
    server().reset();
    // The count starts from zero after the reset; the mails to the earlier address would otherwise
    // use up part of the thirty. A new address each time keeps the per-address limits out of it.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(
            api.post("/v1/auth/code", {{"email", "u" + std::to_string(i) + "@example.org"}}).status,
            204)
            << i;
    // This address has had no mail yet, so only the client's own count can refuse it.
    EXPECT_EQ(api.post("/v1/auth/code", {{"email", "u30@example.org"}}).error(), "rate_limited");
}

// Wrong codes lock the client address that sent them, never the e-mail address: a stranger's
// tries use up the code they were made against, and the owner's next code works.
TEST_F(EmailSignIn, WrongCodesLockTheClientAddressNeverTheEmailAddress)
{
    ServiceApi stranger {server()};
    // Any 127.x.x.x address is loopback on Linux, so the service sees a second client without any
    // network setup.
    stranger.setSourceAddress("127.0.0.2");
    const auto strangerLogin = [&](const std::string& email, const std::string& code) {
        return stranger.post(
            "/v1/auth/login", {{"email", email}, {"code", code}, {"device", ServiceApi::device()}});
    };
    // Five wrong tries from the stranger against the code just mailed to `email`.
    const auto guess = [&](const std::string& email) {
        // The owner's client asks for the mail, so the stranger is charged with wrong codes only.
        EXPECT_EQ(api.post("/v1/auth/code", {{"email", email}}).status, 204);
        const std::string code = server().lastCode(email);
        for (int i = 0; i < 5; ++i)
            EXPECT_NE(strangerLogin(email, wrong(code)).status, 200);
        // Lets the same address be mailed again straight after a round. The code handed back is
        // the right one, by then used up.
        server().advanceClock(61);
        return code;
    };
    const std::string email = "eve@example.org";
    // The five wrong tries used up the code they were made against.
    EXPECT_EQ(login(email, guess(email)).error(), "too_many_attempts");
    // A second round against the same address brings the stranger to ten wrong codes.
    guess(email);
    // The owner's fresh code works: the e-mail address is not locked.
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", email}}).status, 204);
    EXPECT_EQ(login(email, server().lastCode(email)).status, 200);

    // Twenty wrong codes within the hour shut the stranger's client address out of code checks,
    // for any e-mail address, for 15 minutes.
    guess("bob@example.org");
    // The fourth round of five makes twenty, all within about four minutes.
    guess("carol@example.org");
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "dan@example.org"}}).status, 204);
    // The stranger sends the right code here and is still refused, so the lock comes before the
    // code is looked at.
    EXPECT_EQ(strangerLogin("dan@example.org", server().lastCode("dan@example.org")).error(),
        "rate_limited");
    // The same code works from the owner's address, so the stranger's refused try did not use it
    // up.
    EXPECT_EQ(login("dan@example.org", server().lastCode("dan@example.org")).status, 200);
    server().advanceClock(15 * 60);
    // Getting "invalid_code" again shows that the lock is over and codes are checked once more. No
    // code was mailed to this address, yet the answer is the same as for a wrong code.
    EXPECT_EQ(strangerLogin("nobody@example.org", "123456").error(), "invalid_code");
}

TEST_F(EmailSignIn, BadRequestsAnswerTheirCodes)
{
    struct Case {
        const char* what;
        // A braced list of pairs that start with a string becomes a JSON object, so {{"email", 5}}
        // is an object with one member.
        nlohmann::json body;
        int status;
        const char* code;
    };
    // A missing or non-text address is a malformed request; text that is not an acceptable address
    // gets its own error code.
    const Case cases[] = {
        {"no address", nlohmann::json::object(), 400, "invalid_request"},
        {"not text", {{"email", 5}}, 400, "invalid_request"},
        {"no at", {{"email", "nobody"}}, 400, "invalid_email"},
        {"two ats", {{"email", "a@b@example.org"}}, 400, "invalid_email"},
        {"no domain dot", {{"email", "a@localhost"}}, 400, "invalid_email"},
        {"space inside", {{"email", "a b@example.org"}}, 400, "invalid_email"},
        {"angle brackets", {{"email", "<a@example.org>"}}, 400, "invalid_email"},
    };
    for (const auto& c : cases) {
        const auto answer = api.post("/v1/auth/code", c.body);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.error(), c.code) << c.what;
    }
    // Sent as raw text because post takes a JSON value and so could not carry broken JSON. The
    // "[1]" after it is valid JSON but not an object.
    EXPECT_EQ(
        api.postRaw("/v1/auth/code", "{not json", "application/json").error(), "invalid_request");
    EXPECT_EQ(api.postRaw("/v1/auth/code", "[1]", "application/json").error(), "invalid_request");
    // A login without a device.
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "fay@example.org"}}).status, 204);
    // The code is fresh and right, so the missing device is the only reason left to refuse.
    EXPECT_EQ(api.post("/v1/auth/login",
                     {{"email", "fay@example.org"}, {"code", server().lastCode("fay@example.org")}})
                  .error(),
        "invalid_request");
}

TEST_F(EmailSignIn, LogoutRevokesTheSessionAndItsDevice)
{
    const auto phone = api.signIn("gil@example.org", "phone");
    server().advanceClock(60);
    const auto laptop = api.signIn("gil@example.org", "laptop");
    ASSERT_EQ(api.post("/v1/auth/logout", nlohmann::json::object(), phone["token"]).status, 204);
    const auto after = api.get("/v1/account", phone["token"]);
    EXPECT_EQ(after.status, 401);
    // A signed-out token is told apart from one the service never issued, which gets
    // "unauthorized".
    EXPECT_EQ(after.error(), "session_revoked");
    // The other device is untouched and no longer lists the signed-out one.
    const auto devices = api.get("/v1/devices", laptop["token"]);
    ASSERT_EQ(devices.status, 200);
    ASSERT_EQ(devices.body["devices"].size(), 1u);
    EXPECT_EQ(devices.body["devices"][0]["id"], laptop["device_id"]);
    EXPECT_EQ(devices.body["devices"][0]["name"], "laptop");
}

TEST_F(EmailSignIn, RequestsWithoutAGoodTokenAreRefused)
{
    const auto login = api.signIn("hal@example.org");
    const std::string token = login["token"];
    struct Case {
        const char* what;
        std::string header;
    };
    // The unknown token has the right prefix and length but was never issued. The one cut short
    // lacks a single character, so matching the start of a real token is not enough.
    const Case cases[] = {
        {"none", ""},
        {"unknown", "tws_" + std::string(43, 'A')},
        {"cut short", token.substr(0, token.size() - 1)},
    };
    for (const auto& c : cases) {
        const auto answer = api.get("/v1/account", c.header);
        EXPECT_EQ(answer.status, 401) << c.what;
        EXPECT_EQ(answer.error(), "unauthorized") << c.what;
    }
    // The refusals above must not have harmed the real session.
    EXPECT_EQ(api.get("/v1/account", token).status, 200);
}

TEST_F(EmailSignIn, ASessionMakesAtMostSixHundredCallsAMinute)
{
    const std::string token = api.signIn("kai@example.org")["token"];
    // One connection kept open makes the 600 calls quick. That matters because the service's clock
    // also runs on with real time and the limit is per minute.
    httplib::Client client(server().url());
    client.set_keep_alive(true);
    const httplib::Headers bearer {{"Authorization", "Bearer " + token}};
    for (int i = 0; i < 600; ++i) {
        const auto answer = client.Get("/v1/account", bearer);
        // The result holds no response when the connection fails, so it must be checked before it
        // is dereferenced.
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << i;
    }
    const auto limited = api.get("/v1/account", token);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.error(), "rate_limited");
    // Another session of the same account has its own count.
    server().advanceClock(60);
    const auto other = api.signIn("kai@example.org");
    EXPECT_EQ(api.get("/v1/account", other["token"]).status, 200);
    // The minute that allowed the second code to be mailed has also run out the first session's
    // count.
    EXPECT_EQ(api.get("/v1/account", token).status, 200);
}

TEST_F(EmailSignIn, SessionsExpireNinetyDaysAfterLastUse)
{
    const std::string token = api.signIn("ida@example.org")["token"];
    server().advanceClock(80 * kDay);
    ASSERT_EQ(api.get("/v1/account", token).status, 200); // Slides to 90 days from now.
    server().advanceClock(80 * kDay);
    // Day 160 after signing in: this works only because the call on day 80 moved the end to day
    // 170.
    ASSERT_EQ(api.get("/v1/account", token).status, 200);
    // One second past 90 days since the last call, which was on day 160.
    server().advanceClock(90 * kDay + 1);
    const auto expired = api.get("/v1/account", token);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.error(), "session_expired");
}

TEST_F(EmailSignIn, RefreshNearTheCapGivesANewTokenThatEndsTheOld)
{
    const std::string old = api.signIn("jo@example.org")["token"];
    // Far from the end: nothing new.
    const auto early = api.post("/v1/auth/refresh", nlohmann::json::object(), old);
    ASSERT_EQ(early.status, 200);
    // The member is there but null, which is how the service says that no renewal is due.
    EXPECT_TRUE(early.body["token"].is_null());
    // A year's cap, used every 85 days: at day 340, 25 days are left.
    for (int i = 0; i < 4; ++i) {
        // 85 days stays under the 90-day idle limit, and the call in each round starts that limit
        // anew. Four rounds make 340 of the 365 days.
        server().advanceClock(85 * kDay);
        ASSERT_EQ(api.get("/v1/account", old).status, 200) << i;
    }
    const auto renewed = api.post("/v1/auth/refresh", nlohmann::json::object(), old);
    ASSERT_EQ(renewed.status, 200);
    ASSERT_TRUE(renewed.body["token"].is_string());
    const std::string fresh = renewed.body["token"];
    EXPECT_NE(fresh, old);
    // The order of these three calls matters: the old token works up to the first use of the new
    // one, and that use revokes it.
    EXPECT_EQ(api.get("/v1/account", old).status, 200); // Until the new one is used.
    EXPECT_EQ(api.get("/v1/account", fresh).status, 200);
    EXPECT_EQ(api.get("/v1/account", old).error(), "session_revoked");
    server().advanceClock(80 * kDay);
    // Day 420 counted from the first sign-in, past the old session's year, so the new token does
    // not inherit that cap.
    EXPECT_EQ(api.get("/v1/account", fresh).status, 200);
}

TEST_F(EmailSignIn, AReplacedTokenEndsWithinAWeekEvenWhileUsed)
{
    const std::string old = api.signIn("jay@example.org")["token"];
    for (int i = 0; i < 4; ++i) {
        server().advanceClock(85 * kDay);
        ASSERT_EQ(api.get("/v1/account", old).status, 200) << i;
    }
    const auto renewed = api.post("/v1/auth/refresh", nlohmann::json::object(), old);
    ASSERT_TRUE(renewed.body["token"].is_string()) << renewed.text;
    // The new token is never used; the old one keeps being used, and still ends.
    for (int day = 1; day <= 6; ++day) {
        server().advanceClock(kDay);
        // Using the old token daily must not push its end back, as use does for a session that has
        // not been replaced.
        ASSERT_EQ(api.get("/v1/account", old).status, 200) << day;
    }
    server().advanceClock(kDay);
    // The seventh day after the refresh, day 347 in all, so neither the idle limit nor the year's
    // cap can be the cause. The answer is expired and not revoked, because the new token has not
    // been used yet.
    EXPECT_EQ(api.get("/v1/account", old).error(), "session_expired");
    EXPECT_EQ(api.get("/v1/account", renewed.body["token"]).status, 200);
}

TEST_F(EmailSignIn, ATestServiceMovesAnAccountToACataloguePlanOnly)
{
    const auto signedIn = api.signIn("cy@example.org");
    const nlohmann::json limits {{"storage_total", 1000000}, {"file_limit", 2000000}};
    struct Case {
        nlohmann::json body;
        int status;
    };
    // The accepted change comes first, so a refused one that still took effect would show in the
    // plan read at the end. The third body names a valid plan and must fail for its negative limit
    // alone.
    const Case cases[] = {
        {{{"email", "cy@example.org"}, {"plan_id", "pro"}, {"limits", limits}}, 204},
        {{{"email", "cy@example.org"}, {"plan_id", "platinum"}}, 400},
        {{{"email", "cy@example.org"}, {"plan_id", "free"}, {"limits", {{"item_limit", -1}}}}, 400},
        {{{"email", "nobody@example.org"}, {"plan_id", "free"}}, 404},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api.post("/test/plan", c.body).status, c.status) << c.body.dump();
    // Only the accepted change took effect.
    EXPECT_EQ(api.get("/v1/account", signedIn["token"]).body["plan_id"], "pro");
}

TEST_F(EmailSignIn, DeletingTheAccountNeedsTheMailedCodeAndErasesIt)
{
    const auto login = api.signIn("kim@example.org");
    const std::string token = login["token"];
    const std::string accountId = login["account_id"];
    // A file folder of the account's, as the file store keeps them.
    const std::string files = server().dataDir() + "/files/" + accountId;
    // The folder is made by hand, so the test needs no upload to see whether deletion reaches the
    // account's files.
    ASSERT_EQ(runProgram({"mkdir", "-p", files}), 0);
    writeFile(files + "/note.txt", "kept until the account goes");

    EXPECT_EQ(api.post("/v1/account/confirm-code", {{"action", "dropEverything"}}, token).error(),
        "invalid_request");
    // Right after the login code: each purpose has its own minute.
    ASSERT_EQ(
        api.post("/v1/account/confirm-code", {{"action", "deleteAccount"}}, token).status, 204);
    EXPECT_EQ(api.post("/v1/account/confirm-code", {{"action", "deleteAccount"}}, token).error(),
        "rate_limited");
    // Codes are kept by purpose, so the purpose has to be named to get this one and not the login
    // code.
    const std::string code = server().lastCode("kim@example.org", "deleteAccount");
    ASSERT_EQ(code.size(), 6u);
    // A login code does not delete, nor a wrong one.
    EXPECT_EQ(api.del("/v1/account", {{"code", wrong(code)}}, token).error(), "invalid_code");
    // The right code without a session is refused and stays usable, as the next call shows.
    EXPECT_EQ(api.del("/v1/account", {{"code", code}}).error(), "unauthorized");
    ASSERT_EQ(api.del("/v1/account", {{"code", code}}, token).status, 204);

    EXPECT_EQ(api.get("/v1/account", token).status, 401);
    // The note was written with text in it, so an empty read shows that its contents are gone.
    EXPECT_TRUE(readFile(files + "/note.txt").empty());
    // The address starts afresh.
    server().advanceClock(60);
    const auto again = api.signIn("kim@example.org");
    EXPECT_EQ(again["new_account"], true);
    // A new id shows that the address was not joined to the old account again.
    EXPECT_NE(again["account_id"], accountId);
}

TEST_F(EmailSignIn, DevicesAreRenamedAndRevoked)
{
    const auto a = api.signIn("lu@example.org", "desk");
    server().advanceClock(60);
    const auto b = api.signIn("lu@example.org", "road");
    const std::string path = "/v1/devices/" + b["device_id"].get<std::string>();
    // Any session of the account may rename its other devices: the desk's token renames the road
    // device here.
    EXPECT_EQ(api.patch(path, {{"custom_name", "Travel"}}, a["token"]).status, 204);
    // One character over the limit of 64.
    EXPECT_EQ(api.patch(path, {{"custom_name", std::string(65, 'x')}}, a["token"]).error(),
        "invalid_request");
    // 64 code points of three bytes each are fine.
    std::string wide;
    for (int i = 0; i < 64; ++i)
        wide += "\xe5\x90\x8d";
    // The name is 192 bytes long, so the limit must count code points and not bytes.
    EXPECT_EQ(api.patch(path, {{"custom_name", wide}}, a["token"]).status, 204);
    // A well-formed id that belongs to no device of this account.
    EXPECT_EQ(api.patch("/v1/devices/00000000-0000-4000-8000-000000000000", {{"custom_name", "x"}},
                     a["token"])
                  .error(),
        "not_found");
    // Another account cannot touch it.
    const auto other = api.signIn("mo@example.org");
    // The device exists, but another account gets the same answer as for an unknown id and so
    // learns nothing about it.
    EXPECT_EQ(api.del(path, nlohmann::json::object(), other["token"]).error(), "not_found");

    ASSERT_EQ(api.del(path, nlohmann::json::object(), a["token"]).status, 204);
    // Revoking a device ends its session as well, while the session that asked for it goes on.
    EXPECT_EQ(api.get("/v1/account", b["token"]).error(), "session_revoked");
    EXPECT_EQ(api.get("/v1/account", a["token"]).status, 200);
}

} // namespace
} // namespace tarnwick::test
