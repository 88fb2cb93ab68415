#include "profile_controller.h"

#include "bindings/errors.h"
#include "cloud/file_station.h"
#include "l10n/localization.h"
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

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

#include <QCoro/QCoroTimer>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcProfile, "tarnwick.profile")

namespace {

// Set by the backend in the profile of an account it found deleted (here or on another
// device), naming the account.
const QString kAccountDeleted = QStringLiteral("account.deleted");
// Beside it, that account's e-mail address.
const QString kDeletedEmail = QStringLiteral("account.deletedEmail");
// In the signed-out profile: the deleted accounts whose data waits in their own folders to be
// merged into it, a JSON array of {"id": account id, "summary": [the seven counts]}.
const QString kKeptSetting = QStringLiteral("account.kept");

struct KeptAccount {
    QString id;
    ProfileSummary summary;
};

std::vector<KeptAccount> parseKept(const std::optional<QString>& text)
{
    std::vector<KeptAccount> out;
    if (!text)
        return out;
    const QJsonArray list = QJsonDocument::fromJson(text->toUtf8()).array();
    for (const QJsonValue& entry : list) {
        const QJsonObject o = entry.toObject();
        const QString id = o.value(QStringLiteral("id")).toString();
        if (!DirectoryProfiles::isAccountId(id))
            continue;
        const QJsonArray c = o.value(QStringLiteral("summary")).toArray();
        auto at = [&c](int i) { return static_cast<uint32_t>(std::max(0, c.at(i).toInt())); };
        ProfileSummary summary {at(0), at(1), at(2), at(3), at(4), at(5), at(6), true};
        out.push_back({id, summary});
    }
    return out;
}

bool keptFolderThere(const DirectoryProfiles& profiles, const QString& accountId)
{
    return QFile::exists(profiles.dir(accountId) + QStringLiteral("/tarnwick.db"));
}

QString keptText(const std::vector<KeptAccount>& kept)
{
    QJsonArray list;
    for (const KeptAccount& k : kept) {
        const ProfileSummary& s = k.summary;
        QJsonArray counts;
        for (const uint32_t n :
            {s.servers, s.credentials, s.forwards, s.notes, s.scripts, s.files, s.others})
            counts.append(static_cast<qint64>(n));
        list.append(
            QJsonObject {{QStringLiteral("id"), k.id}, {QStringLiteral("summary"), counts}});
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// Reads and writes the list in the profile open in the backend (no state is open).
QCoro::Task<std::vector<KeptAccount>> openProfileKept()
{
    const std::string key = kKeptSetting.toStdString();
    const std::optional<std::string> text = co_await bindings::api::settings::getSetting(key);
    std::optional<QString> value;
    if (text)
        value = QString::fromStdString(*text);
    std::vector<KeptAccount> kept = parseKept(value);
    co_return kept;
}

QCoro::Task<void> setOpenProfileKept(std::vector<KeptAccount> kept)
{
    std::optional<std::string> value;
    if (!kept.empty())
        value = keptText(kept).toStdString();
    const std::string key = kKeptSetting.toStdString();
    co_await bindings::api::settings::setSetting(key, value);
}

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
    // The master password's key is kept under the profile's vault: while that is locked the
    // question waits for the vault to be reset (the state asks it then).
    if (adopt && !state->vaultLocked())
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
            co_await offerKept();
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
    // The language the failure was worded in: that of the profile that did not open.
    std::optional<AppLocalizations> failedIn;
    try {
        if (between)
            co_await between();
        co_await open(accountId, adopt);
    } catch (...) {
        failure = std::current_exception();
        failedIn = currentLocalizations();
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
    if (!failure)
        co_return;
    // The profile open now may speak another language than the one that failed: its words go
    // to the user, the failure's own to the log above.
    if (failedIn && !(*failedIn == currentLocalizations()))
        throw bindings::StateError(
            tx(u"The profile could not be opened on this computer, so nothing was switched.",
                u"无法在这台电脑上打开这个资料,没有切换。")
                .toStdString());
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
            if (ask && m_settings) {
                try {
                    auto settings = m_settings;
                    const std::optional<QString> deleted = co_await settings->get(kAccountDeleted);
                    summary.kept = deleted.has_value();
                } catch (const std::exception&) {
                    // Unknown: asked as for data added while signed out.
                }
            }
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
    std::optional<QString> deletedElsewhere;
    if (m_activeId) {
        const QString account = *m_activeId;
        if (co_await accountDeleted(account)) {
            // Deleted on another device: this one learns of it only now, and says so.
            if (m_state && !m_state->sync().deletedHere())
                deletedElsewhere = co_await deletedEmail();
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
    if (deletedElsewhere) {
        m_deletedElsewhere = deletedElsewhere;
        emit accountDeletedElsewhere(*deletedElsewhere);
    }
    co_await offerKept();
}

QCoro::Task<void> ProfileController::tellDeleted()
{
    if (!m_tellDeleted || !m_deletedElsewhere)
        co_return;
    const QString email = *std::exchange(m_deletedElsewhere, {});
    TellDeletedElsewhere tell = m_tellDeleted;
    co_await tell(email);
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

QCoro::Task<QString> ProfileController::deletedEmail()
{
    auto settings = m_settings;
    QString email;
    try {
        const std::optional<QString> stored = co_await settings->get(kDeletedEmail);
        if (stored)
            email = *stored;
    } catch (const std::exception& e) {
        qCWarning(lcProfile) << "could not read the deleted account's address:"
                             << bindings::errorText(e).c_str();
    }
    co_return email;
}

QCoro::Task<void> ProfileController::keepDeleted(QString accountId)
{
    // The account is gone, and with it every way back to this profile: its data becomes the
    // signed-out profile's, as the local data becomes an account's at sign-in. A signed-out
    // profile that holds anything of its own is never replaced: the account's data waits in its
    // folder, noted in the signed-out profile, until the user agrees to merge it (offerKept).
    ProfileSummary theirs = co_await openProfileSummary();
    theirs.kept = true;
    co_await m_openStorage(
        m_profiles.databasePath(std::nullopt), m_profiles.filesDir(std::nullopt));
    const ProfileSummary local = co_await openProfileSummary();
    std::vector<KeptAccount> kept = co_await openProfileKept();
    // Another deleted account's data waiting beside it counts as its own: that note stays.
    if (local.isNotEmpty() || !kept.empty()) {
        std::erase_if(kept, [&](const KeptAccount& k) { return k.id == accountId; });
        KeptAccount entry;
        entry.id = accountId;
        entry.summary = theirs;
        kept.push_back(std::move(entry));
        co_await setOpenProfileKept(std::move(kept));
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

QCoro::Task<void> ProfileController::offerKept()
{
    // Started on its own at start-up: the controller may be gone after any step.
    QPointer<ProfileController> self(this);
    // Why the account's data is here comes first; the question about it follows.
    co_await tellDeleted();
    if (!self)
        co_return;
    auto settings = m_settings;
    if (m_activeId || !settings || !m_askMergeKept)
        co_return;
    std::vector<KeptAccount> kept;
    try {
        const std::optional<QString> text = co_await settings->get(kKeptSetting);
        kept = parseKept(text);
    } catch (const std::exception& e) {
        qCWarning(lcProfile) << "could not read the deleted accounts' data waiting here:"
                             << bindings::errorText(e).c_str();
        co_return;
    }
    if (!self)
        co_return;
    for (size_t i = 0; i < kept.size(); ++i) {
        const QString account = kept[i].id;
        const ProfileSummary summary = kept[i].summary;
        // The folder may have gone meanwhile (removed by hand): nothing to offer then.
        if (!keptFolderThere(m_profiles, account))
            continue;
        AskMergeKept ask = m_askMergeKept;
        QCoro::Task<std::optional<BringChoice>> asking = ask(summary);
        const std::optional<BringChoice> answer = co_await std::move(asking);
        if (!self)
            co_return;
        if (answer != BringChoice::bring || m_activeId)
            continue;
        BetweenStep merge = [this, account]() -> QCoro::Task<void> { co_await mergeKept(account); };
        try {
            co_await switchTo(std::nullopt, false, std::move(merge));
        } catch (const std::exception& e) {
            // Nothing was merged: the data waits, and the question comes again.
            qCWarning(lcProfile) << "could not merge the deleted account's data:"
                                 << bindings::errorText(e).c_str();
            if (self && m_onMergeFailed)
                m_onMergeFailed(QString::fromStdString(bindings::errorText(e)));
        }
        if (!self)
            co_return;
    }
}

QCoro::Task<void> ProfileController::offerKeptData()
{
    QPointer<ProfileController> self(this);
    co_await takeTurn();
    if (!self)
        co_return;
    co_await offerKept();
    if (self)
        endTurn();
}

QCoro::Task<void> ProfileController::mergeKept(QString accountId)
{
    namespace api = bindings::api;
    auto secrets = m_secrets;
    co_await m_openStorage(
        m_profiles.databasePath(std::nullopt), m_profiles.filesDir(std::nullopt));
    // The signed-out profile's vault takes the secrets: open it with its key (a new vault's
    // key is kept first).
    const QString localName = SecretKeys::vaultKeyFor(std::nullopt);
    const auto localKey = co_await secrets->read(localName);
    std::optional<std::string> keyText;
    if (localKey && !localKey->isEmpty())
        keyText = localKey->toStdString();
    const protocol::VaultOpen opened = co_await api::app::openVault(keyText);
    if (opened.status == protocol::VaultStatus::created && opened.key) {
        const QString made = QString::fromStdString(*opened.key);
        co_await secrets->write(localName, made);
        if (co_await secrets->read(localName) != made)
            throw bindings::StateError("The keychain did not keep the vault key for the "
                                       "signed-out profile, so nothing was merged.");
    } else if (opened.status == protocol::VaultStatus::locked) {
        throw bindings::StateError("The vault of the signed-out profile is locked, so nothing "
                                   "was merged.");
    }
    const auto theirKey = co_await secrets->read(SecretKeys::vaultKeyFor(accountId));
    std::optional<std::string> theirText;
    if (theirKey && !theirKey->isEmpty())
        theirText = theirKey->toStdString();
    const std::string database = m_profiles.databasePath(accountId).toStdString();
    const std::string files = m_profiles.filesDir(accountId).toStdString();
    co_await api::app::mergeProfile(database, files, theirText);
    // Part of this profile's data now comes from a deleted account.
    const std::string deletedKey = kAccountDeleted.toStdString();
    const std::string deletedValue = accountId.toStdString();
    co_await api::settings::setSetting(deletedKey, deletedValue);
    std::vector<KeptAccount> kept = co_await openProfileKept();
    std::erase_if(kept, [&](const KeptAccount& k) { return k.id == accountId; });
    co_await setOpenProfileKept(std::move(kept));
    m_profiles.remove(accountId);
    co_await secrets->remove(SecretKeys::vaultKeyFor(accountId));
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
