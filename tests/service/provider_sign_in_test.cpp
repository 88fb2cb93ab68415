// Browser sign-in through a provider of the test's own on loopback (support/apple_provider.h),
// with RSA keys made at start: the authorize redirect, the identity token checks against the
// published keys, the e-mail claims, and when the key set is fetched again.
#include "service_api.h"

#include "identity_token.h"

#include "support/apple_provider.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <ctime>
#include <functional>

namespace tarnwick::test {
namespace {

using nlohmann::json;
using User = AppleProvider::User;

// One provider serves the whole test binary, made on first use. A test that adds keys or counts
// fetches makes its own instead, since its changes would show in the others.
AppleProvider& provider()
{
    static AppleProvider shared;
    return shared;
}

ServiceServer& providerService()
{
    // The arguments come from provider(), so the provider is finished first. Local statics are
    // destroyed in reverse order, which keeps it alive until the service has gone.
    static ServiceServer server(
        {.https = true, .testMode = true, .extraArgs = provider().serviceArgs()});
    return server;
}

// Rows of `table` in the service's database, read beside the running service.
int rowsOf(ServiceServer& server, const std::string& table)
{
    sqlite3* db = nullptr;
    // Stays -1 when the database cannot be opened or the query fails, so a misspelt table name
    // fails a comparison with 0 instead of passing for an empty table.
    int rows = -1;
    // Read-only, so a wrong path is an error here and does not create an empty database.
    if (sqlite3_open_v2(
            (server.dataDir() + "/service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(
                db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &statement, nullptr)
                == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int(statement, 0);
        // Must come before the close: sqlite3_close refuses while a statement is open. A null
        // statement, left by a failed prepare, is a no-op.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// One browser sign-in against `server`, from the start to the tarnwick: address.
class Browser {
public:
    // `by` must be the provider that `server` was started with, since signIn() compares the
    // redirect with its address. Both are held by reference and must outlive the Browser.
    explicit Browser(ServiceServer& server, AppleProvider& by = provider())
        : m_provider(by)
        , m_server(server)
        , m_api(server)
        , m_client(server.url())
    {
        m_client.set_ca_cert_path(server.caFile().c_str());
    }

    ServiceApi& api() { return m_api; }

    // POST start; the state of its URL.
    void start()
    {
        // A failed ASSERT leaves only this method, not the calling test, which then goes on with
        // url, session and state unset.
        const auto answer = m_api.post("/v1/auth/apple/start", json::object());
        ASSERT_EQ(answer.status, 200) << answer.text;
        url = answer.body.value("url", "");
        session = answer.body.value("session", "");
        // Takes everything after "state=", so the state has to be the last parameter of the URL:
        // "...?state=abc" gives "abc".
        state = url.substr(url.find("state=") + 6);
    }

    // GET authorize: the provider's page it sends the browser to, and its query.
    std::string authorize()
    {
        // The client already holds the server's origin, so only the path and query are passed.
        // httplib does not follow redirects unless told to, which is why the 302 itself can be
        // checked.
        auto answer = m_client.Get(url.substr(m_server.url().size()));
        EXPECT_TRUE(answer && answer->status == 302);
        if (!answer)
            return {};
        const std::string location = answer->get_header_value("Location");
        // Params is a multimap and parsing adds to it: without the clear, a second authorize()
        // would leave two nonces, and param() could return the old one.
        query.clear();
        if (const auto mark = location.find('?'); mark != std::string::npos)
            httplib::detail::parse_query_text(location.substr(mark + 1), query);
        return location;
    }
    std::string param(const std::string& name) const
    {
        // A missing parameter reads as "", the same as one sent empty.
        const auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    }

    // The whole way: authorize, the provider's page signing `user` in, its form posted back.
    std::string signIn(const User& user)
    {
        // Set before the page is fetched, since the provider's page answers for this user.
        m_provider.setUser(user);
        const std::string page = authorize();
        // rfind with position 0 can match only at the very start, so this is a starts-with check.
        EXPECT_EQ(page.rfind(m_provider.authorizeUrl() + "?", 0), 0u) << page;
        httplib::Client to(m_provider.url());
        auto answer = to.Get(page.substr(m_provider.url().size()));
        EXPECT_TRUE(answer && answer->status == 200);
        if (!answer)
            return {};
        // The form's action is checked in full, but the fields go through post(), whose client
        // knows the service's CA file; `to` talks only to the provider.
        const auto form = AppleProvider::parseForm(answer->body);
        EXPECT_EQ(form.action, m_server.url() + "/v1/auth/apple/callback");
        return post(form.fields);
    }

    // Posts the provider's form to the callback: the tarnwick: address it answers.
    std::string post(const httplib::Params& fields)
    {
        // The 303 leads to a tarnwick: address that no HTTP client could open, so its Location
        // header is the result. It is "" when the call failed.
        auto answer = m_client.Post("/v1/auth/apple/callback", fields);
        EXPECT_TRUE(answer && answer->status == 303);
        return answer ? answer->get_header_value("Location") : std::string();
    }
    std::string callback(const std::string& idToken)
    {
        // Skips the provider's page and posts a token of the test's choosing under the state from
        // start(), which must have run before.
        return post({{"state", state}, {"code", "provider-code"}, {"id_token", idToken}});
    }

    Answer finish(const std::string& callbackUrl)
    {
        const std::string prefix = "tarnwick://apple?ticket=";
        // An error address is recorded as a failure here, and the call is still made with whatever
        // follows the prefix.
        EXPECT_EQ(callbackUrl.rfind(prefix, 0), 0u) << callbackUrl;
        // The prefix has 24 characters and substr throws when it starts past the end; the min
        // keeps a shorter address, such as "" after a failed post, from ending the test with an
        // exception. The session is the one start() received.
        return m_api.post("/v1/auth/apple/finish",
            {{"ticket", callbackUrl.substr(std::min(prefix.size(), callbackUrl.size()))},
                {"session", session}, {"device", ServiceApi::device()}});
    }

    // Set by start() and replaced by the next one, so a Browser carries one sign-in at a time.
    std::string url, session, state;
    // The parameters of the latest authorize() only.
    httplib::Params query;

private:
    AppleProvider& m_provider;
    ServiceServer& m_server;
    ServiceApi m_api;
    httplib::Client m_client;
};

// Compared as a whole, so a refused token can bring neither a ticket nor a hint at which check it
// failed.
constexpr const char* kInvalid = "tarnwick://apple?error=apple_token_invalid";

class ProviderSignIn : public ::testing::Test {
protected:
    // The browser member is already built when this runs, but its constructor sends nothing, so
    // the reset still comes before the test's first request.
    void SetUp() override
    {
        providerService().reset();
        // The provider outlives each test, so the switch is put back here in case an earlier test
        // left it on.
        provider().setKeysFailing(false);
    }
    Browser browser {providerService()};
};

TEST_F(ProviderSignIn, TheAuthorizeStepSendsTheBrowserToTheProvider)
{
    browser.start();
    const std::string page = browser.authorize();
    EXPECT_EQ(page.rfind(provider().authorizeUrl() + "?", 0), 0u) << page;
    EXPECT_EQ(browser.param("client_id"), AppleProvider::kClientId);
    EXPECT_EQ(browser.param("redirect_uri"), providerService().url() + "/v1/auth/apple/callback");
    // Only looked for within the value, as the response type may list others beside it.
    EXPECT_NE(browser.param("response_type").find("id_token"), std::string::npos);
    EXPECT_EQ(browser.param("response_mode"), "form_post");
    EXPECT_EQ(browser.param("scope"), "email");
    EXPECT_EQ(browser.param("state"), browser.state);
    const std::string nonce = browser.param("nonce");
    EXPECT_GE(nonce.size(), 32u);
    // The nonce is bound to the state: the same again, another for another sign-in, and never
    // the sign-in session.
    browser.authorize();
    // authorize() has filled the query anew, so this compares the second redirect with the copy
    // kept from the first.
    EXPECT_EQ(browser.param("nonce"), nonce);
    EXPECT_EQ(nonce.find(browser.session), std::string::npos);
    Browser other(providerService());
    other.start();
    other.authorize();
    EXPECT_NE(other.param("nonce"), nonce);
}

TEST_F(ProviderSignIn, ANewIdentityCreatesAnAccountAndSignsStraightInNextTime)
{
    browser.start();
    const auto choice
        = browser.finish(browser.signIn({.subject = "000123.abc", .email = "Kai@Example.org"}));
    ASSERT_EQ(choice.status, 200) << choice.text;
    // An unknown identity is answered with 200 but not signed in; the answer's token is what the
    // create call then trades for an account.
    EXPECT_EQ(choice.body["signed_in"], false);
    EXPECT_EQ(choice.body["email"], "kai@example.org");
    EXPECT_EQ(choice.body["private_relay"], false);
    EXPECT_EQ(choice.body["email_has_account"], false);
    const auto created = browser.api().post("/v1/auth/apple/create",
        {{"token", choice.body["token"]}, {"device", ServiceApi::device()}});
    ASSERT_EQ(created.status, 200) << created.text;
    EXPECT_EQ(created.body["email"], "kai@example.org");

    Browser again(providerService());
    again.start();
    // No address this time, so the account can be found only by its subject.
    const auto known = again.finish(again.signIn({.subject = "000123.abc", .email = ""}));
    ASSERT_EQ(known.status, 200) << known.text;
    EXPECT_EQ(known.body["signed_in"], true);
    EXPECT_EQ(known.body["login"]["account_id"], created.body["account_id"]);
}

TEST_F(ProviderSignIn, TheEmailClaimsFeedTheChoice)
{
    struct Case {
        User user;
        json email;
        bool relay;
    };
    const Case cases[] = {
        {{.subject = "relay", .email = "x7q@privaterelay.example", .relay = true},
            "x7q@privaterelay.example", true},
        // An address the provider has not verified is not taken.
        {{.subject = "unverified", .email = "eve@example.org", .verified = false}, nullptr, false},
        {{.subject = "none", .email = ""}, nullptr, false},
    };
    for (const auto& c : cases) {
        // A Browser for each case gives it a state and session of its own, and the subjects
        // differ, so no case meets what another left.
        Browser b(providerService());
        b.start();
        const auto choice = b.finish(b.signIn(c.user));
        ASSERT_EQ(choice.status, 200) << choice.text;
        // Compared as JSON: where null is expected, an empty string would not pass.
        EXPECT_EQ(choice.body["email"], c.email) << c.user.subject;
        EXPECT_EQ(choice.body["private_relay"], c.relay) << c.user.subject;
        // Without an address the choice itself still succeeds; it is the create call that is
        // refused.
        if (c.email.is_null()) {
            EXPECT_EQ(b.api()
                          .post("/v1/auth/apple/create",
                              {{"token", choice.body["token"]}, {"device", ServiceApi::device()}})
                          .error(),
                "no_email")
                << c.user.subject;
        }
    }
}

TEST_F(ProviderSignIn, TheUserCanStopOnTheProvidersPage)
{
    browser.start();
    User stops;
    stops.cancel = true;
    // signIn() posts the provider's form as usual, so stopping also goes through the callback, and
    // it has an error of its own, apart from that of a bad token.
    EXPECT_EQ(browser.signIn(stops), "tarnwick://apple?error=cancelled");
}

TEST_F(ProviderSignIn, EveryTokenThatDoesNotCheckOutIsRefusedAndLeavesNothing)
{
    browser.start();
    // Needed for its nonce: the claims must carry the right one, or every case would be refused
    // for the nonce alone.
    browser.authorize();
    const std::string nonce = browser.param("nonce");
    ASSERT_FALSE(nonce.empty());
    const std::string kid = provider().keyId();
    const User user {.subject = "bad-1", .email = "bad@example.org"};
    const json header {{"alg", "RS256"}, {"kid", kid}};
    const int64_t now = std::time(nullptr);
    // Good claims with one change.
    const auto claims = [&](const std::function<void(json&)>& change) {
        // Built afresh on each call, so one case's change cannot reach the next.
        json c = provider().claims(nonce, user);
        change(c);
        return c;
    };
    const auto signed_ = [&](const std::function<void(json&)>& change) {
        // Signed with the published key, so for the cases made this way the changed claim is the
        // only ground for refusal.
        return provider().sign(header, claims(change), kid);
    };
    const auto keep = [](json&) {};
    const std::string good = signed_(keep);
    httplib::Client keys(provider().url());
    // The exact text of the published set, used below as an HMAC key.
    const std::string keySet = keys.Get("/auth/keys")->body;

    struct Case {
        const char* name;
        std::string token;
    };
    const std::vector<Case> cases {
        {"another key under the same kid", provider().signWithUnpublishedKey(header, claims(keep))},
        {"alg none, unsigned",
            base64Url(json {{"alg", "none"}, {"kid", kid}}.dump()) + "."
                + base64Url(claims(keep).dump()) + "."},
        {"alg none, signed", provider().sign({{"alg", "none"}, {"kid", kid}}, claims(keep), kid)},
        {"HS256 keyed with the published keys",
            [&] {
                // The key set is public, so anyone can compute this MAC. It would pass only if the
                // token's own header were allowed to choose the algorithm.
                const std::string input = base64Url(json {{"alg", "HS256"}, {"kid", kid}}.dump())
                    + "." + base64Url(claims(keep).dump());
                unsigned char mac[32];
                unsigned int size = sizeof mac;
                HMAC(EVP_sha256(), keySet.data(), static_cast<int>(keySet.size()),
                    reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &size);
                return input + "." + base64Url(std::string(reinterpret_cast<char*>(mac), size));
            }()},
        {"wrong audience", signed_([](json& c) { c["aud"] = "net.other.app"; })},
        {"another audience beside", signed_([](json& c) {
             // Two plain strings in braces make a JSON array, not an object. Our client id is in
             // it, yet the token must be refused for the second audience.
             c["aud"] = {AppleProvider::kClientId, "net.other.app"};
         })},
        {"no audience", signed_([](json& c) { c.erase("aud"); })},
        {"wrong issuer", signed_([](json& c) { c["iss"] = "https://issuer.invalid"; })},
        {"wrong nonce", signed_([&](json& c) { c["nonce"] = nonce + "x"; })},
        {"no nonce", signed_([](json& c) { c.erase("nonce"); })},
        {"expired", signed_([&](json& c) {
             // Both times move back together, keeping 600 s between them, so that only the expiry
             // is wrong.
             c["exp"] = now - 120;
             c["iat"] = now - 720;
         })},
        {"issued in the future", signed_([&](json& c) { c["iat"] = now + 300; })},
        {"exp as text", signed_([&](json& c) { c["exp"] = std::to_string(now + 600); })},
        {"no subject", signed_([](json& c) { c.erase("sub"); })},
        {"unknown kid", provider().sign({{"alg", "RS256"}, {"kid", "key-99"}}, claims(keep), kid)},
        {"no kid", provider().sign({{"alg", "RS256"}}, claims(keep), kid)},
        {"a changed claim",
            [&] {
                // Keeps the good header and signature and swaps the middle: for "a.b.c" the dots
                // are at 1 and 3, giving "a." + new claims + ".c". The signature then covers other
                // text.
                const auto dot = good.find('.');
                const auto second = good.find('.', dot + 1);
                return good.substr(0, dot + 1)
                    + base64Url(claims([](json& c) { c["sub"] = "someone-else"; }).dump())
                    + good.substr(second);
            }()},
        {"bad base64url",
            good.substr(0, good.find('.') + 1) + "*" + good.substr(good.find('.') + 2)},
        {"claims not JSON",
            provider().signSegments(base64Url(header.dump()), base64Url("{\"sub\":"), kid)},
        {"header not JSON",
            provider().signSegments(base64Url("RS256"), base64Url(claims(keep).dump()), kid)},
        {"two parts", good.substr(0, good.rfind('.'))},
        {"four parts", good + ".x"},
        {"empty", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser.callback(c.token), kInvalid) << c.name;
    // Refused tokens must store nothing. A failed read gives -1 and so fails as well.
    for (const char* table : {"browser_tickets", "browser_links", "browser_identities", "accounts"})
        EXPECT_EQ(rowsOf(providerService(), table), 0) << table;

    // The state is still good, and a token within the leeway of its times checks out.
    const auto late = provider().sign(header, claims([&](json& c) {
        // 30 s past expiry and issued 30 s ahead both pass, while 120 s and 300 s were refused
        // above; the leeway lies between.
        c["exp"] = now - 30;
        c["iat"] = now + 30;
    }),
        kid);
    EXPECT_EQ(browser.finish(browser.callback(late)).status, 200);
}

// A key entry whose members are of another type than text is left out, as one with wrong
// values is; the set's good keys still count.
TEST(ProviderKeySet, EntriesWithMembersOfAnotherTypeAreLeftOut)
{
    json set = json::parse(provider().jwks());
    const json good = set["keys"].back();
    // Each round spoils one member with a number and leaves the others good, so each type check is
    // tried by itself.
    for (const char* member : {"kty", "use", "alg", "kid", "n", "e"}) {
        json odd = good;
        odd[member] = 5;
        // A kid of its own, such as "odd-n", makes a wrongly accepted entry raise the count
        // instead of hiding behind the good key's name. The "kid" round keeps the number.
        odd["kid"] = member == std::string("kid") ? json(5) : json(std::string("odd-") + member);
        set["keys"].push_back(odd);
    }
    const auto keys = service::ProviderKeys::parse(set.dump());
    ASSERT_TRUE(keys.has_value());
    // Six odd entries were added and one good key remains.
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ(keys->begin()->first, good["kid"].get<std::string>());
}

TEST(ProviderKeySet, IsFetchedAgainForAnUnknownKeyAtMostOnceAMinute)
{
    // A provider and service of its own, as the test counts fetches from zero and moves the
    // service's clock.
    AppleProvider own;
    ServiceServer server({.https = true, .testMode = true, .extraArgs = own.serviceArgs()});
    // A token naming `kid`, signed with the newest key.
    const auto signIn = [&](const std::string& kid) {
        Browser b(server, own);
        b.start();
        b.authorize();
        // `kid` goes into the header only; the key that signs is chosen separately, so "key-99"
        // below is refused for its name being unknown.
        return b.callback(own.sign({{"alg", "RS256"}, {"kid", kid}},
            own.claims(b.param("nonce"), {.subject = "k", .email = ""}), own.keyId()));
    };
    // Keys that cannot be had make the provider unavailable, not the token bad.
    own.setKeysFailing(true);
    EXPECT_EQ(signIn(own.keyId()), "tarnwick://apple?error=apple_unavailable");
    EXPECT_EQ(own.keyFetches(), 1);
    own.setKeysFailing(false);
    // The keys can be had again, but the failed fetch counts towards the minute too, so the
    // service does not ask and the count stays at 1.
    EXPECT_EQ(signIn(own.keyId()), "tarnwick://apple?error=apple_unavailable");
    EXPECT_EQ(own.keyFetches(), 1);
    server.advanceClock(61);
    const std::string first = own.keyId();
    EXPECT_EQ(signIn(first).rfind("tarnwick://apple?ticket=", 0), 0u);
    EXPECT_EQ(own.keyFetches(), 2);
    // A known key needs no fetch.
    EXPECT_EQ(signIn(first).rfind("tarnwick://apple?ticket=", 0), 0u);
    EXPECT_EQ(own.keyFetches(), 2);

    // The provider adds a key: seen after a minute, not before.
    const std::string second = own.addKey();
    server.advanceClock(30);
    // 30 s after the second fetch the new kid is unknown and no fetch is allowed yet. With keys at
    // hand, the answer is a bad token, not an unavailable provider.
    EXPECT_EQ(signIn(second), kInvalid);
    EXPECT_EQ(signIn(second), kInvalid);
    EXPECT_EQ(own.keyFetches(), 2);
    // 30 + 31 = 61 s since the last fetch, so the unknown kid may cause the third.
    server.advanceClock(31);
    EXPECT_EQ(signIn(second).rfind("tarnwick://apple?ticket=", 0), 0u);
    EXPECT_EQ(own.keyFetches(), 3);
    // Unknown as well, but the third fetch has only just happened.
    EXPECT_EQ(signIn("key-99"), kInvalid);
    EXPECT_EQ(own.keyFetches(), 3);
}

TEST(ProviderOutsideTestMode, TheClientIdTurnsBrowserSignInOn)
{
    AppleProvider own;
    // The shared service runs in test mode, so this needs one of its own.
    ServiceServer server({.https = true, .testMode = false, .extraArgs = own.serviceArgs()});
    Browser b(server, own);
    b.start();
    const auto choice = b.finish(b.signIn({.subject = "real-1", .email = "ro@example.org"}));
    ASSERT_EQ(choice.status, 200) << choice.text;
    EXPECT_EQ(choice.body["email"], "ro@example.org");
    // The test mode's stand-in is not there.
    httplib::Client client(server.url());
    client.set_ca_cert_path(server.caFile().c_str());
    // Asks with the state of a real sign-in, so the 404 comes from the route and not from a
    // missing state.
    EXPECT_EQ(client.Get("/test/apple/authorize?state=" + b.state)->status, 404);
}

} // namespace
} // namespace tarnwick::test
