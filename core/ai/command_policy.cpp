#include "ai/command_policy.h"

#include <algorithm>
#include <array>

namespace tarnwick::core {

namespace {

// A built-in entry: its leading words, and what turns it into a command that changes the
// system (options, by prefix, or bare words after the leading ones).
struct BuiltinEntry {
    std::vector<std::string> words;
    std::vector<std::string> refusedOptions;
    std::vector<std::string> refusedWords;
    bool noBareWords = false; // Only options may follow.
};

const std::vector<BuiltinEntry>& builtinEntries()
{
    static const std::vector<BuiltinEntry> entries = {
        {{"pwd"}, {}, {}},
        {{"whoami"}, {}, {}},
        {{"id"}, {}, {}},
        // Given a name, hostname sets it; date sets the clock with -s.
        {{"hostname"}, {"-F", "--file", "-b", "--boot"}, {}, true},
        {{"uname"}, {}, {}},
        {{"uptime"}, {}, {}},
        {{"date"}, {"-s", "--set"}, {}},
        {{"nproc"}, {}, {}},
        {{"free"}, {}, {}},
        {{"df"}, {}, {}},
        {{"lscpu"}, {}, {}},
        {{"lsblk"}, {}, {}},
        {{"ps"}, {}, {}},
        {{"w"}, {}, {}},
        {{"who"}, {}, {}},
        {{"ls"}, {}, {}},
        {{"du"}, {}, {}},
        {{"systemctl", "status"}, {}, {}},
        {{"journalctl"},
            {"--vacuum", "--rotate", "--flush", "--sync", "--relinquish", "--smart-relinquish",
                "--setup-keys", "--update-catalog"},
            {}},
        {{"docker", "ps"}, {}, {}},
        {{"docker", "logs"}, {}, {}},
        {{"git", "status"}, {}, {}},
        {{"git", "log"}, {"--output"}, {}},
        {{"ip", "addr"}, {},
            {"add", "del", "delete", "change", "replace", "flush", "save", "restore"}},
        {{"ss"}, {"-K", "--kill"}, {}},
    };
    return entries;
}

bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size()
        && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool leadingWordsMatch(const std::vector<std::string>& words, const std::vector<std::string>& entry)
{
    if (entry.empty() || words.size() < entry.size())
        return false;
    return std::equal(entry.begin(), entry.end(), words.begin());
}

bool builtinAllows(const std::vector<std::string>& words)
{
    for (const BuiltinEntry& e : builtinEntries()) {
        if (!leadingWordsMatch(words, e.words))
            continue;
        bool refused = false;
        for (size_t i = e.words.size(); i < words.size() && !refused; ++i) {
            const std::string& w = words[i];
            if (!w.empty() && w[0] == '-') {
                for (const std::string& o : e.refusedOptions) {
                    // "--set=…" and "-s…" as well as the option alone; a short option also
                    // inside a cluster ("-tK").
                    if (startsWith(w, o)
                        || (o.size() == 2 && o[0] == '-' && o[1] != '-' && w.size() > 1
                            && w[1] != '-' && w.find(o[1]) != std::string::npos))
                        refused = true;
                }
            } else if (e.noBareWords
                || std::find(e.refusedWords.begin(), e.refusedWords.end(), w)
                    != e.refusedWords.end()) {
                refused = true;
            }
        }
        if (!refused)
            return true;
    }
    return false;
}

std::vector<std::string> splitWords(const std::string& entry)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < entry.size()) {
        while (i < entry.size() && entry[i] == ' ')
            ++i;
        size_t j = i;
        while (j < entry.size() && entry[j] != ' ')
            ++j;
        if (j > i)
            out.push_back(entry.substr(i, j - i));
        i = j;
    }
    return out;
}

} // namespace

protocol::AiBuiltinAllowlist CommandPolicy::builtin()
{
    return {
        {"pwd", "whoami", "id", "hostname", "uname", "uptime", "date", "nproc", "free", "df",
            "lscpu", "lsblk", "ps", "w", "who"},
        {"ls -la /var/log", "du -sh /var/log", "systemctl status nginx",
            "journalctl -u nginx -n 100", "docker ps", "docker logs --tail 100 web", "git status",
            "git log --oneline -n 20", "ip addr", "ss -tlnp"},
    };
}

std::optional<std::vector<std::string>> CommandPolicy::simpleWords(const std::string& command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (const char c : command) {
        if (c == '\n' || c == '\r' || c == ';' || c == '|' || c == '&' || c == '$' || c == '`'
            || c == '<' || c == '>' || c == '(' || c == ')' || c == '\\' || c == '\0')
            return std::nullopt;
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word.push_back(c);
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        word.push_back(c);
        inWord = true;
    }
    if (quote != 0)
        return std::nullopt;
    if (inWord)
        words.push_back(std::move(word));
    if (words.empty())
        return std::nullopt;
    return words;
}

bool CommandPolicy::touchesSecrets(const std::string& word)
{
    std::string w = word;
    std::transform(w.begin(), w.end(), w.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::array kInside
        = {".ssh", "/etc/shadow", "/etc/gshadow", "/etc/sudoers", "id_rsa", "id_dsa", "id_ecdsa",
            "id_ed25519", ".gnupg", ".aws/", ".kube/config", ".docker/config.json", ".netrc",
            ".pgpass", ".git-credentials", ".my.cnf", "ssh_host_", "/etc/ssl/private", "private"};
    for (const char* part : kInside)
        if (w.find(part) != std::string::npos)
            return true;
    for (const char* tail : {".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".kdbx"})
        if (endsWith(w, tail))
            return true;
    const size_t slash = w.find_last_of('/');
    const std::string base = slash == std::string::npos ? w : w.substr(slash + 1);
    return base == ".env" || startsWith(base, ".env.") || base == "credentials" || base == "shadow"
        || base == "secrets" || endsWith(base, ".env");
}

bool CommandPolicy::allowlisted(
    const std::string& command, const std::vector<std::string>& userEntries)
{
    const auto words = simpleWords(command);
    if (!words)
        return false;
    for (const std::string& w : *words)
        if (touchesSecrets(w))
            return false;
    if (builtinAllows(*words))
        return true;
    for (const std::string& entry : userEntries)
        if (leadingWordsMatch(*words, splitWords(entry)))
            return true;
    return false;
}

} // namespace tarnwick::core
