#include "activity/activity_log.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "bridge/worker_pool.h"
#include "store/epoch_clock.h"
#include "store/profile_store.h"
#include "text/redactor.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tarnwick::core {

using protocol::ActivityItem;

namespace {

constexpr uint32_t kDefaultRetentionDays = 30;
constexpr uint32_t kChoices[] = {7, 30, 90, 180, 365};
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr size_t kOutputLines = 200;

std::mutex g_watchMutex;
std::vector<Sink<protocol::ActivityChange>> g_watchers;

constexpr const char* kColumns
    = "id, server_id, started_at, type, text, decision, status, exit_code, output, "
      "output_truncated, redactions, duration_ms, error, bytes, replaced_file, detail, source, "
      "token_id, conversation_id";

ActivityItem readItem(const Statement& s)
{
    ActivityItem item;
    item.id = s.integer(0);
    item.serverId = s.integer(1);
    item.startedAt = s.integer(2);
    item.type = static_cast<protocol::ActivityType>(s.integer(3));
    item.text = s.text(4);
    if (!s.isNull(5))
        item.decision = static_cast<protocol::AiAuditDecision>(s.integer(5));
    item.status = static_cast<protocol::ActivityStatus>(s.integer(6));
    if (!s.isNull(7))
        item.exitCode = static_cast<uint32_t>(s.integer(7));
    item.output = s.optionalText(8);
    item.outputTruncated = s.integer(9) != 0;
    item.redactions = static_cast<uint32_t>(s.integer(10));
    item.durationMs = s.optionalInteger(11);
    item.error = s.optionalText(12);
    if (!s.isNull(13))
        item.bytes = static_cast<uint64_t>(s.integer(13));
    item.replacedFile = s.integer(14) != 0;
    item.detail = s.text(15);
    item.source = s.optionalText(16);
    item.tokenId = s.optionalInteger(17);
    item.conversationId = s.optionalInteger(18);
    return item;
}

// Binds the fields after the id as ?1 .. ?18.
void bindItem(Statement& s, const ActivityItem& item)
{
    auto opt = [](const auto& v) -> std::optional<int64_t> {
        if (!v)
            return std::nullopt;
        return static_cast<int64_t>(*v);
    };
    s.bind(1, item.serverId)
        .bind(2, item.startedAt)
        .bind(3, static_cast<int64_t>(item.type))
        .bind(4, item.text)
        .bind(5, opt(item.decision))
        .bind(6, static_cast<int64_t>(item.status))
        .bind(7, opt(item.exitCode))
        .bind(8, item.output)
        .bind(9, static_cast<int64_t>(item.outputTruncated))
        .bind(10, static_cast<int64_t>(item.redactions))
        .bind(11, item.durationMs)
        .bind(12, item.error)
        .bind(13, opt(item.bytes))
        .bind(14, static_cast<int64_t>(item.replacedFile))
        .bind(15, item.detail)
        .bind(16, item.source)
        .bind(17, item.tokenId)
        .bind(18, item.conversationId);
}

// Hides the secrets of the subject and the output, keeps only the last lines of the output (and
// says so), and counts the marks the entry then holds. Hiding comes before the cut, so a key
// block that the cut would split is never left half in; counting comes after it, so an entry
// written back as it was read keeps its count.
ActivityItem prepared(ActivityItem item)
{
    item.text = Redactor::redact(item.text).text;
    item.redactions = Redactor::countMarks(item.text);
    if (!item.output)
        return item;
    std::string out = Redactor::redact(*item.output).text;
    size_t end = out.size();
    if (end > 0 && out[end - 1] == '\n')
        --end; // The last line's own line break.
    size_t breaks = 0;
    for (size_t i = end; i-- > 0;) {
        if (out[i] == '\n' && ++breaks == kOutputLines) {
            out.erase(0, i + 1);
            item.outputTruncated = true;
            break;
        }
    }
    item.redactions += Redactor::countMarks(out);
    item.output = std::move(out);
    return item;
}

// Whether an entry records what a person decided: such an entry is on the disk before the
// call goes on.
bool holdsDecision(const ActivityItem& item)
{
    using protocol::AiAuditDecision;
    return item.decision
        && (*item.decision == AiAuditDecision::approved
            || *item.decision == AiAuditDecision::rejected
            || *item.decision == AiAuditDecision::edited);
}

std::atomic<bool> g_flushPending {false};

// Puts the write-ahead log's latest commits on the disk, from a worker, outside the profile's
// lock: the log is one file appended in commit order, so a sync of it keeps every entry
// written before it, in order.
void flushSoon(const std::string& databasePath)
{
    if (g_flushPending.exchange(true))
        return;
    WorkerPool::instance().submit([wal = databasePath + "-wal"] {
        g_flushPending = false;
        const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return; // Checkpointed and gone: its content is in the database file.
        ::fdatasync(fd);
        ::close(fd);
    });
}

// Runs one write (its own transaction). A new entry that holds a person's decision is synced
// (`synced`) as every other write of the profile is; the rest (entries of calls that ran by
// themselves, and the results of every call) is committed without waiting for the disk: it is
// in the log at once, in order, and survives a crash of the program; a worker syncs it right
// after.
template <class F> void writeEntry(bool synced, F&& write)
{
    auto store = ProfileStore::current();
    {
        auto a = store->access();
        if (synced) {
            write(a.db);
            return;
        }
        // Synchronous mode is the connection's: set for this one commit, then set back.
        int64_t before = 2;
        {
            auto s = a.db.prepare("PRAGMA synchronous");
            if (s.step())
                before = s.integer(0);
        }
        a.db.exec("PRAGMA synchronous = NORMAL");
        try {
            write(a.db);
        } catch (...) {
            a.db.exec(("PRAGMA synchronous = " + std::to_string(before)).c_str());
            throw;
        }
        a.db.exec(("PRAGMA synchronous = " + std::to_string(before)).c_str());
    }
    flushSoon(store->path());
}

} // namespace

int64_t ActivityLog::add(const ActivityItem& item)
{
    int64_t id = 0;
    writeEntry(holdsDecision(item), [&](Database& db) {
        auto s = db.prepare(
            "INSERT INTO activity(server_id, started_at, type, text, decision, status, exit_code, "
            "output, output_truncated, redactions, duration_ms, error, bytes, replaced_file, "
            "detail, source, token_id, conversation_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
        bindItem(s, prepared(item));
        s.run();
        id = db.lastInsertId();
    });
    notify({id, item.serverId});
    return id;
}

void ActivityLog::update(const ActivityItem& item)
{
    bool changed = false;
    writeEntry(false, [&](Database& db) {
        auto s = db.prepare(
            "UPDATE activity SET server_id = ?1, started_at = ?2, type = ?3, text = ?4, "
            "decision = ?5, status = ?6, exit_code = ?7, output = ?8, output_truncated = ?9, "
            "redactions = ?10, duration_ms = ?11, error = ?12, bytes = ?13, replaced_file = ?14, "
            "detail = ?15, source = ?16, token_id = ?17, conversation_id = ?18 WHERE id = ?19");
        bindItem(s, prepared(item));
        s.bind(19, item.id).run();
        changed = db.changes() > 0;
    });
    // An entry removed meanwhile (cleared or pruned) stays removed.
    if (changed)
        notify({item.id, item.serverId});
}

std::vector<ActivityItem> ActivityLog::list(std::optional<int64_t> serverId,
    std::optional<int64_t> conversationId, std::optional<int64_t> beforeId, uint32_t limit)
{
    auto store = ProfileStore::current();
    auto a = store->access();
    auto s = a.db.prepare(std::string("SELECT ") + kColumns
        + " FROM activity WHERE (?1 IS NULL OR server_id = ?1) "
          "AND (?2 IS NULL OR conversation_id = ?2) "
          "AND (?3 IS NULL OR id < ?3) ORDER BY id DESC LIMIT ?4");
    s.bind(1, serverId)
        .bind(2, conversationId)
        .bind(3, beforeId)
        .bind(4, static_cast<int64_t>(limit));
    std::vector<ActivityItem> out;
    while (s.step())
        out.push_back(readItem(s));
    return out;
}

uint32_t ActivityLog::clear()
{
    uint32_t removed = 0;
    {
        auto store = ProfileStore::current();
        auto a = store->access();
        a.db.prepare("DELETE FROM activity WHERE status != ?1")
            .bind(1, static_cast<int64_t>(protocol::ActivityStatus::running))
            .run();
        removed = static_cast<uint32_t>(a.db.changes());
    }
    notify({0, 0});
    return removed;
}

uint32_t ActivityLog::prune(int64_t now)
{
    const int64_t cutoff = now - static_cast<int64_t>(retentionDays()) * kDayMs;
    uint32_t removed = 0;
    {
        auto store = ProfileStore::current();
        auto a = store->access();
        a.db.prepare("DELETE FROM activity WHERE started_at < ?1 AND status != ?2")
            .bind(1, cutoff)
            .bind(2, static_cast<int64_t>(protocol::ActivityStatus::running))
            .run();
        removed = static_cast<uint32_t>(a.db.changes());
    }
    if (removed > 0)
        notify({0, 0});
    return removed;
}

uint32_t ActivityLog::retentionDays()
{
    auto store = ProfileStore::current();
    auto a = store->access();
    auto s = a.db.prepare("SELECT value FROM meta WHERE key = ?1");
    s.bind(1, std::string("activity.retentionDays"));
    if (!s.step())
        return kDefaultRetentionDays;
    return static_cast<uint32_t>(s.integer(0));
}

void ActivityLog::setRetentionDays(uint32_t days)
{
    if (std::find(std::begin(kChoices), std::end(kChoices), days) == std::end(kChoices))
        throw CoreError(
            CoreLanguage::pick("不支持的保留天数", "That retention period is not offered"));
    auto store = ProfileStore::current();
    auto a = store->access();
    a.db.prepare("INSERT INTO meta(key, value) VALUES(?1, ?2) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(1, std::string("activity.retentionDays"))
        .bind(2, static_cast<int64_t>(days))
        .run();
}

std::vector<uint32_t> ActivityLog::retentionChoices()
{
    return {std::begin(kChoices), std::end(kChoices)};
}

void ActivityLog::watch(Sink<protocol::ActivityChange> sink)
{
    std::lock_guard lock(g_watchMutex);
    g_watchers.push_back(std::move(sink));
}

void ActivityLog::notify(const protocol::ActivityChange& change)
{
    std::lock_guard lock(g_watchMutex);
    std::erase_if(
        g_watchers, [&](Sink<protocol::ActivityChange>& sink) { return !sink.add(change); });
}

} // namespace tarnwick::core
