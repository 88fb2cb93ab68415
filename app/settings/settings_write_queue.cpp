/*
 * Serializes writes to the inner store: `set` queues a key, and a single `pump` loop writes the
 * queued keys one at a time, in the order they were first queued. Writes to a key still waiting
 * merge into one, whose outcome goes to all their callers. Reads put the waiting and in-flight
 * values over the store's. After `close`, `set` throws, while what is already queued is still
 * written.
 */
#include "settings_write_queue.h"
#include "widgets/next_signal.h"

#include "bindings/errors.h"

namespace tarnwick {

// One caller waiting for its write; signalled when the write that stands for it has landed.
struct SettingsWriteQueue::Waiter : QObject {
    Q_OBJECT

public:
    bool finished = false;
    std::exception_ptr error;

    void finish(std::exception_ptr e)
    {
        finished = true;
        error = std::move(e);
        emit done();
    }

signals:
    void done();
};

SettingsWriteQueue::SettingsWriteQueue(std::shared_ptr<CoreSettingsStore> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<std::optional<QString>> SettingsWriteQueue::get(QString key)
{
    // Copies: `co_return` of a member would move out of it.
    std::optional<QString> queued;
    bool found = false;
    if (auto it = m_queued.find(key); it != m_queued.end()) {
        queued = it->second.value;
        found = true;
    } else if (m_inFlight && m_inFlight->first == key) {
        queued = m_inFlight->second;
        found = true;
    }
    if (found)
        co_return queued;
    // The copy keeps the store alive across the wait even if the queue goes away.
    auto inner = m_inner;
    co_return co_await inner->get(std::move(key));
}

QCoro::Task<CoreSettingsStore::Entries> SettingsWriteQueue::list(QString prefix)
{
    auto inner = m_inner;
    Entries entries = co_await inner->list(prefix);
    // Queued values over what has landed: the in-flight write first, then the queue.
    std::vector<std::pair<QString, std::optional<QString>>> overrides;
    if (m_inFlight)
        overrides.push_back(*m_inFlight);
    for (const auto& [key, entry] : m_queued)
        overrides.emplace_back(key, entry.value);
    for (const auto& pending : overrides) {
        const auto& [key, value] = pending;
        if (!key.startsWith(prefix))
            continue;
        auto it = std::find_if(entries.begin(), entries.end(),
            [&](const auto& e) { return e.first == pending.first; });
        // An empty optional is a removal: it erases a listed entry and does nothing for an
        // unlisted one.
        if (value && it != entries.end())
            it->second = *value;
        else if (value)
            entries.emplace_back(key, *value);
        else if (it != entries.end())
            entries.erase(it);
    }
    co_return entries;
}

QCoro::Task<void> SettingsWriteQueue::set(QString key, std::optional<QString> value)
{
    if (m_closed)
        throw bindings::StateError("The profile's settings are closed.");
    auto waiter = std::make_shared<Waiter>();
    // With another write running, a=1, b=2, a=3 queue as a, b: a keeps its place, is written once
    // as 3 and answers both callers.
    auto [it, added] = m_queued.try_emplace(key);
    if (added)
        m_order.push_back(key);
    it->second.value = std::move(value);
    it->second.waiters.push_back(waiter);
    if (!m_writing)
        pump();
    // `pump` runs inside this call until it first suspends, so the write may have finished
    // already; waiting for a signal already sent would hang.
    if (!waiter->finished)
        co_await NextSignal(waiter.get(), &Waiter::done);
    if (waiter->error)
        std::rethrow_exception(waiter->error);
}

QCoro::Task<void> SettingsWriteQueue::pump()
{
    auto self = shared_from_this();
    m_writing = true;
    while (!m_order.empty()) {
        QString key = m_order.front();
        m_order.pop_front();
        auto node = m_queued.extract(key);
        Entry entry = std::move(node.mapped());
        m_inFlight.emplace(key, entry.value);
        std::exception_ptr error;
        try {
            co_await m_inner->set(key, entry.value);
        } catch (...) {
            error = std::current_exception();
        }
        // Cleared before the callers are told. A failure reaches this key's waiters alone, and the
        // loop goes on to the next key.
        m_inFlight.reset();
        for (const auto& waiter : entry.waiters)
            waiter->finish(error);
    }
    m_writing = false;
    emit idle();
}

QCoro::Task<void> SettingsWriteQueue::drain()
{
    auto self = shared_from_this();
    // Checked again after each signal, since a new write may have started before this resumes.
    while (!isIdle())
        co_await NextSignal(this, &SettingsWriteQueue::idle);
}

QCoro::Task<void> SettingsWriteQueue::close()
{
    // Set first, so that no new write can prolong the drain.
    m_closed = true;
    co_await drain();
}

} // namespace tarnwick

#include "settings_write_queue.moc"
