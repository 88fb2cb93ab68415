/*
 * Keeps one conversation's state under a single mutex and lets quick calls from the app meet a
 * turn running on a worker. A send marks the turn as running by setting m_turnCancel, runs an
 * AgentTurn to its end, settles the commands left open, saves and closes the sink. While the turn
 * waits in awaitDecision, approve, reject and cancel change the shared state under the lock and
 * wake it through m_changed. The store is called without the lock held, so the setters change
 * memory first and put the old value back when the store fails.
 */
#include "ai/ai_conversation.h"

#include "ai/agent_turn.h"
#include "app/core_language.h"
#include "bridge/app_callback.h"
#include "bridge/core_error.h"
#include "bridge/dispatcher.h"
#include "command_end.h"

namespace tarnwick::core {

using namespace protocol;

// The stored id stays 0 here, which the other methods read as "no row yet".
AiConversation::AiConversation(int64_t serverId)
    : m_serverId(serverId)
{
    m_stored.serverId = serverId;
}

AiConversation::~AiConversation()
{
    cancel();
}

std::shared_ptr<AiConversation> AiConversation::open(int64_t serverId, int64_t conversationId)
{
    // The default constructor is private, so make_shared could not reach it. No lock is needed
    // while nobody else holds the object.
    auto c = std::shared_ptr<AiConversation>(new AiConversation());
    c->m_stored = ConversationStore::load(conversationId);
    c->m_serverId = serverId;
    return c;
}

void AiConversation::approve(const std::string& commandId, const std::string& command)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_decisions.find(commandId);
        // Only an id announced through expectDecision is accepted, and the first answer stands: a
        // later approve or reject for the same command changes nothing.
        if (it == m_decisions.end() || it->second.decided)
            return;
        it->second = {true, command};
    }
    m_changed.notify_all();
}

void AiConversation::reject(const std::string& commandId)
{
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_decisions.find(commandId);
        if (it == m_decisions.end() || it->second.decided)
            return;
        // Decided without a command is the form a rejection takes; awaitDecision then returns
        // nothing.
        it->second = {true, std::nullopt};
    }
    m_changed.notify_all();
}

void AiConversation::cancel()
{
    {
        // The flag is raised under the mutex, so a waiter in awaitDecision cannot test its
        // condition, miss the change and then go to sleep. Between turns m_turnCancel is null and
        // only a harmless wake-up remains.
        std::lock_guard lock(m_mutex);
        if (m_turnCancel)
            m_turnCancel->cancel();
    }
    m_changed.notify_all();
}

void AiConversation::attach(
    const std::string& label, int64_t serverId, std::shared_ptr<SshConnection> connection)
{
    std::lock_guard lock(m_mutex);
    // Attaching the same server id again replaces its label and connection.
    m_servers[serverId] = {label, std::move(connection)};
}

void AiConversation::attachLocal(
    const std::string& label, const std::string& home, std::vector<LocalShellEnv> environment)
{
    std::lock_guard lock(m_mutex);
    m_local = AttachedLocal {label, home, std::move(environment)};
}

std::optional<int64_t> AiConversation::conversationId()
{
    std::lock_guard lock(m_mutex);
    if (m_stored.id == 0)
        return std::nullopt;
    return m_stored.id;
}

std::string AiConversation::model()
{
    std::lock_guard lock(m_mutex);
    return m_stored.model;
}

std::string AiConversation::scope()
{
    std::lock_guard lock(m_mutex);
    return m_stored.scope;
}

std::vector<AiTranscriptItem> AiConversation::transcript()
{
    std::lock_guard lock(m_mutex);
    // The states below are changed in this copy only; m_stored keeps what it holds.
    std::vector<AiTranscriptItem> items = m_stored.items;
    // Outside a turn nothing waits or runs any more.
    if (!m_turnCancel)
        for (auto& item : items)
            if (item.kind == AiItemKind::command
                && (item.state == AiCommandState::awaiting
                    || item.state == AiCommandState::running))
                item.state = AiCommandState::failed;
    return items;
}

void AiConversation::setModel(const std::string& model, const std::string& switchName)
{
    int64_t id = 0;
    std::string before;
    {
        std::lock_guard lock(m_mutex);
        before = std::exchange(m_stored.model, model);
        if (!switchName.empty()) {
            AiTranscriptItem item;
            item.kind = AiItemKind::modelSwitched;
            item.text = switchName;
            m_stored.items.push_back(item);
        }
        id = m_stored.id;
    }
    // Without a row there is nothing to update: persist passes the model on when it creates one.
    if (id == 0)
        return;
    bool stored = false;
    try {
        ConversationStore::setModel(id, model);
        stored = true;
        if (!switchName.empty())
            persist();
    } catch (...) {
        // A saved chat keeps the model it had, with nothing of the switch.
        if (stored) {
            // The old model is written back only if the new one reached the store. A second
            // failure is swallowed here, so the throw below still passes on the first one.
            try {
                ConversationStore::setModel(id, before);
            } catch (const std::exception&) {
            }
        }
        std::lock_guard lock(m_mutex);
        m_stored.model = before;
        // The last item goes only if it is a switch note, so an item of another kind added
        // meanwhile is not dropped.
        if (!switchName.empty() && !m_stored.items.empty()
            && m_stored.items.back().kind == AiItemKind::modelSwitched)
            m_stored.items.pop_back();
        throw;
    }
}

void AiConversation::setScope(const std::string& scope)
{
    int64_t id = 0;
    std::string before;
    {
        std::lock_guard lock(m_mutex);
        before = std::exchange(m_stored.scope, scope);
        id = m_stored.id;
    }
    // As in setModel, an unsaved conversation carries its scope to the store when persist creates
    // the row.
    if (id == 0)
        return;
    try {
        ConversationStore::setScope(id, scope);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_stored.scope = before;
        throw;
    }
}

void AiConversation::send(
    TurnInput input, std::shared_ptr<AiHostRequestCallback> hostRequest, Sink<AiEvent> sink)
{
    auto cancel = std::make_shared<net::CancelFlag>();
    {
        std::lock_guard lock(m_mutex);
        // The test and the assignment below share one lock, so of two simultaneous sends just one
        // starts.
        if (m_turnCancel) {
            sink.error(
                CoreLanguage::pick("这段对话正在回答", "This conversation is already answering"));
            return;
        }
        m_turnCancel = cancel;
        m_decisions.clear();
    }
    try {
        // The sink is passed as a copy, because it is still needed afterwards for the error and
        // the close.
        AgentTurn(*this, std::move(input), std::move(hostRequest), sink, cancel).run();
    } catch (const std::exception&) {
        sink.error(failureMessage(std::current_exception()));
    }
    {
        // Open commands are settled before persist, so the saved transcript has none still
        // awaiting or running. An error a command already carries is kept.
        std::lock_guard lock(m_mutex);
        m_turnCancel.reset();
        m_decisions.clear();
        for (auto& item : m_stored.items)
            if (item.kind == AiItemKind::command
                && (item.state == AiCommandState::awaiting
                    || item.state == AiCommandState::running)) {
                item.state = AiCommandState::failed;
                if (!item.error)
                    item.error = keptCommandEnd(CommandEnd::aborted);
            }
    }
    try {
        persist();
    } catch (const std::exception&) {
        // The profile may have closed meanwhile; the events went out.
    }
    // Closed last: by then the save has been tried and a new turn may start.
    sink.close();
}

std::optional<AiConversation::AttachedServer> AiConversation::attachedServer(int64_t serverId)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_servers.find(serverId);
    if (it == m_servers.end())
        return std::nullopt;
    // Returned as a copy, so the turn can use the connection without the lock, and its shared
    // pointer stays valid if attach replaces the entry.
    return it->second;
}

std::optional<AiConversation::AttachedLocal> AiConversation::attachedLocal()
{
    std::lock_guard lock(m_mutex);
    return m_local;
}

void AiConversation::expectDecision(const std::string& commandId)
{
    std::lock_guard lock(m_mutex);
    // This has to come before the user can answer, since approve and reject ignore unknown ids. It
    // also wipes an earlier decision under the same id.
    m_decisions[commandId] = {};
}

std::optional<std::string> AiConversation::awaitDecision(
    const std::string& commandId, const net::CancelFlag& cancel, const std::function<bool()>& gone)
{
    std::unique_lock lock(m_mutex);
    // A decision or a cancel wakes the wait at once; otherwise it times out every 250 ms to ask
    // gone. That call is made with the mutex held, so gone must not call a method of this
    // conversation that locks it.
    while (!m_changed.wait_for(lock, std::chrono::milliseconds(250),
        [&] { return cancel.cancelled() || m_decisions[commandId].decided; }))
        if (gone())
            return std::nullopt;
    // A cancel wins even when a decision arrived as well.
    if (cancel.cancelled())
        return std::nullopt;
    return m_decisions[commandId].command;
}

int64_t AiConversation::persist()
{
    StoredConversation copy;
    {
        std::lock_guard lock(m_mutex);
        if (m_stored.id == 0) {
            // The title: the first line of the first message, shortened.
            std::string title;
            for (const auto& item : m_stored.items)
                if (item.kind == AiItemKind::user) {
                    // Without a line break, find gives npos and substr takes the whole message.
                    title = item.text.substr(0, item.text.find('\n'));
                    break;
                }
            if (title.size() > 80) {
                size_t cut = 80;
                // Steps back over UTF-8 continuation bytes so that no character is split. If a
                // three-byte character fills bytes 79 to 81, byte 80 is a continuation byte, cut
                // becomes 79, and the title is the first 79 bytes and the ellipsis.
                while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
                    --cut;
                title = title.substr(0, cut) + "…";
            }
            m_stored.title = title;
        }
        copy = m_stored;
    }
    if (copy.id == 0) {
        // The new id is kept in m_stored, so later saves go to the same row. Creation gets no
        // items; the save below passes the whole copy.
        copy.id = ConversationStore::create(m_serverId, copy.title, copy.model, copy.scope);
        std::lock_guard lock(m_mutex);
        m_stored.id = copy.id;
    }
    ConversationStore::save(copy);
    return copy.id;
}

} // namespace tarnwick::core
