// Names of the items the app keeps in the system keychain.
#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

class SecretKeys {
public:
    SecretKeys() = delete;

    // The vault key of the profile of `accountId` (a lower-case UUID); the local profile's
    // without one.
    [[nodiscard]] static QString vaultKeyFor(const std::optional<QString>& accountId)
    {
        return QStringLiteral("vault.key.") + accountId.value_or(QStringLiteral("local"));
    }
};

} // namespace tarnwick
