// The profile's list of saved credentials (the vault's named passwords and keys). It holds only
// the descriptive records; a secret is handed to the backend on save and never read back.
// Owned by the profile's AppState. GUI thread only.
#pragma once

#include "protocol_types.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <vector>

namespace tarnwick {

class CredentialStore final : public QObject {
    Q_OBJECT

public:
    explicit CredentialStore(QObject* parent = nullptr);

    // In the backend's order; empty until the first load.
    [[nodiscard]] const std::vector<protocol::SavedCredential>& credentials() const
    {
        return m_credentials;
    }
    [[nodiscard]] const protocol::SavedCredential* find(int64_t id) const;

    // Reads the list again. A failure raises the backend's error and keeps the list. Of loads
    // that overlap, the one started last decides the list.
    QCoro::Task<void> load();
    // Stores the credential with its changed secrets (absent = keep) and returns the stored
    // record, which is in the list when this completes. A reload that fails after a successful
    // save is logged and the stored record is put in the list in its place.
    QCoro::Task<protocol::SavedCredential> save(
        protocol::SavedCredential credential, protocol::CredentialSecrets secrets);
    // Deletes the credential and reloads; a refusal raises the backend's error.
    QCoro::Task<void> remove(int64_t id);

signals:
    void changed();

private:
    void replace(std::vector<protocol::SavedCredential> list);

    std::vector<protocol::SavedCredential> m_credentials;
    // Number of the latest load started; an older load's answer is dropped.
    uint64_t m_generation = 0;
};

} // namespace tarnwick
