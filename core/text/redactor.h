// The one redactor of the backend: hides secrets in command lines and command output before they
// are stored (the activity log), shown or handed to a model. No Qt and no other part of core.
//
// It hides:
//   - private key blocks ("-----BEGIN … PRIVATE KEY-----" to its END line, or to the end of
//     the text when the END line is missing) as "[redacted private key]";
//   - the value of a password, passphrase, secret, token or API key assignment
//     (DB_PASSWORD=x, "client_secret": "x", password: x, --token x), any case;
//   - the credential of an Authorization or Proxy-Authorization value (the scheme stays:
//     "Authorization: Bearer [redacted]");
//   - the password of a URL (https://user:[redacted]@host);
//   - our tokens (tws_, twa_, twm_) and well-known vendor tokens (ghp_…, github_pat_…,
//     glpat-…, xoxb-…, sk-…, AKIA…), the prefix kept.
// Every mark matches "\[redacted[^\]\n]*\]". A value that already is a mark is left as it is,
// so redacting twice changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core {

struct Redacted {
    std::string text;
    // Marks in `text`: those put in now and any that were there already.
    uint32_t marks = 0;
};

class Redactor {
public:
    [[nodiscard]] static Redacted redact(std::string_view text);
    // The number of redaction marks in `text`.
    [[nodiscard]] static uint32_t countMarks(std::string_view text);
};

} // namespace tarnwick::core
