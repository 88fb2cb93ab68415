// The keychain items of the app (the vault key of each profile). Reads the current location
// and moves an item left in an older location into it on first read.
#pragma once

#include "platform/secret_location.h"

#include <functional>
#include <memory>

namespace tarnwick {

class KeychainSecretStore {
public:
    // The Secret Service, with no older location (none exists on Linux).
    KeychainSecretStore();
    KeychainSecretStore(
        std::shared_ptr<SecretLocation> current, std::shared_ptr<SecretLocation> legacy);

    // The item's value, or nothing when it exists nowhere. A failure to read is a
    // KeychainError, never "nothing": the caller must not make a new key over a lost one.
    QCoro::Task<std::optional<QString>> read(QString name);
    // Stores a value; an absent or empty one deletes the item.
    QCoro::Task<void> write(QString name, std::optional<QString> value);
    QCoro::Task<void> remove(QString name);

    // Told `true` when a call starts keeping its caller waiting on the keychain (none was under
    // way) and `false` when the last one under way ends. A desktop keyring may first ask the
    // user for its password, which can take a minute; GUI thread only.
    void setOnWaiting(std::function<void(bool)> observer);

private:
    struct Waiting {
        int calls = 0;
        std::function<void(bool)> observer;
    };
    // Counts one call for as long as it lives.
    class WaitingCall {
    public:
        explicit WaitingCall(std::shared_ptr<Waiting> waiting);
        ~WaitingCall();
        WaitingCall(const WaitingCall&) = delete;
        WaitingCall& operator=(const WaitingCall&) = delete;

    private:
        std::shared_ptr<Waiting> m_waiting;
    };

    std::shared_ptr<Waiting> m_waiting = std::make_shared<Waiting>();
    std::shared_ptr<SecretLocation> m_current;
    std::shared_ptr<SecretLocation> m_legacy; // May be null.
};

} // namespace tarnwick
