/*
 * Reads and writes conversations as one summary row plus two ordered child tables, one for the
 * entries shown to the user and one for the raw model messages. Each operation runs inside a
 * single ProfileStore::use call, and those that touch several tables wrap their changes in a
 * transaction. create() has to come first, because save() only updates an existing row and then
 * rewrites both child tables in full. Title, model and scope are not written by save(); they
 * change through their own setters.
 */
#include "ai/conversation_store.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "store/epoch_clock.h"
#include "store/profile_store.h"

namespace tarnwick::core {

namespace {

using namespace protocol;

// Kept in milliseconds, so that changes within one second keep their order; listed in seconds.
int64_t nowMs()
{
    return epochMs();
}

// Throws from inside the database callbacks, so the calling operation ends there.
[[noreturn]] void missing()
{
    throw CoreError(CoreLanguage::pick("找不到这段对话", "That conversation no longer exists"));
}

} // namespace

std::vector<AiConversationSummary> ConversationStore::list()
{
    return ProfileStore::use([](Database& db) {
        // Sorting uses the full milliseconds although whole seconds are returned: rows at 5200 and
        // 5900 both list as 5, yet 5900 comes first. The id settles exact ties in favour of the
        // newer row.
        auto s = db.prepare("SELECT id, server_id, title, updated_ms / 1000 FROM ai_conversations"
                            " ORDER BY updated_ms DESC, id DESC");
        std::vector<AiConversationSummary> out;
        while (s.step())
            out.push_back({s.integer(0), s.integer(1), s.text(2), s.integer(3)});
        return out;
    });
}

StoredConversation ConversationStore::load(int64_t id)
{
    return ProfileStore::use([id](Database& db) {
        StoredConversation c;
        auto s = db.prepare(
            "SELECT id, server_id, title, model, scope FROM ai_conversations WHERE id = ?1");
        s.bind(1, id);
        if (!s.step())
            missing();
        c.id = s.integer(0);
        c.serverId = s.integer(1);
        c.title = s.text(2);
        c.model = s.text(3);
        c.scope = s.text(4);
        auto items = db.prepare(
            "SELECT kind, text, command_id, server_label, local, reason, needs_approval, state,"
            " output, stderr, exit_code, truncated, timed_out, error, millis FROM ai_items"
            " WHERE conversation_id = ?1 ORDER BY seq");
        items.bind(1, id);
        while (items.step()) {
            AiTranscriptItem item;
            const int64_t kind = items.integer(0);
            // A stored number outside the enum's range is shown as an error entry, so a damaged
            // row cannot produce an invalid enum value. The last enumerator is the upper bound, so
            // a kind added after reasoning must move this bound too.
            item.kind = kind >= 0 && kind <= static_cast<int64_t>(AiItemKind::reasoning)
                ? static_cast<AiItemKind>(kind)
                : AiItemKind::error;
            item.text = items.text(1);
            item.id = items.text(2);
            item.serverLabel = items.text(3);
            item.local = items.integer(4) != 0;
            item.reason = items.text(5);
            item.needsApproval = items.integer(6) != 0;
            const int64_t state = items.integer(7);
            // The same range check as for the kind; an unknown state reads as failed, never as a
            // command that is still waiting or running. A state added after rejected needs a new
            // bound here.
            item.state = state >= 0 && state <= static_cast<int64_t>(AiCommandState::rejected)
                ? static_cast<AiCommandState>(state)
                : AiCommandState::failed;
            item.output = items.text(8);
            item.stderr_ = items.text(9);
            // NULL means that no exit code was recorded, which must stay distinct from exit code
            // 0.
            if (!items.isNull(10))
                item.exitCode = static_cast<uint32_t>(items.integer(10));
            item.truncated = items.integer(11) != 0;
            item.timedOut = items.integer(12) != 0;
            item.error = items.optionalText(13);
            if (!items.isNull(14))
                item.millis = static_cast<uint32_t>(items.integer(14));
            c.items.push_back(std::move(item));
        }
        auto messages
            = db.prepare("SELECT message FROM ai_messages WHERE conversation_id = ?1 ORDER BY seq");
        messages.bind(1, id);
        while (messages.step()) {
            // Parsing with exceptions turned off gives a discarded value for bad JSON. That is not
            // an object, so the row is left out and the rest of the conversation still loads.
            auto m = nlohmann::json::parse(messages.text(0), nullptr, false);
            if (m.is_object())
                c.messages.push_back(std::move(m));
        }
        return c;
    });
}

int64_t ConversationStore::create(
    int64_t serverId, const std::string& title, const std::string& model, const std::string& scope)
{
    return ProfileStore::use([&](Database& db) {
        // Read once and bound to ?5, which fills both time columns, so a new conversation starts
        // with equal creation and update times.
        const int64_t now = nowMs();
        db.prepare("INSERT INTO ai_conversations(server_id, title, model, scope, created_ms,"
                   " updated_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?5)")
            .bind(1, serverId)
            .bind(2, title)
            .bind(3, model)
            .bind(4, scope)
            .bind(5, now)
            .run();
        // Has to be read in the same use() call as the insert, since a later insert on this
        // connection would replace the id.
        return db.lastInsertId();
    });
}

void ConversationStore::save(const StoredConversation& c)
{
    ProfileStore::use([&](Database& db) {
        Transaction t(db);
        // This update doubles as the existence check. It runs before any child row is written, so
        // a save that arrives after remove() cannot leave entries behind without a conversation.
        db.prepare("UPDATE ai_conversations SET updated_ms = ?2 WHERE id = ?1")
            .bind(1, c.id)
            .bind(2, nowMs())
            .run();
        // Must directly follow the update, because the deletes below would change the count.
        if (db.changes() == 0)
            return; // Deleted meanwhile: it stays deleted.
        // Old rows go first and everything is inserted again with seq counted from 0. The
        // transaction keeps a failure halfway from losing the earlier content.
        db.prepare("DELETE FROM ai_items WHERE conversation_id = ?1").bind(1, c.id).run();
        db.prepare("DELETE FROM ai_messages WHERE conversation_id = ?1").bind(1, c.id).run();
        auto item = db.prepare(
            "INSERT INTO ai_items(conversation_id, seq, kind, text, command_id, server_label,"
            " local, reason, needs_approval, state, output, stderr, exit_code, truncated,"
            " timed_out, error, millis) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
            " ?12, ?13, ?14, ?15, ?16, ?17)");
        int64_t seq = 0;
        for (const AiTranscriptItem& i : c.items) {
            // Works on a copy, so the caller's conversation keeps its live state while the stored
            // one gets failed. Entries of other kinds keep their state as it is.
            AiCommandState state = i.state;
            if (i.kind == AiItemKind::command
                && (state == AiCommandState::awaiting || state == AiCommandState::running))
                state = AiCommandState::failed;
            // Turns an empty optional into NULL, which load() reads back as no value; an exit code
            // of 0 is stored as 0.
            auto opt = [](const auto& v) -> std::optional<int64_t> {
                if (!v)
                    return std::nullopt;
                return static_cast<int64_t>(*v);
            };
            item.bind(1, c.id)
                .bind(2, seq++)
                .bind(3, static_cast<int64_t>(i.kind))
                .bind(4, i.text)
                .bind(5, i.id)
                .bind(6, i.serverLabel)
                .bind(7, static_cast<int64_t>(i.local))
                .bind(8, i.reason)
                .bind(9, static_cast<int64_t>(i.needsApproval))
                .bind(10, static_cast<int64_t>(state))
                .bind(11, i.output)
                .bind(12, i.stderr_)
                .bind(13, opt(i.exitCode))
                .bind(14, static_cast<int64_t>(i.truncated))
                .bind(15, static_cast<int64_t>(i.timedOut))
                .bind(16, i.error)
                .bind(17, opt(i.millis));
            item.run();
            // The statement is prepared once and must be reset before the next entry can bind and
            // run it.
            item.reset();
        }
        auto message = db.prepare(
            "INSERT INTO ai_messages(conversation_id, seq, message) VALUES(?1, ?2, ?3)");
        // Messages are numbered separately from entries, so the two seq columns do not correspond
        // to each other.
        seq = 0;
        for (const auto& m : c.messages) {
            // By default dump() throws on invalid UTF-8, which would abandon the whole save. The
            // replace handler writes a replacement character instead.
            message.bind(1, c.id).bind(2, seq++).bind(
                3, m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            message.run();
            message.reset();
        }
        t.commit();
    });
}

// Leaves updated_ms alone, so switching the model does not move the conversation up the list. An
// unknown id changes nothing and raises no error.
void ConversationStore::setModel(int64_t id, const std::string& model)
{
    ProfileStore::use([&](Database& db) {
        db.prepare("UPDATE ai_conversations SET model = ?2 WHERE id = ?1")
            .bind(1, id)
            .bind(2, model)
            .run();
    });
}

// Like setModel(), keeps the list position and ignores an unknown id.
void ConversationStore::setScope(int64_t id, const std::string& scope)
{
    ProfileStore::use([&](Database& db) {
        db.prepare("UPDATE ai_conversations SET scope = ?2 WHERE id = ?1")
            .bind(1, id)
            .bind(2, scope)
            .run();
    });
}

void ConversationStore::rename(int64_t id, const std::string& title)
{
    ProfileStore::use([&](Database& db) {
        // Unlike the model and scope setters, a rename counts as an update and moves the
        // conversation to the top of the list.
        db.prepare("UPDATE ai_conversations SET title = ?2, updated_ms = ?3 WHERE id = ?1")
            .bind(1, id)
            .bind(2, title)
            .bind(3, nowMs())
            .run();
        if (db.changes() == 0)
            missing();
    });
}

void ConversationStore::remove(int64_t id)
{
    // The three deletes commit together, so no reader finds a summary row stripped of its entries.
    // Removing an id that does not exist succeeds quietly.
    ProfileStore::use([&](Database& db) {
        Transaction t(db);
        db.prepare("DELETE FROM ai_items WHERE conversation_id = ?1").bind(1, id).run();
        db.prepare("DELETE FROM ai_messages WHERE conversation_id = ?1").bind(1, id).run();
        db.prepare("DELETE FROM ai_conversations WHERE id = ?1").bind(1, id).run();
        t.commit();
    });
}

} // namespace tarnwick::core
