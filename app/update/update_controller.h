// The software-update state of the process: whether the host's updater runs, its settings, the
// update it has found, and why it could not start. One per process, handed to every profile's
// state; the settings window's update card reads it. GUI thread only.
#pragma once

#include "update/sparkle_updater.h"

#include <QObject>

#include <optional>

namespace tarnwick {

// The update feed of this build: empty in development builds, which never update themselves.
[[nodiscard]] QString updateFeed();

class UpdateController final : public QObject {
    Q_OBJECT

public:
    // `updater` is not owned and must outlive this object.
    UpdateController(SparkleUpdater& updater, QString feed, QObject* parent = nullptr);

    [[nodiscard]] const QString& feed() const { return m_feed; }
    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] const UpdaterSettings& settings() const { return m_settings; }
    [[nodiscard]] const std::optional<PendingUpdate>& pending() const { return m_pending; }
    [[nodiscard]] const std::optional<QString>& startError() const { return m_startError; }

    // Starts the host's updater once; without a feed nothing happens. A failure is kept as the
    // start error and never raised.
    QCoro::Task<void> start();
    // Each does nothing until started; a channel error reaches the caller and changes nothing.
    QCoro::Task<void> check();
    QCoro::Task<void> setAutomaticChecks(bool on);
    QCoro::Task<void> setAutomaticDownloads(bool on);

    void onUpdateFound(PendingUpdate update);
    void onUpdateCleared();
    void onChecked(UpdaterSettings settings);

signals:
    void changed();

private:
    SparkleUpdater& m_updater; // Not owned.
    QString m_feed;
    bool m_started = false;
    bool m_starting = false;
    UpdaterSettings m_settings;
    std::optional<PendingUpdate> m_pending;
    std::optional<QString> m_startError;
};

} // namespace tarnwick
