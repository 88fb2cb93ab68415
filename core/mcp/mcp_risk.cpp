/*
 * Judges a shell command from its text alone, without running or expanding it. The text is cut
 * into parts at the separators, each part's program is found behind prefixes such as sudo and
 * stripped of its folder, and that name picks the checks on the words after it. The first match
 * ends the scan. Only one thing passes from part to part: whether the part before was a download.
 */
#include "mcp/mcp_risk.h"

#include <algorithm>
#include <vector>

namespace tarnwick::core {

namespace {

// The command split at ; & | and line breaks into simple parts, each into its words (quotes
// dropped). Rough on purpose: it only has to see the shape of a command.
struct Part {
    std::vector<std::string> words;
    bool pipedIn = false; // The part reads the output of the one before it (|).
};

// The result has at least one part, and the last may hold no words, as after "ls;", so callers
// must allow for that.
std::vector<Part> parts(const std::string& command)
{
    std::vector<Part> out(1);
    std::string word;
    char quote = 0;
    auto endWord = [&] {
        if (!word.empty())
            out.back().words.push_back(word);
        word.clear();
    };
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ' ' || c == '\t') {
            endWord();
        } else if (c == ';' || c == '&' || c == '|' || c == '\n' || c == '(' || c == ')'
            || c == '`') {
            // Parentheses and backquotes cut too, so in echo $(reboot) the reboot becomes the
            // program of its own part.
            endWord();
            // Looks at both neighbours so that neither character of || counts as a pipe.
            const bool pipe = c == '|' && !(i + 1 < command.size() && command[i + 1] == '|')
                && !(i > 0 && command[i - 1] == '|');
            // An empty part is used again, so a && b gives two parts, not three.
            if (!out.back().words.empty())
                out.emplace_back();
            out.back().pipedIn = pipe;
        } else {
            word += c;
        }
    }
    endWord();
    return out;
}

// The program of a part, past sudo, env assignments, nice, nohup, time, exec, command.
size_t programIndex(const std::vector<std::string>& w)
{
    // For sudo -n A=1 rm x the index moves over sudo, -n and A=1 and stops at 3. It equals
    // w.size() when the part holds only prefixes or nothing.
    size_t i = 0;
    while (i < w.size()) {
        const std::string& x = w[i];
        if (x == "sudo" || x == "doas" || x == "nice" || x == "nohup" || x == "time" || x == "exec"
            || x == "command" || x == "env" || x == "busybox") {
            ++i;
            while (i < w.size() && w[i].size() > 1 && w[i][0] == '-')
                ++i;
        } else if (x.find('=') != std::string::npos && x[0] != '-' && x[0] != '/') {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool broadTarget(const std::string& t)
{
    if (t == "/" || t == "/*" || t == "~" || t == "~/" || t == "~/*" || t == "." || t == ".."
        || t == "*" || t == "./*" || t == "../*" || t == "$HOME" || t == "${HOME}")
        return true;
    if (t.find('*') != std::string::npos)
        return true;
    // A top-level folder (/etc, /usr/, /var/*).
    if (t.size() > 1 && t[0] == '/') {
        // Trimming turns /usr/ into usr, which has no slash left and is broad; /var/log keeps its
        // inner slash and is not.
        std::string rest = t.substr(1);
        while (!rest.empty() && (rest.back() == '/' || rest.back() == '*'))
            rest.pop_back();
        return rest.find('/') == std::string::npos;
    }
    return false;
}

// Options may follow targets, so the verdict waits until the words are read: rm /etc -r is caught.
// After -- a word such as -r is a target.
bool riskyRm(const std::vector<std::string>& w, size_t p)
{
    bool recursive = false;
    bool optionsDone = false;
    std::vector<std::string> targets;
    for (size_t i = p + 1; i < w.size(); ++i) {
        const std::string& x = w[i];
        if (!optionsDone && x == "--") {
            optionsDone = true;
        } else if (!optionsDone && x.rfind("--", 0) == 0) {
            if (x == "--recursive" || x == "--no-preserve-root")
                recursive = true;
        } else if (!optionsDone && x.size() > 1 && x[0] == '-') {
            if (x.find_first_of("rR") != std::string::npos)
                recursive = true;
        } else {
            targets.push_back(x);
        }
    }
    return recursive && std::any_of(targets.begin(), targets.end(), broadTarget);
}

// Interpreters count beside shells because they too run a program given on standard input.
bool isShell(const std::string& program)
{
    static const std::vector<std::string> shells
        = {"sh", "bash", "zsh", "dash", "ksh", "ash", "fish", "python", "python3", "perl"};
    return std::find(shells.begin(), shells.end(), program) != shells.end();
}

} // namespace

bool McpRisk::risky(const std::string& command)
{
    const std::vector<Part> ps = parts(command);
    bool downloadBefore = false;
    for (const Part& part : ps) {
        const auto& w = part.words;
        const size_t p = programIndex(w);
        if (p >= w.size()) {
            downloadBefore = false;
            continue;
        }
        const std::string program = baseName(w[p]);
        // Must come before downloadBefore is set again, while it still speaks of the previous
        // part. In curl x | sudo bash the first part sets it, and the second is piped in with
        // program bash.
        if (part.pipedIn && downloadBefore && isShell(program))
            return true;
        downloadBefore = program == "curl" || program == "wget";
        if (program == "rm" && riskyRm(w, p))
            return true;
        if (program.rfind("mkfs", 0) == 0 || program == "wipefs")
            return true;
        if (program == "dd")
            for (size_t i = p + 1; i < w.size(); ++i)
                if (w[i].rfind("of=/dev/", 0) == 0 && w[i] != "of=/dev/null")
                    return true;
        if (program == "shutdown" || program == "reboot" || program == "halt"
            || program == "poweroff")
            return true;
        if ((program == "init" || program == "telinit") && p + 1 < w.size()
            && (w[p + 1] == "0" || w[p + 1] == "6"))
            return true;
        // Options may stand before the verb, as in systemctl --force reboot, so each later word is
        // compared.
        if (program == "systemctl")
            for (size_t i = p + 1; i < w.size(); ++i)
                if (w[i] == "poweroff" || w[i] == "reboot" || w[i] == "halt" || w[i] == "kexec")
                    return true;
    }
    return false;
}

} // namespace tarnwick::core
