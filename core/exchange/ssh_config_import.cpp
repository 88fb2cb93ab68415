/*
 * Turns OpenSSH client configuration into import candidates, using only the text and the home
 * directory it is given. parse() splits the text into blocks, and each concrete Host name gets its
 * options by testing all blocks in file order. A first pass creates one candidate per Host line
 * and notes its jump hops as text. A second pass resolves the hops to indexes, adding candidates
 * for hops the text does not name, so it can start only when all aliases are known.
 */
#include "exchange/ssh_config_import.h"

#include "store/plain_text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace tarnwick::core {

namespace {

struct Directive {
    std::string keyword; // Lower case.
    std::vector<std::string> args;
};

// One Host or Match section with the directives up to the next one. A Match block is kept as a
// container so that its directives do not fall into the Host block before it.
struct Block {
    bool match = false; // A Match block: never applied.
    std::vector<std::string> patterns;
    std::vector<Directive> directives;
};

// Splits arguments on white space, honouring double quotes.
std::vector<std::string> splitArgs(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    // Tells an empty quoted argument from no argument: "" yields one empty string, while a run of
    // blanks yields nothing. The input "my key" b, with its quotes, gives the two arguments my key
    // and b.
    bool any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                out.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        out.push_back(current);
    return out;
}

std::vector<Block> parse(const std::string& text)
{
    std::vector<Block> blocks(1);
    blocks[0].patterns = {"*"}; // Directives before the first Host apply to every host.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline() leaves the carriage return of Windows line ends, which would otherwise become
        // part of the last argument.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // The keyword ends at a blank or an equals sign, so "Port=2222" gives the keyword "port"
        // and leaves "=2222" to be trimmed below.
        auto end = line.find_first_of(" \t=", start);
        std::string keyword = lowered(
            line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        std::string rest = end == std::string::npos ? "" : line.substr(end);
        // "Keyword value", "Keyword=value" and "Keyword = value" are all accepted.
        auto skipBlank = [&] {
            const auto at = rest.find_first_not_of(" \t");
            rest = at == std::string::npos ? "" : rest.substr(at);
        };
        skipBlank();
        if (!rest.empty() && rest[0] == '=') {
            rest = rest.substr(1);
            skipBlank();
        }
        auto args = splitArgs(rest);
        if (keyword == "host") {
            blocks.push_back({false, args, {}});
        } else if (keyword == "match") {
            // A directive without arguments is not stored, so later code may read args[0]
            // unchecked.
            blocks.push_back({true, {}, {}});
        } else if (!args.empty()) {
            blocks.back().directives.push_back({keyword, std::move(args)});
        }
    }
    return blocks;
}

// Matches the whole text, with * for any run of characters, even none, and ? for exactly one. For
// "w*1" against "web1" the star tries the tails "eb1", "b1" and "1", and the last one matches.
bool glob(const char* pattern, const char* text)
{
    for (; *pattern; ++pattern, ++text) {
        if (*pattern == '*') {
            for (const char* t = text;; ++t) {
                if (glob(pattern + 1, t))
                    return true;
                if (!*t)
                    return false;
            }
        }
        if (!*text || (*pattern != '?' && *pattern != *text))
            return false;
    }
    return !*text;
}

bool matches(const Block& block, const std::string& alias)
{
    if (block.match)
        return false;
    const std::string name = lowered(alias);
    bool positive = false;
    for (const auto& p : block.patterns) {
        // A matching negated pattern excludes the host wherever it stands in the line: "Host *.lan
        // !db.lan" takes web.lan but not db.lan. A line of negations alone matches nothing.
        if (!p.empty() && p[0] == '!') {
            if (glob(lowered(p.substr(1)).c_str(), name.c_str()))
                return false;
        } else if (glob(lowered(p).c_str(), name.c_str())) {
            positive = true;
        }
    }
    return positive;
}

bool isConcrete(const std::string& pattern)
{
    return !pattern.empty() && pattern.find_first_of("*?!") == std::string::npos;
}

// Options for one alias: the first value of each keyword wins, as OpenSSH reads them.
std::map<std::string, std::vector<std::string>> optionsFor(const std::vector<Block>& blocks,
    const std::string& alias, std::vector<std::string>& identityFiles)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& block : blocks) {
        if (!matches(block, alias))
            continue;
        for (const auto& d : block.directives) {
            // Key files are gathered in order across the matching blocks, while emplace() keeps
            // the first value of other keywords. A "Host *" block at the end therefore only fills
            // in what is still unset.
            if (d.keyword == "identityfile") {
                if (lowered(d.args[0]) != "none")
                    identityFiles.push_back(d.args[0]);
            } else
                out.emplace(d.keyword, d.args);
        }
    }
    return out;
}

// Replaces %h with the alias, %d with the home directory and %% with a percent sign:
// "%h.example.com" for web1 gives "web1.example.com". Other tokens and a lone % at the end stay as
// written.
std::string expandTokens(
    const std::string& value, const std::string& alias, const std::string& home)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size()) {
            const char t = value[++i];
            if (t == 'h')
                out += alias;
            else if (t == 'd')
                out += home;
            else if (t == '%')
                out += '%';
            else
                out += std::string("%") + t;
        } else {
            out += value[i];
        }
    }
    return out;
}

// With the home /home/a, "~/k" becomes /home/a/k and "id_work" becomes /home/a/.ssh/id_work; an
// absolute path is kept.
std::string expandPath(const std::string& path, const std::string& alias, const std::string& home)
{
    std::string p = expandTokens(path, alias, home);
    if (p == "~" || p.rfind("~/", 0) == 0)
        return home + p.substr(1);
    if (!p.empty() && p[0] != '/')
        return home + "/.ssh/" + p;
    return p;
}

std::optional<uint16_t> parsePort(const std::string& text)
{
    // At most five digits reach stoi(), so it can neither overflow nor throw; 99999 still fails
    // the range test below.
    if (text.empty() || text.size() > 5
        || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int port = std::stoi(text);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

struct Hop {
    std::string user;
    std::string host;
    std::optional<uint16_t> port;
    // Stays true for a plain name with no user, port or brackets. Such a hop may be an alias from
    // the text, so hopIndex() looks it up by host.
    bool bare = true;
};

std::optional<Hop> parseHop(std::string text)
{
    if (text.rfind("ssh://", 0) == 0)
        text = text.substr(6);
    Hop hop;
    if (const auto at = text.rfind('@'); at != std::string::npos) {
        hop.user = text.substr(0, at);
        text = text.substr(at + 1);
        hop.bare = false;
    }
    // Brackets are handled before the search for a colon because an IPv6 address contains colons
    // of its own.
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        hop.host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':')
            hop.port = parsePort(text.substr(close + 2));
        hop.bare = false;
    } else if (const auto colon = text.find(':'); colon != std::string::npos) {
        hop.host = text.substr(0, colon);
        hop.port = parsePort(text.substr(colon + 1));
        if (!hop.port)
            return std::nullopt;
        hop.bare = false;
    } else {
        hop.host = text;
    }
    if (hop.host.empty())
        return std::nullopt;
    return hop;
}

ImportCandidate makeCandidate(
    const std::string& name, const std::string& host, uint16_t port, const std::string& user)
{
    ImportCandidate c;
    c.server.name = name;
    c.server.host = host;
    c.server.port = port;
    c.server.username = user;
    c.server.auth = protocol::AuthMethod::password;
    c.entry.name = name;
    c.entry.host = host;
    c.entry.port = port;
    c.entry.username = user;
    c.entry.auth = protocol::AuthMethod::password;
    return c;
}

} // namespace

std::vector<ImportCandidate> SshConfigImport::read(const std::string& text, const std::string& home)
{
    const auto blocks = parse(text);
    // One server per Host line: its first new name; the line's other names are aliases of it
    // ("Host web1 web1.example.com").
    std::vector<std::vector<std::string>> hosts;
    std::set<std::string> seen;
    for (const auto& block : blocks) {
        // The first block holds the directives before any Host line and names no server.
        if (block.match || &block == &blocks.front())
            continue;
        std::vector<std::string> names;
        for (const auto& p : block.patterns) {
            // A name counts once across the whole text, so a second "Host web1" adds no server;
            // its directives still reach web1 through optionsFor(). Wildcard and negated patterns
            // never name a server.
            if (isConcrete(p) && seen.insert(p).second)
                names.push_back(p);
        }
        if (!names.empty())
            hosts.push_back(std::move(names));
    }

    std::vector<ImportCandidate> out;
    std::map<std::string, size_t> byName;
    std::vector<std::vector<std::string>> hopsOf;
    for (const auto& names : hosts) {
        const std::string& alias = names.front();
        std::vector<std::string> identityFiles;
        const auto options = optionsFor(blocks, alias, identityFiles);
        auto value = [&](const char* key) -> std::string {
            auto it = options.find(key);
            return it == options.end() ? std::string() : it->second[0];
        };
        uint16_t port = 22;
        if (const std::string p = value("port"); !p.empty()) {
            const auto parsed = parsePort(p);
            // Skipped before anything is recorded, so `out` and `hopsOf` stay in step. Its names
            // are not registered either, and a hop that uses one becomes a server of its own.
            if (!parsed)
                continue; // A port OpenSSH itself would refuse.
            port = *parsed;
        }
        std::string host = value("hostname");
        host = host.empty() ? alias : expandTokens(host, alias, home);
        auto c = makeCandidate(alias, host, port, value("user"));
        // Key sign-in with the first key file, of which only the name is kept: the user
        // chooses the file once in the server's settings. Nothing is read from it.
        if (!identityFiles.empty()) {
            const std::string path = expandPath(identityFiles.front(), alias, home);
            c.identityFile = path;
            c.server.auth = c.entry.auth = protocol::AuthMethod::key;
            c.entry.extraText = path;
        }
        std::vector<std::string> hops;
        if (auto it = options.find("proxyjump");
            it != options.end() && lowered(it->second[0]) != "none") {
            std::stringstream list(it->second[0]);
            for (std::string hop; std::getline(list, hop, ',');)
                hops.push_back(hop);
        }
        // out.size() is the index this candidate is about to take, so the names are registered
        // before it is added. All names of the line lead to the same candidate.
        for (const auto& name : names)
            byName.emplace(name, out.size());
        out.push_back(std::move(c));
        hopsOf.push_back(std::move(hops));
    }

    // Jump hosts: an alias of this file, else a server of its own made from the hop.
    const size_t named = out.size();
    // Returns an index and not a reference, because adding a candidate can move the vector's
    // contents. A new hop is registered under its full text, so hosts that use "bob@gw" share one
    // server.
    auto hopIndex = [&](const std::string& text) -> std::optional<size_t> {
        const auto hop = parseHop(text);
        if (!hop)
            return std::nullopt;
        if (hop->bare) {
            if (auto it = byName.find(hop->host); it != byName.end())
                return it->second;
        }
        if (auto it = byName.find(text); it != byName.end())
            return it->second;
        byName.emplace(text, out.size());
        out.push_back(makeCandidate(text, hop->host, hop->port.value_or(22), hop->user));
        return out.size() - 1;
    };
    // Stops at `named`: servers made from hops are appended during this loop and have no entry in
    // hopsOf.
    for (size_t i = 0; i < named; ++i) {
        std::optional<size_t> previous;
        for (const auto& text : hopsOf[i]) {
            const auto index = hopIndex(text);
            if (!index)
                break;
            // For "a,b" the connection goes to a, then b, then the host, so b jumps through a and
            // the host through b. Only servers made from hops are linked here, and the first link
            // stays; a named host follows its own ProxyJump.
            if (previous && *index >= named && !out[*index].jump && *index != *previous)
                out[*index].jump = previous;
            previous = index;
        }
        // A host whose last hop is itself, as when "Host *" sets a ProxyJump that also covers the
        // jump host, gets no jump.
        if (previous && *previous != i)
            out[i].jump = previous;
    }
    // Names are filled in last, when every jump is final, including those between servers made
    // from hops.
    for (auto& c : out) {
        if (c.jump)
            c.entry.jump = out[*c.jump].entry.name;
    }
    return out;
}

} // namespace tarnwick::core
