// The user's command allowlist: each entry is the beginning of one command ("systemctl
// status", "docker ps"). Entries are kept in a normal form: plain words of a small alphabet
// separated by single blanks; anything that would let an entry stand for more than one
// command, or for a command decided at run time (pipes, separators, redirections, quotes,
// variables, substitutions, globs, assignments), makes it invalid.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

// The entry in its normal form; nothing when it is not just the start of one command.
std::optional<std::string> normalizeAllowEntry(const std::string& entry);

// Every entry normalised, duplicates dropped (first kept). Throws CoreError naming the first
// entry that is not valid.
std::vector<std::string> normalizeAllowlist(const std::vector<std::string>& entries);

} // namespace tarnwick::core
