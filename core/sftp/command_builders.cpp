/*
 * Builds shell command lines as text and runs none of them. Names and paths become quoted words
 * through shellQuote or typedWord, and operand also protects archive paths from being read as
 * options. extractCommand picks the program by the file name's ending alone: tar archives first,
 * then zip, then single compressed files. The functions keep no state and share only constant
 * tables.
 */
#include "sftp/command_builders.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/remote_path.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace tarnwick::core {

namespace {

// A path as an operand: one that does not start with "/" gets "./" before it, so that no
// program reads it as an option ("-x") or as a remote archive ("host:file").
std::string operand(const std::string& path)
{
    return shellQuote(path.starts_with('/') ? path : "./" + path);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    // Must come first: with a longer suffix, the start computed below would lie before the text.
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a))
            == std::tolower(static_cast<unsigned char>(b));
    });
}

struct TarKind {
    std::string_view suffix;
    std::string_view option; // The compression option for tar; empty for a plain tar.
};

// These endings must be tried before kStreamKinds. a.tar.gz also ends in .gz, and matched there it
// would only be decompressed to a.tar, not unpacked.
constexpr std::array kTarKinds {
    TarKind {".tar.gz", "-z"},
    TarKind {".tgz", "-z"},
    TarKind {".tar.bz2", "-j"},
    TarKind {".tbz2", "-j"},
    TarKind {".tbz", "-j"},
    TarKind {".tar.xz", "-J"},
    TarKind {".txz", "-J"},
    TarKind {".tar.zst", "--zstd"},
    TarKind {".tzst", "--zstd"},
    TarKind {".tar", ""},
};

struct StreamKind {
    std::string_view suffix;
    std::string_view program; // Decompresses to standard output with "-d -c".
};

constexpr std::array kStreamKinds {
    StreamKind {".gz", "gzip"},
    StreamKind {".bz2", "bzip2"},
    StreamKind {".xz", "xz"},
    StreamKind {".zst", "zstd"},
};

} // namespace

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing is special inside single quotes, not even a backslash, so a quote closes the
        // word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// Quotes runs of ordinary bytes together and writes each control byte as its own escape. The
// pieces touch without spaces, so the shell joins them into one word: a, tab, b gives
// 'a'$'\x09''b'.
std::string typedWord(const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string word;
    std::string plain;
    bool escaped = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned comparison keeps bytes from 0x80 up, as in UTF-8 names, among the ordinary
        // ones.
        if (byte >= 0x20 && byte != 0x7f) {
            plain += c;
            continue;
        }
        if (!plain.empty())
            word += shellQuote(std::exchange(plain, {}));
        word += "$'\\x";
        word += kHex[byte >> 4];
        word += kHex[byte & 0xf];
        word += '\'';
        escaped = true;
    }
    // Empty text also comes here and gives '', so the argument does not vanish from the command.
    if (!plain.empty() || !escaped)
        word += shellQuote(plain);
    return word;
}

std::string cdCommand(const std::string& folder)
{
    return "cd -- " + typedWord(folder);
}

std::optional<std::string> extractCommand(const std::string& folder, const std::string& fileName)
{
    const std::string archive = joinPath(folder, fileName);
    // An empty folder means the current one, written as a dot because an empty argument names no
    // directory.
    const std::string into = shellQuote(folder.empty() ? "." : folder);
    for (const auto& kind : kTarKinds) {
        if (!endsWithNoCase(fileName, kind.suffix))
            continue;
        // Returning instead of going on keeps a file named just .tar.gz from matching .gz further
        // down.
        if (fileName.size() == kind.suffix.size())
            return std::nullopt; // Only an ending, no name.
        std::string command = "tar -x ";
        if (!kind.option.empty())
            command += std::string(kind.option) + " ";
        return command + "-f " + operand(archive) + " -C " + into;
    }
    if (endsWithNoCase(fileName, ".zip") && fileName.size() > 4) {
        // unzip reads wildcards in an archive's name, so it gets the file on its input.
        return "unzip -o -q /dev/stdin -d " + into + " < " + operand(archive);
    }
    for (const auto& kind : kStreamKinds) {
        if (!endsWithNoCase(fileName, kind.suffix) || fileName.size() == kind.suffix.size())
            continue;
        // Dropping the ending names the result: notes.txt.gz gives notes.txt. Since the program
        // writes to standard output, the archive stays, and the redirection replaces an existing
        // target.
        const std::string target
            = joinPath(folder, fileName.substr(0, fileName.size() - kind.suffix.size()));
        return std::string(kind.program) + " -d -c -- " + operand(archive) + " > "
            + operand(target);
    }
    return std::nullopt;
}

std::string compressCommand(const std::string& folder, const std::vector<std::string>& names,
    const std::string& archiveName)
{
    // The archive path includes the folder because -C does not apply to -f. The names after it are
    // looked up inside the folder, so they are stored without its path.
    std::string command = "tar -c -z -f " + operand(joinPath(folder, archiveName)) + " -C "
        + shellQuote(folder.empty() ? "." : folder) + " --";
    for (const auto& name : names)
        command += " " + shellQuote(name);
    return command;
}

std::string pasteCommand(
    const std::vector<std::string>& sources, const std::vector<std::string>& targets, bool move)
{
    if (sources.size() != targets.size())
        throw CoreError(CoreLanguage::pick(
            "粘贴需要为每个来源指定一个目标", "The paste needs one target for every source"));
    // An empty paste still has to be a runnable command, and `true` succeeds without doing
    // anything.
    if (sources.empty())
        return "true";
    // With -P, cp copies symbolic links as links instead of following them.
    const std::string program = move ? "mv -- " : "cp -R -P -- ";
    std::string command;
    for (size_t i = 0; i < sources.size(); ++i) {
        // The chain stops at the first pair that fails; pairs before it stay done.
        if (i > 0)
            command += " && ";
        command += program + shellQuote(sources[i]) + " " + shellQuote(targets[i]);
    }
    return command;
}

} // namespace tarnwick::core
