// The program's start-up: the backend, the data folder, the process-wide objects (appearance,
// software update, profiles) and the first profile, then the root view. Failures end start-up
// with the error; the program shows it and exits.
#pragma once

#include "l10n/app_language.h"
#include "state/app_info.h"
#include "sync/this_device.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tarnwick {

class AppearanceBinding;
class KeychainSecretStore;
class ProfileController;
class ProfileHost;
class SparkleUpdater;
class SystemAppearance;
class ThemeController;
class UpdateController;
struct HostChannels;

// Where the data lives: the support folder, after moving data left in an old sandbox container
// (under `home`) into it. Never fails: a failed move keeps using the container folder.
QCoro::Task<QString> moveSandboxedData(QString supportFolder, QString home);

// The package version and the backend's system texts; three empty texts when either read fails.
QCoro::Task<AppInfo> readAppInfo();

// The process-wide objects start-up makes, kept for the life of the process.
class AppRuntime final : public QObject {
    Q_OBJECT

public:
    explicit AppRuntime(HostChannels& channels, QObject* parent = nullptr);
    ~AppRuntime() override;

    HostChannels& channels;
    QString dataFolder;
    AppInfo info;
    ThisDevice device;
    SystemAppearance* systemAppearance = nullptr; // Owned (child).
    ThemeController* theme = nullptr; // Owned (child).
    AppearanceBinding* appearance = nullptr; // Owned (child).
    SparkleUpdater* updater = nullptr; // Owned (child).
    UpdateController* updates = nullptr; // Owned (child).
    ProfileController* profiles = nullptr; // Owned (child).

    // Open editors hand their unsaved text to the open profile's settings (queued, not awaited).
    void flushEdits();
    // Flushes the editors, then drains and closes the open profile's settings; run before
    // quitting.
    QCoro::Task<void> shutDown();
};

struct StartOptions {
    // The per-user application-support folder; empty asks the platform.
    QString supportFolder;
    // Puts the root view into the window (the window takes ownership).
    std::function<void(QWidget* rootView)> showRootView;
    // The keychain; none is the desktop's Secret Service.
    std::shared_ptr<KeychainSecretStore> secrets;
    // Told while start-up waits on the keychain (true) and when it no longer does (false).
    std::function<void(bool waiting)> onKeychainWait;
};

// Start-up ended while opening the profile kept in `folder`; `cause` is why (a refused write when
// the profile can't be written or its disk is full). `language` is the one the profile chose, as
// its file could be read then; none where it could not, or holds no choice.
class ProfileOpenFailure final : public std::exception {
public:
    ProfileOpenFailure(
        QString folder, std::exception_ptr cause, std::optional<AppLanguage> language = {})
        : m_folder(std::move(folder))
        , m_cause(std::move(cause))
        , m_language(language)
    {
    }
    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] const std::exception_ptr& cause() const { return m_cause; }
    [[nodiscard]] const std::optional<AppLanguage>& language() const { return m_language; }
    [[nodiscard]] const char* what() const noexcept override { return "the profile did not open"; }

private:
    QString m_folder;
    std::exception_ptr m_cause;
    std::optional<AppLanguage> m_language;
};

// Runs every start-up step in order and returns the process-wide objects. Throws the error
// that ended start-up (a ProfileOpenFailure once the profile is being opened); no view has been
// shown then. The language in force is then the profile's, or the system's where the profile's
// setting could not be read, so that the error is told in it.
QCoro::Task<std::unique_ptr<AppRuntime>> startApp(HostChannels& channels, StartOptions options);

} // namespace tarnwick
