/*
 * Holds the state of one open assistant chat and turns the backend's event stream into the items a
 * view draws. send() starts a turn and listens; apply() folds each event into m_items, and
 * finish() closes the turn whichever way it ends. Opening, starting or deleting a chat swaps the
 * chat, its scope, its model and its connections together. Most work is in coroutines, so after a
 * co_await the code checks through a QPointer that the controller still exists, and often that
 * m_chat is still the one it began with. Views learn of changes through notify().
 */
#include "ai_controller.h"

#include "backend/connection_pool.h"
#include "backend/core_backend.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "state/run_reporting.h"
#include "terminal/local_terminals.h"

#include "ai_endpoint_failure.h"
#include "app_api.h"
#include "command_end.h"

#include <QPointer>
#include <QSysInfo>

#include <algorithm>

#include <coroutine>

namespace tarnwick {

namespace {

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// A turn's failure as the backend sent it and keeps it in the chat (its kind and its words in
// both languages in front), worded as every failure is. An endpoint's error answer that a chat
// stored before kept in the words of one language reads in both.
WordedText keptFailure(const std::string& sent)
{
    // Wrapping the stored text in a BackendError sends it through the same wording as an exception
    // that was really thrown.
    const WordedText words = failureWords(std::make_exception_ptr(bindings::BackendError(sent)));
    // Equal words in both languages mean the text has no translation. Only then is it parsed as an
    // endpoint's answer; if that fails too, the words stay as they are.
    if (words.english() == words.chinese())
        if (const auto answer = protocol::aiEndpointFailureOf(words.english().toStdString()))
            return WordedText::of(protocol::aiEndpointFailureWords(*answer));
    return words;
}

} // namespace

AiControllerServices AiControllerServices::real()
{
    // Every access to the backend and the platform goes through these functions, so a controller
    // given other ones runs without either.
    AiControllerServices s;
    s.newChat = [](int64_t serverId) { return CoreBackend::instance().newAiChat(serverId); };
    s.openChat = [](int64_t serverId, int64_t conversationId) {
        return CoreBackend::instance().openAiChat(serverId, conversationId);
    };
    s.listConversations = [] { return bindings::api::ai::listAiConversations(); };
    s.deleteConversation = [](int64_t id) { return bindings::api::ai::deleteAiConversation(id); };
    s.renameConversation = [](int64_t id, std::string title) {
        return bindings::api::ai::renameAiConversation(id, std::move(title));
    };
    s.readSetting = [](QString key) -> QCoro::Task<std::optional<QString>> {
        std::string name = key.toStdString();
        auto value = co_await bindings::api::settings::getSetting(std::move(name));
        if (!value)
            co_return std::nullopt;
        co_return QString::fromStdString(*value);
    };
    s.recordConnect
        = [](int64_t serverId, std::optional<int64_t> conversationId, std::string trusted) {
              return bindings::api::activity::recordActivityConnect(serverId, std::nullopt,
                  std::nullopt, conversationId, std::string(), std::move(trusted));
          };
    s.homeFolder = [] { return platformHome(); };
    s.shellEnvironment = [] {
        std::vector<std::pair<std::string, std::string>> out;
        const auto environment = platformShellEnvironment();
        for (auto it = environment.begin(); it != environment.end(); ++it)
            out.emplace_back(it.key().toStdString(), it.value().toStdString());
        return out;
    };
    s.systemName = [] {
        // The result names Linux in either case: "Foo Linux 3" stays as it is, while "Foo OS 3"
        // becomes "Linux, Foo OS 3". The test is case-sensitive.
        const QString pretty = QSysInfo::prettyProductName();
        return pretty.contains(u"Linux") ? pretty : QStringLiteral("Linux, %1").arg(pretty);
    };
    return s;
}

AiController::AiController(CurrentServerFn currentServer, SummaryFn summaryOf,
    std::shared_ptr<ConnectionPool> pool, ServersFn servers, AiControllerServices services,
    QObject* parent)
    : QObject(parent)
    , m_currentServer(std::move(currentServer))
    , m_summaryOf(std::move(summaryOf))
    , m_pool(std::move(pool))
    , m_servers(std::move(servers))
    , m_services(std::move(services))
{
}

AiController::~AiController()
{
    dispose();
}

void AiController::notify()
{
    // After dispose() no signal goes out, so late callbacks may still call this.
    if (!m_disposed)
        emit changed();
}

std::optional<int64_t> AiController::currentId() const
{
    return m_chat ? m_chat->conversationId() : std::nullopt;
}

std::optional<QString> AiController::currentTitle() const
{
    // The stored title comes first. A chat without an id, or one not in the loaded list yet, falls
    // through to the first line of its first user message: "Check disk\nthen clean" gives "Check
    // disk".
    if (const auto id = currentId())
        for (const auto& c : m_conversations)
            if (c.id == *id)
                return fromStd(c.title);
    for (const auto& item : m_items)
        if (const auto* user = aiItemAs<AiUserMessage>(item))
            return user->text.section(u'\n', 0, 0);
    return std::nullopt;
}

std::vector<int64_t> AiController::connectedServers() const
{
    std::vector<int64_t> out;
    for (const auto& [id, connection] : m_connections)
        out.push_back(id);
    return out;
}

// Loading.

QCoro::Task<void> AiController::load()
{
    // The first call starts the load and later ones join it. m_load is kept after the end, so a
    // further call returns at once and loads nothing again, even when the first load failed.
    if (!m_load) {
        m_load = std::make_shared<Settled>();
        runLoad(m_load); // Runs on by itself; `m_load` reports the end.
    }
    Settled::Awaiter joined {m_load};
    co_await joined;
}

QCoro::Task<void> AiController::runLoad(std::shared_ptr<Settled> done)
{
    // The controller can be destroyed while the list is being fetched; `done` is held by this
    // coroutine itself, so the waiting callers are released even then.
    QPointer self(this);
    try {
        co_await refreshConversations();
        // The first chat of the list opens only if nothing has begun meanwhile. A message sent
        // during the fetch is in m_items before its chat exists, which is why both are checked.
        if (self && !m_disposed && !m_conversations.empty() && m_items.empty() && !m_chat) {
            const int64_t first = m_conversations.front().id;
            co_await open(first);
        }
    } catch (...) {
        // A failed load leaves the controller as it was.
    }
    done->complete();
}

QCoro::Task<void> AiController::refreshConversations()
{
    QPointer self(this);
    auto list = co_await m_services.listConversations();
    if (!self || m_disposed)
        co_return;
    // The old list is replaced only after a successful fetch; an exception leaves the function
    // before this line.
    m_conversations = std::move(list);
    notify();
}

QCoro::Task<void> AiController::refreshDetached(QPointer<AiController> self)
{
    // Failures are ignored; the list keeps what it had.
    try {
        if (self)
            co_await self->refreshConversations();
    } catch (...) {
    }
}

void AiController::refreshInBackground()
{
    refreshDetached(QPointer(this));
}

// Turns.

QCoro::Task<void> AiController::send(QString message, std::optional<QString> context)
{
    const QString text = message.trimmed();
    if (text.isEmpty() || m_busy || m_disposed)
        co_return;
    // The turn counts as busy, and the message is shown, before the first suspension. A second
    // send() in the meantime therefore returns at the check above.
    m_busy = true;
    m_items.push_back(std::make_shared<AiUserMessage>(text));
    notify();
    QPointer self(this);
    try {
        const std::optional<protocol::Server> current
            = m_currentServer ? m_currentServer() : std::nullopt;
        std::shared_ptr<AiChat> chat = m_chat;
        if (!chat) {
            // The server current at the first message becomes the chat's server for good; 0 stands
            // for none. The chat is made only now, so a new conversation that is never used
            // creates nothing.
            m_chatServerId = current ? current->id : 0;
            chat = m_services.newChat(m_chatServerId);
            // Stored before the awaits below, so that cancel() reaches this chat and the check
            // after them can tell whether another one took its place.
            m_chat = chat;
            if (!m_model.isEmpty()) {
                std::string model = m_model.toStdString();
                // An empty name goes with the model here, as in chooseModel() for an empty
                // transcript: there was no earlier model to switch from.
                std::string noSwitch;
                co_await chat->setModel(std::move(model), std::move(noSwitch));
                if (!self)
                    co_return;
            }
            // A default scope is not sent; only one chosen before the first message has to reach
            // the new chat.
            if (!m_scope.isDefault()) {
                std::string scope = m_scope.encode();
                co_await chat->setScope(std::move(scope));
                if (!self)
                    co_return;
            }
        }
        // Cancelled or replaced while the chat was being made: the turn has ended already.
        if (!m_busy || m_chat != chat)
            co_return;
        std::optional<std::string> label;
        std::optional<int64_t> serverId;
        std::optional<std::string> summary;
        // The current server's label, id and summary go along only if the scope includes it.
        // Otherwise all three stay empty and the turn is sent without them.
        if (current && m_scope.includes(*current, current)) {
            label = labelOf(*current).toStdString();
            serverId = current->id;
            if (m_summaryOf)
                if (const auto s = m_summaryOf(current->id))
                    summary = s->toStdString();
        }
        // The context travels beside the message and is not part of the item shown, which holds
        // the typed text alone.
        std::optional<std::string> contextText;
        if (context)
            contextText = context->toStdString();
        auto stream = chat->send(text.toStdString(), label, serverId, handlerFor(chat),
            m_scope.local(), summary, contextText);
        // Each subscription remembers its turn's number. When turn 4 is cancelled and turn 5 runs,
        // an event of 4 no longer matches and goes to applyStopped(), and its end or error cannot
        // finish turn 5.
        const uint64_t turn = ++m_turn;
        m_subscription = std::move(stream).listen(
            this,
            [this, turn](protocol::AiEvent event) {
                if (turn == m_turn && m_busy)
                    apply(event);
                else
                    applyStopped(event);
            },
            [this, turn](std::exception_ptr error) {
                if (turn == m_turn)
                    finish(failureWords(error));
            },
            [this, turn] {
                if (turn == m_turn)
                    finish();
            });
    } catch (...) {
        if (self)
            finish(failureWords(std::current_exception()));
    }
}

AiThinking* AiController::currentThinking() const
{
    // The search stops at the last user message, so a turn has one thinking block: reasoning that
    // resumes after a command joins the block above that command.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if ((*it)->type == AiItemType::userMessage)
            return nullptr;
        if (auto* thinking = aiItemAs<AiThinking>(*it))
            return thinking;
    }
    return nullptr;
}

AiCommand* AiController::cardOf(const std::string& id) const
{
    // Searched from the end, so if an id occurs twice in a chat the latest card gets the event.
    const QString wanted = fromStd(id);
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if (auto* card = aiItemAs<AiCommand>(*it); card && card->id == wanted)
            return card;
    return nullptr;
}

void AiController::apply(const protocol::AiEvent& event)
{
    using Kind = protocol::AiEventKind;
    if (!m_busy)
        return;
    switch (event.kind) {
    case Kind::text:
        // Text arrives in pieces: "Hel" and "lo" become one item "Hello". Once a card or a
        // thinking block lies between, the next piece starts a new item.
        if (auto* last = m_items.empty() ? nullptr : aiItemAs<AiAssistantText>(m_items.back()))
            last->text += fromStd(event.text);
        else
            m_items.push_back(std::make_shared<AiAssistantText>(fromStd(event.text)));
        break;
    case Kind::reasoning:
        if (auto* thinking = currentThinking()) {
            // An inactive block has had its reasoningDone, so this is a new round of thinking and
            // is set off by a blank line.
            if (!thinking->active)
                thinking->text += QStringLiteral("\n\n");
            thinking->text += fromStd(event.text);
            thinking->active = true;
        } else {
            auto item = std::make_shared<AiThinking>();
            item->text = fromStd(event.text);
            item->active = true;
            m_items.push_back(std::move(item));
        }
        break;
    case Kind::reasoningDone:
        if (auto* thinking = currentThinking()) {
            // Rounds add up: 1200 ms and then 800 ms show as 2000. A missing time counts as 0.
            thinking->millis = thinking->millis.value_or(0) + event.millis.value_or(0);
            thinking->active = false;
        }
        break;
    case Kind::commandProposed: {
        auto card = std::make_shared<AiCommand>();
        card->id = fromStd(event.commandId);
        card->serverLabel = fromStd(event.serverLabel);
        card->local = event.local;
        card->note = fromStd(event.reason);
        card->needsApproval = event.needsApproval;
        card->command = fromStd(event.text);
        // A command that needs no approval is shown as running at once, without waiting for its
        // commandStarted.
        card->status
            = event.needsApproval ? AiCommandStatus::awaitingApproval : AiCommandStatus::running;
        m_items.push_back(std::move(card));
        break;
    }
    case Kind::commandStarted:
        if (auto* card = cardOf(event.commandId)) {
            // The event's text replaces the proposed one, so the card shows the command that was
            // really started.
            card->command = fromStd(event.text);
            card->status = AiCommandStatus::running;
        }
        break;
    case Kind::commandFinished:
        if (auto* card = cardOf(event.commandId)) {
            card->status = AiCommandStatus::finished;
            card->output = fromStd(event.output);
            card->stderrText = fromStd(event.stderr_);
            card->exitCode = event.exitCode ? std::optional<int>(static_cast<int>(*event.exitCode))
                                            : std::nullopt;
            card->truncated = event.truncated;
            card->timedOut = event.timedOut;
            // A time-out says beside it whether the server confirmed the command's end.
            card->error = event.text.empty() ? std::nullopt : std::optional(fromStd(event.text));
        }
        break;
    case Kind::commandFailed:
        if (auto* card = cardOf(event.commandId)) {
            card->status = AiCommandStatus::failed;
            card->error = fromStd(event.text);
        }
        break;
    case Kind::commandRejected:
        if (auto* card = cardOf(event.commandId))
            card->status = AiCommandStatus::rejected;
        break;
    case Kind::done:
        // finish() notifies by itself, hence the return past the notify() below.
        finish();
        return;
    case Kind::failed:
        finish(keptFailure(event.text));
        return;
    }
    notify();
}

void AiController::finish(std::optional<WordedText> error)
{
    if (!m_busy)
        return;
    // Cleared first: everything that ends a turn comes through here, and a second call, from the
    // stream's end after a `done` event for instance, stops at the check above.
    m_busy = false;
    // Moved to a local so that the member is already empty while the stream is being cancelled.
    auto subscription = std::move(m_subscription);
    subscription.cancel();
    // No card may outlive its turn as waiting or running, or it would offer an approval nobody
    // handles. Cards that have already ended keep their result.
    for (const auto& item : m_items) {
        if (auto* card = aiItemAs<AiCommand>(item)) {
            if (card->status == AiCommandStatus::awaitingApproval
                || card->status == AiCommandStatus::running) {
                card->status = AiCommandStatus::failed;
                // Kept as how it ended; the card words it in the language in force.
                card->error = fromStd(keptCommandEnd(protocol::CommandEnd::aborted));
            }
        } else if (auto* thinking = aiItemAs<AiThinking>(item)) {
            thinking->active = false;
        }
    }
    // The error comes last, below the cards it may have cut short.
    if (error)
        m_items.push_back(std::make_shared<AiError>(*error));
    notify();
    // The list is fetched apart from the turn, so a failed fetch does not show up as a failed
    // turn.
    refreshInBackground();
}

void AiController::cancel()
{
    if (!m_busy)
        return;
    if (m_chat)
        m_chat->cancel();
    // Its cards read "Aborted" now; the backend still says how a running command ended on the
    // server once it has ended it.
    m_stopped = std::move(m_subscription);
    // The subscription has to be moved out before this call, since finish() cancels whatever
    // m_subscription holds and the late report would be lost.
    finish();
}

void AiController::applyStopped(const protocol::AiEvent& event)
{
    // Of a stopped turn only the report on how a command ended is of use; late text or new
    // proposals must not appear in the chat.
    if (event.kind != protocol::AiEventKind::commandFailed)
        return;
    auto* card = cardOf(event.commandId);
    // finish() has set the open cards to failed, so only such a card takes the new wording. One
    // that was rejected or had finished is left alone.
    if (!card || card->status != AiCommandStatus::failed)
        return;
    card->error = fromStd(event.text);
    notify();
}

void AiController::approve(AiCommand* command, std::optional<QString> edited)
{
    // Only a waiting card can be approved, so a double click, or a click after the turn has ended,
    // sends nothing.
    if (!command || command->status != AiCommandStatus::awaitingApproval)
        return;
    // The edit replaces the command unless it is blank: "  ls -l " runs "ls -l", while "   " runs
    // what was proposed.
    QString text = edited ? edited->trimmed() : QString();
    if (text.isEmpty())
        text = command->command;
    command->command = text;
    command->status = AiCommandStatus::running;
    if (m_chat)
        m_chat->approve(command->id.toStdString(), text.toStdString());
    notify();
}

void AiController::reject(AiCommand* command)
{
    // The same guard as in approve(): the first answer counts, and the two exclude each other.
    if (!command || command->status != AiCommandStatus::awaitingApproval)
        return;
    command->status = AiCommandStatus::rejected;
    if (m_chat)
        m_chat->reject(command->id.toStdString());
    notify();
}

// Chats.

void AiController::setItemsFrom(const std::vector<protocol::AiTranscriptItem>& transcript)
{
    using Kind = protocol::AiItemKind;
    // Rebuilds the items without notifying; the caller does that once the rest of the chat's state
    // fits them.
    m_items.clear();
    for (const auto& entry : transcript) {
        switch (entry.kind) {
        case Kind::user:
            m_items.push_back(std::make_shared<AiUserMessage>(fromStd(entry.text)));
            break;
        case Kind::assistant:
            m_items.push_back(std::make_shared<AiAssistantText>(fromStd(entry.text)));
            break;
        case Kind::command: {
            auto card = std::make_shared<AiCommand>();
            card->id = fromStd(entry.id);
            card->serverLabel = fromStd(entry.serverLabel);
            card->local = entry.local;
            card->note = fromStd(entry.reason);
            card->needsApproval = entry.needsApproval;
            card->command = fromStd(entry.text);
            // A stored command has no live turn behind it, so every state but finished and
            // rejected is shown as failed, never as waiting or running.
            card->status = entry.state == protocol::AiCommandState::finished
                ? AiCommandStatus::finished
                : entry.state == protocol::AiCommandState::rejected ? AiCommandStatus::rejected
                                                                    : AiCommandStatus::failed;
            card->output = fromStd(entry.output);
            card->stderrText = fromStd(entry.stderr_);
            if (entry.exitCode)
                card->exitCode = static_cast<int>(*entry.exitCode);
            card->truncated = entry.truncated;
            card->timedOut = entry.timedOut;
            if (entry.error)
                card->error = fromStd(*entry.error);
            m_items.push_back(std::move(card));
            break;
        }
        case Kind::error:
            m_items.push_back(std::make_shared<AiError>(keptFailure(entry.text)));
            break;
        case Kind::modelSwitched:
            m_items.push_back(std::make_shared<AiModelSwitch>(fromStd(entry.text)));
            break;
        case Kind::reasoning: {
            auto item = std::make_shared<AiThinking>();
            item->text = fromStd(entry.text);
            if (entry.millis)
                item->millis = *entry.millis;
            m_items.push_back(std::move(item));
            break;
        }
        }
    }
}

QCoro::Task<void> AiController::open(int64_t conversationId)
{
    // The running turn is stopped before the wait, even if opening then fails. The rest of the
    // state changes only after the chat has arrived, so a failure leaves the old chat in place.
    cancel();
    // Stays 0 when the chat is not in the loaded list.
    int64_t serverId = 0;
    for (const auto& c : m_conversations)
        if (c.id == conversationId)
            serverId = c.serverId;
    QPointer self(this);
    auto chat = co_await m_services.openChat(serverId, conversationId);
    if (!self || m_disposed)
        co_return;
    // Cancelled once more, because a message may have been sent to the old chat while this one was
    // being opened.
    cancel();
    m_chat = chat;
    m_chatServerId = serverId;
    m_model = fromStd(chat->model());
    m_scope = AiScope::decode(chat->scope());
    // The connections were opened for the previous chat and its scope, and are not carried over.
    dropConnections();
    setItemsFrom(chat->transcript());
    notify();
}

void AiController::newConversation()
{
    // Must come first: cancel() needs the old m_chat to stop its turn, and finish() still works on
    // the old items.
    cancel();
    m_chat.reset();
    m_chatServerId = 0;
    m_model.clear();
    m_scope = AiScope();
    dropConnections();
    m_items.clear();
    notify();
}

QCoro::Task<void> AiController::deleteConversation(int64_t conversationId)
{
    // An open chat is left before it is deleted, which also stops its turn and drops its
    // connections.
    if (currentId() == conversationId)
        newConversation();
    QPointer self(this);
    co_await m_services.deleteConversation(conversationId);
    if (!self)
        co_return;
    co_await refreshConversations();
}

QCoro::Task<void> AiController::rename(int64_t conversationId, QString title)
{
    QPointer self(this);
    std::string text = title.toStdString();
    co_await m_services.renameConversation(conversationId, std::move(text));
    if (!self)
        co_return;
    // currentTitle() reads the list, so the new name shows only after this fetch.
    co_await refreshConversations();
}

QCoro::Task<void> AiController::chooseModel(QString modelId, QString label)
{
    // The model cannot change during a turn, and choosing the same one again adds no line.
    if (m_busy || modelId == m_model)
        co_return;
    const bool wasEmpty = m_items.empty();
    const QString before = m_model;
    // What the switch changes in the transcript: a new line, or the label of the last one.
    std::optional<QString> replacedLabel;
    AiItemPtr added;
    m_model = modelId;
    if (!m_items.empty()) {
        // Switches in a row share one line: going from A to B and then to C without a message
        // between leaves just the line for C.
        if (auto* last = aiItemAs<AiModelSwitch>(m_items.back())) {
            replacedLabel = std::exchange(last->label, label);
        } else {
            added = std::make_shared<AiModelSwitch>(label);
            m_items.push_back(added);
        }
    }
    notify();
    auto chat = m_chat;
    // Without a chat the choice simply stays in m_model, and send() passes it on when it makes
    // one.
    if (!chat)
        co_return;
    QPointer self(this);
    // The failure is kept so that the rollback can run first and the caller still gets the
    // exception.
    std::exception_ptr failure;
    try {
        // Named first: GCC 12 mishandles temporaries inside a co_await expression.
        std::string id = modelId.toStdString();
        std::string name = wasEmpty ? std::string() : label.toStdString();
        co_await chat->setModel(std::move(id), std::move(name));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A saved chat's model is saved data: not stored, it goes back to the one it has.
    if (self && m_chat == chat && m_model == modelId) {
        m_model = before;
        if (added) {
            // Looked up by pointer, since other items may have been added behind the line during
            // the wait.
            const auto it = std::find(m_items.begin(), m_items.end(), added);
            if (it != m_items.end())
                m_items.erase(it);
        } else if (replacedLabel && !m_items.empty()) {
            if (auto* last = aiItemAs<AiModelSwitch>(m_items.back()))
                last->label = *replacedLabel;
        }
        notify();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> AiController::setScope(AiScope scope)
{
    // Unlike the model, the scope may change while a turn is running.
    if (scope == m_scope)
        co_return;
    // Shown at once and taken back below if storing fails, provided neither the chat nor the scope
    // has changed since.
    const AiScope before = std::exchange(m_scope, scope);
    notify();
    auto chat = m_chat;
    if (!chat)
        co_return;
    QPointer self(this);
    std::exception_ptr failure;
    try {
        std::string text = scope.encode();
        co_await chat->setScope(std::move(text));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // As the model: a saved chat keeps the scope it has stored.
    if (self && m_chat == chat && m_scope == scope) {
        m_scope = before;
        notify();
    }
    std::rethrow_exception(failure);
}

void AiController::quote(const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    // Kept with its surrounding whitespace. A newer quote replaces one that was not taken.
    m_quote = text;
    notify();
}

std::optional<QString> AiController::takeQuote()
{
    // Taking empties it, so a quote is handed out once.
    return std::exchange(m_quote, std::nullopt);
}

namespace {

// Takes the shared pointer by value, which keeps the connection alive until the disconnect has
// ended, whatever happens to the controller.
QCoro::Task<void> disconnectDetached(std::shared_ptr<RemoteConnection> connection)
{
    try {
        co_await connection->disconnect();
    } catch (...) {
    }
}

} // namespace

void AiController::disconnectQuietly(std::shared_ptr<RemoteConnection> connection)
{
    if (connection)
        disconnectDetached(std::move(connection));
}

void AiController::dropConnections()
{
    // Connects still in flight see that their chat is gone and drop what they open.
    m_connecting.clear();
    // The map is emptied before the first disconnect starts, so nothing can find a connection that
    // is already closing.
    auto connections = std::exchange(m_connections, {});
    for (auto& [id, connection] : connections)
        disconnectQuietly(connection);
}

void AiController::releaseServer(int64_t serverId)
{
    // Also withdraws a connect still in flight to this server, as dropConnections() does for all
    // of them.
    m_connecting.erase(serverId);
    const auto it = m_connections.find(serverId);
    if (it == m_connections.end())
        return;
    auto connection = std::move(it->second);
    m_connections.erase(it);
    disconnectQuietly(std::move(connection));
}

void AiController::forgetServer(int64_t serverId)
{
    releaseServer(serverId);
    // A QCoro task runs up to its first suspension when called, so m_scope has already changed
    // when the next line runs.
    if (m_scope.servers().count(serverId))
        setScope(m_scope.withoutServer(serverId)); // Not awaited.
    // Only a chat that was started on this server is closed; one that merely had it in its scope
    // goes on without it.
    if (m_chat && m_chatServerId == serverId)
        newConversation();
    refreshInBackground();
}

void AiController::dispose()
{
    if (m_disposed)
        return;
    // The chat is told directly instead of through cancel(), which would close the cards, notify
    // and fetch the list again.
    if (m_chat)
        m_chat->cancel();
    dropConnections();
    auto subscription = std::move(m_subscription);
    subscription.cancel();
    // The stream of a cancelled turn may still be open for its last report, and its callbacks
    // point to this object.
    auto stopped = std::move(m_stopped);
    stopped.cancel();
    m_busy = false;
    // Coroutines that resume later see this flag and leave the state alone.
    m_disposed = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

QString AiController::failureText(const protocol::ConnectFailure& failure)
{
    using Kind = protocol::ConnectFailureKind;
    // Each clause is lower case and ends with a full stop, so it can close a longer sentence. The
    // text is in English whatever the language of the interface.
    QString clause;
    switch (failure.kind) {
    case Kind::hostKeyUnknown:
    case Kind::hostKeyChanged:
        clause = QStringLiteral("the host key was not accepted.");
        break;
    case Kind::authFailed:
        clause = QStringLiteral("authentication failed.");
        break;
    case Kind::invalidKey:
        clause = QStringLiteral("the saved private key could not be used.");
        break;
    case Kind::timeout:
        clause = QStringLiteral("the connection timed out.");
        break;
    case Kind::unreachable:
        clause = QStringLiteral("the server could not be reached.");
        break;
    case Kind::credentialsLocked:
        clause = QStringLiteral("the saved credentials are locked.");
        break;
    case Kind::credentialMissing:
        clause = QStringLiteral("the saved credential this server uses is not on this device.");
        break;
    case Kind::proxyFailed:
        clause = QStringLiteral("the proxy could not be used.");
        break;
    case Kind::cancelled:
        clause = QStringLiteral("the user cancelled the login.");
        break;
    case Kind::other:
    default:
        clause = QStringLiteral("the connection failed.");
        break;
    }
    // The prefix names where it failed, the clause why: "a jump host on the way failed:
    // authentication failed."
    if (failure.jumpHop)
        return QStringLiteral("a jump host on the way failed: ") + clause;
    return clause;
}

} // namespace tarnwick
