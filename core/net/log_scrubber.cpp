/*
 * Replaces secrets in log text with a fixed marker, in two passes over a copy. scrubFields looks
 * for known field names and cuts out the value behind each one, using findValue to settle where
 * that value starts and ends. scrubTokens then takes its output and removes tokens recognised by
 * their own shape, wherever they stand. Text that matches neither rule passes through byte for
 * byte, and no state is kept between calls.
 */
#include "net/log_scrubber.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnwick::net {

namespace {

constexpr std::string_view kRedacted = "[redacted]";
// A token is its prefix and 32 random bytes in base64url: 43 characters.
constexpr size_t kTokenLength = 43;

bool isAlnum(char c)
{
    // The cast matters: isalnum is undefined for a negative char, which UTF-8 bytes are where char
    // is signed.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool isBase64Url(char c)
{
    return isAlnum(c) || c == '-' || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// `word` must be lower case, since only the text is folded, and `at` must not lie past the end of
// the text, or the subtraction wraps round.
bool equalsIgnoringCase(std::string_view text, size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    return true;
}

enum class Field { secret, code };

struct Name {
    std::string_view word;
    Field field;
};

constexpr std::array kNames {
    Name {"authorization", Field::secret},
    Name {"x-vault-proof", Field::secret},
    Name {"code", Field::code},
};

// At `at` a name was found, ending at `end`. Finds the separator and the value after it:
// [valueStart, valueEnd) to replace, or false when there is none worth removing.
bool findValue(std::string_view text, size_t end, Field field, size_t& valueStart, size_t& valueEnd)
{
    size_t i = end;
    // Steps over the closing quote of a JSON key, so that "code":"123456" and code=123456 take the
    // same path from here on.
    if (i < text.size() && text[i] == '"')
        ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '='))
        return false;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const bool quoted = i < text.size() && text[i] == '"';
    if (quoted)
        ++i;
    size_t j = i;
    if (field == Field::code) {
        while (j < text.size() && isDigit(text[j]))
            ++j;
        // Exactly six digits count: code=1234567 and code=123456a stay as they are, as does an
        // exit code such as "code: 1".
        if (j - i != 6 || (j < text.size() && isAlnum(text[j])))
            return false;
    } else if (quoted) {
        // A backslash takes the next character with it, so an escaped quote does not end the value
        // early.
        while (j < text.size() && text[j] != '"' && text[j] != '\n' && text[j] != '\r')
            j += (text[j] == '\\' && j + 1 < text.size()) ? 2 : 1;
        j = std::min(j, text.size());
    } else {
        // An unquoted secret runs to the end of the line, so "Authorization: Bearer abc" loses the
        // scheme along with the credential.
        while (j < text.size() && text[j] != '\n' && text[j] != '\r')
            ++j;
    }
    if (j == i)
        return false;
    valueStart = i;
    valueEnd = j;
    return true;
}

std::string scrubFields(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        // A name may not start in the middle of a word: "barcode" is passed over, while
        // "error_code" still matches at "code".
        if (i == 0 || !isAlnum(text[i - 1])) {
            for (const Name& name : kNames) {
                if (!equalsIgnoringCase(text, i, name.word))
                    continue;
                const size_t end = i + name.word.size();
                if (end < text.size()
                    && (isAlnum(text[end]) || text[end] == '_' || text[end] == '-'))
                    continue;
                size_t valueStart = 0;
                size_t valueEnd = 0;
                if (!findValue(text, end, name.field, valueStart, valueEnd))
                    continue;
                // Keeps the name, separator and opening quote. Copying resumes at valueEnd, so a
                // closing quote survives: "code":"123456" becomes "code":"[redacted]".
                out.append(text.substr(i, valueStart - i));
                out.append(kRedacted);
                i = valueEnd;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out.push_back(text[i++]);
    }
    return out;
}

std::string scrubTokens(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (i + 4 <= text.size() && text[i] == 't' && text[i + 1] == 'w'
            && (text[i + 2] == 's' || text[i + 2] == 'a' || text[i + 2] == 'm')
            && text[i + 3] == '_') {
            size_t j = i + 4;
            // Takes the whole run, not just 43 characters, so that no tail of a longer token is
            // left behind; a shorter run is copied unchanged.
            while (j < text.size() && isBase64Url(text[j]))
                ++j;
            if (j - (i + 4) >= kTokenLength) {
                out.append(text.substr(i, 4));
                out.append(kRedacted);
                i = j;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

} // namespace

std::string scrubLog(std::string_view text)
{
    return scrubTokens(scrubFields(text));
}

} // namespace tarnwick::net
