/*
 * Keeps the scripts as a sorted list in memory and mirrors changes to a settings store, one JSON
 * entry per script under kItemPrefix and its id. Changes go into the list and emit changed first,
 * and only then wait for the write, so views never wait for storage. When storage fails, an edit
 * stays listed but marked unsaved, a new script is withdrawn, a deleted one returns, and the
 * exception goes on to the caller. Code that touches the store after a wait checks a QPointer
 * first, as the store may be destroyed meanwhile.
 */
#include "snippets/snippet_store.h"

#include "state/folder_path.h"

#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>

namespace tarnwick {

namespace {

bool storeOrder(const Snippet& a, const Snippet& b)
{
    const QString an = a.name.toLower();
    const QString bn = b.name.toLower();
    if (an != bn)
        return an < bn;
    // Names that differ only in case tie, and std::sort is not stable; the id keeps their order
    // fixed.
    return a.id < b.id;
}

} // namespace

SnippetStore::SnippetStore(std::shared_ptr<CoreSettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    clock = [] {
        using namespace std::chrono;
        return int64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    };
    // The bound is exclusive, so the value runs from 0 to 0xFFFFFF and fits the six hex digits in
    // newId.
    random = [] { return QRandomGenerator::global()->bounded(0x1000000u); };
}

const Snippet* SnippetStore::find(const QString& id) const
{
    const auto it = std::find_if(
        m_items.begin(), m_items.end(), [&](const Snippet& s) { return s.id == id; });
    // Points into m_items, so it is valid only until the next setItems.
    return it == m_items.end() ? nullptr : &*it;
}

void SnippetStore::setItems(std::vector<Snippet> items)
{
    std::sort(items.begin(), items.end(), storeOrder);
    m_items = std::move(items);
    emit changed();
}

QString SnippetStore::newId()
{
    // The counter tells apart ids made within one microsecond. The random part is padded: 0xab12
    // becomes "00ab12".
    const uint64_t count = m_counter++;
    return QStringLiteral("%1-%2-%3")
        .arg(clock())
        .arg(count)
        .arg(random() & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

void SnippetStore::markUnsaved(const QString& id, bool unsaved)
{
    // Read before the set changes, so that changed is emitted only when the mark really flips.
    const bool was = isUnsaved(id);
    if (unsaved)
        m_unsaved.insert(id);
    else
        m_unsaved.erase(id);
    if (was != unsaved)
        emit changed();
}

QCoro::Task<void> SnippetStore::write(Snippet snippet)
{
    QPointer self(this);
    // An own reference keeps the settings alive during the wait even if this store is destroyed.
    auto settings = m_settings;
    const QString id = snippet.id;
    try {
        const QString key = kItemPrefix + id;
        std::optional<QString> value = snippetToJson(snippet);
        co_await settings->set(key, std::move(value));
    } catch (...) {
        if (self)
            self->markUnsaved(id, true);
        throw;
    }
    if (self)
        self->markUnsaved(id, false);
}

QCoro::Task<void> SnippetStore::erase(std::vector<QString> ids, std::vector<Snippet> removed)
{
    QPointer self(this);
    auto settings = m_settings;
    for (size_t i = 0; i < ids.size(); ++i) {
        try {
            const QString key = kItemPrefix + ids[i];
            // An empty optional removes the entry instead of storing a value.
            std::optional<QString> none;
            co_await settings->set(key, std::move(none));
        } catch (...) {
            if (self) {
                // Still stored: the list shows them again, unless one came back meanwhile.
                std::vector<Snippet> items = self->m_items;
                // Deletion stops at the first failure: with a, b and c failing at b, a stays
                // deleted while b and c return.
                for (size_t j = i; j < ids.size(); ++j)
                    for (const Snippet& s : removed)
                        if (s.id == ids[j] && !self->find(s.id))
                            items.push_back(s);
                self->setItems(std::move(items));
            }
            throw;
        }
        if (self)
            self->m_unsaved.erase(ids[i]);
    }
}

QCoro::Task<void> SnippetStore::load()
{
    QPointer self(this);
    auto settings = m_settings;
    const CoreSettingsStore::Entries entries = co_await settings->list(kItemPrefix);
    if (!self)
        co_return;
    std::vector<Snippet> items;
    for (const auto& [key, value] : entries) {
        auto snippet = snippetFromJson(value);
        // Entries that do not parse, or whose id disagrees with their key, are skipped; a later
        // write would go to a different key than the one read.
        if (snippet && key == kItemPrefix + snippet->id)
            items.push_back(std::move(*snippet));
    }
    // The list now equals what is stored. Cleared before setItems, whose signal makes listeners
    // look again.
    m_unsaved.clear();
    setItems(std::move(items));
}

QCoro::Task<Snippet> SnippetStore::add(NewSnippet fields)
{
    const Snippet snippet {newId(), fields.name.trimmed(), fields.command.trimmed(),
        fields.note.trimmed(), fields.folder};
    std::vector<Snippet> items = m_items;
    items.push_back(snippet);
    setItems(std::move(items));
    QPointer self(this);
    try {
        co_await write(snippet);
    } catch (...) {
        // Never stored: it leaves the list again, unless it was written since.
        if (self && self->isUnsaved(snippet.id)) {
            // Erased directly rather than through markUnsaved, so listeners get one signal, from
            // setItems below.
            self->m_unsaved.erase(snippet.id);
            std::vector<Snippet> kept;
            for (const Snippet& s : self->m_items)
                if (s.id != snippet.id)
                    kept.push_back(s);
            self->setItems(std::move(kept));
        }
        throw;
    }
    co_return snippet;
}

QCoro::Task<void> SnippetStore::update(Snippet snippet)
{
    std::vector<Snippet> items = m_items;
    for (Snippet& s : items)
        if (s.id == snippet.id)
            s = snippet;
    // If the write fails, the edited version stays in the list and write marks it unsaved.
    setItems(std::move(items));
    co_await write(std::move(snippet));
}

QCoro::Task<void> SnippetStore::move(QString id, QString folder)
{
    const Snippet* found = find(id);
    if (!found || found->folder == folder)
        co_return;
    // copyWith makes the copy before update replaces the list that found points into.
    co_await update(found->copyWith(std::move(folder)));
}

QCoro::Task<void> SnippetStore::remove(QString id)
{
    std::vector<Snippet> kept;
    std::vector<Snippet> removed;
    for (const Snippet& s : m_items)
        (s.id == id ? removed : kept).push_back(s);
    setItems(std::move(kept));
    std::vector<QString> ids {id};
    co_await erase(std::move(ids), std::move(removed));
}

std::vector<Snippet> SnippetStore::search(const QString& query) const
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return m_items;
    std::vector<Snippet> found;
    const QString lf = QStringLiteral("\n");
    // The line breaks keep a match from running across fields: name "ab" and command "cd" are not
    // found by "bc".
    for (const Snippet& s : m_items)
        if ((s.name + lf + s.command + lf + s.note).toLower().contains(q))
            found.push_back(s);
    return found;
}

std::vector<Snippet> SnippetStore::inFolder(const QString& folder) const
{
    std::vector<Snippet> found;
    // Exact folder only; scripts in subfolders are left out.
    for (const Snippet& s : m_items)
        if (s.folder == folder)
            found.push_back(s);
    return found;
}

std::vector<QString> SnippetStore::itemFolders() const
{
    std::vector<QString> folders;
    folders.reserve(m_items.size());
    // One entry per script, so a folder repeats when it holds several.
    for (const Snippet& s : m_items)
        folders.push_back(s.folder);
    return folders;
}

QCoro::Task<void> SnippetStore::rebaseItems(QString from, QString to)
{
    std::vector<Snippet> moved;
    for (const Snippet& s : m_items)
        if (FolderPath::isWithin(s.folder, from))
            moved.push_back(s.copyWith(to + s.folder.mid(from.size())));
    if (moved.empty())
        co_return;
    std::vector<Snippet> items = m_items;
    for (Snippet& s : items)
        for (const Snippet& m : moved)
            if (m.id == s.id)
                s = m;
    setItems(std::move(items));
    QPointer self(this);
    for (size_t i = 0; i < moved.size(); ++i) {
        try {
            co_await write(moved[i]);
        } catch (...) {
            // The ones not yet written are not saved either.
            if (self)
                for (size_t j = i + 1; j < moved.size(); ++j)
                    self->markUnsaved(moved[j].id, true);
            throw;
        }
        // The next write would run on a destroyed store.
        if (!self)
            co_return;
    }
}

QCoro::Task<void> SnippetStore::removeItemsWithin(QString folder)
{
    std::vector<QString> ids;
    std::vector<Snippet> kept;
    std::vector<Snippet> removed;
    for (const Snippet& s : m_items) {
        if (FolderPath::isWithin(s.folder, folder)) {
            ids.push_back(s.id);
            removed.push_back(s);
        } else {
            kept.push_back(s);
        }
    }
    if (ids.empty())
        co_return;
    // The whole folder disappears in a single change, before the entries are deleted one by one.
    setItems(std::move(kept));
    co_await erase(std::move(ids), std::move(removed));
}

QMetaObject::Connection SnippetStore::watchItems(QObject* context, std::function<void()> onChange)
{
    // The connection ends with the context object, or earlier through the returned handle.
    return connect(this, &SnippetStore::changed, context, std::move(onChange));
}

} // namespace tarnwick
