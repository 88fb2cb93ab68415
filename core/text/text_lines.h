// Walking command output line by line without copying it.
#pragma once

#include <string_view>

namespace tarnwick::core::text {

// Calls fn(std::string_view line) for each line of `text`, without its '\n'; a last line
// without '\n' counts too.
template <class F> void forEachLine(std::string_view text, F&& fn)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        fn(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace tarnwick::core::text
