/*
 * Replaces secrets in a text with marks and counts the marks in the result. The text goes through
 * four passes, each reading the whole output of the one before: private key blocks, passwords in
 * URLs, values assigned to secret-sounding names, and tokens recognised by prefix. Each pass
 * copies what it keeps into a new string and puts a mark in place of what it hides. The URL and
 * assignment passes leave a value alone when a mark already starts there, so they do not wrap the
 * work of an earlier pass. Nothing is kept between calls.
 */
#include "text/redactor.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnwick::core {

namespace {

// The shared beginning of both marks below, so that one test recognises either. A changed mark
// must still begin with this and end in "]", or isMarkAt and countMarks stop seeing it.
constexpr std::string_view kMarkStart = "[redacted";
constexpr std::string_view kMark = "[redacted]";
constexpr std::string_view kKeyMark = "[redacted private key]";

bool isAlnum(char c)
{
    // The cast matters: a byte above 0x7F can be a negative char, which the <cctype> functions do
    // not accept.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A mark starts at `at`: "[redacted" and a "]" before the next line feed.
bool isMarkAt(std::string_view text, size_t at)
{
    // `at` may be at most text.size(); beyond that substr throws.
    if (text.substr(at, kMarkStart.size()) != kMarkStart)
        return false;
    for (size_t i = at + kMarkStart.size(); i < text.size(); ++i) {
        if (text[i] == ']')
            return true;
        if (text[i] == '\n')
            return false;
    }
    return false;
}

// ---- Private key blocks ----------------------------------------------------------------------

std::string hidePrivateKeys(std::string_view text)
{
    constexpr std::string_view kBegin = "-----BEGIN ";
    constexpr std::string_view kDashes = "-----";
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t begin = text.find(kBegin, from);
        if (begin == std::string_view::npos)
            break;
        const size_t labelStart = begin + kBegin.size();
        const size_t labelEnd = text.find(kDashes, labelStart);
        const size_t lineEnd = text.find('\n', labelStart);
        // The label must close on its own line. With no line feed left, lineEnd is npos and a
        // header on the last line still passes. Otherwise the text up to labelStart is copied and
        // the search goes on behind it, so each round moves forward.
        if (labelEnd == std::string_view::npos || labelEnd > lineEnd) {
            out.append(text.substr(from, labelStart - from));
            from = labelStart;
            continue;
        }
        const std::string_view label = text.substr(labelStart, labelEnd - labelStart);
        // A substring test, so "RSA PRIVATE KEY" and "OPENSSH PRIVATE KEY" both count, while a
        // CERTIFICATE block is copied through.
        if (label.find("PRIVATE KEY") == std::string_view::npos) {
            out.append(text.substr(from, labelEnd - from));
            from = labelEnd;
            continue;
        }
        // The END line must repeat the same label: an END line of another kind inside the block
        // does not close it.
        const std::string endLine = "-----END " + std::string(label) + "-----";
        const size_t end = text.find(endLine, labelEnd);
        out.append(text.substr(from, begin - from));
        out.append(kKeyMark);
        // A block cut off before its END line is hidden to the end of the text.
        from = end == std::string_view::npos ? text.size() : end + endLine.size();
    }
    out.append(text.substr(from));
    return out;
}

// ---- Passwords in URLs -----------------------------------------------------------------------

std::string hideUrlPasswords(std::string_view text)
{
    std::string out;
    size_t from = 0;
    for (size_t at = text.find("://"); at != std::string_view::npos;
         at = text.find("://", at + 3)) {
        const size_t userStart = at + 3;
        if (userStart < from)
            continue;
        size_t colon = std::string_view::npos;
        size_t i = userStart;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '@' || c == '/' || isSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>')
                break;
            // Only the first colon separates user and password; later ones belong to the password.
            if (c == ':' && colon == std::string_view::npos)
                colon = i;
        }
        if (i >= text.size() || text[i] != '@' || colon == std::string_view::npos
            || colon == userStart || colon + 1 == i || isMarkAt(text, colon + 1))
            continue;
        out.append(text.substr(from, colon + 1 - from));
        out.append(kMark);
        from = i;
    }
    out.append(text.substr(from));
    return out;
}

// ---- Assignments -----------------------------------------------------------------------------

enum class Kind { none, secret, authorization };

bool isNameChar(char c)
{
    return isAlnum(c) || c == '_' || c == '-' || c == '.';
}

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Expects a lower-case name and compares endings, so "db_password" and "x-auth-token" are secrets
// but "password_file" is not.
Kind classify(std::string_view lowerName)
{
    static constexpr std::array kSecretNames {
        std::string_view("password"),
        std::string_view("passwd"),
        std::string_view("passphrase"),
        std::string_view("secret"),
        std::string_view("token"),
        std::string_view("apikey"),
        std::string_view("api_key"),
        std::string_view("api-key"),
        std::string_view("access_key"),
        std::string_view("accesskey"),
        std::string_view("secret_key"),
        std::string_view("secretkey"),
        std::string_view("private_key"),
        std::string_view("privatekey"),
    };
    if (endsWith(lowerName, "authorization"))
        return Kind::authorization;
    for (std::string_view name : kSecretNames)
        if (endsWith(lowerName, name))
            return Kind::secret;
    return Kind::none;
}

// After a secret's name ending at `end`: the value to hide as [start, stop), or false.
bool findValue(std::string_view text, size_t end, Kind kind, bool flag, size_t& start, size_t& stop)
{
    size_t i = end;
    if (i < text.size() && (text[i] == '"' || text[i] == '\''))
        ++i; // The closing quote of a quoted name.
    // Remembers whether a closing quote was skipped; the "--password value" form below requires
    // that there was none.
    const size_t afterName = i;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    // A double colon is a scope operator, as in "token::parse", not an assignment.
    if (i < text.size() && (text[i] == '=' || (text[i] == ':' && text.substr(i, 2) != "::"))) {
        ++i;
        while (i < text.size() && isBlank(text[i]))
            ++i;
    } else if (flag && afterName == end && i == end + 1 && text[end] == ' ') {
        // "--password value": the next word, unless it is another option.
        if (i < text.size() && text[i] == '-')
            return false;
    } else {
        return false;
    }
    // The opening quote is stepped over, so it stays in the output and only the text inside is
    // hidden.
    char quote = 0;
    if (i < text.size() && (text[i] == '"' || text[i] == '\''))
        quote = text[i++];
    if (kind == Kind::authorization) {
        // Keep the scheme ("Bearer", "Basic", …) when a credential follows it.
        size_t w = i;
        while (w < text.size() && std::isalpha(static_cast<unsigned char>(text[w])))
            ++w;
        // In "Authorization: Bearer abc" the value then starts at "abc". Without this step the
        // unquoted scan below would stop at the space, hiding "Bearer" and leaving the credential.
        if (w > i && w + 1 < text.size() && text[w] == ' ' && !isSpace(text[w + 1])
            && text[w + 1] != quote)
            i = w + 1;
    }
    if (i >= text.size() || isMarkAt(text, i))
        return false;
    size_t j = i;
    // A quoted value may hold blanks and runs to the matching quote or the line's end; a backslash
    // takes the next character with it, so an escaped quote does not end the value. An unquoted
    // one also ends at "&" or ";": in "token=abc&x=1" only "abc" is hidden.
    if (quote != 0) {
        while (j < text.size() && text[j] != quote && text[j] != '\n')
            j += (text[j] == '\\' && j + 1 < text.size()) ? 2 : 1;
        j = std::min(j, text.size());
    } else {
        while (j < text.size() && !isSpace(text[j]) && text[j] != '"' && text[j] != '\''
            && text[j] != '&' && text[j] != ';')
            ++j;
    }
    // An empty value, as in password="", gets no mark.
    if (j == i)
        return false;
    start = i;
    stop = j;
    return true;
}

std::string hideAssignments(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::string lower;
    size_t i = 0;
    while (i < text.size()) {
        if (!isNameChar(text[i]) || (i > 0 && isNameChar(text[i - 1]))) {
            out.push_back(text[i++]);
            continue;
        }
        // Takes the whole run of name characters, so a dotted or dashed name such as "db.password"
        // is judged by its ending, and leading dashes are part of the name.
        size_t j = i;
        while (j < text.size() && isNameChar(text[j]))
            ++j;
        const std::string_view name = text.substr(i, j - i);
        lower.assign(name);
        std::transform(lower.begin(), lower.end(), lower.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const Kind kind = classify(lower);
        size_t start = 0;
        size_t stop = 0;
        // Only a name starting with "--" may take its value after a single space; in prose, "the
        // password is" stays as it stands.
        if (kind != Kind::none
            && findValue(text, j, kind, name.substr(0, 2) == "--", start, stop)) {
            // Keeps the name, separator, opening quote and scheme. The closing quote at `stop` is
            // copied by the next round: password = "a b" becomes password = "[redacted]".
            out.append(text.substr(i, start - i));
            out.append(kMark);
            i = stop;
            continue;
        }
        out.append(name);
        i = j;
    }
    return out;
}

// ---- Tokens by their prefix ------------------------------------------------------------------

enum class Alphabet { base64url, alnum, alnumUnderscore, upperAlnum, alnumDash };

struct TokenShape {
    std::string_view prefix;
    Alphabet alphabet;
    // Counted after the prefix. It is a lower bound: a longer run is hidden in full.
    size_t minLength;
};

// 32 bytes are 256 bits; at 6 bits a character, unpadded base64url needs 43. No prefix here begins
// another, so the order of the entries does not matter.
constexpr std::array kTokens {
    // Ours: the prefix and 32 random bytes in base64url.
    TokenShape {"tws_", Alphabet::base64url, 43},
    TokenShape {"twa_", Alphabet::base64url, 43},
    TokenShape {"twm_", Alphabet::base64url, 43},
    TokenShape {"ghp_", Alphabet::alnum, 36},
    TokenShape {"gho_", Alphabet::alnum, 36},
    TokenShape {"ghu_", Alphabet::alnum, 36},
    TokenShape {"ghs_", Alphabet::alnum, 36},
    TokenShape {"ghr_", Alphabet::alnum, 36},
    TokenShape {"github_pat_", Alphabet::alnumUnderscore, 22},
    TokenShape {"glpat-", Alphabet::base64url, 20},
    TokenShape {"xoxb-", Alphabet::alnumDash, 10},
    TokenShape {"xoxp-", Alphabet::alnumDash, 10},
    TokenShape {"xoxa-", Alphabet::alnumDash, 10},
    TokenShape {"xoxr-", Alphabet::alnumDash, 10},
    TokenShape {"xoxs-", Alphabet::alnumDash, 10},
    TokenShape {"sk-", Alphabet::base64url, 20},
    TokenShape {"AKIA", Alphabet::upperAlnum, 16},
};

bool inAlphabet(char c, Alphabet a)
{
    switch (a) {
    case Alphabet::base64url:
        return isAlnum(c) || c == '-' || c == '_';
    case Alphabet::alnum:
        return isAlnum(c);
    case Alphabet::alnumUnderscore:
        return isAlnum(c) || c == '_';
    case Alphabet::upperAlnum:
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    case Alphabet::alnumDash:
        return isAlnum(c) || c == '-';
    }
    return false;
}

std::string hideTokens(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // A prefix counts only at the start of a word; otherwise the "sk-" inside "task-" would
        // match.
        const bool boundary
            = i == 0 || !(isAlnum(text[i - 1]) || text[i - 1] == '_' || text[i - 1] == '-');
        bool hidden = false;
        if (boundary) {
            for (const TokenShape& t : kTokens) {
                if (text.substr(i, t.prefix.size()) != t.prefix)
                    continue;
                size_t j = i + t.prefix.size();
                while (j < text.size() && inAlphabet(text[j], t.alphabet))
                    ++j;
                // Too short for this shape: "sk-learn" has 5 characters after its prefix, not 20,
                // and is copied unchanged.
                if (j - (i + t.prefix.size()) < t.minLength)
                    continue;
                // The prefix stays, so a reader can still tell what kind of token stood there. On
                // a second run the "[" after it is in no alphabet, so the text is left as it is.
                out.append(t.prefix);
                out.append(kMark);
                i = j;
                hidden = true;
                break;
            }
        }
        if (!hidden)
            out.push_back(text[i++]);
    }
    return out;
}

} // namespace

Redacted Redactor::redact(std::string_view text)
{
    Redacted r;
    // Runs from the inside out, and key blocks must come first. In "private_key: -----BEGIN RSA
    // PRIVATE KEY-----" the assignment pass would hide just "-----BEGIN", up to the blank; the
    // block would no longer be recognised and its body would stay readable.
    r.text = hideTokens(hideAssignments(hideUrlPasswords(hidePrivateKeys(text))));
    // Counted in the finished text, so marks the input already carried are included if they are
    // still there.
    r.marks = countMarks(r.text);
    return r;
}

// Counts both kinds of mark; "[redacted" without a "]" on the same line does not count.
uint32_t Redactor::countMarks(std::string_view text)
{
    uint32_t marks = 0;
    for (size_t at = text.find(kMarkStart); at != std::string_view::npos;
         at = text.find(kMarkStart, at + 1))
        if (isMarkAt(text, at))
            ++marks;
    return marks;
}

} // namespace tarnwick::core
