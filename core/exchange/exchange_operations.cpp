/*
 * Implements the three exchange operations: previewing an import, applying it and exporting the
 * saved servers. Both import steps parse the text afresh through readImport(), so the indexes
 * given to apply() are positions in the list plan() returned for the same text. Applying first
 * settles which entries and jump servers are needed, then saves them all in one transaction and
 * links them in a second pass, once their ids exist. Exporting goes the other way, turning
 * database ids into list positions before ExportFile writes the text.
 */
#include "app/core_language.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "exchange/export_file.h"
#include "exchange/ssh_config_import.h"
#include "store/credential_table.h"
#include "store/epoch_clock.h"
#include "store/plain_text.h"
#include "store/profile_store.h"
#include "store/proxy_table.h"
#include "store/server_table.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace tarnwick::core {

namespace {

struct ImportText {
    ImportSource source = ImportSource::sshConfig;
    ExportFile::Parsed parsed;
};

ImportText readImport(const std::string& text)
{
    ImportText out;
    // Text that is not recognised as our export is read as SSH configuration, so this step refuses
    // no text as being of an unknown kind.
    if (ExportFile::recognises(text)) {
        out.source = ImportSource::tarnwick;
        out.parsed = ExportFile::read(text);
    } else {
        // Without HOME the home directory is empty, and "~/.ssh/id" becomes "/.ssh/id".
        const char* home = std::getenv("HOME");
        out.parsed.candidates = SshConfigImport::read(text, home ? home : "");
    }
    return out;
}

// A saved server that the entry describes already: same address and login.
std::optional<int64_t> savedMatch(const std::vector<Server>& saved, const ImportEntry& e)
{
    for (const auto& s : saved) {
        // Host case is ignored but user name case is not: "Web1" and "web1" on port 22 match for
        // the same user, while "Root" and "root" differ. The display name plays no part.
        if (lowered(s.host) == lowered(e.host) && s.port == e.port && s.username == e.username)
            return s.id;
    }
    return std::nullopt;
}

// Only reads the store. The entries keep the order of the candidates, because apply() selects them
// by position.
ImportPlan plan(const std::string& text)
{
    auto in = readImport(text);
    auto store = ProfileStore::current();
    auto a = store->access();
    const auto saved = ServerTable::list(a.db);
    ImportPlan out;
    out.source = in.source;
    out.hasSecrets = in.parsed.hasSecrets;
    for (auto& c : in.parsed.candidates) {
        c.entry.exists = savedMatch(saved, c.entry).has_value();
        out.entries.push_back(c.entry);
    }
    return out;
}

std::string fileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<Server> apply(const std::string& text, const std::vector<uint32_t>& indexes,
    const std::optional<std::string>& password)
{
    auto in = readImport(text);
    auto& candidates = in.parsed.candidates;
    // Every index is checked before anything is unsealed or saved, so one bad index rejects the
    // whole request.
    for (const uint32_t i : indexes) {
        if (i >= candidates.size())
            throw CoreError(
                CoreLanguage::pick("导入条目编号无效", "An import entry index is not valid"));
    }
    if (indexes.empty())
        return {};
    // Without a password the secrets are dropped, since they are still sealed text and would
    // otherwise be saved as if they were the passwords themselves.
    const bool withSecrets = in.parsed.hasSecrets && password && !password->empty();
    if (withSecrets) {
        ExportFile::unseal(in.parsed, *password);
    } else {
        for (auto& c : candidates) {
            c.secrets = {};
            c.proxyPassword.reset();
        }
    }

    auto store = ProfileStore::current();
    auto a = store->access();
    const auto saved = ServerTable::list(a.db);

    // The chosen entries, and the jump servers they need that are neither chosen nor saved.
    std::set<size_t> chosen(indexes.begin(), indexes.end());
    std::map<size_t, int64_t> existing;
    // Follows the jump chains with a work list. If 0 is chosen, 0 jumps through 1 and 1 through 2,
    // and only 2 is saved already, the result is chosen {0, 1} and existing {2}. Indexes already
    // seen are skipped, which also ends a circular chain. Entries the user chose are not matched
    // here, so they are created even if a saved server equals them.
    for (std::vector<size_t> pending(chosen.begin(), chosen.end()); !pending.empty();) {
        const size_t i = pending.back();
        pending.pop_back();
        const auto jump = candidates[i].jump;
        if (!jump || chosen.count(*jump) || existing.count(*jump))
            continue;
        if (const auto match = savedMatch(saved, candidates[*jump].entry)) {
            existing[*jump] = *match;
        } else {
            chosen.insert(*jump);
            pending.push_back(*jump);
        }
    }

    std::map<std::string, int64_t> credentialIds;
    for (const auto& c : CredentialTable::list(a.db))
        credentialIds.emplace(c.name, c.id);

    Transaction t(a.db);
    // Saving and linking are separate passes because entry 0 may jump through entry 3, which has
    // no id until the first pass is over.
    std::map<size_t, int64_t> created;
    for (const size_t i : chosen) {
        auto& c = candidates[i];
        if (c.identityFile) {
            // Key sign-in without a key yet: the file's name tells the user which one to
            // choose in the server's settings.
            c.server.keyLabel = KeyLabel {fileName(*c.identityFile), KeySource::file, epochMs()};
        }
        created[i] = ServerTable::save(a.db, a.vault, c.server, c.secrets).id;
    }
    for (const auto& [i, id] : created) {
        const auto& c = candidates[i];
        if (c.proxy)
            ProxyTable::set(a.db, a.vault, id, c.proxy, c.proxyPassword);
        if (c.jump) {
            // The work list above put every jump of a chosen entry into `chosen` or `existing`, so
            // one of the two lookups finds it.
            const auto target = created.count(*c.jump) ? created[*c.jump] : existing[*c.jump];
            ServerTable::setJump(a.db, id, target);
        }
        if (c.credentialName) {
            // Credentials are matched by name; without a match the server is still imported, just
            // not linked.
            if (auto it = credentialIds.find(*c.credentialName); it != credentialIds.end())
                CredentialTable::link(a.db, id, it->second);
        }
    }
    std::vector<Server> out;
    // Read back after the links are made, in the order of the file and not of `indexes`.
    for (const auto& [i, id] : created)
        out.push_back(ServerTable::require(a.db, id));
    t.commit();
    return out;
}

std::string exportServers(const std::optional<std::string>& password)
{
    const bool withSecrets = password && !password->empty();
    std::vector<ImportCandidate> candidates;
    {
        // Store access ends with this block, before the slow key derivation in
        // ExportFile::write().
        auto store = ProfileStore::current();
        auto a = store->access();
        if (withSecrets && !a.vault.isUnlocked())
            throw CoreError(Vault::lockedMessage());
        const auto servers = ServerTable::list(a.db);
        // Ids mean nothing outside this database, so jumps are exported as positions: with servers
        // 7 and 12, a jump through 12 is written as 1.
        std::map<int64_t, size_t> position;
        for (size_t i = 0; i < servers.size(); ++i)
            position[servers[i].id] = i;
        for (const auto& s : servers) {
            ImportCandidate c;
            c.server = s;
            c.server.id = 0;
            c.proxy = ProxyTable::get(a.db, s.id);
            if (const auto jump = ServerTable::jump(a.db, s.id))
                c.jump = position.at(*jump);
            if (const auto link = CredentialTable::linkOf(a.db, s.id)) {
                if (const auto credential = CredentialTable::find(a.db, *link))
                    c.credentialName = credential->name;
            }
            if (withSecrets) {
                c.secrets = ServerTable::secrets(a.db, a.vault, s.id);
                c.proxyPassword = ProxyTable::password(a.db, a.vault, s.id);
            }
            candidates.push_back(std::move(c));
        }
    }
    return ExportFile::write(candidates, withSecrets ? password : std::nullopt);
}

void registerExchangeOperations(Dispatcher& d)
{
    d.implement<ops::ExchangePlanServerImport>(&plan);
    d.implement<ops::ExchangeApplyServerImport>(&apply);
    d.implement<ops::ExchangeExportServers>(&exportServers);
}

const ModuleRegistration kRegistration(&registerExchangeOperations);

} // namespace

} // namespace tarnwick::core
