#include "profile_controller.h"

#include "bindings/errors.h"
#include "cloud/file_station.h"
#include "platform/keychain_secret_store.h"
#include "platform/secret_keys.h"
#include "notes/note_store.h"
#include "backend/settings_write_queue.h"
#include "snippets/snippet_store.h"
#include "state/app_state.h"
#include "sync/sync_controller.h"
#include "theme/theme_controller.h"

#include "app_api.h"
#include "platform/next_signal.h"

#include <QLoggingCategory>
#include <QTimer>

#include <QCoro/QCoroTimer>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcProfile, "tarnwick.profile")

namespace {

// Set by the backend in the profile of an account it found deleted (here or on another
// device), naming the account.
const QString kAccountDeleted = QStringLiteral("account.deleted");

// What the profile open in the backend holds, read from the backend itself (no state is open).
QCoro::Task<ProfileSummary> openProfileSummary()
{
    namespace api = bindings::api;
    auto count = [](const auto& list) { return static_cast<uint32_t>(list.size()); };
    ProfileSummary summary;
    summary.servers = count(co_await api::servers::listServers());
    summary.credentials = count(co_await api::credentials::listCredentials());
    summary.notes = count(co_await api::settings::listSettings("notes.item."));
    summary.scripts = count(co_await api::settings::listSettings("snippets.item."));
    summary.files = count(co_await api::settings::listSettings("files.item."));
    summary.others = count(co_await api::ai::listAiConversations());
    co_return summary;
}

QCoro::Task<void> waitOneFrame()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(16);
    co_await timer;
}

QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromStdString(bindings::errorText(e));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

ProfileController::ProfileController(MakeState makeState, DirectoryProfiles profiles,
    OpenStorage openStorage, ThemeController& theme, std::shared_ptr<KeychainSecretStore> secrets,
    QObject* parent)
    : QObject(parent)
    , m_makeState(std::move(makeState))
    , m_profiles(std::move(profiles))
    , m_openStorage(std::move(openStorage))
    , m_theme(theme)
    , m_secrets(std::move(secrets))
    , m_waitForFrame(waitOneFrame)
    , m_adoptLogin([]() -> QCoro::Task<void> { co_await bindings::api::sync::syncAdoptLogin(); })
{
}

ProfileController::~ProfileController()
{
    if (m_state)
        m_state->dispose();
}

QCoro::Task<void> ProfileController::takeTurn()
{
    while (m_turnTaken)
        co_await NextSignal(this, &ProfileController::switchEnded);
    m_turnTaken = true;
}

void ProfileController::endTurn()
{
    m_turnTaken = false;
    emit switchEnded();
}

QCoro::Task<void> ProfileController::closeSettings()
{
    if (auto queue = m_settings)
        co_await queue->close();
}

QCoro::Task<void> ProfileController::open(AccountId accountId, bool adopt)
{
    const QString database = m_profiles.databasePath(accountId);
    const QString files = m_profiles.filesDir(accountId);
    auto store = m_makeStore ? m_makeStore() : std::make_shared<CoreSettingsStore>();
    co_await m_openStorage(database, files);
    m_settings = std::make_shared<SettingsWriteQueue>(std::move(store));
    m_theme.setStore(m_settings);
    co_await m_theme.load();

    std::unique_ptr<AppState> state = m_makeState(accountId, *this);
    ThemeController* theme = &m_theme;
    state->sync().afterPull.push_back([theme]() -> QCoro::Task<void> { co_await theme->load(); });
    AppState::AdoptStep adoptStep;
    if (adopt)
        adoptStep = m_adoptLogin;
    std::exception_ptr failure;
    try {
        co_await state->init(std::move(adoptStep));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        state->dispose();
        std::rethrow_exception(failure);
    }
    if (adopt)
        state->sync().requestPasswordPrompt();
    m_state = std::move(state);
    m_activeId = accountId;
    m_profiles.writeActive(accountId);
}

QCoro::Task<void> ProfileController::start()
{
    co_await takeTurn();
    std::exception_ptr failure;
    AccountId id;
    try {
        id = m_profiles.readActive();
        co_await open(id);
        const SyncController& sync = m_state->sync();
        if (id && sync.statusKnown() && sync.state() == protocol::SyncState::signedOut) {
            // The service no longer knows this account's sign-in on this device. A status that
            // could not be read keeps the account open; its controller reads it again.
            co_await leaveAccount(false);
        } else {
            m_busy = false;
            emit changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    endTurn();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ProfileController::switchTo(AccountId accountId, bool adopt, BetweenStep between)
{
    // What was typed but not yet saved goes to this profile before its settings close.
    if (m_state)
        m_state->flushEdits();
    m_busy = true;
    emit changed();
    co_await m_waitForFrame();
    if (m_state) {
        m_state->dispose();
        m_state.release()->deleteLater();
    }
    co_await closeSettings();

    std::exception_ptr failure;
    try {
        if (between)
            co_await between();
        co_await open(accountId, adopt);
    } catch (...) {
        failure = std::current_exception();
        qCWarning(lcProfile) << "could not open the profile:" << describe(failure);
    }
    if (!m_state) {
        try {
            co_await closeSettings();
            co_await open(std::nullopt);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    ++m_generation;
    m_busy = false;
    emit changed();
    if (failure)
        std::rethrow_exception(failure);
}

ProfileSummary ProfileController::localSummary(AppState& state)
{
    ProfileSummary summary;
    summary.servers = static_cast<uint32_t>(state.servers().size());
    summary.files = static_cast<uint32_t>(state.station().files().size());
    summary.scripts = static_cast<uint32_t>(state.snippets().items().size());
    summary.notes = static_cast<uint32_t>(state.notes().items().size());
    return summary;
}

QCoro::Task<void> ProfileController::signedIn(protocol::SyncPendingLogin login)
{
    co_await takeTurn();
    const QString account = QString::fromStdString(login.accountId);
    const QString accountText = QString::fromStdString(login.email);
    std::exception_ptr failure;
    try {
        bool ask = false;
        ProfileSummary summary;
        if (!m_activeId && m_state && DirectoryProfiles::isAccountId(account)
            && !m_profiles.exists(account)) {
            summary = localSummary(*m_state);
            ask = summary.isNotEmpty();
        }
        BringChoice choice = BringChoice::leave;
        bool cancelled = false;
        if (ask && m_askBringLocal) {
            const auto answer = co_await m_askBringLocal(accountText, summary);
            if (answer)
                choice = *answer;
            else
                cancelled = true;
        }
        if (cancelled) {
            co_await bindings::api::sync::syncDiscardLogin();
        } else {
            BetweenStep between;
            if (choice == BringChoice::bring)
                between = [this, account]() -> QCoro::Task<void> { co_await bringLocal(account); };
            co_await switchTo(account, true, std::move(between));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    endTurn();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ProfileController::bringLocal(QString accountId)
{
    // The key goes to the account's item and is read back before any folder moves: a keychain
    // that fails here leaves the local profile and its key as they were.
    const QString localName = SecretKeys::vaultKeyFor(std::nullopt);
    const QString accountName = SecretKeys::vaultKeyFor(accountId);
    auto secrets = m_secrets;
    const auto key = co_await secrets->read(localName);
    if (key && !key->isEmpty()) {
        co_await secrets->write(accountName, *key);
        const auto stored = co_await secrets->read(accountName);
        if (stored != key)
            throw bindings::StateError(
                "The keychain did not keep the vault key for the account, so nothing was moved.");
    }
    m_profiles.adoptLocal(accountId);
    co_await secrets->remove(localName);
}

QCoro::Task<void> ProfileController::signedOut(bool remove)
{
    co_await takeTurn();
    std::exception_ptr failure;
    try {
        co_await leaveAccount(remove);
    } catch (...) {
        failure = std::current_exception();
    }
    endTurn();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ProfileController::leaveAccount(bool remove)
{
    BetweenStep between;
    if (m_activeId) {
        const QString account = *m_activeId;
        if (co_await accountDeleted(account)) {
            // Nothing of it is in any cloud to come back from: the data stays, whatever the
            // sign-out asked.
            between = [this, account]() -> QCoro::Task<void> { co_await keepDeleted(account); };
        } else if (remove) {
            between = [this, account]() -> QCoro::Task<void> {
                m_profiles.remove(account);
                auto secrets = m_secrets;
                co_await secrets->remove(SecretKeys::vaultKeyFor(account));
            };
        }
    }
    co_await switchTo(std::nullopt, false, std::move(between));
}

QCoro::Task<bool> ProfileController::accountDeleted(QString accountId)
{
    auto settings = m_settings;
    if (!settings)
        co_return false;
    try {
        co_return co_await settings->get(kAccountDeleted) == accountId;
    } catch (const std::exception& e) {
        // Unknown: the profile stays where it is, as after any other sign-out.
        qCWarning(lcProfile) << "could not read whether the account was deleted:"
                             << bindings::errorText(e).c_str();
        co_return false;
    }
}

QCoro::Task<void> ProfileController::keepDeleted(QString accountId)
{
    // The account is gone, and with it every way back to this profile: its data becomes the
    // signed-out profile's, as the local data becomes an account's at sign-in. A signed-out
    // profile that holds anything of its own is never replaced; the account's folder then stays.
    co_await m_openStorage(
        m_profiles.databasePath(std::nullopt), m_profiles.filesDir(std::nullopt));
    const ProfileSummary local = co_await openProfileSummary();
    if (local.isNotEmpty()) {
        qCWarning(lcProfile) << "the signed-out profile holds data of its own; the deleted "
                                "account's data stays in"
                             << m_profiles.dir(accountId);
        co_return;
    }
    // The key goes first and is read back; any failure puts the signed-out profile's back.
    const QString localName = SecretKeys::vaultKeyFor(std::nullopt);
    const QString accountName = SecretKeys::vaultKeyFor(accountId);
    auto secrets = m_secrets;
    const auto key = co_await secrets->read(accountName);
    const auto localKey = co_await secrets->read(localName);
    std::exception_ptr failure;
    try {
        if (key && !key->isEmpty()) {
            co_await secrets->write(localName, *key);
            if (co_await secrets->read(localName) != key)
                throw bindings::StateError("The keychain did not keep the vault key for the "
                                           "signed-out profile, so nothing was moved.");
        }
        m_profiles.giveToLocal(accountId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await secrets->write(localName, localKey);
        std::rethrow_exception(failure);
    }
    co_await secrets->remove(accountName);
}

QCoro::Task<void> ProfileController::close()
{
    co_await takeTurn();
    if (m_state)
        m_state->flushEdits();
    co_await closeSettings();
    endTurn();
}

} // namespace tarnwick
