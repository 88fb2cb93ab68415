// One place where keychain items live. The store reads and writes the current location and
// empties an older one into it.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

namespace tarnwick {

// A keychain failure other than "not found". Its text never holds a secret.
class KeychainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretLocation {
public:
    virtual ~SecretLocation() = default;
    // Nothing when the item does not exist; throws KeychainError for every other failure.
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    // Creates or replaces the item; throws KeychainError.
    virtual QCoro::Task<void> write(QString name, QString value) = 0;
    // Deleting an item that does not exist succeeds; throws KeychainError.
    virtual QCoro::Task<void> remove(QString name) = 0;
};

} // namespace tarnwick
