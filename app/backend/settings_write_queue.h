// The open profile's settings with one serial write queue in front: writes land one at a time,
// in the order their keys were first queued, and a key written again before its turn keeps only
// its latest value. Reads see queued values at once. Before the profile is left (a switch or
// quitting), `close` drains the queue and refuses later writes, so nothing lands out of order
// or in the next profile's database. A list shows every write issued before it returns, whether
// the backend ran it before or after those writes landed. GUI thread only.
#pragma once

#include "backend/core_settings_store.h"

#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace tarnwick {

class SettingsWriteQueue final : public QObject,
                                 public CoreSettingsStore,
                                 public std::enable_shared_from_this<SettingsWriteQueue> {
    Q_OBJECT

public:
    // `inner` is the store the writes go to (the backend's, for a real profile).
    explicit SettingsWriteQueue(std::shared_ptr<CoreSettingsStore> inner);

    QCoro::Task<std::optional<QString>> get(QString key) override;
    // Completes once this value, or a later one of the same key, has landed; that write's
    // failure reaches every caller it stood for. After `close`, throws StateError.
    QCoro::Task<void> set(QString key, std::optional<QString> value) override;
    QCoro::Task<Entries> list(QString prefix) override;

    // Completes when nothing is queued or being written.
    QCoro::Task<void> drain();
    // Refuses writes from now on, then drains.
    QCoro::Task<void> close();
    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] bool isIdle() const { return !m_writing && m_order.empty(); }

signals:
    void idle();

private:
    struct Waiter;
    struct Entry {
        std::optional<QString> value;
        std::vector<std::shared_ptr<Waiter>> waiters;
    };

    // The writes issued while one list is under way, latest value per key.
    using Overrides = std::map<QString, std::optional<QString>>;

    QCoro::Task<void> pump();

    std::shared_ptr<CoreSettingsStore> m_inner;
    std::deque<QString> m_order;
    std::map<QString, Entry> m_queued;
    // The write under way, readable while it lands.
    std::optional<std::pair<QString, std::optional<QString>>> m_inFlight;
    // One per list under way; every `set` records its value in each.
    std::vector<std::shared_ptr<Overrides>> m_listing;
    bool m_writing = false;
    bool m_closed = false;
};

} // namespace tarnwick
