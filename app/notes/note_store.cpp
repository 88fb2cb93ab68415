/*
 * Keeps the notes in memory as one sorted list and mirrors each change to the settings store as a
 * JSON entry per note. A mutator works out the new list, passes it to `setItems`, which sorts it
 * and emits `changed`, and only then awaits `write`, so views show an edit before it has landed. A
 * failed edit stays in the list and is marked in `m_failedAt`, keyed by note id, until a later
 * write of that note succeeds. `load` goes the other way and replaces the list with what the
 * settings hold.
 */
#include "notes/note_store.h"

#include "state/folder_path.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <set>

namespace tarnwick {

namespace {

// Newest first, then title without regard to case, then id. The id settles the remaining ties, so
// notes with equal times and titles don't swap places between sorts.
bool storeOrder(const Note& a, const Note& b)
{
    if (a.updatedAt != b.updatedAt)
        return a.updatedAt > b.updatedAt;
    const QString ta = a.title.toLower();
    const QString tb = b.title.toLower();
    if (ta != tb)
        return ta < tb;
    return a.id < b.id;
}

} // namespace

// The default clock counts microseconds but advances in whole milliseconds, so two notes added
// within the same millisecond can get the same time.
NoteStore::NoteStore(std::shared_ptr<CoreSettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch() * 1000; })
{
    m_random
        = [engine = std::mt19937(std::random_device {}())]() mutable { return uint32_t(engine()); };
}

std::optional<Note> NoteStore::byId(const QString& id) const
{
    for (const Note& note : m_items)
        if (note.id == id)
            return note;
    return std::nullopt;
}

// A blank query returns the whole list. The newline between title and body keeps a match from
// running across them: title "ab" with body "cd" is not found by "bc".
std::vector<Note> NoteStore::search(const QString& query) const
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return m_items;
    std::vector<Note> found;
    for (const Note& note : m_items)
        if ((note.title + QLatin1Char('\n') + note.body).toLower().contains(q))
            found.push_back(note);
    return found;
}

std::vector<Note> NoteStore::inFolder(const QString& folder) const
{
    std::vector<Note> found;
    for (const Note& note : m_items)
        if (note.folder == folder)
            found.push_back(note);
    return found;
}

// Gives one entry per note in list order, so a folder holding three notes appears three times.
std::vector<QString> NoteStore::itemFolders() const
{
    std::vector<QString> folders;
    folders.reserve(m_items.size());
    for (const Note& note : m_items)
        folders.push_back(note.folder);
    return folders;
}

void NoteStore::setItems(std::vector<Note> items)
{
    std::stable_sort(items.begin(), items.end(), storeOrder);
    m_items = std::move(items);
    emit changed();
}

// An id that is not in the list changes nothing, though `changed` is still emitted.
void NoteStore::replace(const Note& note)
{
    std::vector<Note> items = m_items;
    for (Note& item : items)
        if (item.id == note.id)
            item = note;
    setItems(std::move(items));
}

// `micros` receives the unrounded clock value. Plain division would round towards zero before the
// epoch; here -1500 us gives -((1500 + 999) / 1000) = -2 ms, not -1.
QDateTime NoteStore::now(int64_t* micros) const
{
    const int64_t us = m_clock();
    if (micros)
        *micros = us;
    // Milliseconds rounded down, also before the epoch.
    const int64_t ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QCoro::Task<void> NoteStore::write(QString id, std::optional<QString> value)
{
    QPointer<NoteStore> self(this);
    // Numbers are taken when a write starts, because writes may finish in another order.
    const uint64_t number = ++m_writes;
    // This copy keeps the settings alive if the note store is destroyed during the await; after
    // it, members are reached only through `self`.
    auto settings = m_settings;
    std::exception_ptr failure;
    try {
        co_await settings->set(noteKey(id), std::move(value));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        const bool wasFailed = self->writeFailed(id);
        auto it = self->m_failedAt.find(id);
        // A success clears only an older failure. If write 5 has failed and write 4 then lands, 5
        // < 4 is false and the mark stays; write 6 landing would clear it.
        if (failure)
            self->m_failedAt[id] = number;
        else if (it != self->m_failedAt.end() && it->second < number)
            self->m_failedAt.erase(it);
        if (wasFailed != self->writeFailed(id))
            emit self->changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> NoteStore::load()
{
    QPointer<NoteStore> self(this);
    auto settings = m_settings;
    const auto entries = co_await settings->list(QString::fromUtf16(kNoteKeyPrefix));
    if (!self)
        co_return;
    std::vector<Note> notes;
    // An entry that yields no note is skipped, so a listed note with that id counts as gone below.
    for (const auto& [key, value] : entries)
        if (auto note = noteFromEntry(key, value))
            notes.push_back(std::move(*note));
    std::set<QString> kept;
    for (const Note& note : notes)
        kept.insert(note.id);
    std::vector<Note> gone;
    for (const Note& old : m_items)
        if (kept.count(old.id) == 0)
            gone.push_back(old);
    // Emitted before the list is replaced, so handlers can still find the old notes through
    // `byId`. A handler may also destroy the store, hence the second check of `self`.
    if (!gone.empty())
        emit removedElsewhere(gone);
    if (!self)
        co_return;
    setItems(std::move(notes));
}

QCoro::Task<Note> NoteStore::add(QString folder, QString title, QString body)
{
    int64_t micros = 0;
    Note note;
    note.updatedAt = now(&micros);
    // The counter keeps ids from one store distinct even when the clock repeats. The modulus is
    // 2^24, so the random part always fits six hex digits, padded with zeros.
    note.id = QString::number(micros) + QLatin1Char('-') + QString::number(m_counter++)
        + QLatin1Char('-')
        + QStringLiteral("%1").arg(m_random() % 16'777'216u, 6, 16, QLatin1Char('0'));
    note.title = title.trimmed();
    note.body = body;
    note.folder = folder;
    // Set before `setItems`, so listeners to `changed` can already read it.
    m_lastAdded = note;
    std::vector<Note> items = m_items;
    items.push_back(note);
    setItems(std::move(items));
    co_await write(note.id, noteEntryJson(note));
    co_return note;
}

// An unknown note or an unchanged body returns before `updatedAt` is touched, so saving without
// edits neither writes nor moves the note to the top.
QCoro::Task<void> NoteStore::saveBody(QString id, QString body)
{
    const auto note = byId(id);
    if (!note || note->body == body)
        co_return;
    Note::Changes changes;
    changes.body = body;
    changes.updatedAt = now();
    const Note changed = note->copyWith(changes);
    replace(changed);
    co_await write(id, noteEntryJson(changed));
}

QCoro::Task<void> NoteStore::rename(QString id, QString title)
{
    const QString trimmed = title.trimmed();
    const auto note = byId(id);
    if (!note || trimmed.isEmpty() || trimmed == note->title)
        co_return;
    Note::Changes changes;
    changes.title = trimmed;
    changes.updatedAt = now();
    const Note changed = note->copyWith(changes);
    replace(changed);
    co_await write(id, noteEntryJson(changed));
}

// `updatedAt` stays as it was, so a moved note keeps its place in the order.
QCoro::Task<void> NoteStore::move(QString id, QString folder)
{
    const auto note = byId(id);
    if (!note || note->folder == folder)
        co_return;
    Note::Changes changes;
    changes.folder = folder;
    const Note changed = note->copyWith(changes);
    replace(changed);
    co_await write(id, noteEntryJson(changed));
}

QCoro::Task<void> NoteStore::remove(QString id)
{
    const std::optional<Note> removed = byId(id);
    std::optional<uint64_t> failedAt;
    // Remembered because the mark is erased below, and a failing delete sets one of its own inside
    // `write`. If the note is listed again, it gets back the mark it had before.
    if (auto it = m_failedAt.find(id); it != m_failedAt.end())
        failedAt = it->second;
    std::vector<Note> items;
    for (const Note& note : m_items)
        if (note.id != id)
            items.push_back(note);
    m_failedAt.erase(id);
    setItems(std::move(items));
    QPointer<NoteStore> self(this);
    std::exception_ptr failure;
    try {
        co_await write(id, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Still stored: the note is listed again as it was, unless it came back meanwhile.
    if (self && removed && !self->byId(id)) {
        if (failedAt)
            self->m_failedAt[id] = *failedAt;
        else
            self->m_failedAt.erase(id);
        std::vector<Note> back = self->m_items;
        back.push_back(*removed);
        self->setItems(std::move(back));
    }
    std::rethrow_exception(failure);
}

// Writes the note as it now stands in memory, with its time unchanged; when that lands, `write`
// clears an earlier failure mark.
QCoro::Task<void> NoteStore::rewrite(QString id)
{
    const auto note = byId(id);
    if (!note)
        co_return;
    co_await write(id, noteEntryJson(*note));
}

QCoro::Task<void> NoteStore::rebaseItems(QString from, QString to)
{
    std::vector<Note> moved;
    std::vector<Note> items = m_items;
    for (Note& item : items) {
        // An empty `from` moves nothing.
        if (!FolderPath::isWithin(item.folder, from) || from.isEmpty())
            continue;
        item.folder = FolderPath::rebase(item.folder, from, to);
        moved.push_back(item);
    }
    if (moved.empty())
        co_return;
    setItems(std::move(items));
    // Every entry is tried; the first failure is reported after the rest.
    QPointer<NoteStore> self(this);
    std::exception_ptr failure;
    for (const Note& note : moved) {
        try {
            co_await write(note.id, noteEntryJson(note));
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        // `write` is a member, so the remaining entries can't be written once the store is gone.
        if (!self)
            break;
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> NoteStore::removeItemsWithin(QString folder)
{
    std::vector<QString> ids;
    std::vector<Note> kept;
    for (const Note& note : m_items) {
        if (FolderPath::isWithin(note.folder, folder))
            ids.push_back(note.id);
        else
            kept.push_back(note);
    }
    if (ids.empty())
        co_return;
    // The notes leave the list, so their failure marks go too.
    for (const QString& id : ids)
        m_failedAt.erase(id);
    setItems(std::move(kept));
    QPointer<NoteStore> self(this);
    std::exception_ptr failure;
    for (const QString& id : ids) {
        try {
            co_await write(id, std::nullopt);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (!self)
            break;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The connection ends when `context` is destroyed, or earlier through the returned handle.
QMetaObject::Connection NoteStore::watchItems(QObject* context, std::function<void()> onChange)
{
    return connect(this, &NoteStore::changed, context, std::move(onChange));
}

} // namespace tarnwick
