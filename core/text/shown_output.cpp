#include "text/shown_output.h"

#include "text/redactor.h"

namespace tarnwick::core::text {

namespace {

// The last `max` bytes of `text`, starting on a character.
std::string tail(const std::string& text, size_t max, bool& cut)
{
    if (text.size() <= max)
        return text;
    cut = true;
    size_t from = text.size() - max;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
        ++from;
    return text.substr(from);
}

} // namespace

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

ShownOutput shownOutput(
    const std::string& out, const std::string& err, bool alreadyCut, size_t limit)
{
    ShownOutput shown;
    shown.cut = alreadyCut;
    shown.err = tail(Redactor::redact(err).text, limit / 4, shown.cut);
    shown.out = tail(Redactor::redact(out).text, limit - 1024 - shown.err.size(), shown.cut);
    return shown;
}

} // namespace tarnwick::core::text
