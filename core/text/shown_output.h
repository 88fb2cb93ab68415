// Command output as a model or an outside client is shown it: trimmed input, secrets hidden, and
// long output cut to a size, keeping its end.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick::core::text {

// `text` without leading and trailing blanks and line breaks.
[[nodiscard]] std::string trimmed(const std::string& text);

struct ShownOutput {
    std::string out;
    std::string err;
    bool cut = false; // Something was left out (here, or already by the runner).
};

// The redacted output of a command within `limit` bytes: standard error takes at most a quarter,
// standard output the rest less 1 KiB for the answer around them; each keeps its last bytes,
// starting on a whole character.
[[nodiscard]] ShownOutput shownOutput(
    const std::string& out, const std::string& err, bool alreadyCut, size_t limit);

} // namespace tarnwick::core::text
