// The update driver behind the "tarnwick/updater" channel.
//
// After `start` it reads the update feed over HTTPS on a schedule (when automatic checks are
// on) and when the user asks, keeps only items whose Ed25519 signature holds against the key
// built into the program, and tells the application what it found. It never installs anything:
// a user check shows its own small dialogs. Downloads (automatic, or when the user chooses)
// are kept only when their SHA-256 matches the signed item, and are then shown in their folder
// for the user to install. GUI thread only.
#pragma once

#include "update_feed.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
class QSettings;
class QWidget;

namespace tarnwick::host {

class AppUpdater final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Raw 32-byte Ed25519 public key; empty means the one built into the program.
        QByteArray publicKey;
        // This program's build, compared with the feed's builds; empty means the built-in one.
        QString currentBuild;
        // Certificate authorities trusted for the feed beside the system's.
        QList<QSslCertificate> caCertificates;
        // Where the update settings live; empty means the program's settings.
        QString settingsFile;
        // Where downloads are kept; empty means the program's cache folder.
        QString downloadFolder;
    };

    explicit AppUpdater(QObject* parent = nullptr);
    explicit AppUpdater(Options options, QObject* parent = nullptr);
    ~AppUpdater() override;

    // The channel's call handler: start, state, check, setAutomaticChecks,
    // setAutomaticDownloads. Throws MethodChannelError for refusals and unknown methods.
    QCoro::Task<QVariant> handle(QString method, QVariant argument);

    // Sends an event to the application ("updateFound", "updateCleared", "checked").
    std::function<void(const QString& method, const QVariant& argument)> sendToApp;
    // Runs once, after the first successful start.
    std::function<void()> onStarted;
    // The window the dialogs belong to (not owned).
    void setDialogParent(QWidget* window) { m_dialogParent = window; }

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] const QString& feed() const { return m_feed; }
    // The state map: automaticChecks, automaticDownloads, lastCheck (ms since the epoch, or
    // null); the empty map before the first successful start.
    [[nodiscard]] QVariantMap state() const;

    // The menu's "Check for Updates…": a check with dialogs. Nothing before a start.
    void checkForUpdates();
    // A check without dialogs, as the schedule runs it. Finishes when the cycle has ended.
    QCoro::Task<void> checkInBackground();

signals:
    // A download ended: the verified file's path, or empty when it failed or was cancelled.
    void downloadFinished(const QString& path);

private:
    struct DownloadResult {
        QString path; // the verified file; empty when the download failed
        QString error; // why, for the user; empty when cancelled
    };

    struct CheckResult {
        std::optional<UpdateItem> update;
        QString error; // empty when the feed was read
        bool cancelled = false; // the user cancelled the check
    };

    QVariant start(const QVariant& argument);
    void setAutomaticChecks(bool on);
    void setAutomaticDownloads(bool on);
    QCoro::Task<void> runCheck(bool withDialogs);
    QCoro::Task<CheckResult> fetchFeed();
    QCoro::Task<DownloadResult> download(UpdateItem item, bool withDialog);
    void downloadInBackground(const UpdateItem& item);
    QCoro::Task<void> downloadAndShow(UpdateItem item);
    [[nodiscard]] bool isDownloaded(const UpdateItem& item) const;
    [[nodiscard]] QNetworkRequest request(const QString& address) const;
    void found(const UpdateItem& item, bool downloaded);
    void send(const QString& method, const QVariant& argument = {});
    void scheduleNextCheck();
    void showUpdateDialog(const UpdateItem& item);
    void showMessage(const QString& text, const QString& detail, bool failure);

    Options m_options;
    std::unique_ptr<QSettings> m_settings;
    QNetworkAccessManager* m_network = nullptr; // Owned (child).
    QTimer m_schedule;
    QPointer<QWidget> m_dialogParent;
    QPointer<QWidget> m_progress; // the "Checking…" dialog of a user check
    QString m_feed;
    bool m_started = false;
    bool m_checking = false;
    bool m_downloading = false;
    QString m_downloadedBuild; // the build whose verified download is in `m_downloadedPath`
    QString m_downloadedPath;
};

} // namespace tarnwick::host
