// The assistant's answers to the backend's host requests during a reply: the machine list,
// preparing or connecting a machine, and asking the user to add a server to the scope. Every
// answer text goes to the model and is English; only this computer's label follows the
// interface language.
#include "ai_controller.h"

#include "backend/connection_pool.h"
#include "bindings/errors.h"
#include "l10n/localization.h"

#include "call_support.h"

#include <QPointer>
#include <QStringList>

namespace tarnwick {

// State of one connect attempt, shared by driveConnect, which fills it, and the prepare calls that
// wait on it. Either `connection` or `problem` is set before `settled` completes, so a waiter
// checks `problem` first and may then use `connection`.
struct AiController::PendingConnect {
    std::shared_ptr<AiChat> chat; // The chat the connect is for.
    std::shared_ptr<Settled> settled = std::make_shared<Settled>();
    std::shared_ptr<RemoteConnection> connection; // Set when it succeeded.
    std::optional<QString> problem; // The answer when it did not.
};

namespace {

const QString kCancelled = QStringLiteral("The request was cancelled.");

// Ids 3 and 7 give "3, 7". The answers list ids because the servers passed in were matched by the
// same name, which cannot tell them apart.
QString idList(const std::vector<protocol::Server>& servers)
{
    QStringList ids;
    for (const auto& s : servers)
        ids << QString::number(s.id);
    return ids.join(u", ");
}

// `serverId` stays 0 for failures, for the local machine and for answers that only carry text.
AiHostReply reply(bool ok, const QString& text, int64_t serverId = 0)
{
    return AiHostReply {ok, text.toStdString(), serverId};
}

// Takes the place of the host key question in driveConnect when no dialog is set: with nobody to
// ask, the answer is no.
QCoro::Task<bool> declineHostKey(protocol::Server, protocol::HostKeyInfo, bool)
{
    co_return false;
}

} // namespace

// Ignores case and outer spaces, so " Local " matches. The label in the interface language counts
// too, since describeServers shows the model that label.
bool AiController::isLocalName(const QString& text)
{
    const QString name = text.trimmed().toLower();
    return name == u"local" || name == u"this computer" || name == u"本机"
        || name == QString::fromStdString(thisComputerLabel()).toLower();
}

// Adds the id when the name alone would mislead: another saved server has exactly the same name,
// or the name reads as this computer. A server called "local" with id 3 becomes "local (#3)". Both
// values go into one arg() call, so a "%2" inside a name is not replaced.
QString AiController::labelOf(const protocol::Server& server) const
{
    const QString name = QString::fromStdString(server.name);
    bool ambiguous = isLocalName(name);
    if (!ambiguous && m_servers)
        for (const auto& other : m_servers())
            if (other.id != server.id && other.name == server.name) {
                ambiguous = true;
                break;
            }
    return ambiguous ? QStringLiteral("%1 (#%2)").arg(name, QString::number(server.id)) : name;
}

// The saved servers in the execution scope at this moment. This computer is never among them, so
// callers check m_scope.local() separately.
std::vector<protocol::Server> AiController::candidates() const
{
    const auto current = m_currentServer ? m_currentServer() : std::nullopt;
    return m_scope.serversIn(m_servers ? m_servers() : std::vector<protocol::Server> {}, current);
}

// Builds the text for the list request: one line per machine in scope, or an explanation of why
// there is none. It reads the scope, the open server and the pool afresh on each call.
QString AiController::describeServers() const
{
    const auto current = m_currentServer ? m_currentServer() : std::nullopt;
    QStringList lines;
    if (m_scope.local())
        lines << QStringLiteral("- id local: %1 (the user's own computer, %2; commands run in the "
                                "user's login shell)")
                     .arg(QString::fromStdString(thisComputerLabel()),
                         m_services.systemName ? m_services.systemName() : QStringLiteral("Linux"));
    for (const auto& s : candidates()) {
        QStringList attributes;
        if (!s.group.empty())
            attributes << QStringLiteral("group: ") + QString::fromStdString(s.group);
        // "Connected" here means that the pool has a live connection to the server, whether or not
        // this chat has one in m_connections.
        const bool alive = m_pool && !m_pool->alive(s.id).empty();
        attributes << (alive ? QStringLiteral("connected") : QStringLiteral("not connected"));
        if (current && current->id == s.id)
            attributes << QStringLiteral("the user is viewing this one");
        lines << QStringLiteral("- id %1: %2 (%3)")
                     .arg(s.id)
                     .arg(QString::fromStdString(s.name), attributes.join(u"; "));
    }
    // The count is filled in before the machine lines are appended, so a "%1" in a server name is
    // left as it is.
    if (!lines.isEmpty())
        return QStringLiteral("Machines in the execution scope (%1). Pass the id as the `server` "
                              "argument. Saved servers outside the scope are not listed; if the "
                              "user names one, call request_server.\n")
                   .arg(lines.size())
            + lines.join(u'\n');
    // An empty scope has two causes that need different advice: it follows the viewed server and
    // none is open, or the user left it empty.
    if (m_scope.follow() && !current)
        return QStringLiteral(
            "Nothing is in the execution scope right now: it follows the server the user is "
            "viewing, and no server is open. Answer without running commands, or ask the user to "
            "open the server they mean or check it in the execution scope. If they named a saved "
            "server, you can call request_server with that name.");
    return QStringLiteral(
        "Nothing is in the execution scope: the user chose not to let you run commands in this "
        "chat. Answer without running commands, or tell the user they can choose servers in the "
        "execution scope. If they named a saved server, you can call request_server with that "
        "name.");
}

// Turns the model's `server` argument into this computer, a server in scope, or a text saying why
// neither fits. Order matters: local names, then id, then exact name, then name ignoring case.
// Without an argument it falls back to the viewed server or to the sole machine in scope.
AiController::Resolved AiController::resolve(const std::optional<std::string>& argument) const
{
    const QString text = QString::fromStdString(argument.value_or(std::string())).trimmed();
    const auto current = m_currentServer ? m_currentServer() : std::nullopt;
    const auto inScope = candidates();
    if (!text.isEmpty()) {
        if (isLocalName(text)) {
            if (m_scope.local())
                return Local {};
            return QStringLiteral("This computer is not in the execution scope. Only the user can "
                                  "add it; tell them if the task needs it.");
        }
        // Accepts "#12" as well as "12", because labelOf shows ids with the sign.
        QString digits = text;
        if (digits.startsWith(u'#'))
            digits.remove(0, 1);
        bool isNumber = false;
        const qint64 id = digits.toLongLong(&isNumber);
        // A number that is no id in scope is not an error yet: it falls through to the names, so a
        // server called "2024" can still be found.
        if (isNumber)
            for (const auto& s : inScope)
                if (s.id == id)
                    return s;
        std::vector<protocol::Server> matches;
        for (const auto& s : inScope)
            if (QString::fromStdString(s.name) == text)
                matches.push_back(s);
        // Case is ignored only when no exact match exists. With "Web" and "web" both in scope,
        // "Web" picks one server, while "WEB" matches both and is answered as ambiguous.
        if (matches.empty()) {
            const QString lower = text.toLower();
            for (const auto& s : inScope)
                if (QString::fromStdString(s.name).toLower() == lower)
                    matches.push_back(s);
        }
        if (matches.size() == 1)
            return matches.front();
        if (matches.size() > 1)
            return QStringLiteral("Several machines in the execution scope are named \"%1\" (ids "
                                  "%2). Pass the id of the one you mean; if it is not clear "
                                  "which, ask the user.")
                .arg(text, idList(matches));
        return QStringLiteral("There is no machine with the id or name \"%1\" in the execution "
                              "scope. Call list_servers to see what is in it. If the user asked "
                              "about a saved server by that name, call request_server with the "
                              "name.")
            .arg(text);
    }
    // When the scope follows the user, the viewed server wins even if other machines are in scope
    // too.
    if (m_scope.follow() && current)
        return *current;
    // Two servers plus this computer make 3, so the model has to choose. With exactly 1 there is
    // nothing to choose, and that machine is used.
    const size_t count = inScope.size() + (m_scope.local() ? 1 : 0);
    if (count == 1) {
        if (inScope.empty())
            return Local {};
        return inScope.front();
    }
    if (count > 1)
        return QStringLiteral("Several machines are in the execution scope. Call list_servers and "
                              "pass the id of the one to use as `server`.");
    // From here on nothing is in scope. A scope that follows an open server has already returned
    // above, so the last answer can say that none is open.
    if (!m_scope.follow())
        return QStringLiteral(
            "Nothing is in the execution scope: the user chose not to let you run commands in "
            "this chat.");
    return QStringLiteral("No server is open in the app and nothing else is in the execution "
                          "scope. Ask the user which server they mean.");
}

// To be asked again after a wait: meanwhile the controller may have been disposed, the reply may
// have ended, or another chat may have been opened. Work done for the old chat must not continue
// then.
bool AiController::stillFor(const std::shared_ptr<AiChat>& chat) const
{
    return !m_disposed && m_busy && chat && m_chat == chat;
}

// Holds the controller and the chat weakly until the request arrives, so a late call gets the
// cancelled answer instead of touching a destroyed object. From then on the strong `chat` keeps
// the chat alive for the whole request.
QCoro::Task<AiHostReply> AiController::hostRequestFor(QPointer<AiController> self,
    std::weak_ptr<AiChat> weakChat, AiHostAction action, std::optional<std::string> argument)
{
    auto chat = weakChat.lock();
    if (!self || !chat)
        co_return reply(false, kCancelled);
    co_return co_await self->hostRequest(std::move(chat), action, std::move(argument));
}

AiHostHandler AiController::handlerFor(const std::shared_ptr<AiChat>& chat)
{
    QPointer<AiController> self(this);
    std::weak_ptr<AiChat> weak = chat;
    // The lambda only forwards and is not a coroutine itself. The captures of a coroutine lambda
    // live in the closure, which may be gone while the coroutine is suspended; the parameters of
    // hostRequestFor are copied into its own frame.
    return [self, weak](AiHostAction action, std::optional<std::string> argument) {
        return hostRequestFor(self, weak, action, std::move(argument));
    };
}

QCoro::Task<AiHostReply> AiController::hostRequest(
    std::shared_ptr<AiChat> chat, AiHostAction action, std::optional<std::string> argument)
{
    switch (action) {
    case AiHostAction::list:
        co_return reply(true, describeServers());
    case AiHostAction::prepare:
        co_return co_await prepare(std::move(chat), std::move(argument), false);
    case AiHostAction::connect:
        co_return co_await prepare(std::move(chat), std::move(argument), true);
    case AiHostAction::request:
        co_return co_await request(std::move(chat), std::move(argument));
    }
    co_return reply(false, QStringLiteral("unsupported request"));
}

// Serves both prepare and connect: resolves the machine, reuses or makes its connection and
// attaches it to the chat. With `connect` set it also opens the server in the app and refuses this
// computer, which needs no connection.
QCoro::Task<AiHostReply> AiController::prepare(
    std::shared_ptr<AiChat> chat, std::optional<std::string> argument, bool connect)
{
    const Resolved resolved = resolve(argument);
    if (const auto* problem = std::get_if<QString>(&resolved))
        co_return reply(false, *problem);
    const QString localLabel = QString::fromStdString(thisComputerLabel());
    if (std::holds_alternative<Local>(resolved)) {
        if (connect)
            co_return reply(false,
                QStringLiteral("This computer does not need connecting. Pass `server: \"local\"` "
                               "to the other tools to run commands on it."));
        const std::string home
            = m_services.homeFolder ? m_services.homeFolder().toStdString() : std::string();
        chat->attachLocal(localLabel.toStdString(), home,
            m_services.shellEnvironment ? m_services.shellEnvironment()
                                        : std::vector<std::pair<std::string, std::string>> {});
        co_return reply(true, localLabel);
    }
    const protocol::Server server = std::get<protocol::Server>(resolved);
    const QString label = labelOf(server);
    std::shared_ptr<RemoteConnection> connection;
    // A closed connection may still be in the map; it counts as absent here and is replaced by
    // driveConnect.
    if (const auto it = m_connections.find(server.id);
        it != m_connections.end() && !it->second->isClosed()) {
        connection = it->second;
    } else {
        // Overlapping requests for one server share one connect.
        std::shared_ptr<PendingConnect> pending;
        // An attempt begun for another chat is not joined, because it ends as cancelled once that
        // chat is no longer the open one.
        if (const auto p = m_connecting.find(server.id);
            p != m_connecting.end() && p->second->chat == chat) {
            pending = p->second;
        } else {
            pending = std::make_shared<PendingConnect>();
            pending->chat = chat;
            // Stored before the connect starts: a QCoro task runs at once up to its first
            // suspension, and driveConnect removes this entry when it ends.
            m_connecting[server.id] = pending;
            driveConnect(server, chat, pending); // Runs on by itself; `pending` reports.
        }
        QPointer self(this);
        Settled::Awaiter joined {pending->settled};
        co_await joined;
        // The controller may have been destroyed during the wait, so `self` is checked before any
        // member is used again.
        if (!self)
            co_return reply(false, kCancelled);
        if (pending->problem)
            co_return reply(false, *pending->problem);
        if (!stillFor(chat))
            co_return reply(false, kCancelled);
        connection = pending->connection;
    }
    chat->attach(label.toStdString(), server.id, connection);
    if (connect && onOpenServer)
        onOpenServer(server);
    co_return reply(true, label, server.id);
}

// Runs one connect to its end and reports through `pending`. Nobody awaits this task, so failures
// are turned into `problem`, and each way out completes `settled`; otherwise the waiting prepare
// calls would hang.
QCoro::Task<void> AiController::driveConnect(
    protocol::Server server, std::shared_ptr<AiChat> chat, std::shared_ptr<PendingConnect> pending)
{
    QPointer self(this);
    const QString label = labelOf(server);
    const QString prefix = QStringLiteral("Could not connect to %1: ").arg(label);
    // Shared with the callback below, which collects the fingerprints of keys accepted without
    // asking for the activity record.
    auto trusted = std::make_shared<QStringList>();
    std::shared_ptr<RemoteConnection> connection;
    try {
        bool trustNew = false;
        if (m_services.readSetting) {
            try {
                QString key = QStringLiteral("ai.trust_new_hosts");
                const auto value = co_await m_services.readSetting(std::move(key));
                trustNew = value && *value == u"1";
            } catch (...) {
                // An unreadable setting counts as off, so new host keys are then not accepted
                // automatically.
                trustNew = false;
            }
        }
        if (!self) {
            pending->problem = kCancelled;
            pending->settled->complete();
            co_return;
        }
        ConnectOptions options;
        options.pool = m_pool;
        options.trustNewHosts = trustNew;
        options.onAutoTrusted = [trusted](protocol::Server, protocol::HostKeyInfo key) {
            trusted->push_back(QString::fromStdString(key.fingerprint));
        };
        HostKeyQuestion confirm
            = onConfirmHostKey ? onConfirmHostKey : HostKeyQuestion(&declineHostKey);
        connection = co_await connectTrustingHostKey(server, confirm, options);
    } catch (const bindings::TypedError<protocol::ConnectFailure>& failure) {
        pending->problem = prefix + failureText(failure.value());
    } catch (...) {
        pending->problem = prefix + QStringLiteral("the connection failed.");
    }
    // Removes the entry only if it still belongs to this attempt. A request from another chat may
    // have put its own attempt under the same server id.
    const auto forget = [&] {
        if (self) {
            const auto it = m_connecting.find(server.id);
            if (it != m_connecting.end() && it->second == pending)
                m_connecting.erase(it);
        }
    };
    // Comes before the outcome is looked at, so cancellation replaces even a failure text.
    if (!self || !stillFor(chat)) {
        // The turn ended or another chat opened while connecting: keep nothing.
        disconnectQuietly(connection);
        pending->problem = kCancelled;
        forget();
        pending->settled->complete();
        co_return;
    }
    // No exception and no connection is taken to mean that the host key was declined.
    if (!pending->problem && !connection)
        pending->problem = prefix + QStringLiteral("the user did not trust its host key.");
    if (!pending->problem) {
        // A connection replaced in this chat is let go, open or not.
        if (const auto it = m_connections.find(server.id);
            it != m_connections.end() && it->second != connection)
            disconnectQuietly(it->second);
        // Stored before the waiters are released, so a later prepare finds the connection here and
        // does not connect again.
        m_connections[server.id] = connection;
        pending->connection = connection;
        if (m_services.recordConnect)
            recordDetached(m_services.recordConnect, server.id, chat->conversationId(),
                trusted->join(u", ").toStdString());
        if (onOpenActivity)
            onOpenActivity(server);
    }
    // The entry goes first, then the waiters are released: a request that comes in afterwards must
    // not join a finished attempt.
    forget();
    pending->settled->complete();
}

// Takes its arguments by value, so they live in the coroutine's frame and do not depend on the
// caller, which does not wait.
QCoro::Task<void> AiController::recordDetached(
    std::function<QCoro::Task<void>(int64_t, std::optional<int64_t>, std::string)> record,
    int64_t serverId, std::optional<int64_t> conversationId, std::string trusted)
{
    try {
        co_await record(serverId, conversationId, std::move(trusted));
    } catch (...) {
        // The activity record is best effort.
    }
}

// Finds a saved server by name, in or out of the scope, and asks the user to add it. Exact names
// win over names that differ in case, as in resolve, but ids are not accepted. If one match is
// already in scope, its id is returned without asking.
QCoro::Task<AiHostReply> AiController::request(
    std::shared_ptr<AiChat> chat, std::optional<std::string> argument)
{
    const QString text = QString::fromStdString(argument.value_or(std::string())).trimmed();
    if (text.isEmpty())
        co_return reply(false, QStringLiteral("Pass the name the user used for the server."));
    if (isLocalName(text))
        co_return reply(false,
            QStringLiteral("This computer can only be added by the user, in the execution scope "
                           "above the input box. Tell them if the task needs it."));
    const auto all = m_servers ? m_servers() : std::vector<protocol::Server> {};
    std::vector<protocol::Server> matches;
    for (const auto& s : all)
        if (QString::fromStdString(s.name) == text)
            matches.push_back(s);
    if (matches.empty()) {
        const QString lower = text.toLower();
        for (const auto& s : all)
            if (QString::fromStdString(s.name).toLower() == lower)
                matches.push_back(s);
    }
    if (matches.empty())
        co_return reply(false,
            QStringLiteral("There is no saved server named \"%1\". Ask the user to check the name.")
                .arg(text));
    const auto current = m_currentServer ? m_currentServer() : std::nullopt;
    std::vector<protocol::Server> inScope;
    for (const auto& s : matches)
        if (m_scope.includes(s, current))
            inScope.push_back(s);
    if (!inScope.empty())
        co_return reply(true,
            QStringLiteral("\"%1\" is already in the execution scope (id %2). Pass the id as "
                           "`server`.")
                .arg(text, idList(inScope)));
    QPointer self(this);
    // Stays empty when no dialog is set, which is answered like a refusal.
    std::optional<protocol::Server> chosen;
    if (onConfirmServer) {
        // A local copy keeps the callback alive while its dialog is open, even if the controller
        // goes away meanwhile.
        auto ask = onConfirmServer;
        // All matches are handed over, so with several servers of one name the user decides which
        // is meant.
        chosen = co_await ask(matches);
    }
    if (!self || !stillFor(chat))
        co_return reply(false, kCancelled);
    if (!chosen)
        co_return reply(false,
            QStringLiteral("The user did not add \"%1\" to the execution scope. Do not ask again "
                           "unless the user asks for it.")
                .arg(text));
    const protocol::Server server = *chosen;
    // Built from the scope as it is after the dialog, so changes the user made to it in the
    // meantime are kept.
    AiScope wider = m_scope.withServer(server.id);
    bool stored = true;
    try {
        co_await setScope(std::move(wider));
    } catch (...) {
        // The user is told in the window (nobody words the failure here).
        stored = false;
    }
    if (!self)
        co_return reply(false, kCancelled);
    if (!stored)
        co_return reply(false,
            QStringLiteral("The user chose \"%1\", but the execution scope could not be saved, "
                           "so it was not added.")
                .arg(text));
    co_return reply(true,
        QStringLiteral("Added %1 to the execution scope. Its id is %2; pass it as `server`.")
            .arg(labelOf(server), QString::number(server.id)),
        server.id);
}

} // namespace tarnwick
