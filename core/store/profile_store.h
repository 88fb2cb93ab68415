// The open profile: its database (tarnwick.db) and its vault. One is open at a time; opening
// another replaces it. Operations run on worker threads and take the store's lock for each
// unit of work.
#pragma once

#include "store/database.h"
#include "store/vault.h"

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace tarnwick::core {

class ProfileStore {
public:
    // Exclusive use of the database and the vault for as long as it lives.
    class Access {
    public:
        explicit Access(ProfileStore& store)
            : m_lock(store.m_mutex)
            , db(*store.m_db)
            , vault(store.m_vault)
        {
        }

    private:
        std::unique_lock<std::mutex> m_lock;

    public:
        Database& db;
        Vault& vault;
    };

    // Opens or creates the database at `path` and brings its schema up to date. Entries of the
    // activity log still running from an earlier run are marked interrupted.
    explicit ProfileStore(const std::string& path);

    Access access() { return Access(*this); }
    [[nodiscard]] const std::string& path() const { return m_db->path(); }

    // The open profile; throws CoreError when none is open.
    static std::shared_ptr<ProfileStore> current();
    // Runs fn(Database&) or fn(Database&, Vault&) on the open profile, holding its lock.
    template <class F> static auto use(F&& fn)
    {
        auto store = current();
        auto a = store->access();
        if constexpr (std::is_invocable_v<F, Database&, Vault&>)
            return fn(a.db, a.vault);
        else
            return fn(a.db);
    }
    // Makes `store` the open profile (and its server directory the current one).
    static void setCurrent(std::shared_ptr<ProfileStore> store);

    static constexpr int kSchemaVersion = 7;

private:
    void migrate();

    std::mutex m_mutex;
    std::unique_ptr<Database> m_db;
    Vault m_vault;
};

} // namespace tarnwick::core
