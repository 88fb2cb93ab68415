/*
 * Moves each setting through three places: `set` puts it in `m_queued`, `pump` lifts it into
 * `m_inFlight` while it is written, and then it is in the inner store. Reads check those places
 * from newest to oldest. A caller of `set` sleeps on a Waiter until `pump` reports the outcome,
 * and `pump` is started by the first `set` that finds no write running.
 */
#include "settings_write_queue.h"
#include "platform/next_signal.h"

#include "bindings/errors.h"

namespace tarnwick {

// One caller waiting for its write; signalled when the write that stands for it has landed.
struct SettingsWriteQueue::Waiter : QObject {
    Q_OBJECT

public:
    // Lets `set` see an outcome that came before it began to wait; a signal already emitted would
    // be missed.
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
    // A flag of its own because an empty queued value is a real answer: the key is being removed.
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
    auto inner = m_inner;
    co_return co_await inner->get(std::move(key));
}

QCoro::Task<CoreSettingsStore::Entries> SettingsWriteQueue::list(QString prefix)
{
    auto self = shared_from_this();
    // What has not surely landed when the list starts: the write under way, then the queue. The
    // backend may run the list before or after these land, so they are laid over its answer.
    auto overrides = std::make_shared<Overrides>();
    if (m_inFlight)
        overrides->insert_or_assign(m_inFlight->first, m_inFlight->second);
    // Laid over the write under way, since a queued value for the same key is the newer one.
    for (const auto& [key, entry] : m_queued)
        overrides->insert_or_assign(key, entry.value);
    // Writes issued while the list runs are recorded into `overrides` by `set`.
    m_listing.push_back(overrides);
    auto inner = m_inner;
    Entries entries;
    std::exception_ptr error;
    try {
        entries = co_await inner->list(prefix);
    } catch (...) {
        // Held back so that this list is taken off `m_listing` on failure too.
        error = std::current_exception();
    }
    std::erase(m_listing, overrides);
    if (error)
        std::rethrow_exception(error);
    // With prefix "ui.", an answer of ui.a=1, ui.b=2 and overrides ui.a=3, ui.b=empty, ui.c=4
    // gives ui.a=3, ui.c=4. New keys go to the end, unsorted.
    for (const auto& [key, value] : *overrides) {
        if (!key.startsWith(prefix))
            continue;
        auto it = std::find_if(
            entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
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
    for (const auto& listing : m_listing)
        listing->insert_or_assign(key, value);
    auto waiter = std::make_shared<Waiter>();
    auto [it, added] = m_queued.try_emplace(key);
    if (added)
        m_order.push_back(key);
    it->second.value = std::move(value);
    it->second.waiters.push_back(waiter);
    // `pump` runs at once up to its first wait, so `m_writing` is set before another `set` can get
    // here.
    if (!m_writing)
        pump();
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
        // Taken out before the write, so a `set` of this key meanwhile queues a fresh entry with
        // its own turn.
        auto node = m_queued.extract(key);
        Entry entry = std::move(node.mapped());
        m_inFlight.emplace(key, entry.value);
        std::exception_ptr error;
        try {
            co_await m_inner->set(key, entry.value);
        } catch (...) {
            // A failure goes to this entry's waiters alone; the loop carries on with the next key.
            error = std::current_exception();
        }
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
    // A loop, because new writes may be queued between the signal and this check.
    while (!isIdle())
        co_await NextSignal(this, &SettingsWriteQueue::idle);
}

QCoro::Task<void> SettingsWriteQueue::close()
{
    m_closed = true;
    co_await drain();
}

} // namespace tarnwick

#include "settings_write_queue.moc"
