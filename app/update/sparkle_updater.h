// The application's client of the host's software updater, over the channel "tarnwick/updater".
// It sends the updater's commands and hands the host's events to the update controller once
// that has started; before then host events are answered and ignored.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

class MethodChannel;
class UpdateController;

// The host updater's state as it reports it.
struct UpdaterSettings {
    bool automaticChecks = true;
    bool automaticDownloads = false;
    std::optional<QDateTime> lastCheck;

    // Missing or wrong-kind entries keep their defaults; "lastCheck" counts only as an integer
    // number of milliseconds since 1970 (UTC).
    [[nodiscard]] static UpdaterSettings fromMap(const QVariant& map);
    bool operator==(const UpdaterSettings&) const = default;
};

// An update the host has found.
struct PendingUpdate {
    QString version;
    bool downloaded = false;

    [[nodiscard]] static PendingUpdate fromMap(const QVariantMap& map);
    bool operator==(const PendingUpdate&) const = default;
};

class SparkleUpdater final : public QObject {
    Q_OBJECT

public:
    // Installs the handler of host calls on `channel` (not owned; must outlive this object).
    explicit SparkleUpdater(MethodChannel& channel, QObject* parent = nullptr);

    // Host events go to `controller` from now on.
    void setController(UpdateController* controller);
    [[nodiscard]] UpdateController* controller() const;

    // Each sends its call and reads the state map the host answers; channel errors reach the
    // caller.
    QCoro::Task<UpdaterSettings> start(QString feed);
    QCoro::Task<UpdaterSettings> setAutomaticChecks(bool on);
    QCoro::Task<UpdaterSettings> setAutomaticDownloads(bool on);
    QCoro::Task<void> check();

    // A call from the host; always answered with nothing.
    QCoro::Task<QVariant> handle(QString method, QVariant argument);

private:
    QCoro::Task<UpdaterSettings> settings(QString method, QVariant argument);

    MethodChannel& m_channel; // Not owned.
    QPointer<UpdateController> m_controller;
};

} // namespace tarnwick
