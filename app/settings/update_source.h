// What the update card shows of the software-update controller and the three things it asks of
// it. The controller answers through an adapter; tests give their own.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

struct UpdateCardState {
    struct Pending {
        QString version;
        bool downloaded = false;
    };

    bool started = false;
    // Why the updater did not start; only while not started.
    std::optional<QString> startError;
    bool automaticChecks = true;
    bool automaticDownloads = false;
    std::optional<QDateTime> lastCheck;
    std::optional<Pending> pending;
};

class UpdateSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual UpdateCardState updateState() const = 0;
    // Asks the updater to check now (it shows what it finds in its own windows).
    virtual QCoro::Task<void> check() = 0;
    // Failures reach the caller and change nothing.
    virtual QCoro::Task<void> setAutomaticChecks(bool on) = 0;
    virtual QCoro::Task<void> setAutomaticDownloads(bool on) = 0;

signals:
    void changed();
};

} // namespace tarnwick
