// Shell command texts for file operations the SFTP protocol does not offer. Every path and
// name becomes one single-quoted shell word, after "--" where the program reads options, so
// whatever characters a name holds it reaches the program as that one literal argument.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

// One shell word that stands for exactly `text`.
std::string shellQuote(const std::string& text);

// One word for a command that is typed into a terminal rather than run by a shell: as
// shellQuote, but control characters and DEL, which the line editor would act on as keys,
// are written as $'\xNN' escapes (a bash, zsh or ksh login shell reads them as the bytes).
std::string typedWord(const std::string& text);

// Changes the shell's current folder to `folder`. Typed into a new terminal.
std::string cdCommand(const std::string& folder);
// Unpacks `fileName` (a file in `folder`) into `folder`, replacing files of the same names;
// nothing when the name is not that of an archive we can unpack. The first word is the
// program's name.
std::optional<std::string> extractCommand(const std::string& folder, const std::string& fileName);
// Packs the named entries of `folder` into the gzip-compressed tar archive `archiveName` there.
std::string compressCommand(const std::string& folder, const std::vector<std::string>& names,
    const std::string& archiveName);
// Copies (or moves) each source to the target at the same index; throws CoreError when the
// lists differ in length.
std::string pasteCommand(
    const std::vector<std::string>& sources, const std::vector<std::string>& targets, bool move);

} // namespace tarnwick::core
