// Settings stores for note tests: one whose writes wait until released, and one that can be
// made to refuse writes; both keep their values in memory.
#pragma once

#include "backend/core_settings_store.h"
#include "support/memory_settings_store.h"

#include "bindings/errors.h"
#include "state/run_reporting.h"

#include <QObject>

#include <QCoro/QCoroSignal>

namespace tarnwick::test {

// How a refused write is told to the user.
inline QString diskFullText()
{
    return failureText(std::make_exception_ptr(bindings::StateError("the disk is full")));
}

class ControlledSettings final : public QObject, public CoreSettingsStore {
    Q_OBJECT

public:
    QCoro::Task<std::optional<QString>> get(QString key) override
    {
        co_return co_await memory.get(std::move(key));
    }
    QCoro::Task<void> set(QString key, std::optional<QString> value) override
    {
        ++writes;
        if (hold)
            co_await qCoro(this, &ControlledSettings::released);
        if (fail)
            throw bindings::StateError("the disk is full");
        co_await memory.set(std::move(key), std::move(value));
    }
    QCoro::Task<Entries> list(QString prefix) override
    {
        co_return co_await memory.list(std::move(prefix));
    }

    // Lets every held write go on.
    void release()
    {
        hold = false;
        emit released();
    }

    MemorySettingsStore memory;
    bool hold = false;
    bool fail = false;
    int writes = 0;

signals:
    void released();
};

} // namespace tarnwick::test
