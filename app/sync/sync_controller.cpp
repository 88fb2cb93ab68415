/*
 * Keeps the sync account's state in memory and drives the backend that does the work: status,
 * syncing, signing in and out, passwords and devices. Two timers feed it: one compares local
 * change stamps and syncs once an edit has settled, the other syncs at a fixed interval. Both lead
 * to syncNow, which on its way out calls refreshStatus, where state, timers and listeners are
 * brought into line. Sign-ins and sign-outs go to the handoff, which can end this object's life,
 * so the coroutines copy what they need before waiting and test a QPointer, often with m_disposed,
 * afterwards.
 */
#include "sync_controller.h"

#include "app_api.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "platform/method_channel.h"
#include "state/run_reporting.h"
#include "sync/apple_sign_in.h"
#include "sync/sync_handoff.h"

#include <QPointer>

namespace tarnwick {

namespace api = bindings::api;
using protocol::SyncCategory;
using protocol::SyncHeldReason;
using protocol::SyncState;

namespace {

WordedText errorText(const std::exception_ptr& error)
{
    if (bindings::refusedWriteKind(error))
        return failureWords(error);
    return WordedText::of(error);
}

// Not awaited by the caller, which the switch disposes; its failure is the profile owner's.
QCoro::Task<void> handOverSignOut(SyncHandoff* handoff)
{
    // A QCoro task starts at once and runs on when its handle is dropped, so this survives the
    // controller that launched it. It therefore takes the handoff as an argument and touches no
    // member.
    try {
        co_await handoff->signedOut(false);
    } catch (...) {
    }
}

} // namespace

bool inCloudSpace(SyncCategory category)
{
    // Doubles as the test for what syncs() allows before the state is ready: everything except
    // servers and forwards, so appearance is included here too.
    return category != SyncCategory::servers && category != SyncCategory::forwards;
}

SyncController::SyncController(
    QString appVersion, QString deviceName, SyncHandoff* handoff, QObject* parent)
    : QObject(parent)
    , m_appVersion(std::move(appVersion))
    , m_deviceName(std::move(deviceName))
    , m_handoff(handoff)
{
    authenticate = [](QString reason) { return authenticateWithSystem(std::move(reason)); };
    // This default only reports that the sign-in did not finish. Another function has to be
    // assigned before signInWithApple can succeed.
    appleAuthenticate = [](QString) -> QCoro::Task<std::optional<QString>> {
        throw bindings::StateError(appleDidNotFinishText().toStdString());
    };
    now = [] { return QDateTime::currentDateTime(); };
    connect(&m_changeTimer, &QTimer::timeout, this, [this] { checkLocalChanges(); });
    connect(&m_syncTimer, &QTimer::timeout, this, [this] { syncNow(); });
}

SyncController::~SyncController()
{
    m_disposed = true;
}

// Queries

bool SyncController::syncs(SyncCategory category) const
{
    if (m_state == SyncState::signedOut)
        return false;
    // Servers and forwards wait for the ready state, while the others need only a signed-in
    // account: when locked, notes can sync and servers can't.
    if (!inCloudSpace(category) && m_state != SyncState::ready)
        return false;
    // Until a scope has been read, a category counts as on.
    if (!m_scope)
        return true;
    const protocol::SyncScope& s = *m_scope;
    switch (category) {
    case SyncCategory::servers:
        return s.servers;
    case SyncCategory::forwards:
        // A forward depends on its server's category: with servers off and forwards on, the answer
        // is still false.
        return s.servers && s.forwards;
    case SyncCategory::snippets:
        return s.cloudSpace && s.snippets;
    case SyncCategory::notes:
        return s.cloudSpace && s.notes;
    case SyncCategory::files:
        return s.cloudSpace && s.files;
    case SyncCategory::appearance:
        return s.appearance;
    case SyncCategory::cloudSpace:
        return s.cloudSpace;
    }
    return false;
}

std::optional<SyncHeldReason> SyncController::heldReason(const QString& key) const
{
    const std::string wanted = key.toStdString();
    for (const auto& held : m_held)
        if (held.key == wanted)
            return held.reason;
    return std::nullopt;
}

bool SyncController::storageFull() const
{
    return std::any_of(m_held.begin(), m_held.end(), [](const protocol::SyncHeld& h) {
        return h.flag && h.reason == SyncHeldReason::storageFull;
    });
}

bool SyncController::spaceFull(bool heldForRoom, const std::optional<protocol::CloudUsage>& usage)
{
    // Without usable totals the caller's own finding stands. Otherwise uploads under way count as
    // used: with 900 used, 100 uploading and a total of 1000 the space is full, with 99 uploading
    // it is not.
    if (!usage || usage->total < 1)
        return heldForRoom;
    return usage->used + usage->uploading >= usage->total;
}

int SyncController::heldCount(SyncHeldReason reason) const
{
    return int(std::count_if(m_held.begin(), m_held.end(),
        [reason](const protocol::SyncHeld& h) { return h.reason == reason; }));
}

int SyncController::overPlan() const
{
    return heldCount(SyncHeldReason::planLimit);
}

bool SyncController::serverOverPlan(int64_t serverId) const
{
    // Held entries are looked up by a text key made of kind and id, such as "server.12" for id 12.
    // An id that isn't held gives nullopt, which never equals planLimit.
    return heldReason(QStringLiteral("server.") + QString::number(serverId))
        == SyncHeldReason::planLimit;
}

bool SyncController::credentialOverPlan(int64_t credentialId) const
{
    return heldReason(QStringLiteral("credential.") + QString::number(credentialId))
        == SyncHeldReason::planLimit;
}

bool SyncController::upToDate() const
{
    // A missing m_lastSync means no sync has succeeded yet, so a freshly started controller is not
    // reported as up to date even with no error and no changes.
    return m_state != SyncState::signedOut && !m_syncing && !m_localChanges && !m_lastError
        && m_lastSync.has_value();
}

bool SyncController::showVaultHint() const
{
    return (m_state == SyncState::needsSetup || m_state == SyncState::locked)
        && (!m_scope || m_scope->servers);
}

bool SyncController::takePasswordPrompt()
{
    // The request is used up by asking, even when the answer is false: one made while the state is
    // ready is dropped and does not surface later when the state turns to locked.
    const bool wanted
        = m_promptRequested && (m_state == SyncState::needsSetup || m_state == SyncState::locked);
    m_promptRequested = false;
    return wanted;
}

bool SyncController::aiRegionClosed() const
{
    // Usage that was not read yet gives false; only a received answer with no models counts as
    // closed.
    return m_aiUsage.has_value() && m_aiUsage->models.empty();
}

// Commands

void SyncController::notify()
{
    if (!m_disposed)
        emit changed();
}

void SyncController::markChanged()
{
    // Once the mark is set, further edits return here, so a run of edits emits changed() once.
    // checkLocalChanges later confirms or clears the mark from the stamp.
    if (m_disposed || m_state == SyncState::signedOut || m_localChanges)
        return;
    m_localChanges = true;
    notify();
}

void SyncController::requestPasswordPrompt()
{
    if (m_disposed)
        return;
    m_promptRequested = true;
    notify();
}

void SyncController::dispose()
{
    // The flag comes first because coroutines may still be suspended: they test it when they
    // resume and stop there. Clearing the callback lists and cutting the listeners then releases
    // what others had hooked in.
    m_disposed = true;
    m_changeTimer.stop();
    m_syncTimer.stop();
    afterPull.clear();
    beforeSync.clear();
    disconnect(this, &SyncController::changed, nullptr, nullptr);
}

std::optional<QString> SyncController::lastError() const
{
    return textOf(m_lastError);
}

std::optional<QString> SyncController::statusError() const
{
    return textOf(m_statusError);
}

void SyncController::showPreview(SyncPreview preview)
{
    m_changeTimer.stop();
    m_syncTimer.stop();
    m_statusKnown = true;
    m_state = preview.state;
    m_email = preview.email;
    m_scope = preview.scope;
    m_held = preview.held;
    m_plan = preview.plan;
    m_cloudUsage = preview.cloudUsage;
    m_lastSync = preview.lastSync;
    m_lastError.reset();
    if (preview.lastError)
        m_lastError = WordedText::same(*preview.lastError);
    m_syncing = preview.syncing;
    m_restored = preview.restored;
    m_conflictCopies = preview.conflictCopies;
    // Moved last, since the fields above are read from it. From here on m_preview makes
    // refreshStatus, syncNow and refreshUsage return at once, so nothing from the backend
    // overwrites the shown state.
    m_preview = std::move(preview);
    notify();
}

void SyncController::updateTimers()
{
    // Only a successful read of "signed out" stops the timers: after a failed read the next
    // tick reads again.
    if (m_disposed || (m_statusKnown && m_state == SyncState::signedOut)) {
        m_changeTimer.stop();
        m_syncTimer.stop();
        // The stamps belong to the account that was signed in. Without them the next comparison
        // starts fresh and treats local data as not yet synced.
        m_syncedStamp.reset();
        m_seenStamp.reset();
        return;
    }
    // A running timer is left alone. refreshStatus comes through here after each sync, and a
    // restart would push the next tick further away every time.
    if (!m_changeTimer.isActive())
        m_changeTimer.start(changeInterval);
    if (!m_syncTimer.isActive())
        m_syncTimer.start(syncInterval);
}

void SyncController::signOutElsewhere()
{
    // Set before the handover so that another refreshStatus reading the same signed-out state does
    // not start a second one.
    m_signOutHandled = true;
    if (m_handoff)
        handOverSignOut(m_handoff);
}

// Status and sync

QCoro::Task<void> SyncController::start()
{
    QPointer self(this);
    co_await refreshStatus();
    if (!self || m_disposed)
        co_return;
    // Not awaited: start() completes once the status is known, and the first sync goes on by
    // itself.
    if (m_state != SyncState::signedOut)
        syncNow();
}

QCoro::Task<void> SyncController::refreshStatus()
{
    if (m_preview)
        co_return;
    QPointer self(this);
    // Both values are taken before the wait, to tell a change from signed in to signed out apart
    // from a first reading that finds no account.
    const SyncState before = m_state;
    const bool knewBefore = m_statusKnown;
    std::optional<protocol::SyncStatus> status;
    try {
        status = co_await api::sync::syncStatus();
    } catch (...) {
        if (!self || m_disposed)
            co_return;
        // The last known state stays, and so do the timers; the next tick reads again.
        m_statusError = errorText(std::current_exception());
    }
    if (!self || m_disposed)
        co_return;
    if (status) {
        m_statusError.reset();
        m_statusKnown = true;
        m_state = status->state;
        m_email = QString::fromStdString(status->email);
        // Only a sign-out that this controller did not begin itself gets here, for example when
        // the session ended on the service's side. The handover takes over from this point, so
        // timers and listeners are left as they are.
        if (!m_signOutHandled && knewBefore && before != SyncState::signedOut
            && m_state == SyncState::signedOut) {
            signOutElsewhere();
            co_return;
        }
        // What was read for the account is dropped, so no quota, plan or held items linger on
        // after it. When signed in, scope and held items are read before listeners are told, so
        // they see one consistent picture.
        if (m_state == SyncState::signedOut) {
            m_held.clear();
            m_cloudUsage.reset();
            m_plan.reset();
            m_aiUsage.reset();
            m_localChanges = false;
        } else {
            co_await readScope();
            if (!self || m_disposed)
                co_return;
            co_await readHeld();
            if (!self || m_disposed)
                co_return;
        }
    }
    updateTimers();
    notify();
}

QCoro::Task<void> SyncController::readScope()
{
    QPointer self(this);
    try {
        auto scope = co_await api::sync::syncScope();
        // A failed read leaves the previous scope in place; syncs() goes on answering from it.
        if (self && !m_disposed)
            m_scope = scope;
    } catch (...) {
    }
}

QCoro::Task<void> SyncController::readHeld()
{
    QPointer self(this);
    try {
        auto held = co_await api::sync::syncHeld();
        if (self && !m_disposed)
            m_held = std::move(held);
    } catch (...) {
    }
}

// Waits for edits to settle: a sync starts only when two checks in a row see the same unsynced
// stamp. With 10 synced, a check reading 12 only remembers it; the next one syncs if it reads 12
// again, but on 13 remembers 13 and waits once more.
QCoro::Task<void> SyncController::checkLocalChanges()
{
    if (m_checking || m_syncing || m_disposed)
        co_return;
    QPointer self(this);
    m_checking = true;
    // Clears the flag on each way out, including the early returns and exceptions. The QPointer
    // covers a controller that was destroyed during one of the waits.
    struct Done {
        QPointer<SyncController> self;
        ~Done()
        {
            if (self)
                self->m_checking = false;
        }
    } done {self};
    // syncNow refuses to run while the status is unknown, so a failed or missing reading is
    // repeated here on each tick until it works.
    if (m_statusError || !m_statusKnown) {
        co_await refreshStatus();
        if (!self || m_disposed)
            co_return;
    }
    if (m_syncing || m_state == SyncState::signedOut)
        co_return;
    int64_t stamp = 0;
    try {
        stamp = co_await api::sync::syncLocalStamp();
    } catch (...) {
        co_return;
    }
    if (!self || m_disposed || m_syncing)
        co_return;
    // With no synced stamp there is nothing to compare with, so local data counts as changed until
    // a sync has set one.
    const bool changedNow = !m_syncedStamp || stamp != *m_syncedStamp;
    if (changedNow != m_localChanges) {
        m_localChanges = changedNow;
        notify();
    }
    if (m_syncedStamp && stamp == *m_syncedStamp) {
        m_seenStamp.reset();
    } else if (m_seenStamp && stamp == *m_seenStamp) {
        co_await syncNow();
    } else {
        m_seenStamp = stamp;
    }
}

QCoro::Task<bool> SyncController::syncNow(bool byUser)
{
    // One sync at a time: m_syncing is set before the first wait, so a second call made meanwhile
    // returns false instead of queueing.
    if (m_syncing || m_disposed || (m_statusKnown && m_state == SyncState::signedOut)
        || !m_statusKnown || m_preview)
        co_return false;
    QPointer self(this);
    m_syncing = true;
    notify();
    // The list is copied because it can be changed or cleared by dispose() while a callback is
    // awaited. A callback that throws does not stop the others or the sync.
    const auto callbacks = beforeSync;
    for (const auto& callback : callbacks) {
        try {
            co_await callback();
        } catch (...) {
        }
        if (!self)
            co_return false;
    }
    std::optional<int64_t> before;
    bool pulled = false;
    bool changedData = false;
    bool succeeded = false;
    try {
        // Read before the sync so that an edit made while it runs is not taken for synced. If this
        // reads 10, nothing is pulled and the stamp afterwards is 11, then 10 is stored as synced
        // and m_localChanges stays true.
        before = co_await api::sync::syncLocalStamp();
        if (!self)
            co_return false;
        const protocol::SyncReport report = co_await api::sync::syncNow();
        if (!self)
            co_return false;
        pulled = report.pulled > 0 || report.conflicts > 0;
        changedData = pulled || report.count1 > 0 || report.count4 > 0;
        if (report.restored > 0)
            m_restored = int(report.restored);
        if (report.conflicts > 0)
            m_conflictCopies = int(report.conflicts);
        m_lastSync = now();
        m_lastError.reset();
        succeeded = true;
    } catch (...) {
        if (!self)
            co_return false;
        m_lastError = errorText(std::current_exception());
        pulled = false;
        changedData = false;
    }
    co_await readHeld();
    if (!self)
        co_return false;
    // The scope may have come in with the pull, so it is read again before the loaders refresh
    // their data from what was pulled.
    if (pulled) {
        co_await readScope();
        if (!self)
            co_return false;
        co_await runAfterPull();
        if (!self)
            co_return false;
    }
    try {
        const int64_t after = co_await api::sync::syncLocalStamp();
        if (!self)
            co_return false;
        // A pull writes local data and so moves the stamp itself. Keeping the earlier value would
        // make the pulled items look like local edits and start another sync.
        m_syncedStamp = pulled ? std::optional<int64_t>(after) : before;
        if (succeeded)
            m_localChanges = !m_syncedStamp || after != *m_syncedStamp;
    } catch (...) {
        if (!self)
            co_return false;
    }
    m_seenStamp.reset();
    // Cleared before refreshStatus so that the listeners it notifies see the sync as finished.
    m_syncing = false;
    co_await refreshStatus();
    if (!self)
        co_return false;
    // refreshStatus returns without notifying when it hands over a sign-out, and this call covers
    // that case.
    notify();
    // Usage is fetched only when it may have moved, was never read, or the user asked for the
    // sync. It isn't awaited, so the result of the sync does not wait for it.
    if (succeeded && (changedData || !m_cloudUsage || byUser))
        refreshUsage();
    co_return succeeded;
}

QCoro::Task<void> SyncController::runAfterPull()
{
    // Works from a copy in the coroutine's own frame, so the loop stays valid when dispose()
    // clears the list or the controller goes away between two loaders.
    const auto loaders = afterPull;
    for (const auto& load : loaders) {
        try {
            co_await load();
        } catch (...) {
        }
    }
}

QCoro::Task<void> SyncController::refreshUsage()
{
    if (m_state == SyncState::signedOut || m_disposed || m_preview)
        co_return;
    QPointer self(this);
    try {
        auto plan = co_await api::sync::syncPlan();
        if (!self || m_disposed)
            co_return;
        m_plan = plan;
    } catch (...) {
        // A failed plan read keeps the old plan and goes on to the storage figures. If those fail
        // too, the listeners are still told, since the plan may be new.
        if (!self || m_disposed)
            co_return;
    }
    try {
        auto usage = co_await api::sync::syncCloudUsage();
        if (!self || m_disposed)
            co_return;
        m_cloudUsage = usage;
    } catch (...) {
        if (self)
            notify();
        co_return;
    }
    notify();
    try {
        auto ai = co_await api::ai::aiUsage();
        if (!self || m_disposed)
            co_return;
        m_aiUsage = std::move(ai);
        notify();
    } catch (...) {
    }
}

// Account operations

QCoro::Task<void> SyncController::guardFailed(
    QPointer<SyncController> self, std::exception_ptr error)
{
    // Many failures change the account's state, such as a session that is no longer valid, so the
    // status is read again before the caller sees the error. This always ends by throwing, which
    // lets callers treat the lines after it as the success path.
    if (self)
        co_await self->refreshStatus();
    std::rethrow_exception(error);
}

QCoro::Task<void> SyncController::authorize()
{
    const QString reason = tx(u"Turn on sync: encrypt and upload saved passwords and private keys",
        u"开启同步:把保存的密码和密钥加密后上传");
    // The function is copied so that it outlives a controller destroyed while the user is being
    // asked.
    const Authenticate ask = authenticate;
    const AuthOutcome outcome = co_await ask(reason);
    // Throwing here ends the calling operation before its backend request, so setup, unlock and
    // reset change nothing after a failed check.
    if (outcome == AuthOutcome::failed)
        throw bindings::StateError(tx(u"System verification did not pass, so sync was not "
                                      u"turned on.",
            u"系统验证未通过,没有开启同步。")
                                       .toStdString());
}

QCoro::Task<void> SyncController::afterUnlock(QPointer<SyncController> self)
{
    if (!self || self->m_disposed)
        co_return;
    // The new state has to be in place first: until it reads ready, syncs() holds back servers and
    // forwards. The sync itself is not awaited, so callers can show their result, such as a
    // recovery code, straight away.
    co_await self->refreshStatus();
    if (self && !self->m_disposed)
        self->syncNow();
}

QCoro::Task<void> SyncController::requestLoginCode(QString email)
{
    const std::string address = email.trimmed().toStdString();
    co_await api::sync::syncRequestLoginCode(address);
}

QCoro::Task<void> SyncController::login(QString email, QString code)
{
    // Taken before the wait because the controller may be gone afterwards. It is a plain pointer,
    // so the handoff must outlive the login.
    SyncHandoff* handoff = m_handoff;
    const std::string address = email.trimmed().toStdString();
    const std::string digits = code.trimmed().toStdString();
    auto pending = co_await api::sync::syncLogin(
        address, digits, m_deviceName.toStdString(), m_appVersion.toStdString());
    if (handoff)
        co_await handoff->signedIn(std::move(pending));
}

std::variant<protocol::SyncPendingLogin, AppleNeedsChoice> appleFinishOutcome(
    const protocol::SyncAppleFinish& finish)
{
    // Three results are possible: signed in with a login to pass on, signed in without one, which
    // is an error, or not signed in, where the token is carried along in the choice for appleLink
    // or appleCreate.
    if (finish.signedIn) {
        if (!finish.login)
            throw bindings::StateError(appleDidNotFinishText().toStdString());
        return *finish.login;
    }
    AppleNeedsChoice choice;
    choice.pending = QString::fromStdString(finish.token);
    if (finish.email)
        choice.email = QString::fromStdString(*finish.email);
    choice.privateEmail = finish.privateRelay;
    choice.accountExists = finish.emailHasAccount;
    return choice;
}

QCoro::Task<AppleSignInResult> SyncController::signInWithApple()
{
    QPointer self(this);
    SyncHandoff* handoff = m_handoff;
    // What the later steps need is copied now: the controller may be gone by the first answer.
    const QString deviceName = m_deviceName;
    const QString appVersion = m_appVersion;
    const AppleAuthenticate run = appleAuthenticate;
    std::optional<protocol::SyncAppleStart> started;
    try {
        started = co_await api::sync::syncAppleStart();
    } catch (const bindings::BackendError& e) {
        // The service's "apple_unavailable", in either language of the backend.
        const std::string& message = e.message();
        // Recognised by its wording, so these two fragments have to match the backend's messages.
        // Any other backend error is passed on unchanged.
        if (message.find("does not offer Sign in with Apple") != std::string::npos
            || message.find("不支持通过 Apple 登录") != std::string::npos) {
            if (self) {
                m_appleUnavailable = true;
                notify();
            }
            throw bindings::StateError(
                appleErrorText(QStringLiteral("apple_unavailable")).toStdString());
        }
        throw;
    }
    const protocol::SyncAppleStart start = *started;
    std::optional<QString> callback;
    try {
        callback = co_await run(QString::fromStdString(start.url));
    } catch (const MethodChannelError&) {
        throw bindings::StateError(appleDidNotFinishText().toStdString());
    }
    // No callback means the user gave up, which is a normal result and not an error. The same
    // holds for the "cancelled" code further down.
    if (!callback)
        co_return AppleCancelled {};
    const AppleCallback parsed = parseAppleCallback(*callback);
    if (parsed.ticket) {
        // The ticket from the browser is redeemed together with the session from syncAppleStart,
        // so both must come from the same attempt.
        const protocol::SyncAppleFinish finish
            = co_await api::sync::syncAppleFinish(parsed.ticket->toStdString(), start.session,
                deviceName.toStdString(), appVersion.toStdString());
        auto outcome = appleFinishOutcome(finish);
        if (auto* login = std::get_if<protocol::SyncPendingLogin>(&outcome)) {
            if (handoff)
                co_await handoff->signedIn(std::move(*login));
            co_return AppleSignedIn {};
        }
        co_return std::get<AppleNeedsChoice>(std::move(outcome));
    }
    // A callback with neither ticket nor error is treated as "internal" and ends in an error
    // message.
    const QString code = parsed.error.value_or(QStringLiteral("internal"));
    if (code == QLatin1String("cancelled"))
        co_return AppleCancelled {};
    throw bindings::StateError(appleErrorText(code).toStdString());
}

QCoro::Task<void> SyncController::appleLink(QString pending, QString email, QString code)
{
    SyncHandoff* handoff = m_handoff;
    const std::string address = email.trimmed().toStdString();
    const std::string digits = code.trimmed().toStdString();
    auto login = co_await api::sync::syncAppleLink(pending.toStdString(), address, digits,
        m_deviceName.toStdString(), m_appVersion.toStdString());
    if (handoff)
        co_await handoff->signedIn(std::move(login));
}

QCoro::Task<void> SyncController::appleCreate(QString pending)
{
    SyncHandoff* handoff = m_handoff;
    auto login = co_await api::sync::syncAppleCreate(
        pending.toStdString(), m_deviceName.toStdString(), m_appVersion.toStdString());
    if (handoff)
        co_await handoff->signedIn(std::move(login));
}

QCoro::Task<QString> SyncController::setup(QString password)
{
    QPointer self(this);
    co_await authorize();
    const std::string code = co_await api::sync::syncSetup(password.toStdString());
    co_await afterUnlock(self);
    co_return QString::fromStdString(code);
}

QCoro::Task<void> SyncController::unlock(QString password)
{
    QPointer self(this);
    co_await authorize();
    co_await api::sync::syncUnlock(password.toStdString());
    co_await afterUnlock(self);
}

QCoro::Task<void> SyncController::unlockWithRecovery(QString code)
{
    QPointer self(this);
    co_await authorize();
    const std::string recovery = code.trimmed().toStdString();
    co_await api::sync::syncUnlockWithRecovery(recovery);
    co_await afterUnlock(self);
}

QCoro::Task<protocol::SyncRekeyed> SyncController::changePassword(
    QString current, QString newPassword, bool currentIsRecoveryCode)
{
    QPointer self(this);
    std::optional<protocol::SyncRekeyed> rekeyed;
    std::exception_ptr failure;
    try {
        rekeyed = co_await api::sync::syncChangePassword(
            current.toStdString(), currentIsRecoveryCode, newPassword.toStdString());
    } catch (...) {
        failure = std::current_exception();
    }
    // The wait for guardFailed can't stand in the catch block, hence the saved exception. As it
    // always throws, rekeyed is known to hold a value below.
    if (failure)
        co_await guardFailed(self, failure);
    co_await afterUnlock(self);
    co_return *rekeyed;
}

QCoro::Task<QString> SyncController::renewRecoveryCode(QString password)
{
    QPointer self(this);
    std::string code;
    std::exception_ptr failure;
    try {
        code = co_await api::sync::syncRenewRecoveryCode(password.toStdString());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await guardFailed(self, failure);
    co_return QString::fromStdString(code);
}

QCoro::Task<void> SyncController::requestConfirmCode(protocol::SyncConfirm action)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await api::sync::syncRequestConfirmCode(action);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await guardFailed(self, failure);
}

QCoro::Task<QString> SyncController::reset(QString code, QString newPassword)
{
    QPointer self(this);
    // Computed before any co_await: no temporaries live across a suspension.
    const std::string digits = code.trimmed().toStdString();
    co_await authorize();
    std::string recovery;
    std::exception_ptr failure;
    try {
        recovery = co_await api::sync::syncReset(digits, newPassword.toStdString());
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed reset leaves through this call, so afterUnlock and the new recovery code are
    // reached only after success.
    if (failure)
        co_await guardFailed(self, failure);
    co_await afterUnlock(self);
    co_return QString::fromStdString(recovery);
}

QCoro::Task<void> SyncController::setCategory(SyncCategory category, bool on, bool purge)
{
    QPointer self(this);
    // Only turning servers on asks for the system check, as that is what uploads saved passwords
    // and keys. Turning it off, or changing another category, goes straight to the backend.
    if (category == SyncCategory::servers && on)
        co_await authorize();
    co_await api::sync::syncSetCategory(category, on, purge);
    if (!self || m_disposed)
        co_return;
    // Read back before notifying, so that listeners show the scope the backend holds and not the
    // one that was asked for.
    co_await readScope();
    if (!self || m_disposed)
        co_return;
    notify();
    syncNow();
}

QCoro::Task<std::vector<protocol::SyncDevice>> SyncController::devices()
{
    QPointer self(this);
    if (m_preview)
        co_return m_preview->devices;
    std::vector<protocol::SyncDevice> list;
    std::exception_ptr failure;
    try {
        list = co_await api::sync::syncDevices();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await guardFailed(self, failure);
    co_return list;
}

QCoro::Task<void> SyncController::renameDevice(QString id, QString name)
{
    QPointer self(this);
    const std::string shown = name.trimmed().toStdString();
    std::exception_ptr failure;
    try {
        co_await api::sync::syncRenameDevice(id.toStdString(), shown);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await guardFailed(self, failure);
}

QCoro::Task<void> SyncController::revokeDevice(QString id)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await api::sync::syncRevokeDevice(id.toStdString());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await guardFailed(self, failure);
}

QCoro::Task<void> SyncController::deleteAccount(QString code)
{
    const std::string digits = code.trimmed().toStdString();
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await api::sync::syncDeleteAccount(digits);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await guardFailed(self, failure);
    if (!self || m_disposed)
        co_return;
    // Set before refreshStatus, which on reading signed out hands the sign-out over; whoever
    // reacts to that can already see that the account was deleted from here.
    m_deletedHere = true;
    m_lastSync.reset();
    m_lastError.reset();
    co_await refreshStatus();
}

QCoro::Task<void> SyncController::logout(bool removeLocalData)
{
    // Set before the first wait: a timer's refreshStatus may read signed out while the request is
    // under way, and would otherwise hand over a second time, with removal off whatever the user
    // chose.
    m_signOutHandled = true;
    SyncHandoff* handoff = m_handoff;
    co_await api::sync::syncLogout();
    if (handoff)
        co_await handoff->signedOut(removeLocalData);
}

} // namespace tarnwick
