// Where profiles lie on disk, below the data folder:
//   profiles/active          the account id of the active profile, empty for the local one
//   profiles/local/          the local profile (used while nobody is signed in)
//   profiles/<account id>/   one signed-in account's profile
// Each profile folder holds the backend's database (tarnwick.db) and station folder (files/).
// An account id is a lower-case UUID; no account id (nullopt) means the local profile.
#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

using AccountId = std::optional<QString>;

class DirectoryProfiles {
public:
    explicit DirectoryProfiles(QString profilesFolder);

    [[nodiscard]] const QString& folder() const { return m_folder; }

    [[nodiscard]] static bool isAccountId(const QString& text);

    // The profile's folder. Throws ArgumentError naming "accountId" for an id that is not a
    // lower-case UUID.
    [[nodiscard]] QString dir(const AccountId& accountId) const;
    // Creates the profile folder, then answers its database path.
    [[nodiscard]] QString databasePath(const AccountId& accountId) const;
    [[nodiscard]] QString filesDir(const AccountId& accountId) const;

    // The stored active account id; nothing for the local profile, for a stored text that is not
    // an account id, and when the file cannot be read.
    [[nodiscard]] AccountId readActive() const;
    // Throws StateError when the file cannot be written.
    void writeActive(const AccountId& accountId) const;
    [[nodiscard]] bool exists(const AccountId& accountId) const;
    // Deletes the profile folder with everything in it. Throws StateError when that fails.
    void remove(const AccountId& accountId) const;
    // Makes the local profile the account's: an existing account folder is deleted, then the
    // local folder (when there is one) is renamed to it. Throws StateError when that fails.
    void adoptLocal(const QString& accountId) const;
    // The reverse, for an account that no longer exists: the local folder is deleted, then the
    // account's folder (when there is one) is renamed to it. Throws StateError when that fails.
    void giveToLocal(const QString& accountId) const;

private:
    // Deletes the folder of `to`, then renames that of `from` (when there is one) to it.
    void replace(const AccountId& from, const AccountId& to) const;

    QString m_folder;
};

} // namespace tarnwick
