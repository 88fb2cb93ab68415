// The service's mail over SMTP, against a real SMTP server on loopback (aiosmtpd): codes and
// alert mails arrive through STARTTLS with AUTH and sign in, mail asked for while the server is
// down arrives once it is back, mail that runs out of time is given up and counted, addresses
// that could inject headers are refused, and the service stops while a send hangs. Also the
// message itself and the mail flags.
#include "service_api.h"

#include "support/smtp_server.h"

#include "mail_message.h"
#include "service_options.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

namespace tarnwick::test {
namespace {

using nlohmann::json;

// A service of its own that sends its mail to `smtp` as `url` ("smtp://127.0.0.1:PORT").
std::unique_ptr<ServiceServer> serviceMailingTo(const SmtpServer& smtp, const std::string& url,
    bool credentials = true, const std::string& dataDir = {})
{
    // The CA file is passed on every call, so the service can check the certificate the test
    // server presents. Callers differ in the URL, the credentials and the data directory.
    std::vector<std::string> args {"--mail", url, "--mail-from", "Tarnwick.Service@example.net",
        "--mail-ca-file", smtp.caFile()};
    // A server set up without AUTH needs a service started without credentials, which is what
    // passing false here gives.
    if (credentials)
        args.insert(args.end(), {"--mail-credentials", smtp.credentialsFile()});
    return std::make_unique<ServiceServer>(
        ServiceServerOptions {.extraArgs = args, .dataDir = dataDir});
}

std::string loopbackUrl(const SmtpServer& smtp, const char* scheme = "smtp")
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(smtp.port());
}

// Waits until the service's log holds `text`.
bool logShows(const ServiceServer& service, const std::string& text, int timeoutMs = 30000)
{
    // The steady clock keeps the limit right if the wall clock is changed. The service's own
    // clock, moved by advanceClock, plays no part here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The whole log is read again each round and searched from its start, so a line written before
    // the call counts too. The log is read before the deadline is checked, so even a timeout of 0
    // gets one look.
    while (readFile(service.logFile()).find(text) == std::string::npos) {
        // Running out of time is returned as false, not raised as a test failure, so the caller
        // can assert on it and print the log.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Signs in with a code taken from a mail. The status is not checked here: callers assert on it,
// and read the token from the body where they need it.
Answer login(ServiceApi& api, const std::string& email, const std::string& code)
{
    return api.post(
        "/v1/auth/login", {{"email", email}, {"code", code}, {"device", ServiceApi::device()}});
}

// Fixture for the tests that need the Python SMTP server. The MailFlags and MailMessage tests
// below use plain TEST, so they run without Python.
class MailOverSmtp : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so no SmtpServer is made on a
    // machine that lacks the module.
    void SetUp() override
    {
        // Python exits with a non-zero status when the import fails, and so does the shell when
        // there is no python3 at that path. Either way the test is skipped. The redirect hides the
        // error text.
        if (std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/setup installs it)";
    }
};

TEST_F(MailOverSmtp, ACodeArrivesThroughStartTlsWithAuthAndSignsIn)
{
    // The SMTP server is declared before the service on purpose: locals are destroyed in reverse
    // order, so the service is gone before the server it mails to.
    SmtpServer smtp;
    auto service = serviceMailingTo(smtp, loopbackUrl(smtp));
    ServiceApi api(*service);
    // The address is given in mixed case, while the mail, its To header and the account below all
    // carry it in lower case.
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "Ada@Example.org"}}).status, 204);
    const auto mail = smtp.waitForMail("ada@example.org", "sign-in code");
    // Checked before any field is read, because indexing a JSON value that is not an object with a
    // key throws. The service's log then says more than the exception would.
    ASSERT_TRUE(mail.is_object()) << readFile(service->logFile());
    EXPECT_TRUE(mail["tls"].get<bool>());
    EXPECT_EQ(mail["auth"], "mailer");
    // This is the envelope sender from the SMTP dialogue. The From header is a separate value,
    // checked below, and both must be the address given with --mail-from.
    EXPECT_EQ(mail["mail_from"], "Tarnwick.Service@example.net");
    const auto& headers = mail["headers"];
    // Reading with a default turns a missing header into a failed comparison instead of an
    // exception, so the other headers are still checked.
    EXPECT_EQ(headers.value("From", ""), "Tarnwick.Service@example.net");
    EXPECT_EQ(headers.value("To", ""), "ada@example.org");
    EXPECT_EQ(headers.value("Subject", ""), "Your Tarnwick sign-in code");
    EXPECT_EQ(headers.value("MIME-Version", ""), "1.0");
    EXPECT_EQ(headers.value("Content-Type", ""), "text/plain; charset=utf-8");
    // regex_match has to cover the whole value, so extra text fails. The day has two digits and
    // the offset must be +0000, that is, UTC.
    EXPECT_TRUE(std::regex_match(headers.value("Date", ""),
        std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} \+0000)")))
        << headers.value("Date", "");
    // The part after the @ is the domain of the sender, example.net, and not that of the
    // recipient, example.org. Before it come 32 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(
        headers.value("Message-ID", ""), std::regex(R"(<[0-9a-f]{32}@example\.net>)")))
        << headers.value("Message-ID", "");

    const std::string code = codeInMail(mail);
    ASSERT_EQ(code.size(), 6u) << mail["body"];
    // Signing in with the code from the mail proves that it is the one the service stored, not
    // merely six characters that look like a code.
    const auto signedIn = login(api, "ada@example.org", code);
    ASSERT_EQ(signedIn.status, 200) << signedIn.text;
    EXPECT_EQ(signedIn.body["email"], "ada@example.org");

    // A confirmation code reaches the account the same way.
    ASSERT_EQ(api.post("/v1/account/confirm-code", {{"action", "deleteAccount"}},
                     signedIn.body["token"].get<std::string>())
                  .status,
        204);
    // The sign-in mail to the same address is already there, so the text to wait for has to tell
    // the two apart.
    const auto confirm = smtp.waitForMail("ada@example.org", "Confirm deleting");
    ASSERT_TRUE(confirm.is_object());
    // Deleting takes both the token of the session and the code from the second mail.
    EXPECT_EQ(api.del("/v1/account", {{"code", codeInMail(confirm)}},
                     signedIn.body["token"].get<std::string>())
                  .status,
        204);
}

TEST_F(MailOverSmtp, AlertMailsArriveWhenAnAlertFiresAndWhenItResolves)
{
    SmtpServer smtp;
    auto service = serviceMailingTo(smtp, loopbackUrl(smtp));
    ServiceApi api(*service);
    // The account comes from an ordinary sign-in by mail, so the alerts have a confirmed address
    // to go to.
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "ops@example.org"}}).status, 204);
    const auto codeMail = smtp.waitForMail("ops@example.org", "sign-in code");
    const auto signedIn = login(api, "ops@example.org", codeInMail(codeMail));
    ASSERT_EQ(signedIn.status, 200) << signedIn.text;
    const std::string token = signedIn.body["token"];
    // A name beyond ASCII puts the subject in encoded words.
    const auto created = api.post("/v1/agents", {{"name", "数据库-1"}}, token);
    ASSERT_EQ(created.status, 201) << created.text;
    const std::string agent = created.body["probe"]["id"];
    // A small report with a cpu usage of 5 percent. It is posted twice: first to make the agent
    // known as reporting, then to end the outage.
    const json report = {{"version", "1.0.0"}, {"boot_time", 1700000000},
        {"system", {{"cpu_cores", 2}, {"memory_total", 1000}}},
        {"snapshot", {{"cpu", {{"usage", 5}}}}}};
    const auto reported = api.post("/test/agents/" + agent + "/report", report);
    ASSERT_EQ(reported.status, 204) << reported.text;

    // No report for six minutes: the offline alert fires as the account reads its agents.
    service->advanceClock(6 * 60);
    ASSERT_EQ(api.get("/v1/agents?tz=Etc/UTC", token).status, 200);
    // The wait is for readable text although the header is sent encoded: the test server's subject
    // is decoded, while headers holds the raw form checked below.
    const auto fired = smtp.waitForMail("ops@example.org", "数据库-1: offline");
    ASSERT_TRUE(fired.is_object()) << readFile(service->logFile());
    EXPECT_TRUE(fired["tls"].get<bool>());
    const std::string rawSubject = fired["headers"].value("Subject", "");
    // rfind with position 0 can match at the start alone, so this asks whether the raw subject
    // begins with an encoded word.
    EXPECT_EQ(rawSubject.rfind("=?utf-8?b?", 0), 0u) << rawSubject;
    EXPECT_NE(fired["body"].get<std::string>().find("at most 20 mails an hour"), std::string::npos);

    // The same report after the gap is what resolves the alert. The account does not read its
    // agents in between, so the second mail does not depend on such a read.
    ASSERT_EQ(api.post("/test/agents/" + agent + "/report", report).status, 204);
    const auto resolved = smtp.waitForMail("ops@example.org", "back to normal");
    ASSERT_TRUE(resolved.is_object()) << readFile(service->logFile());
    EXPECT_EQ(resolved["subject"], "数据库-1: offline is back to normal");
    const auto events = api.get("/v1/agents/events?before=0&limit=50", token);
    // Firing and resolving belong to one event: after two mails the list still holds a single
    // entry, marked as notified.
    ASSERT_EQ(events.body["events"].size(), 1u) << events.text;
    EXPECT_TRUE(events.body["events"][0]["notified"].get<bool>());
}

TEST_F(MailOverSmtp, ACodeAskedForWhileTheServerIsDownArrivesWhenItIsBack)
{
    SmtpServer smtp;
    auto service = serviceMailingTo(smtp, loopbackUrl(smtp));
    ServiceApi api(*service);
    // Stopped after the service has started, since the URL with the port is fixed by then, and
    // before the request, so the first attempt is bound to fail.
    smtp.stop();
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = api.post("/v1/auth/code", {{"email", "bea@example.org"}});
    EXPECT_EQ(answer.status, 204) << answer.text;
    // The request must not wait for the SMTP attempt. Five seconds leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    // The worker has tried and failed; the request was answered as always.
    ASSERT_TRUE(logShows(*service, "not sent")) << readFile(service->logFile());
    // The failed attempt is logged without the recipient's address in full.
    EXPECT_EQ(readFile(service->logFile()).find("bea@example.org"), std::string::npos);

    // The service keeps the URL it was started with, so this test relies on the server coming back
    // on the same port.
    smtp.start();
    const auto mail = smtp.waitForMail("bea@example.org", "sign-in code");
    ASSERT_TRUE(mail.is_object()) << readFile(service->logFile());
    // The delay must not spoil the code: the one in the late mail still signs in.
    EXPECT_EQ(login(api, "bea@example.org", codeInMail(mail)).status, 200);
}

TEST_F(MailOverSmtp, QueuedMailOutlivesARestartOfTheService)
{
    // The mail is in the database before any send: a service stopped while its mail server is
    // down sends it when it starts again.
    SmtpServer smtp;
    // A directory owned by the test outlives the first service, and handing it to the second one
    // is what carries the queue over.
    const std::string data = makeTempDir("tarnwick-mail-data");
    auto service = serviceMailingTo(smtp, loopbackUrl(smtp), true, data);
    ServiceApi api(*service);
    smtp.stop();
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "kept@example.org"}}).status, 204);
    // Waiting for the failed attempt makes sure the service stops with the mail tried but still
    // unsent.
    ASSERT_TRUE(logShows(*service, "not sent"));
    // The first service has to be gone before its database files are read and before another
    // service opens the same directory.
    service.reset();
    // What is queued is sealed: the code is not in the database in the clear.
    for (const char* file : {"/service.db", "/service.db-wal"})
        EXPECT_EQ(readFile(data + file).find("sign-in code"), std::string::npos) << file;

    smtp.start();
    service = serviceMailingTo(smtp, loopbackUrl(smtp), true, data);
    // The first client was made for the service that has stopped, so the new one needs a client of
    // its own.
    ServiceApi again(*service);
    const auto mail = smtp.waitForMail("kept@example.org", "sign-in code");
    ASSERT_TRUE(mail.is_object()) << readFile(service->logFile());
    EXPECT_EQ(login(again, "kept@example.org", codeInMail(mail)).status, 200);
    // Stops the service before its data directory is removed from under it. A failed assertion
    // above returns early and leaves the directory behind for a look.
    service.reset();
    removeTree(data);
}

TEST_F(MailOverSmtp, AMailThatRunsOutOfTimeIsGivenUpLoggedScrubbedAndCounted)
{
    SmtpServer smtp;
    auto service = serviceMailingTo(smtp, loopbackUrl(smtp));
    ServiceApi api(*service);
    smtp.stop();
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "grace.hopper@example.org"}}).status, 204);
    ASSERT_TRUE(logShows(*service, "not sent"));
    // A failed attempt leaves the mail in the queue, so it still counts as queued.
    EXPECT_EQ(api.get("/test/mail").body["queued"], 1);
    // The code expires after ten minutes: its mail is no use after that.
    service->advanceClock(11 * 60);
    ASSERT_TRUE(logShows(*service, "given up")) << readFile(service->logFile());
    // The mail moves from one count to the other: queued goes from 1 to 0 and given_up from 0 to
    // 1.
    const auto counts = api.get("/test/mail").body;
    EXPECT_EQ(counts["given_up"], 1) << counts;
    EXPECT_EQ(counts["queued"], 0) << counts;
    const std::string log = readFile(service->logFile());
    EXPECT_NE(log.find("g***@example.org"), std::string::npos) << log;
    EXPECT_EQ(log.find("grace.hopper"), std::string::npos) << log;

    // Back up, the server gets only the mail asked for since.
    smtp.start();
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "later@example.org"}}).status, 204);
    ASSERT_TRUE(smtp.waitForMail("later@example.org").is_object());
    // One mail in total means the one given up was not delivered late when the server came back.
    EXPECT_EQ(smtp.mails().size(), 1u);
}

TEST_F(MailOverSmtp, AddressesThatCouldInjectHeadersAreRefusedAndNothingIsSent)
{
    SmtpServer smtp;
    auto service = serviceMailingTo(smtp, loopbackUrl(smtp));
    ServiceApi api(*service);
    // Control characters are tried in the middle, at the start and at the end. Those at the ends
    // show that they are refused rather than trimmed away, unlike the plain spaces around the good
    // address below. The last entry has no control character but a header-like colon.
    const char* const addresses[] = {
        "eve@example.org\r\nBcc: victim@example.com",
        "eve@example.org\nBcc: victim@example.com",
        "eve@example.org\r",
        "\neve@example.org",
        "eve@example.org\n",
        "eve\t@example.org",
        "eve@example.org\x7f",
        "eve@example.org\xc2\x85", // NEL, a C1 control
        "eve@example.org\x0b",
        "victim@example.com:eve@example.org",
    };
    for (const char* address : addresses) {
        const auto answer = api.post("/v1/auth/code", {{"email", address}});
        // Dumped as JSON, a line break shows up as an escape, so a failure message stays on one
        // line and names the exact address.
        EXPECT_EQ(answer.status, 400) << json(address).dump();
        EXPECT_EQ(answer.error(), "invalid_email") << json(address).dump();
    }
    // A good address after them is the only mail the server ever sees.
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "  fine@example.org "}}).status, 204);
    ASSERT_TRUE(smtp.waitForMail("fine@example.org").is_object());
    const auto mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u);
    // The spaces around the address are gone: two before and one after were sent in, and the
    // envelope has the bare address as its one recipient.
    EXPECT_EQ(mails[0]["rcpt_tos"], json::array({"fine@example.org"}));
    EXPECT_EQ(mails[0]["raw"].get<std::string>().find("victim"), std::string::npos);
}

TEST_F(MailOverSmtp, SmtpsSpeaksTlsFromTheFirstByte)
{
    // With implicit TLS there is no plain greeting and no STARTTLS, so both sides must agree
    // beforehand: the server through this option, the service through the smtps scheme.
    SmtpServer smtp({.implicitTls = true});
    auto service = serviceMailingTo(smtp, loopbackUrl(smtp, "smtps"));
    ServiceApi api(*service);
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "tls@example.org"}}).status, 204);
    const auto mail = smtp.waitForMail("tls@example.org");
    ASSERT_TRUE(mail.is_object()) << readFile(service->logFile());
    EXPECT_TRUE(mail["tls"].get<bool>());
    EXPECT_EQ(mail["auth"], "mailer");
}

TEST_F(MailOverSmtp, PlainSmtpOnlyToALoopbackLiteral)
{
    // A server that offers no STARTTLS.
    SmtpServer smtp({.tls = false, .auth = false});
    {
        // The inner scope ends this service before the second one starts, so the two do not mail
        // to the server at the same time.
        auto service = serviceMailingTo(smtp, loopbackUrl(smtp), false);
        ServiceApi api(*service);
        ASSERT_EQ(api.post("/v1/auth/code", {{"email", "plain@example.org"}}).status, 204);
        const auto mail = smtp.waitForMail("plain@example.org");
        ASSERT_TRUE(mail.is_object()) << readFile(service->logFile());
        EXPECT_FALSE(mail["tls"].get<bool>());
    }
    // By name, even one meaning this computer, the service insists on STARTTLS: it hangs up
    // before any mail.
    auto service = serviceMailingTo(smtp, "smtp://localhost:" + std::to_string(smtp.port()), false);
    ServiceApi api(*service);
    // The first service has left events behind, its closed connection among them. Without this
    // mark the wait below could be satisfied by that old connection.
    const size_t before = smtp.events().size();
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "named@example.org"}}).status, 204);
    ASSERT_TRUE(logShows(*service, "not sent")) << readFile(service->logFile());
    ASSERT_TRUE(smtp.waitFor([&](const std::vector<json>& events) {
        return events.size() > before && events.back().value("event", "") == "closed";
    }));
    // The single mail is the one from the inner scope, so nothing was handed over to the server
    // reached by name.
    EXPECT_EQ(smtp.mails().size(), 1u);
}

TEST_F(MailOverSmtp, TheServiceStopsPromptlyWhileASendHangs)
{
    SmtpServer smtp({.hang = true});
    auto service = serviceMailingTo(smtp, loopbackUrl(smtp));
    ServiceApi api(*service);
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "wait@example.org"}}).status, 204);
    // The service must be in the middle of a send when it is stopped. Without this wait it could
    // stop before it had connected, and the test would prove nothing.
    ASSERT_TRUE(smtp.waitFor([](const std::vector<json>& events) {
        return !events.empty() && events.front().value("event", "") == "connected";
    }));
    const auto stopping = std::chrono::steady_clock::now();
    // Destroying the fixture stops the service, and this call returns once that is done, so it is
    // what the clock measures.
    service.reset();
    // The fixture would wait 5 s and then kill it.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(4));
}

TEST(MailFlags, TheServiceRefusesToStartWithCredentialsOthersCanRead)
{
    const std::string dir = makeTempDir("tarnwick-mail-flags");
    // Mode 0640 lets the group read the file, which is enough for the service to refuse it: it
    // wants 0600.
    writeFile(dir + "/credentials", "mailer:secret\n", 0640);
    // Runs the service program itself instead of the fixture, because here it should exit on its
    // own. Port 0 lets the system pick a free port, and the output goes to a file for the checks
    // below.
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv {
            TARNWICK_SERVICE_PROGRAM, "--listen", "127.0.0.1:0", "--data", dir + "/data"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runProgram(argv, dir + "/out.log");
    };
    EXPECT_EQ(run({"--mail", "smtp://127.0.0.1:25", "--mail-from", "a@example.net",
                  "--mail-credentials", dir + "/credentials"}),
        1);
    const std::string out = readFile(dir + "/out.log");
    EXPECT_NE(out.find("make it 0600"), std::string::npos) << out;
    // The refusal explains what is wrong with the file without printing what is in it.
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    removeTree(dir);
}

TEST(MailFlags, MailFlagsAreCheckedAsTheyAreRead)
{
    using service::parseServiceOptions;
    // One command line and the outcome expected of it. The refusal is a part of the message, not
    // all of it, so the wording around it may change.
    struct Case {
        std::vector<std::string> args;
        const char* refusal; // nullptr: accepted.
    };
    // The URL must have the scheme smtp or smtps, a host and a port other than 0, with no user,
    // path or query. A sender is needed with it, and one that holds a line break is treated like a
    // missing one. With an outbox the sender flag is refused.
    const Case cases[] = {
        {{"--mail", "smtp://mail.example.net:587", "--mail-from", "a@example.net"}, nullptr},
        {{"--mail", "smtps://[::1]:465", "--mail-from", "a@example.net"}, nullptr},
        {{"--mail", "smtp://mail.example.net:587"}, "need --mail-from"},
        {{"--mail", "smtp://mail.example.net:587", "--mail-from", "a@b\r\nBcc: c@d"},
            "need --mail-from"},
        {{"--mail", "smtp://mail.example.net", "--mail-from", "a@example.net"}, "--mail takes"},
        {{"--mail", "smtp://user@mail.example.net:25", "--mail-from", "a@example.net"},
            "--mail takes"},
        {{"--mail", "smtp://mail.example.net:25/x?y", "--mail-from", "a@example.net"},
            "--mail takes"},
        {{"--mail", "smtp://mail.example.net:0", "--mail-from", "a@example.net"}, "--mail takes"},
        {{"--mail", "http://mail.example.net:25", "--mail-from", "a@example.net"}, "--mail takes"},
        {{"--mail", "outbox:/tmp/x", "--mail-from", "a@example.net"}, "go with --mail smtp"},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args)
            what += a + " ";
        // Getting past the parse means the flags were accepted, which is an error if a refusal was
        // expected. A refusal arrives as invalid_argument; another exception type is not caught
        // here and fails the test.
        try {
            const auto options = parseServiceOptions(c.args);
            EXPECT_EQ(c.refusal, nullptr) << what;
        } catch (const std::invalid_argument& e) {
            // This has to be an ASSERT: the next line searches for the refusal text, and searching
            // for a null pointer is undefined.
            ASSERT_NE(c.refusal, nullptr) << what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos)
                << what << ": " << e.what();
        }
    }
    const auto six
        = parseServiceOptions({"--mail", "smtps://[::1]:465", "--mail-from", "a@example.net"});
    // The brackets belong to the URL syntax for IPv6 and are dropped from the host: [::1]:465
    // gives the host ::1 and the port 465.
    EXPECT_EQ(six.mailHost, "::1");
    EXPECT_EQ(six.mailPort, 465);
    EXPECT_TRUE(six.mailImplicitTls);
}

// Decodes the encoded words of a header text.
std::string decodeWords(const std::string& text)
{
    // Matches UTF-8 words in base64 form. Whatever stands between them is skipped, which suits the
    // folds, since mail readers drop white space between neighbouring words. Plain text would be
    // lost too, and the caller's comparison would then fail.
    static const std::regex kWord(R"(=\?utf-8\?b\?([A-Za-z0-9+/=]+)\?=)");
    std::string out;
    for (std::sregex_iterator it(text.begin(), text.end(), kWord), end; it != end; ++it) {
        const std::string b64 = (*it)[1];
        // Base64 turns four characters into at most three bytes, so a buffer as long as the
        // encoded text is large enough.
        std::string bytes(b64.size(), '\0');
        size_t length = 0;
        // With no end pointer passed, sodium reports an error unless the whole text was decoded,
        // so a stray character in a word fails the test.
        EXPECT_EQ(
            sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                b64.c_str(), b64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
        // Cuts the buffer to the bytes really decoded. The check that follows relies on UTF-8:
        // bytes from 0x80 to 0xbf continue a character, so a word that starts with one was split
        // inside a character.
        bytes.resize(length);
        // Every word holds whole characters.
        EXPECT_NE(static_cast<unsigned char>(bytes.front()) & 0xc0, 0x80) << text;
        out += bytes;
    }
    return out;
}

TEST(MailMessage, HeadersAndBodyAreWhatMailReadersExpect)
{
    using namespace service;
    const std::string subject = "服务器 “web-1” 的磁盘 /var/lib/docker 使用了 95.0 %,超过阈值 90 %";
    // The subject carries a line break followed by a header of its own, and the body has a bare
    // line feed, a tab and a control character. The time is given in seconds since 1970 and must
    // come out as the Date checked below.
    const std::string message = renderMailMessage({"svc@example.net", "ops@example.org",
        subject + "\r\nBcc: x@y.z", "第一行\n\tsecond line\x01\n", 1797548700, "abc@example.net"});
    const auto headEnd = message.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    // The two extra characters keep the line break of the last header, so the searches below can
    // ask for a full line whichever header comes last.
    const std::string head = message.substr(0, headEnd + 2);
    EXPECT_NE(head.find("From: svc@example.net\r\n"), std::string::npos);
    EXPECT_NE(head.find("To: ops@example.org\r\n"), std::string::npos);
    EXPECT_NE(head.find("Date: Thu, 17 Dec 2026 23:05:00 +0000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Message-ID: <abc@example.net>\r\n"), std::string::npos);
    EXPECT_NE(head.find("MIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
    // The subject: folded encoded words of at most 75 characters, nothing else, no line break
    // of its own (the injected one became a space).
    const auto start = head.find("Subject: ") + 9;
    // The subject is taken to end where the Date header starts, so this test also fixes the order
    // of the two.
    const auto end = head.find("\r\nDate:");
    const std::string encoded = head.substr(start, end - start);
    EXPECT_EQ(head.find("Bcc:"), std::string::npos);
    // Each fold is three characters, CR, LF and a space, so the next piece starts at next + 3. On
    // the last piece next is the end of the text, which ends the loop.
    for (size_t at = 0, next; at < encoded.size(); at = next + 3) {
        next = encoded.find("\r\n ", at);
        if (next == std::string::npos)
            next = encoded.size();
        EXPECT_LE(next - at, 75u) << encoded;
    }
    // The carriage return and the line feed each became a space, which is why two of them stand
    // before Bcc.
    EXPECT_EQ(decodeWords(encoded), subject + "  Bcc: x@y.z");
    // No bare line feeds anywhere.
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\n') {
            EXPECT_EQ(message[i - 1], '\r') << i;
        }
    }

    // The other path: pure ASCII needs no encoding, so the subject stands as it is and the body
    // goes out as 7bit, with each line feed turned into CR and LF.
    const std::string ascii = renderMailMessage(
        {"svc@example.net", "ops@example.org", "Plain", "Line one\nLine two\n", 0, "id@x"});
    EXPECT_NE(ascii.find("Subject: Plain\r\n"), std::string::npos);
    EXPECT_NE(ascii.find("Content-Transfer-Encoding: 7bit\r\n\r\nLine one\r\nLine two\r\n"),
        std::string::npos);

    // A line break in the recipient is refused with an exception, whereas one in the subject is
    // replaced by spaces: a changed subject can still be read, but a changed address would be a
    // different one.
    EXPECT_THROW(
        renderMailMessage({"svc@example.net", "a@b.org\r\nBcc: c@d.org", "s", "b", 0, "i@x"}),
        std::invalid_argument);
    // The bytes c2 85 are one character in UTF-8, the control character U+0085, so looking for
    // ASCII control characters alone would miss it.
    EXPECT_THROW(renderMailMessage({"svc@example.net", "a@b.org\xc2\x85", "s", "b", 0, "i@x"}),
        std::invalid_argument);
}

} // namespace
} // namespace tarnwick::test
