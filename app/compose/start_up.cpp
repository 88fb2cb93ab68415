#include "start_up.h"

#include "bindings/core_lib.h"
#include "bindings/errors.h"
#include "platform/keychain_secret_store.h"
#include "platform/secret_keys.h"
#include "l10n/localization.h"
#include "l10n/worded_text.h"
#include "platform/host_channels.h"
#include "profile/ask_bring_local.h"
#include "profile/directory_profiles.h"
#include "profile/profile_controller.h"
#include "backend/settings_write_queue.h"
#include "shell/profile_host.h"
#include "compose/profile_state.h"
#include "state/run_reporting.h"
#include "theme/appearance_binding.h"
#include "settings/library_licenses.h"
#include "theme/license_registry.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"
#include "update/sparkle_updater.h"
#include "update/update_controller.h"
#include "widgets/dialogs.h"

#include "app_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcStartup, "tarnwick.startup")

namespace api = bindings::api;

QCoro::Task<QString> moveSandboxedData(QString support, QString home)
{
    if (home.isEmpty())
        co_return support;
    const QString name = QFileInfo(support).fileName();
    const QString container = home + QStringLiteral("/Library/Containers/") + name
        + QStringLiteral("/Data/Library/Application Support/") + name;
    if (!QFileInfo::exists(container))
        co_return support;
    QDir target(support);
    if (target.exists()
        && !target.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        co_return support;
    QString error;
    if (!QDir().mkpath(QFileInfo(support).absolutePath()))
        error = QStringLiteral("cannot create the parent of ") + support;
    else if (target.exists() && !QDir().rmdir(support))
        error = QStringLiteral("cannot remove the empty ") + support;
    else if (!QDir().rename(container, support))
        error = QStringLiteral("cannot rename ") + container;
    if (error.isEmpty()) {
        qCDebug(lcStartup).noquote() << QStringLiteral("数据目录从沙盒的容器挪到了 ") + support;
        co_return support;
    }
    qCDebug(lcStartup).noquote() << QStringLiteral("数据目录没能从沙盒的容器挪出来,接着用原来的:")
            + error;
    co_return QFileInfo::exists(container) ? container : support;
}

QCoro::Task<AppInfo> readAppInfo()
{
    try {
        const QString version = QCoreApplication::applicationVersion();
        const auto core = co_await api::app::coreInfo();
        co_return AppInfo {version, QString::fromStdString(core.systemName),
            QString::fromStdString(core.systemDetail)};
    } catch (...) {
        co_return AppInfo {};
    }
}

AppRuntime::AppRuntime(HostChannels& hostChannels, QObject* parent)
    : QObject(parent)
    , channels(hostChannels)
{
}

AppRuntime::~AppRuntime() = default;

void AppRuntime::flushEdits()
{
    if (profiles && profiles->state())
        profiles->state()->flushEdits();
}

QCoro::Task<void> AppRuntime::shutDown()
{
    if (profiles)
        co_await profiles->close();
}

namespace {

// The language the profile database at `database` chose, read as the file stands and writing
// nothing to it: a profile that did not open may never have had its settings read. None where
// the file can't be read or holds no choice.
QCoro::Task<std::optional<AppLanguage>> storedLanguage(QString database)
{
    std::optional<std::string> stored;
    try {
        stored = co_await api::settings::peekSetting(
            database.toStdString(), ThemeController::kLanguageKey.toStdString());
    } catch (const std::exception& e) {
        qCDebug(lcStartup).noquote() << "the profile's language could not be read:"
                                     << QString::fromStdString(bindings::describeError(e));
    }
    if (!stored)
        co_return std::nullopt;
    co_return appLanguageFromName(QString::fromStdString(*stored));
}

// The steps of `startApp`, in order, making the objects of `rt`.
QCoro::Task<void> runStartSteps(AppRuntime* rt, StartOptions options)
{
    HostChannels& channels = rt->channels;
    QElapsedTimer clock;
    clock.start();

    registerFontLicenses();
    registerLibraryLicenses();
    if (!bindings::CoreLib::instance().isReady())
        co_await bindings::CoreLib::init();
    qCDebug(lcStartup) << "backend ready after" << clock.elapsed() << "ms";
    tellRefusedWrites();

    QString support = options.supportFolder;
    if (support.isEmpty())
        support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty())
        throw stateError(WordedText::words(
            u"The application data folder is unknown.", u"不知道应用数据放在哪个文件夹。"));
    const QString home = qEnvironmentVariable("HOME");
    rt->dataFolder = co_await moveSandboxedData(support, home);
    if (!QDir().mkpath(rt->dataFolder))
        throw stateError(WordedText::words(u"The data folder ", u"无法创建数据文件夹 ")
            + WordedText::same(rt->dataFolder)
            + WordedText::words(u" could not be created.", u"。"));

    // The desktop's preference is read before the theme's palette is applied over it.
    rt->systemAppearance = new SystemAppearance(rt);
    rt->theme = new ThemeController(std::make_shared<CoreSettingsStore>(), rt);
    installCoreLanguageHook();

    rt->info = co_await readAppInfo();
    rt->device = co_await ThisDevice::read(channels.device);
    co_await api::sync::syncSetClient(rt->device.os.toStdString(), rt->info.version.toStdString());

    rt->updater = new SparkleUpdater(channels.updater, rt);
    rt->updates = new UpdateController(*rt->updater, updateFeed(), rt);

    auto secrets = options.secrets ? options.secrets : std::make_shared<KeychainSecretStore>();
    // Only start-up's own waits are reported; later ones have the shell to show them.
    secrets->setOnWaiting(options.onKeychainWait);
    auto makeState = [rt, secrets](AccountId accountId, ProfileController& controller) {
        // Told to the backend even when it is the language in force already: the profile's
        // own texts, the vault's first, are worded in it from here on.
        useLanguage(controller.theme().language(), platformLocale(), HookRun::always);
        AppState::Services services;
        services.settings = controller.settings();
        services.secretStore = secrets;
        services.appleSignIn = &rt->channels.appleSignIn;
        return std::make_unique<ProfileState>(rt->info, rt->device.name, &controller, rt->updates,
            SecretKeys::vaultKeyFor(accountId), std::move(services));
    };
    auto openStorage = [](QString database, QString files) -> QCoro::Task<void> {
        co_await api::app::openStore(database.toStdString());
        co_await api::cloud::openStation(files.toStdString());
    };
    rt->profiles = new ProfileController(std::move(makeState),
        DirectoryProfiles(rt->dataFolder + QStringLiteral("/profiles")), std::move(openStorage),
        *rt->theme, secrets, rt);
    qCDebug(lcStartup) << "device and sync client ready after" << clock.elapsed() << "ms";
    const DirectoryProfiles& folders = rt->profiles->profiles();
    const AccountId active = folders.readActive();
    const QString profileFolder = folders.dir(active);
    std::exception_ptr failure;
    try {
        co_await rt->profiles->start();
    } catch (...) {
        failure = std::current_exception();
    }
    secrets->setOnWaiting({});
    if (failure) {
        const std::optional<AppLanguage> language
            = co_await storedLanguage(folders.databasePath(active));
        throw ProfileOpenFailure(profileFolder, failure, language);
    }
    qCDebug(lcStartup) << "profile open after" << clock.elapsed() << "ms";

    // The theme and language of the open profile apply from here on, and follow the desktop.
    rt->appearance = new AppearanceBinding(*rt->theme, *rt->systemAppearance, rt);
    rt->systemAppearance->start();

    auto* host = new ProfileHost(*rt->profiles, channels.window);
    if (options.showRootView)
        options.showRootView(host);
    QPointer<ProfileHost> view(host);
    rt->profiles->setAskBringLocal(
        [view](QString account, ProfileSummary summary) -> QCoro::Task<std::optional<BringChoice>> {
            // Without a window to ask in, the local data stays where it is.
            if (!view)
                co_return BringChoice::leave;
            co_return co_await askBringLocal(view->window(), account, summary);
        });
    rt->profiles->setAskMergeKept(
        [view](ProfileSummary summary) -> QCoro::Task<std::optional<BringChoice>> {
            // Without a window to ask in, the data waits for the next time.
            if (!view)
                co_return std::nullopt;
            co_return co_await askMergeKept(view->window(), summary);
        });
    rt->profiles->setOnMergeFailed([view](QString text) {
        if (view)
            showMessageDialog(view->window(), tx(u"Merge", u"合并"), text);
    });
    // An account deleted on another device signs this one out: it says why, before asking
    // about the data it left.
    rt->profiles->setTellDeletedElsewhere([view](QString email) -> QCoro::Task<void> {
        if (view)
            co_await tellDeletedElsewhere(view->window(), email);
    });
    // What a deleted account left here waits for the user's answer, asked at every start.
    rt->profiles->offerKeptData();
    qCDebug(lcStartup) << "shell shown for" << (rt->profiles->activeId().value_or("local profile"));

    rt->updates->start();
}

} // namespace

QCoro::Task<std::unique_ptr<AppRuntime>> startApp(HostChannels& channels, StartOptions options)
{
    auto runtime = std::make_unique<AppRuntime>(channels);
    std::exception_ptr failure;
    try {
        co_await runStartSteps(runtime.get(), std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The error is told in the profile's language, read from its file where the profile did
        // not open; before its setting is read (or where it cannot be), the theme holds
        // "system", which follows the operating system's.
        AppLanguage language = runtime->theme ? runtime->theme->language() : AppLanguage::system;
        try {
            std::rethrow_exception(failure);
        } catch (const ProfileOpenFailure& open) {
            language = open.language().value_or(language);
        } catch (...) {
        }
        useLanguage(language, platformLocale());
        std::rethrow_exception(failure);
    }
    co_return runtime;
}

} // namespace tarnwick
