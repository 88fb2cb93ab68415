// The one reader of JSON that comes from outside, for the backend and the reference service
// alike: service answers, sync items, AI endpoint answers, MCP requests, request bodies.
//
// Parsing itself does not recurse, but copying, comparing or writing out a parsed value does,
// one stack frame per level: a body nested a few hundred thousand levels deep would end the
// process. parseJson refuses any text whose arrays and objects nest deeper than kMaxJsonDepth
// before it is parsed, as it refuses text that is not JSON. Header only, no other part of core.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarnwick::net {

// Levels of arrays and objects a JSON text from outside may hold, the outermost one included.
inline constexpr int kMaxJsonDepth = 64;

// Whether no array or object in `text` lies more than `maxDepth` levels deep. Brackets inside
// strings do not count. Says nothing of whether `text` is JSON otherwise.
[[nodiscard]] inline bool jsonDepthWithin(std::string_view text, int maxDepth = kMaxJsonDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// `text` parsed, or a discarded value (is_discarded()) when it is not JSON or nests deeper
// than `maxDepth`. Never throws for what the text holds.
[[nodiscard]] inline nlohmann::json parseJson(std::string_view text, int maxDepth = kMaxJsonDepth)
{
    if (!jsonDepthWithin(text, maxDepth))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

} // namespace tarnwick::net
