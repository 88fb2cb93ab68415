/*
 * Mirrors the backend's saved credentials in memory and announces each replacement of the list.
 * Saving and removing go to the backend first and then through `load`, so the list normally comes
 * from there. A generation number settles which of several overlapping reads may write the list.
 */
#include "state/credential_store.h"

#include "bindings/errors.h"

#include "app_api.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tarnwick {

namespace api = bindings::api;

namespace {
Q_LOGGING_CATEGORY(lcCredentials, "tarnwick.credentials")
}

CredentialStore::CredentialStore(QObject* parent)
    : QObject(parent)
{
}

const protocol::SavedCredential* CredentialStore::find(int64_t id) const
{
    // The pointer goes into the list itself, so it must not be kept across a `replace`.
    for (const auto& c : m_credentials)
        if (c.id == id)
            return &c;
    return nullptr;
}

void CredentialStore::replace(std::vector<protocol::SavedCredential> list)
{
    m_credentials = std::move(list);
    emit changed();
}

QCoro::Task<void> CredentialStore::load()
{
    QPointer self(this);
    // With two loads running as 1 and 2, the answer to 1 finds the counter at 2 and is dropped,
    // whichever arrives first.
    const uint64_t generation = ++m_generation;
    auto list = co_await api::credentials::listCredentials();
    if (!self || generation != m_generation)
        co_return;
    replace(std::move(list));
}

QCoro::Task<protocol::SavedCredential> CredentialStore::save(
    protocol::SavedCredential credential, protocol::CredentialSecrets secrets)
{
    QPointer self(this);
    credential.servers.clear();
    auto stored
        = co_await api::credentials::saveCredential(std::move(credential), std::move(secrets));
    if (!self)
        co_return stored;
    try {
        co_await load();
    } catch (...) {
        // The credential is stored; a second Save must not make another one.
        qCWarning(lcCredentials) << "reloading the credentials after a save failed:"
                                 << QString::fromStdString(
                                        bindings::describeError(std::current_exception()));
        if (!self)
            co_return stored;
        auto list = m_credentials;
        bool found = false;
        for (auto& c : list)
            if (c.id == stored.id) {
                // The servers are taken out before the record is overwritten, since the request
                // was sent without them and the list's own are to stay.
                const auto servers = std::move(c.servers);
                c = stored;
                c.servers = servers;
                found = true;
            }
        if (!found)
            list.push_back(stored);
        // Makes loads still under way stale, so their answers cannot overwrite the list patched
        // here.
        ++m_generation;
        replace(std::move(list));
    }
    co_return stored;
}

QCoro::Task<void> CredentialStore::remove(int64_t id)
{
    QPointer self(this);
    co_await api::credentials::deleteCredential(id);
    if (!self)
        co_return;
    co_await load();
}

} // namespace tarnwick
