// Small text helpers for names and addresses read from records and files.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace tarnwick::core {

// Without leading and trailing white space.
inline std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// ASCII lower case (host names, configuration keywords).
inline std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace tarnwick::core
