/*
 * Keeps named secrets in a current location and, when one is missing there, moves it over from an
 * optional legacy location. The public coroutines each hold a WaitingCall, so the shared counter
 * lets the observer hear only the change from idle to busy and back. They reach the locations
 * through copies of the shared pointers, not through the store.
 */
#include "platform/keychain_secret_store.h"

#include "platform/secret_service_location.h"

namespace tarnwick {

KeychainSecretStore::KeychainSecretStore()
    : KeychainSecretStore(std::make_shared<SecretServiceLocation>(), nullptr)
{
}

KeychainSecretStore::KeychainSecretStore(
    std::shared_ptr<SecretLocation> current, std::shared_ptr<SecretLocation> legacy)
    : m_current(std::move(current))
    , m_legacy(std::move(legacy))
{
}

KeychainSecretStore::WaitingCall::WaitingCall(std::shared_ptr<Waiting> waiting)
    : m_waiting(std::move(waiting))
{
    // Two overlapping calls count 0, 1, 2, 1, 0: true is told at the first 1 and false only at the
    // final 0.
    if (++m_waiting->calls == 1 && m_waiting->observer)
        m_waiting->observer(true);
}

KeychainSecretStore::WaitingCall::~WaitingCall()
{
    if (--m_waiting->calls == 0 && m_waiting->observer)
        m_waiting->observer(false);
}

void KeychainSecretStore::setOnWaiting(std::function<void(bool)> observer)
{
    m_waiting->observer = std::move(observer);
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString name)
{
    const WaitingCall waiting(m_waiting);
    // These copies live in the coroutine's frame and keep the locations alive if the store is
    // destroyed while a call is suspended.
    auto current = m_current;
    auto legacy = m_legacy;
    if (auto value = co_await current->read(name))
        co_return value;
    if (!legacy)
        co_return std::nullopt;
    const auto old = co_await legacy->read(name);
    if (!old || old->isEmpty())
        co_return std::nullopt;
    // Copy, verify, and only then empty the old place: the value exists somewhere at every
    // moment, whatever fails.
    co_await current->write(name, *old);
    const auto copied = co_await current->read(name);
    // Differs when the read-back gives nothing or another value; throwing here leaves the legacy
    // item untouched.
    if (copied != old)
        throw KeychainError(
            "The keychain item " + name.toStdString() + " could not be moved to its new place");
    try {
        co_await legacy->remove(name);
    } catch (const KeychainError&) {
        // Left behind in the old place too; the current one wins from now on.
    }
    co_return old;
}

QCoro::Task<void> KeychainSecretStore::write(QString name, std::optional<QString> value)
{
    const WaitingCall waiting(m_waiting);
    auto current = m_current;
    if (value && !value->isEmpty())
        co_await current->write(name, *value);
    else
        co_await current->remove(name);
}

QCoro::Task<void> KeychainSecretStore::remove(QString name)
{
    const WaitingCall waiting(m_waiting);
    auto current = m_current;
    co_await current->remove(name);
}

} // namespace tarnwick
