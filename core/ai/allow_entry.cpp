/*
 * Turns the user's allowlist entries into one comparable form and refuses the rest.
 * normalizeAllowEntry splits an entry at blanks, checks each other character against a small
 * alphabet and joins the words again; normalizeAllowlist runs it over the list, stops at the first
 * refusal and drops repeats.
 */
#include "ai/allow_entry.h"

#include "app/core_language.h"
#include "bridge/core_error.h"

#include <algorithm>
#include <utility>

namespace tarnwick::core {

namespace {

constexpr size_t kMaxEntryLength = 200;

// Plain ASCII ranges, so the locale has no say and every byte of a non-ASCII UTF-8 letter is
// refused.
bool isWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
        || c == '_' || c == '.' || c == '/' || c == ':' || c == ',' || c == '+' || c == '@'
        || c == '=' || c == '%';
}

} // namespace

std::optional<std::string> normalizeAllowEntry(const std::string& entry)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : entry) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(std::exchange(word, {}));
            continue;
        }
        if (!isWordCharacter(c))
            return std::nullopt;
        word += c;
    }
    if (!word.empty())
        words.push_back(std::move(word));
    if (words.empty())
        return std::nullopt;
    // The first word names the program: not an option, an assignment or a job.
    const std::string& program = words.front();
    if (program.front() == '-' || program.front() == '%' || program.find('=') != std::string::npos)
        return std::nullopt;
    std::string normal = program;
    for (size_t i = 1; i < words.size(); ++i)
        normal += " " + words[i];
    // Measured after the blanks are collapsed, so extra spacing does not count towards the 200
    // bytes.
    if (normal.size() > kMaxEntryLength)
        return std::nullopt;
    return normal;
}

std::vector<std::string> normalizeAllowlist(const std::vector<std::string>& entries)
{
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        const auto normal = normalizeAllowEntry(entry);
        if (!normal) {
            std::string shown = entry;
            // The cast matters: where char is signed, a non-ASCII UTF-8 byte would be negative and
            // turn into '?' too.
            std::replace_if(
                shown.begin(), shown.end(),
                [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
            throw CoreError(CoreLanguage::pick("允许列表里的这一项不是一条命令的开头: ",
                                "This allowlist entry is not just the start of one "
                                "command: ")
                + shown);
        }
        // Compares normal forms: "docker   ps" after "docker ps" is a repeat.
        if (std::find(out.begin(), out.end(), *normal) == out.end())
            out.push_back(*normal);
    }
    return out;
}

} // namespace tarnwick::core
