#include "ai/command_policy.h"

#include <algorithm>
#include <array>

namespace tarnwick::core {

namespace {

// How the words after a built-in entry's leading words may look. Programs take options the
// way getopt does, which also takes a unique abbreviation ("--s" for "--set") or one letter in a
// cluster ("-tK"), and iproute2 takes any prefix of a subcommand ("fl" for "flush"); so a form
// runs at once only when every option is one of the listed ones, spelled in full.
enum class Operands {
    any,
    none,
    format, // Only words that start with "+" (date's output format).
};

struct BuiltinEntry {
    std::vector<std::string> words;
    // Looks in whatever form: what follows is not checked (beyond the rules for every command).
    bool anyForm = false;
    // The allowed short options in getopt's form: "u" alone, "d:" with a value (joined or the
    // next word), "I::" with an optional value joined to it.
    std::string shortOptions;
    // The allowed long options by full name: "utc" alone, "date=" with a value (after "=" or
    // the next word), "iso-8601=?" with an optional value after "=".
    std::vector<std::string> longOptions;
    Operands operands = Operands::any;
};

BuiltinEntry anyForm(std::vector<std::string> words)
{
    return {std::move(words), true, {}, {}, Operands::any};
}

const std::vector<BuiltinEntry>& builtinEntries()
{
    static const std::vector<BuiltinEntry> entries = [] {
        std::vector<BuiltinEntry> out;
        for (const char* program : {"pwd", "whoami", "id", "uname", "uptime", "nproc", "free", "df",
                 "lscpu", "lsblk", "ps", "w", "who", "ls", "du"})
            out.push_back(anyForm({program}));
        // Given a name or a file, hostname sets the name.
        out.push_back({{"hostname"}, false, "aAdfiIsyvhV",
            {"alias", "all-fqdns", "domain", "fqdn", "long", "ip-address", "all-ip-addresses",
                "short", "yp", "nis", "verbose", "help", "version"},
            Operands::none});
        // A bare date or -s sets the clock; -f reads a file and shows its lines.
        out.push_back({{"date"}, false, "d:I::r:Ru",
            {"date=", "iso-8601=?", "reference=", "rfc-email", "rfc-822", "rfc-2822",
                "rfc-3339=", "universal", "utc", "uct", "debug", "resolution", "help", "version"},
            Operands::format});
        out.push_back(anyForm({"systemctl", "status"}));
        // Its maintenance options (vacuum, rotate, flush, sync, keys, catalog) change the
        // journal. The digits are boot offsets ("-b -1"); getopt refuses them elsewhere.
        out.push_back({{"journalctl"}, false, "efo:aln::qmb::kD:p:g:c:S:U:t:T:u:NF:xrM:h0123456789",
            {"since=", "until=", "unit=", "user-unit=", "lines=?", "follow", "boot=?", "dmesg",
                "priority=", "facility=", "grep=", "case-sensitive=?",
                "identifier=", "exclude-identifier=", "output=", "output-fields=", "catalog",
                "pager-end", "no-pager", "all", "full", "no-full", "quiet", "merge", "reverse",
                "utc", "no-hostname", "system", "user", "directory=", "file=", "machine=",
                "namespace=", "cursor=", "after-cursor=", "show-cursor", "list-boots", "disk-usage",
                "header", "field=", "fields", "list-catalog", "dump-catalog", "help", "version"},
            Operands::any});
        out.push_back(anyForm({"docker", "ps"}));
        out.push_back(anyForm({"docker", "logs"}));
        out.push_back(anyForm({"git", "status"}));
        // --output writes a file; --ext-diff, --textconv and --show-signature run programs.
        out.push_back({{"git", "log"}, false, "n:pS:G:i0123456789",
            {"oneline", "graph", "decorate=?", "no-decorate", "all", "branches=?", "tags=?",
                "remotes=?", "stat=?", "shortstat", "numstat", "name-only", "name-status", "patch",
                "no-patch", "since=", "until=", "after=", "before=", "author=", "committer=",
                "grep=", "invert-grep", "all-match", "regexp-ignore-case", "format=", "pretty=?",
                "abbrev-commit", "abbrev=?", "no-merges", "merges", "reverse", "follow",
                "date=", "first-parent", "max-count=", "skip=", "color=?", "no-color",
                "relative-date", "topo-order", "date-order", "author-date-order", "left-right",
                "boundary", "full-history", "simplify-by-decoration", "summary", "source",
                "use-mailmap", "diff-filter=", "no-renames", "max-parents=", "min-parents="},
            Operands::any});
        // "ip addr" alone or with one of its showing subcommands; everything else (add, del,
        // flush, … and their prefixes) changes the addresses.
        for (const char* object : {"addr", "address"}) {
            out.push_back({{"ip", object}, false, {}, {}, Operands::none});
            for (const char* verb : {"show", "list", "lst"})
                out.push_back(anyForm({"ip", object, verb}));
        }
        // -K kills sockets, -D writes a file, -F reads the filter from one.
        out.push_back({{"ss"}, false, "hVnrapluwxtsSdHeimoOZzbE046TMf:A:",
            {"numeric", "resolve", "all", "listening", "options", "extended", "memory", "processes",
                "info", "summary", "bpf", "events", "context", "contexts", "ipv4", "ipv6", "packet",
                "tcp", "sctp", "udp", "dccp", "raw", "unix", "no-header", "oneline", "threads",
                "mptcp", "tos", "cgroup", "tipcinfo", "family=", "query=", "socket=", "help",
                "version"},
            Operands::any});
        return out;
    }();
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

bool operandAllowed(Operands operands, const std::string& word)
{
    switch (operands) {
    case Operands::any:
        return true;
    case Operands::none:
        return false;
    case Operands::format:
        return startsWith(word, "+");
    }
    return false;
}

// True when the words after the entry's leading words use only its listed options, in full,
// and operands it takes. A value is skipped where getopt takes the next word as one.
bool formAllowed(const BuiltinEntry& e, const std::vector<std::string>& words)
{
    if (e.anyForm)
        return true;
    bool optionsEnded = false;
    for (size_t i = e.words.size(); i < words.size(); ++i) {
        const std::string& w = words[i];
        if (optionsEnded || w.size() < 2 || w[0] != '-') {
            if (!operandAllowed(e.operands, w))
                return false;
            continue;
        }
        if (w == "--") {
            optionsEnded = true;
            continue;
        }
        if (w[1] == '-') {
            const size_t equals = w.find('=');
            const std::string name = w.substr(2, equals == std::string::npos ? equals : equals - 2);
            const auto& longs = e.longOptions;
            const bool alone = std::find(longs.begin(), longs.end(), name) != longs.end();
            const bool valued = std::find(longs.begin(), longs.end(), name + "=") != longs.end();
            const bool optional = std::find(longs.begin(), longs.end(), name + "=?") != longs.end();
            if (!alone && !valued && !optional)
                return false;
            if (valued && equals == std::string::npos)
                ++i;
            continue;
        }
        const std::string& shorts = e.shortOptions;
        for (size_t k = 1; k < w.size(); ++k) {
            const size_t at = w[k] == ':' ? std::string::npos : shorts.find(w[k]);
            if (at == std::string::npos)
                return false;
            if (at + 1 >= shorts.size() || shorts[at + 1] != ':')
                continue;
            const bool optional = at + 2 < shorts.size() && shorts[at + 2] == ':';
            if (k + 1 == w.size() && !optional)
                ++i;
            break; // The rest of the word is the value.
        }
    }
    return true;
}

bool builtinAllows(const std::vector<std::string>& words)
{
    return std::any_of(
        builtinEntries().begin(), builtinEntries().end(), [&](const BuiltinEntry& e) {
            return leadingWordsMatch(words, e.words) && formAllowed(e, words);
        });
}

// A word the shell would expand into other words or paths: a glob, a brace list, a tilde.
bool expands(const std::string& word)
{
    return word.find_first_of("*?[]{}~") != std::string::npos;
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
        {"pwd", "whoami", "id", "uname", "uptime", "nproc", "free", "df", "lscpu", "lsblk", "ps",
            "w", "who"},
        {"hostname -f", "date +%F", "ls -la /var/log", "du -sh /var/log", "systemctl status nginx",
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
        if (expands(w) || touchesSecrets(w))
            return false;
    if (builtinAllows(*words))
        return true;
    for (const std::string& entry : userEntries)
        if (leadingWordsMatch(*words, splitWords(entry)))
            return true;
    return false;
}

} // namespace tarnwick::core
