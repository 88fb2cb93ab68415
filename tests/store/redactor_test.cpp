// The redactor: what it hides, what it leaves, and that its marks are what the activity row
// highlights.
#include "text/redactor.h"

#include <gtest/gtest.h>

#include <regex>

using tarnwick::core::Redactor;

namespace {

const std::string kOurToken = "Abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE"; // 43 characters
const std::string kKeyBody
    = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
      "QyNTUxOQAAACDvW2y8zJ8sM3bQ1lH0l7xJ5o0K3s0aXJzQ2FXpQmG1gAAAJi2\n";

TEST(Redactor, HidesSecretsAndLeavesTheRest)
{
    const struct {
        std::string in;
        std::string out;
        uint32_t marks;
    } cases[] = {
        // Private key blocks, whole, of any kind; cut off before END: to the end.
        {"before\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + kKeyBody
                + "-----END OPENSSH PRIVATE KEY-----\nafter",
            "before\n[redacted private key]\nafter", 1},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----"
         "-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----",
            "[redacted private key][redacted private key]", 2},
        {"x\n-----BEGIN PRIVATE KEY-----\n" + kKeyBody, "x\n[redacted private key]", 1},
        // Certificates and public keys are not secrets.
        {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
            "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", 0},
        // Assignments, any case and form; the name stays.
        {"password=hunter2 next", "password=[redacted] next", 1},
        {"export DB_PASSWORD=\"s3cret pass\"; echo", "export DB_PASSWORD=\"[redacted]\"; echo", 1},
        {R"({"client_secret": "a\"b", "name": "x"})",
            R"({"client_secret": "[redacted]", "name": "x"})", 1},
        {"api_key: abc123\nApiKey = 'q'", "api_key: [redacted]\nApiKey = '[redacted]'", 2},
        {"GITHUB_TOKEN=ghx1&user=me", "GITHUB_TOKEN=[redacted]&user=me", 1},
        {"mysql --password secret --user root", "mysql --password [redacted] --user root", 1},
        {"spring.datasource.password=pw", "spring.datasource.password=[redacted]", 1},
        {"aws_secret_access_key = wJalr", "aws_secret_access_key = [redacted]", 1},
        // Names that only look alike, prompts and empty values are left alone.
        {"max_tokens=100 PWD=/root", "max_tokens=100 PWD=/root", 0},
        {"[sudo] password for root: ", "[sudo] password for root: ", 0},
        {"password=\nPassword: ", "password=\nPassword: ", 0},
        {"--password --verbose", "--password --verbose", 0},
        {"Token::parse(x)", "Token::parse(x)", 0},
        // Authorization values: the scheme stays, the credential goes.
        {"curl -H 'Authorization: Bearer abc.def' https://x",
            "curl -H 'Authorization: Bearer [redacted]' https://x", 1},
        {"Proxy-Authorization: Basic dXNlcjpwdw==\r\n", "Proxy-Authorization: Basic [redacted]\r\n",
            1},
        {R"({"authorization":"tok"})", R"({"authorization":"[redacted]"})", 1},
        // Passwords in URLs.
        {"git clone https://me:pa55@git.example/r.git",
            "git clone https://me:[redacted]@git.example/r.git", 1},
        {"https://git.example/a:b@c https://me@host", "https://git.example/a:b@c https://me@host",
            0},
        // Tokens by prefix, anywhere; the prefix stays. Too short or glued to a word: left.
        {"t tws_" + kOurToken + " t", "t tws_[redacted] t", 1},
        {"twa_" + kOurToken + "/twm_" + kOurToken, "twa_[redacted]/twm_[redacted]", 2},
        {"tws_" + kOurToken.substr(0, 42), "tws_" + kOurToken.substr(0, 42), 0},
        {"ghp_" + std::string(36, 'a') + " AKIAIOSFODNN7EXAMPLE", "ghp_[redacted] AKIA[redacted]",
            2},
        {"sk-proj-abcdefghijklmnopqrstuvwx", "sk-[redacted]", 1},
        {"task-abcdefghijklmnopqrstuvwxyz", "task-abcdefghijklmnopqrstuvwxyz", 0},
        // Plain text.
        {"", "", 0},
        {"uptime\n 10:00 up 3 days", "uptime\n 10:00 up 3 days", 0},
    };
    const std::regex markPattern(R"(\[redacted[^\]\n]*\])");
    for (const auto& c : cases) {
        const auto r = Redactor::redact(c.in);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.marks, c.marks) << c.in;
        const auto found
            = std::distance(std::sregex_iterator(r.text.begin(), r.text.end(), markPattern),
                std::sregex_iterator());
        EXPECT_EQ(found, static_cast<long>(c.marks)) << "marks the row highlights: " << c.in;
        // Redacting again changes nothing and counts the same marks.
        const auto again = Redactor::redact(r.text);
        EXPECT_EQ(again.text, r.text) << c.in;
        EXPECT_EQ(again.marks, r.marks) << c.in;
    }
}

TEST(Redactor, CountsOnlyWholeMarks)
{
    EXPECT_EQ(Redactor::countMarks("[redacted] [redacted private key] [redacted\n]"), 2u);
    EXPECT_EQ(Redactor::countMarks("[redacted"), 0u);
}

} // namespace
