// The log scrubber shared by the backend and the reference service.
#include "net/log_scrubber.h"

#include <gtest/gtest.h>

using tarnwick::net::scrubLog;

namespace {

const std::string kToken = "Abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE"; // 43 characters

} // namespace

TEST(LogScrubber, RemovesTokensHeaderValuesAndCodes)
{
    ASSERT_EQ(kToken.size(), 43u);
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        // Tokens of the three kinds, anywhere; the prefix stays.
        {"token tws_" + kToken + " issued", "token tws_[redacted] issued"},
        {"agent=twa_" + kToken + "&x=1", "agent=twa_[redacted]&x=1"},
        {"\"twm_" + kToken + "\"", "\"twm_[redacted]\""},
        {"tws_" + kToken + "XYZ", "tws_[redacted]"},
        // Too short to be one, or another prefix: left alone.
        {"tws_" + kToken.substr(0, 42), "tws_" + kToken.substr(0, 42)},
        {"twx_" + kToken, "twx_" + kToken},
        // Header values, any case, to the end of the line.
        {"Authorization: Bearer abc.def\r\nHost: x", "Authorization: [redacted]\r\nHost: x"},
        {"authorization:Basic dXNlcjpwdw==\nnext", "authorization:[redacted]\nnext"},
        {"X-Vault-Proof: c2VjcmV0a2V5\n", "X-Vault-Proof: [redacted]\n"},
        {"Proxy-Authorization: Basic eA==", "Proxy-Authorization: [redacted]"},
        // The same as JSON members and key=value pairs.
        {R"({"authorization": "Bearer x\"y", "path": "/v1"})",
            R"({"authorization": "[redacted]", "path": "/v1"})"},
        {R"({"x-vault-proof":"abc"})", R"({"x-vault-proof":"[redacted]"})"},
        {"authorization=Bearer abc", "authorization=[redacted]"},
        // Six-digit codes in code fields, and nothing else that looks like them.
        {R"({"email":"a@example.com","code":"123456"})",
            R"({"email":"a@example.com","code":"[redacted]"})"},
        {R"({"code": 654321})", R"({"code": [redacted]})"},
        {"code=012345&email=a", "code=[redacted]&email=a"},
        {"login code: 999999 sent", "login code: [redacted] sent"},
        {R"({"error":{"code":"invalid_code"}})", R"({"error":{"code":"invalid_code"}})"},
        {R"({"code":"1234567"})", R"({"code":"1234567"})"},
        {"unicode: 123456", "unicode: 123456"},
        {"status 123456 ok", "status 123456 ok"},
        {"", ""},
        {"GET /v1/account 200 3 ms", "GET /v1/account 200 3 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrubLog(c.in), c.out) << c.in;
}

TEST(LogScrubber, AHeaderLineWithATokenLeavesNothingOfIt)
{
    const std::string line = "request headers: Authorization: Bearer tws_" + kToken
        + "\nX-Vault-Proof: " + kToken + "\nbody {\"code\":\"000111\",\"token\":\"tws_" + kToken
        + "\"}";
    const std::string scrubbed = scrubLog(line);
    EXPECT_EQ(scrubbed.find(kToken), std::string::npos) << scrubbed;
    EXPECT_EQ(scrubbed.find("000111"), std::string::npos) << scrubbed;
    EXPECT_EQ(scrubbed.find("Bearer"), std::string::npos) << scrubbed;
}
