/*
 * Keeps the forward rules of one server and runs them over a single shared connection. Stored
 * rules reach m_rules through load; start obtains the connection, opens a forward on it and files
 * that in m_forwards, while m_startingIds and m_errors hold the ids under way and failed, and
 * statusOf reads these three. Edits change the lists first, then write, and are taken back if the
 * write fails. A coroutine may resume after the session was deleted, so those that use members
 * again test a QPointer first. Paths that can end the last forward finish with closeIfIdle, which
 * drops the connection.
 */
#include "forward/forward_session.h"

#include "backend/connect_trusting_host_key.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "l10n/localization.h"

#include <QPointer>

#include <chrono>

namespace tarnwick {

QString ForwardFailure::text() const
{
    switch (kind) {
    case Kind::hostKeyDeclined:
        return tx(u"The host key was not trusted, so the connection was cancelled",
            u"没有信任主机密钥,已取消连接");
    case Kind::connectionLost:
        return tx(u"Connection lost", u"连接已断开");
    case Kind::message:
        break;
    }
    // Just the `message` kind gets here; the other two carry no words of their own.
    return message.text();
}

namespace {

// Closes a connection with nobody waiting for it; null is ignored. The lambda takes the connection
// as a parameter, which the coroutine frame keeps alive until the disconnect ends. A capture would
// die with the temporary lambda at the end of the statement, while the coroutine may still be
// suspended.
void disconnectLater(std::shared_ptr<RemoteConnection> connection)
{
    if (!connection)
        return;
    [](std::shared_ptr<RemoteConnection> c) -> QCoro::Task<void> {
        try {
            // A failure is swallowed, because no caller is left to receive it.
            co_await c->disconnect();
        } catch (...) {
        }
    }(std::move(connection));
}

} // namespace

ForwardSession::ForwardSession(HostKeyPrompt confirmHostKey, AuthPromptHandler onPrompt,
    protocol::Server server, std::shared_ptr<CoreSettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_confirmHostKey(std::move(confirmHostKey))
    , m_onPrompt(std::move(onPrompt))
    , m_settings(std::move(settings))
{
}

ForwardSession::~ForwardSession()
{
    if (!m_disposed)
        dispose();
}

QString ForwardSession::key() const
{
    return QStringLiteral("forwards.") + QString::number(m_server.id);
}

QString ForwardSession::openHereKey() const
{
    return QStringLiteral("thisDevice.forwardsOpen.") + QString::number(m_server.id);
}

// Silent after dispose(), so a coroutine that ends late does not wake the listeners.
void ForwardSession::notify()
{
    if (!m_disposed)
        emit changed();
}

QCoro::Task<std::vector<ForwardRule>> ForwardSession::readRules()
{
    std::vector<ForwardRule> rules;
    if (!m_settings)
        co_return rules;
    // Copies of the store pointer and the key: nothing after the await reads a member, so the
    // session may be deleted meanwhile.
    auto settings = m_settings;
    const QString entryKey = key();
    const std::optional<QString> value = co_await settings->get(entryKey);
    if (!value)
        co_return rules;
    // The last argument turns parse exceptions off. Malformed text comes back as discarded and
    // reads as no rules, like a missing entry.
    const auto parsed = nlohmann::ordered_json::parse(value->toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        co_return rules;
    // An element that fromJson turns down is skipped; the others keep their order.
    for (const auto& element : parsed)
        if (auto rule = ForwardRule::fromJson(element))
            rules.push_back(std::move(*rule));
    co_return rules;
}

QCoro::Task<ForwardSession::Stored> ForwardSession::readStored()
{
    Stored stored;
    // Taken before the first await, since the session may be gone once readRules returns.
    auto settings = m_settings;
    const QString openKey = openHereKey();
    stored.rules = co_await readRules();
    if (settings) {
        const std::optional<QString> open = co_await settings->get(openKey);
        if (open) {
            const auto ids = nlohmann::json::parse(open->toStdString(), nullptr, false);
            // Entries that are not strings are passed over: ["a", 5] opens up just "a". Text that
            // does not parse is no array and opens nothing.
            if (ids.is_array())
                for (const auto& id : ids)
                    if (id.is_string())
                        stored.openHere.insert(QString::fromStdString(id.get<std::string>()));
        }
    }
    co_return stored;
}

QCoro::Task<void> ForwardSession::load()
{
    if (m_loaded)
        co_return;
    QPointer<ForwardSession> self(this);
    // If the read throws, m_loaded stays false and the next call tries again.
    Stored stored = co_await readStored();
    // Two loads can overlap, as the flag is set only after the read. The first to finish wins; the
    // other must not overwrite edits made since.
    if (!self || self->m_loaded)
        co_return;
    self->m_rules = std::move(stored.rules);
    self->m_openHere = std::move(stored.openHere);
    self->m_loaded = true;
    self->notify();
}

QCoro::Task<void> ForwardSession::restoreStored(
    std::vector<ForwardRule> rules, std::set<QString> openHere)
{
    QPointer<ForwardSession> self(this);
    // Stays empty when the read throws, which keeps an unreadable store apart from one that holds
    // no rules.
    std::optional<Stored> stored;
    try {
        stored = co_await readStored();
    } catch (...) {
        // Unreadable too: what was shown before the change is what the entries hold.
    }
    if (!self || self->m_disposed)
        co_return;
    self->m_rules = stored ? std::move(stored->rules) : std::move(rules);
    self->m_openHere = stored ? std::move(stored->openHere) : std::move(openHere);
    // The list read back may lack rules that are running or starting. They end before the idle
    // check, or they would keep the connection open.
    self->stopVanished();
    self->closeIfIdle();
    self->notify();
}

// Ids are collected first, because the second loop erases from the containers walked here. Erasing
// a starting id cancels that start: start() finds it missing and stops the forward it received.
// Closing an idle connection and notifying are left to the caller.
void ForwardSession::stopVanished()
{
    std::set<QString> present;
    for (const auto& rule : m_rules)
        present.insert(rule.id);
    std::set<QString> gone;
    for (const auto& id : m_startingIds)
        if (!present.count(id))
            gone.insert(id);
    for (const auto& [id, forward] : m_forwards)
        if (!present.count(id))
            gone.insert(id);
    for (const auto& id : gone) {
        m_startingIds.erase(id);
        stopForwardOf(id);
    }
}

QCoro::Task<void> ForwardSession::reload()
{
    // Before the first load there is nothing to refresh; that load will read the current entries
    // anyway.
    if (!m_loaded)
        co_return;
    QPointer<ForwardSession> self(this);
    // Makes load() read again. The old rules stay in m_rules until the new ones have arrived.
    m_loaded = false;
    co_await load();
    if (!self)
        co_return;
    stopVanished();
    closeIfIdle();
    notify();
}

QCoro::Task<void> ForwardSession::startAuto()
{
    // Counts the calls, not the rules started.
    ++m_autoStarts;
    QPointer<ForwardSession> self(this);
    co_await load();
    if (!self || m_disposed)
        co_return;
    // A copy, because start() emits changed() and a listener may alter m_rules while the loop
    // runs.
    const std::vector<ForwardRule> rules = m_rules;
    for (const auto& rule : rules) {
        // A failed rule is not retried here; its error has to be cleared first by a start, stop or
        // save.
        if (!rule.autoStart || m_startingIds.count(rule.id) || m_forwards.count(rule.id)
            || m_errors.count(rule.id))
            continue;
        // Not awaited, so the starts overlap; they meet in connectShared and use one connection.
        start(rule);
    }
}

// Makes one connection on behalf of the starts that wait for it. The outcome, an exception
// included, is left in `attempt`, and connectShared rethrows it in each of those starts.
QCoro::Task<void> ForwardSession::runConnect(std::shared_ptr<ConnectAttempt> attempt)
{
    QPointer<ForwardSession> self(this);
    ConnectOptions options;
    options.onPrompt = m_onPrompt;
    auto confirm = m_confirmHostKey;
    const protocol::Server server = m_server;
    // Counted before the outcome is known, so failed attempts are included.
    ++m_connectCount;
    try {
        auto connection = co_await connectTrustingHostKey(server, confirm, options);
        // A connection stored in a deleted or disposed session would not be closed by anyone, so
        // it is closed here and the attempt stays without one.
        if (!self || m_disposed)
            disconnectLater(std::move(connection));
        else
            attempt->connection = std::move(connection);
    } catch (...) {
        attempt->error = std::current_exception();
    }
    // The attempt is marked done and taken out of m_connecting before waiters run, so a start made
    // by one of them uses the open connection or begins a new attempt.
    attempt->done = true;
    if (self) {
        if (m_connecting == attempt)
            m_connecting.reset();
        if (attempt->connection)
            m_connection = attempt->connection;
    }
    // Resuming a handle runs that start right here until it next suspends, and it may even delete
    // the session. The loop therefore walks a local list and touches no member.
    auto waiters = std::move(attempt->waiters);
    for (auto waiter : waiters)
        waiter.resume();
}

// Reuses the open connection, joins the attempt under way or begins one. Of three starts made
// together the first connects, the other two queue, and all receive the same result. Null is not
// an error here; start() reports it as a declined host key.
QCoro::Task<std::shared_ptr<RemoteConnection>> ForwardSession::connectShared()
{
    if (m_connection && !m_connection->isClosed()) {
        std::shared_ptr<RemoteConnection> open = m_connection;
        co_return open;
    }
    QPointer<ForwardSession> self(this);
    std::shared_ptr<ConnectAttempt> attempt = m_connecting;
    if (!attempt) {
        // This start connects; later ones wait for the same attempt.
        attempt = std::make_shared<ConnectAttempt>();
        m_connecting = attempt;
        co_await runConnect(attempt);
    } else {
        struct Wait {
            std::shared_ptr<ConnectAttempt> attempt;
            // An attempt that is already done must not be queued on, as its waiters have been
            // resumed and the new handle would hang.
            bool await_ready() const noexcept { return attempt->done; }
            void await_suspend(std::coroutine_handle<> waiter)
            {
                attempt->waiters.push_back(waiter);
            }
            void await_resume() const noexcept { }
        };
        // Named: GCC 12 destroys a braced temporary in a co_await expression twice, which
        // here would drop one reference to the attempt too many.
        Wait wait {attempt};
        co_await wait;
    }
    if (attempt->error)
        std::rethrow_exception(attempt->error);
    // A copy: every waiter of the attempt gets the same connection.
    std::shared_ptr<RemoteConnection> connection = attempt->connection;
    co_return connection;
}

QCoro::Task<void> ForwardSession::start(ForwardRule rule)
{
    const QString id = rule.id;
    // A rule that is starting or running is not started twice, so an id has at most one forward.
    if (m_disposed || m_startingIds.count(id) || m_forwards.count(id))
        co_return;
    QPointer<ForwardSession> self(this);
    // The entry is also the start's permit: stop(), stopVanished() and dispose() remove it, and
    // the check after startForward notices. While it is there, closeIfIdle leaves the connection
    // open.
    m_startingIds.insert(id);
    m_errors.erase(id);
    notify();

    std::optional<ForwardFailure> error;
    try {
        std::shared_ptr<RemoteConnection> connection = co_await connectShared();
        if (!self)
            co_return;
        if (!connection) {
            error = ForwardFailure {ForwardFailure::Kind::hostKeyDeclined, {}};
        } else {
            // Read after connecting, so a confirmation given during the connect still counts.
            const bool openToOthers = rule.bindAll && openHere(rule);
            const bool remote = rule.kind == ForwardKind::remote;
            const bool dynamic = rule.kind == ForwardKind::dynamic;
            std::optional<std::string> host;
            if (!dynamic)
                host = rule.targetHost.toStdString();
            // The cast keeps the low 16 bits, so ports must be within 0 to 65535 by now: 65616
            // would become 80.
            const auto listenPort = uint16_t(rule.localPort);
            // A dynamic rule has no fixed target, so it sends no host and port 0.
            const auto targetPort = uint16_t(dynamic ? 0 : rule.targetPort);
            std::shared_ptr<RemoteForward> forward = co_await connection->startForward(
                openToOthers, listenPort, remote, host, targetPort);
            // The rule was stopped, or the session disposed or deleted, while the request was out.
            // The new forward is stopped at once and not recorded.
            if (!self || m_disposed || !m_startingIds.count(id)) {
                if (forward)
                    forward->stop();
                if (!self)
                    co_return;
            } else {
                m_forwards[id] = forward;
                // The first running forward creates the timer and closeIfIdle removes it. The
                // interval is read here, so setPollInterval has no effect on a timer that already
                // runs.
                if (!m_poller) {
                    m_poller = new QTimer(this);
                    m_poller->setInterval(m_pollInterval);
                    connect(m_poller, &QTimer::timeout, this, &ForwardSession::poll);
                    m_poller->start();
                }
            }
        }
    } catch (const bindings::TypedError<protocol::ConnectFailure>& failure) {
        error = ForwardFailure {ForwardFailure::Kind::message,
            failure.words() ? WordedText::of(*failure.words())
                            : WordedText::same(failure.value().message)};
    } catch (...) {
        error = ForwardFailure {
            ForwardFailure::Kind::message, WordedText::of(std::current_exception())};
    }
    if (!self)
        co_return;
    if (error && !m_disposed)
        m_errors[id] = *error;
    // Must precede closeIfIdle: with the id still listed, a single failed start would count as
    // active and hold the connection open.
    m_startingIds.erase(id);
    closeIfIdle();
    notify();
}

// The entry leaves the map before stop() runs, with a local pointer keeping the forward alive, so
// code reached from stop() no longer finds it. An unknown id does nothing.
void ForwardSession::stopForwardOf(const QString& id)
{
    const auto it = m_forwards.find(id);
    if (it == m_forwards.end())
        return;
    auto forward = it->second;
    m_forwards.erase(it);
    if (forward)
        forward->stop();
}

// Works on running, starting and failed rules alike. Clearing the error makes a failed rule read
// as stopped again.
void ForwardSession::stop(const ForwardRule& rule)
{
    m_startingIds.erase(rule.id);
    stopForwardOf(rule.id);
    m_errors.erase(rule.id);
    closeIfIdle();
    notify();
}

void ForwardSession::poll()
{
    const bool down = !m_connection || m_connection->isClosed();
    // The ids are copied because stopForwardOf erases from the map.
    std::vector<QString> ids;
    for (const auto& [id, forward] : m_forwards)
        ids.push_back(id);
    for (const auto& id : ids) {
        // A reference into the map that dangles once stopForwardOf has run, so it must not be used
        // after that call.
        const auto& forward = m_forwards[id];
        if (down || !forward || forward->isStopped()) {
            stopForwardOf(id);
            m_errors[id] = ForwardFailure {ForwardFailure::Kind::connectionLost, {}};
        }
    }
    closeIfIdle();
    // Sent on each poll even if nothing was lost, so that listeners can read the connection counts
    // and warnings anew.
    notify();
}

void ForwardSession::closeIfIdle()
{
    if (anyActive())
        return;
    if (m_poller) {
        m_poller->stop();
        // Deleted later, not at once, because poll() gets here from this timer's own timeout
        // signal.
        m_poller->deleteLater();
        m_poller = nullptr;
    }
    // The member is emptied first, so the next start opens a new connection instead of reusing the
    // one being closed.
    disconnectLater(std::exchange(m_connection, nullptr));
}

QCoro::Task<void> ForwardSession::persist()
{
    if (!m_settings)
        co_return;
    auto settings = m_settings;
    const QString entryKey = key();
    std::optional<QString> value;
    // An empty list goes to the store as no value, not as "[]". The text is complete before the
    // await, so later edits do not change what this call writes.
    if (!m_rules.empty()) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& rule : m_rules)
            array.push_back(rule.toJson());
        value = QString::fromStdString(array.dump());
    }
    co_await settings->set(entryKey, value);
}

QCoro::Task<void> ForwardSession::persistOpenHere()
{
    if (!m_settings)
        co_return;
    auto settings = m_settings;
    const QString openKey = openHereKey();
    std::optional<QString> value;
    if (!m_openHere.empty()) {
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& id : m_openHere)
            ids.push_back(id.toStdString());
        value = QString::fromStdString(ids.dump());
    }
    co_await settings->set(openKey, value);
}

QCoro::Task<void> ForwardSession::save(ForwardRule rule)
{
    QPointer<ForwardSession> self(this);
    // Without the stored rules in memory, the write below would replace the whole entry with this
    // one rule.
    co_await load();
    if (!self)
        co_return;
    std::vector<ForwardRule> before = m_rules;
    std::set<QString> openBefore = m_openHere;
    std::vector<ForwardRule> rules = m_rules;
    std::optional<ForwardRule> replaced;
    for (auto& existing : rules) {
        if (existing.id == rule.id) {
            replaced = existing;
            existing = rule;
        }
    }
    // A new rule goes to the end; an edited one has kept its place.
    if (!replaced)
        rules.push_back(rule);
    m_rules = std::move(rules);
    m_errors.erase(rule.id);
    // True only if the set really changed, which spares the second write: insert reports a new id,
    // erase one that was there.
    const bool openChanged
        = rule.bindAll ? m_openHere.insert(rule.id).second : m_openHere.erase(rule.id) > 0;
    notify();
    co_await write(openChanged, std::move(before), std::move(openBefore));
    // Only a change that was written stops the forward the rule ran before; a failed one
    // leaves it running as stored.
    if (self && replaced)
        self->stop(*replaced);
}

QCoro::Task<void> ForwardSession::remove(ForwardRule rule)
{
    QPointer<ForwardSession> self(this);
    std::vector<ForwardRule> before = m_rules;
    std::set<QString> openBefore = m_openHere;
    std::vector<ForwardRule> rules;
    for (const auto& existing : m_rules)
        if (existing.id != rule.id)
            rules.push_back(existing);
    m_rules = std::move(rules);
    m_errors.erase(rule.id);
    // The permission goes with the rule, so the same id arriving again has to be confirmed anew.
    const bool openChanged = m_openHere.erase(rule.id) > 0;
    notify();
    co_await write(openChanged, std::move(before), std::move(openBefore));
    // Stopped once the removal is written: a failed one leaves the rule running as stored.
    if (self)
        self->stop(rule);
}

QCoro::Task<void> ForwardSession::write(
    bool openChanged, std::vector<ForwardRule> before, std::set<QString> openBefore)
{
    QPointer<ForwardSession> self(this);
    // co_await is not allowed inside a catch block, so the exception is kept until after it, where
    // the lists are restored before it is thrown on.
    std::exception_ptr failure;
    try {
        co_await persist();
        // The two entries are written one after the other. If the second write fails, the first
        // stays, which is why restoreStored reads both back instead of trusting the old copies.
        if (openChanged && self)
            co_await self->persistOpenHere();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The list goes back to what the profile holds, so nothing unsaved looks saved.
    if (self)
        co_await self->restoreStored(std::move(before), std::move(openBefore));
    std::rethrow_exception(failure);
}

QCoro::Task<void> ForwardSession::confirmOpenHere(ForwardRule rule)
{
    std::set<QString> openBefore = m_openHere;
    // Already confirmed, so there is nothing to write.
    if (!m_openHere.insert(rule.id).second)
        co_return;
    notify();
    QPointer<ForwardSession> self(this);
    std::exception_ptr failure;
    try {
        co_await persistOpenHere();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Just the ids were changed here, so the current rules serve as the fallback.
    if (self)
        co_await self->restoreStored(m_rules, std::move(openBefore));
    std::rethrow_exception(failure);
}

bool ForwardSession::openHere(const ForwardRule& rule) const
{
    return m_openHere.count(rule.id) > 0;
}

// The counter separates ids made in the same microsecond, which would end in -0 and -1; the time
// separates those of different runs, where the counter starts at 0 again.
QString ForwardSession::newId()
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return QString::number(now.count()) + QLatin1Char('-') + QString::number(m_seq++);
}

// Worked out from the id on each call. Starting wins over running and running over failed; an id
// found in none of the three is stopped.
ForwardStatus ForwardSession::statusOf(const ForwardRule& rule) const
{
    if (m_startingIds.count(rule.id))
        return ForwardStatus::starting;
    if (m_forwards.count(rule.id))
        return ForwardStatus::running;
    if (m_errors.count(rule.id))
        return ForwardStatus::failed;
    return ForwardStatus::stopped;
}

int64_t ForwardSession::activeOf(const ForwardRule& rule) const
{
    const auto it = m_forwards.find(rule.id);
    return it == m_forwards.end() || !it->second ? 0 : it->second->active();
}

// Comes from the running forward and vanishes with it, whereas the text of errorOf stays after the
// forward has ended.
std::optional<QString> ForwardSession::warningOf(const ForwardRule& rule) const
{
    const auto it = m_forwards.find(rule.id);
    if (it == m_forwards.end() || !it->second)
        return std::nullopt;
    const auto last = it->second->lastError();
    if (!last)
        return std::nullopt;
    return QString::fromStdString(*last);
}

std::optional<QString> ForwardSession::errorOf(const ForwardRule& rule) const
{
    const auto it = m_errors.find(rule.id);
    if (it == m_errors.end())
        return std::nullopt;
    return it->second.text();
}

void ForwardSession::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is torn down, so that coroutines resuming later see it and notify()
    // stays silent.
    m_disposed = true;
    if (m_poller) {
        m_poller->stop();
        m_poller->deleteLater();
        m_poller = nullptr;
    }
    for (auto& [id, forward] : m_forwards)
        if (forward)
            forward->stop();
    m_forwards.clear();
    // Starts still under way lose their permit and stop any forward they receive.
    m_startingIds.clear();
    disconnectLater(std::exchange(m_connection, nullptr));
}

} // namespace tarnwick
