/*
 * Holds what the agent pages show for the signed-in account: the list, the section and agent
 * selected, one agent's history, and the alert rules and events. Views attach to keep the polling
 * timers running, pick a section, and redraw on the changed signal. The load coroutines can finish
 * late or out of order, so they note a request number or the account before waiting and compare it
 * before storing an answer. Creating, deleting or renaming an agent retires the list requests
 * already under way and then asks for a fresh list. After dispose the session stores and announces
 * nothing more.
 */
#include "beacon_session.h"

#include "backend/core_backend.h"
#include "bindings/errors.h"
#include "bindings/refused_writes.h"
#include "l10n/l10n_labels.h"
#include "l10n/localization.h"
#include "sync/sync_controller.h"

#include <QTimeZone>

namespace tarnwick {

namespace api = bindings::api;

namespace {

// Runs a task to its end without anyone awaiting it.
void runDetached(QCoro::Task<void> task)
{
    (void)task;
}

QCoro::Task<QString> scriptUrl()
{
    co_return QString::fromStdString(co_await api::beacon::beaconInstallScriptUrl());
}

// The string is a value parameter, like those of the calls below, so the coroutine's frame owns it
// while the request is pending.
QCoro::Task<void> deleteAgentCall(QString id)
{
    co_await api::beacon::beaconDelete(id.toStdString());
}

QCoro::Task<void> renameCall(QString id, QString name)
{
    co_await api::beacon::beaconRename(id.toStdString(), name.toStdString());
}

QCoro::Task<protocol::BeaconSigningKey> signingKeyCall()
{
    co_return co_await api::beacon::beaconSigningKey();
}

QCoro::Task<void> trustSigningKeyCall(QString fingerprint)
{
    co_await api::beacon::beaconTrustSigningKey(fingerprint.toStdString());
}

// The alerts firing on the agents of a list: agent id and kind, in a comparable form.
QStringList firingOf(const BeaconList& list)
{
    QStringList firing;
    for (const BeaconProbe& probe : list.probes)
        for (const BeaconActiveAlert& alert : probe.alerts)
            firing << probe.id + u' ' + alert.kind;
    // Sorted so that the same alerts listed in another order compare equal and do not count as a
    // change.
    firing.sort();
    return firing;
}

} // namespace

// A month is a flat 30 days, 720 hours, whatever the calendar says. The return after the switch
// serves a value outside the enumeration.
std::chrono::seconds beaconRangeDuration(BeaconRange range)
{
    using namespace std::chrono_literals;
    switch (range) {
    case BeaconRange::hour:
        return 1h;
    case BeaconRange::day:
        return 24h;
    case BeaconRange::week:
        return 24h * 7;
    case BeaconRange::month:
        return 24h * 30;
    }
    return 24h;
}

BeaconSession::Calls BeaconSession::Calls::service()
{
    // The functions are matched by position, so their order must follow the declaration of Calls.
    // deleteAgentCall and trustSigningKeyCall have the same signature, so a swap of the two may
    // well compile.
    return Calls {&scriptUrl, &deleteAgentCall, &renameCall, &signingKeyCall, &trustSigningKeyCall};
}

BeaconSession::BeaconSession(SyncController& sync, QObject* parent)
    : BeaconSession(sync, CoreBackend::instance(), Calls::service(), BeaconClock::system(), parent)
{
}

BeaconSession::BeaconSession(SyncController& sync, const CoreBackend& backend, Calls calls,
    std::shared_ptr<BeaconClock> clock, QObject* parent)
    : QObject(parent)
    , m_sync(&sync)
    , m_backend(&backend)
    , m_calls(std::move(calls))
    , m_clock(std::move(clock))
    , m_signedIn(sync.signedIn())
    , m_metricsAt(m_clock->now())
{
    // The sign-in state was read during construction, so followSync acts only when it later flips.
    connect(&sync, &SyncController::changed, this, &BeaconSession::followSync);
}

BeaconSession::~BeaconSession()
{
    if (!m_disposed)
        dispose();
}

// The pointer leads into m_list and dies when a refresh replaces the list or a deletion erases
// from it, so don't keep it across a wait or a notification. It is null when the selected agent is
// not in the list.
const BeaconProbe* BeaconSession::selected() const
{
    if (!m_list || !m_selectedId)
        return nullptr;
    for (const BeaconProbe& probe : m_list->probes)
        if (probe.id == *m_selectedId)
            return &probe;
    return nullptr;
}

// Counts back from the time of the last accepted history, not from now: for a history asked for at
// 12:00 with the hour range the result is 11:00, however long it has been on view.
QDateTime BeaconSession::metricsStart() const
{
    return m_metricsAt.addSecs(-beaconRangeDuration(m_range).count());
}

void BeaconSession::notify()
{
    if (!m_disposed)
        emit changed();
}

// Counts views, so each attach needs its own detach; polling stops when the last one leaves.
void BeaconSession::attach()
{
    ++m_attached;
    applyTimers();
}

void BeaconSession::detach()
{
    // Held at zero, so a surplus detach cannot cancel out a later attach.
    m_attached = std::max(0, m_attached - 1);
    applyTimers();
}

// Final, as nothing clears the flag again. Coroutines still waiting see it when they resume and
// leave the state alone.
void BeaconSession::dispose()
{
    m_disposed = true;
    if (m_sync)
        disconnect(m_sync, nullptr, this, nullptr);
    m_refreshTimer.reset();
    m_metricsTimer.reset();
}

// Brings the timers in line with the attach count and the sign-in state. Calling it again without
// a change does nothing, since existing timers are kept.
void BeaconSession::applyTimers()
{
    if (m_disposed)
        return;
    if (m_attached > 0 && m_signedIn) {
        if (!m_refreshTimer) {
            m_refreshTimer = m_clock->every(kListInterval, [this] { runDetached(refresh()); });
            // Asks at once instead of waiting out the first interval. It runs only when the timer
            // is created, so a second view attaching causes no extra request.
            runDetached(refresh());
        }
        if (!m_metricsTimer) {
            // The section is read at each tick, so one timer serves both the detail and the
            // alerts, and a tick on the overview does nothing. There is no immediate load here,
            // because showProbe and showAlerts start their own.
            m_metricsTimer = m_clock->every(kMetricsInterval, [this] {
                if (m_section == BeaconSection::probe)
                    runDetached(loadMetrics());
                else if (m_section == BeaconSection::alerts)
                    runDetached(loadEvents()); // Also what the list does not show (restarts).
            });
        }
    } else {
        m_refreshTimer.reset();
        m_metricsTimer.reset();
    }
}

void BeaconSession::followSync()
{
    if (m_disposed || !m_sync)
        return;
    const bool signedIn = m_sync->signedIn();
    // The signal also arrives for changes that leave the sign-in state as it was; going on would
    // throw away the list and the selection each time.
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    // Nothing asked for the account before may land after this.
    retireListRequests();
    // Raises the mark to the newest request issued: with 7 issued and 5 shown it becomes 7, and
    // answers 6 and 7 then fail the test in loadMetrics.
    m_metricsShown = m_metricsIssued;
    // Loads of rules and events compare this number. A plain signed-in test would not do, as the
    // user may have signed out and in again during the wait.
    ++m_account;
    m_list.reset();
    m_error.reset();
    m_metrics.reset();
    m_rules.reset();
    m_events.reset();
    m_section = BeaconSection::overview;
    m_selectedId.reset();
    applyTimers();
    notify();
}

// Asks for the list and stores the answer or the failure. Exceptions from the request end up in
// m_error, so callers such as create and deleteAgent can await it without handling a list failure.
QCoro::Task<void> BeaconSession::refresh()
{
    if (m_disposed || !m_signedIn)
        co_return;
    // The session may be destroyed during the wait, so after it the members are reached through
    // this pointer, once it has been tested.
    const QPointer<BeaconSession> self(this);
    const CoreBackend* backend = m_backend;
    const quint64 generation = ++m_listIssued;
    const QDateTime now = m_clock->now();
    const QString zone
        = timeZoneName(std::chrono::seconds(QTimeZone::systemTimeZone().offsetFromUtc(now)));
    std::optional<BeaconList> answer;
    WordedText failure;
    try {
        answer = co_await backend->beaconList(zone);
    } catch (...) {
        failure = errorWords(std::current_exception());
    }
    if (!self || self->m_disposed)
        co_return;
    // An older answer never replaces a newer list, nor one retired by a change since.
    if (generation <= self->m_listFloor || generation < self->m_listShown)
        co_return;
    // If requests 4 and 5 overlap and 5 lands first, this becomes 5 and answer 4 is dropped by the
    // test above. A failure claims its number as well, so an older success cannot hide it.
    self->m_listShown = generation;
    bool fired = false; // An alert of the list fired or resolved since the last list.
    if (answer) {
        // Must be compared before the old list is overwritten. The first list after a sign-in has
        // nothing to compare with and does not count as a change.
        fired = self->m_list && firingOf(*self->m_list) != firingOf(*answer);
        self->m_list = std::move(answer);
        self->m_error.reset();
    } else {
        // The previous list stays, so views can go on showing it beside the error.
        self->m_error = failure;
    }
    self->notify();
    // The history on view follows at once; the rules being edited are left alone.
    if (fired && self->m_section == BeaconSection::alerts)
        runDetached(self->loadEvents());
}

// Loads the history of the selected agent for the current range. Agent, range and end time are
// copied before the wait, because the user may change the first two while the request runs.
QCoro::Task<void> BeaconSession::loadMetrics()
{
    if (m_disposed || !m_signedIn || !m_selectedId)
        co_return;
    const QPointer<BeaconSession> self(this);
    const CoreBackend* backend = m_backend;
    const QString id = *m_selectedId;
    const BeaconRange range = m_range;
    const QDateTime to = m_clock->now();
    const QDateTime from = to.addSecs(-beaconRangeDuration(range).count());
    const quint64 generation = ++m_metricsIssued;
    std::optional<BeaconMetrics> answer;
    WordedText failure;
    try {
        answer = co_await backend->beaconMetrics(id, from, to);
    } catch (...) {
        failure = errorWords(std::current_exception());
    }
    if (!self || self->m_disposed)
        co_return;
    if (answer) {
        // An answer counts only if it still fits the view: one for agent A that lands after a
        // switch to B is dropped, as is one for the day range after a switch to the week.
        if (self->m_selectedId != id || self->m_range != range
            || generation <= self->m_metricsShown)
            co_return;
        self->m_metricsShown = generation;
        self->m_metrics = std::move(answer);
        // Stored with the data it belongs to, because metricsStart derives the left edge of the
        // period from it.
        self->m_metricsAt = to;
        self->m_metricsError.reset();
    } else {
        self->m_metricsError = failure;
    }
    self->notify();
}

// Loads rules and events together for opening the section. The periodic reload uses loadEvents
// instead, which leaves m_rules untouched.
QCoro::Task<void> BeaconSession::loadAlerts()
{
    if (m_disposed || !m_signedIn)
        co_return;
    const QPointer<BeaconSession> self(this);
    const CoreBackend* backend = m_backend;
    const quint64 account = m_account;
    // Both requests are started before either is awaited, so they overlap and the wait is about
    // that of the slower one.
    QCoro::Task<std::vector<BeaconRule>> rulesAsked = backend->beaconAlertRules();
    QCoro::Task<std::vector<BeaconEvent>> eventsAsked = backend->beaconAlertEvents();
    std::optional<std::vector<BeaconRule>> rules;
    std::optional<std::vector<BeaconEvent>> events;
    WordedText failure;
    try {
        rules = co_await std::move(rulesAsked);
        events = co_await std::move(eventsAsked);
    } catch (...) {
        failure = errorWords(std::current_exception());
    }
    if (!self || self->m_disposed || self->m_account != account)
        co_return;
    // Both or neither: if the events fail after the rules arrived, the rules are dropped too and
    // the earlier pair stays.
    if (rules && events) {
        self->m_rules = std::move(rules);
        self->m_events = std::move(events);
        self->m_error.reset();
    } else {
        self->m_error = failure;
    }
    self->notify();
}

QCoro::Task<void> BeaconSession::loadEvents()
{
    if (m_disposed || !m_signedIn)
        co_return;
    const QPointer<BeaconSession> self(this);
    const CoreBackend* backend = m_backend;
    const quint64 account = m_account;
    std::optional<std::vector<BeaconEvent>> events;
    WordedText failure;
    try {
        events = co_await backend->beaconAlertEvents();
    } catch (...) {
        failure = errorWords(std::current_exception());
    }
    if (!self || self->m_disposed || self->m_account != account)
        co_return;
    if (events) {
        self->m_events = std::move(events);
        self->m_error.reset();
    } else {
        self->m_error = failure;
    }
    self->notify();
}

void BeaconSession::showOverview()
{
    if (m_disposed)
        return;
    m_section = BeaconSection::overview;
    m_selectedId.reset();
    notify();
}

void BeaconSession::showProbe(QString id)
{
    if (m_disposed)
        return;
    m_section = BeaconSection::probe;
    // Another agent's history must not appear under the new name. Showing the same agent again
    // keeps its history on view while the reload runs.
    if (m_selectedId != id)
        m_metrics.reset();
    m_selectedId = std::move(id);
    // Announced before loading, so the section changes at once; loadMetrics announces again when
    // the answer is in. The selection has to be set first, as loadMetrics reads it straight away.
    notify();
    runDetached(loadMetrics());
}

// Rules and events from an earlier visit stay in place until loadAlerts brings new ones.
void BeaconSession::showAlerts()
{
    if (m_disposed)
        return;
    m_section = BeaconSection::alerts;
    m_selectedId.reset();
    notify();
    runDetached(loadAlerts());
}

void BeaconSession::setRange(BeaconRange range)
{
    if (m_disposed || range == m_range)
        return;
    m_range = range;
    // The old points cover another period than the new range, so they go before views are told.
    // With no agent selected, the load below returns without a request.
    m_metrics.reset();
    notify();
    runDetached(loadMetrics());
}

QCoro::Task<QString> BeaconSession::installScriptAddress()
{
    // Copied into the coroutine's frame, so the function being run survives if the session and its
    // m_calls are destroyed during the wait.
    const std::function<QCoro::Task<QString>()> ask = m_calls.installScriptUrl;
    const QString address = co_await ask();
    co_return address;
}

// Throws when no command can be built. create and rotateToken await it before they change anything
// on the service, so they stop there with nothing altered.
QCoro::Task<QString> BeaconSession::installCommand()
{
    const std::function<QCoro::Task<QString>()> ask = m_calls.installScriptUrl;
    const QString address = co_await ask();
    const std::optional<QString> command = beaconInstallCommand(address);
    if (!command)
        throw bindings::GenericException(
            tx(u"The install script's address carries no checksum to check the script against, "
               u"so no command is offered.",
                u"安装脚本的地址里没有可用来核对脚本的校验值,所以不提供安装命令。")
                .toStdString());
    co_return *command;
}

QCoro::Task<BeaconCreated> BeaconSession::create(QString name)
{
    const QPointer<BeaconSession> self(this);
    const CoreBackend* backend = m_backend;
    // Has to come before the creation: if it failed afterwards, the agent would exist but the
    // caller would get an exception instead of the created agent's data.
    const QString command = co_await installCommand();
    BeaconCreated created = co_await backend->beaconCreate(name);
    if (self && !self->m_disposed) {
        self->retireListRequests();
        // Awaited, so a successful refresh has already put the new agent in the list when the
        // caller continues. The created data is returned even if the refresh fails or the session
        // has gone.
        co_await self->refresh();
    }
    co_return created.withInstall(command);
}

QCoro::Task<void> BeaconSession::deleteAgent(QString id)
{
    const QPointer<BeaconSession> self(this);
    const std::function<QCoro::Task<void>(QString)> remove = m_calls.deleteAgent;
    // An exception passes to the caller from here, before any local state has changed.
    co_await remove(id);
    if (!self || self->m_disposed)
        co_return;
    // Gone now: no answer asked for before may show it again.
    self->retireListRequests();
    if (self->m_list)
        std::erase_if(self->m_list->probes, [&](const BeaconProbe& p) { return p.id == id; });
    // The service deleted its alert history with it.
    if (self->m_events)
        std::erase_if(*self->m_events, [&](const BeaconEvent& e) { return e.probeId == id; });
    // showOverview notifies by itself, so the other branch does it only when the deleted agent was
    // not selected.
    if (self->m_selectedId == id)
        self->showOverview();
    else
        self->notify();
    co_await self->refresh();
}

QCoro::Task<void> BeaconSession::rename(QString id, QString name)
{
    const QPointer<BeaconSession> self(this);
    const std::function<QCoro::Task<void>(QString, QString)> call = m_calls.rename;
    co_await call(id, name);
    if (!self || self->m_disposed)
        co_return;
    // A list asked for before the rename could still carry the old name, so such requests are
    // retired before the fresh one goes out.
    self->retireListRequests();
    co_await self->refresh();
}

// The command is fetched first because rotating ends the old token: a failure there leaves the
// agent's token working. No member is used after the first wait, so no guard is needed.
QCoro::Task<BeaconRotated> BeaconSession::rotateToken(QString id)
{
    const CoreBackend* backend = m_backend;
    const QString command = co_await installCommand();
    const QString token = co_await backend->beaconRotateToken(id);
    co_return BeaconRotated {command, token};
}

QCoro::Task<void> BeaconSession::saveRules(std::vector<BeaconRule> rules)
{
    const QPointer<BeaconSession> self(this);
    const CoreBackend* backend = m_backend;
    std::vector<BeaconRule> kept = co_await backend->beaconSetAlertRules(std::move(rules));
    if (!self || self->m_disposed)
        co_return;
    // Keeps the rules the service returned, not those submitted. If the call throws, m_rules stays
    // as it was and the caller gets the exception.
    self->m_rules = std::move(kept);
    self->notify();
}

QCoro::Task<QString> BeaconSession::updateCommand()
{
    const QString command = co_await installCommand();
    co_return command;
}

// A failure becomes none instead of an exception, so the delete dialog can still open without the
// command.
QCoro::Task<std::optional<QString>> BeaconSession::uninstallCommand()
{
    const std::function<QCoro::Task<QString>()> ask = m_calls.installScriptUrl;
    try {
        const QString address = co_await ask();
        co_return beaconUninstallCommand(address);
    } catch (...) {
        co_return std::nullopt;
    }
}

bool BeaconSession::hasUpdate(const BeaconProbe& probe) const
{
    // An unknown version on either side counts as no update, so nothing is offered before the
    // first list has arrived.
    if (!probe.version || !m_list || !m_list->latestVersion)
        return false;
    return beaconVersionOlder(*probe.version, *m_list->latestVersion);
}

// Strips the wrapper from a known error form and keeps its first line: "BackendError(no route)"
// gives "no route", and "Exception: timed out" followed by more lines gives "timed out". Text with
// neither prefix is returned whole.
QString BeaconSession::errorText(const std::exception& error)
{
    if (const auto refused = bindings::refusedWriteKind(error)) {
        bindings::RefusedWrites::markTold(error);
        return L10nLabels::refusedWriteWords(*refused).text();
    }
    QString text = QString::fromStdString(bindings::errorText(error));
    static const QString backendPrefix = QStringLiteral("BackendError(");
    static const QString plainPrefix = QStringLiteral("Exception: ");
    if (text.startsWith(backendPrefix)) {
        text.remove(0, backendPrefix.size());
        if (text.endsWith(u')'))
            text.chop(1);
    } else if (text.startsWith(plainPrefix)) {
        text.remove(0, plainPrefix.size());
    } else {
        return text;
    }
    return text.section(u'\n', 0, 0).trimmed();
}

// Rethrows to get at the type behind the pointer, which must not be null.
QString BeaconSession::errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return tx(u"Something went wrong.", u"出了点问题。");
    }
}

namespace {

// A failure's first line in both languages where it carries them, else `errorText`'s.
WordedText firstLineWords(const std::exception& e)
{
    const WordedText words = WordedText::of(e);
    // Equal texts mean the error carries no separate translation, so errorText's stripping applies
    // to the one text there is.
    if (words.english() == words.chinese())
        return WordedText::same(BeaconSession::errorText(e));
    const auto firstLine = [](const QString& text) { return text.section(u'\n', 0, 0).trimmed(); };
    return WordedText::words(firstLine(words.english()), firstLine(words.chinese()));
}

} // namespace

// Like errorText, but keeps both languages, which is the form m_error and m_metricsError store.
WordedText BeaconSession::errorWords(const std::exception_ptr& error)
{
    try {
        // Placed before the general handler, because the first matching handler wins.
        std::rethrow_exception(error);
    } catch (const bindings::BackendError& e) {
        if (const auto refused = bindings::refusedWriteKind(e)) {
            bindings::RefusedWrites::markTold(e);
            return L10nLabels::refusedWriteWords(*refused);
        }
        return firstLineWords(e);
    } catch (const std::exception& e) {
        return firstLineWords(e);
    } catch (...) {
        return WordedText::words(u"Something went wrong.", u"出了点问题。");
    }
}

std::optional<QString> BeaconSession::error() const
{
    return textOf(m_error);
}

std::optional<QString> BeaconSession::metricsError() const
{
    return textOf(m_metricsError);
}

// Names a fixed-offset zone for whole hours and returns an empty string otherwise: UTC+5:30 is 330
// minutes, which leaves 30. The Etc names carry the reverse sign, so 28800 seconds, UTC+8, gives
// "Etc/GMT-8", and UTC-5 gives "Etc/GMT+5".
QString BeaconSession::timeZoneName(std::chrono::seconds offset)
{
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
    // Adding 60 brings a negative remainder into 0 to 59: -210 minutes leaves -30, which becomes
    // 30.
    if (((minutes % 60) + 60) % 60 != 0)
        return {};
    const auto hours = std::chrono::duration_cast<std::chrono::hours>(offset).count();
    if (hours == 0)
        return QStringLiteral("Etc/UTC");
    return hours > 0 ? QStringLiteral("Etc/GMT-%1").arg(hours)
                     : QStringLiteral("Etc/GMT+%1").arg(-hours);
}

} // namespace tarnwick
