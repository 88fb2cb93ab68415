/*
 * Builds a folder tree from two sources: marks stored in the settings, which let a folder exist
 * while empty, and the folders that the items are filed under. The folder list and the children by
 * parent are derived from both and cached until a mark or an item folder changes. Changes to a
 * folder touch the marks first and the items afterwards, and listeners are told at the end. The
 * checks are separate from the changes, so a caller runs `checkName` or `checkMove` before
 * creating, renaming or moving.
 */
#include "state/folder_tree.h"

#include "state/folder_path.h"
#include "l10n/localization.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace tarnwick {

// The limits are written out in these words, apart from `kMaxNameLength` and `kMaxDepth`, so a
// changed limit needs changed words too.
QString folderProblemText(FolderProblem problem)
{
    switch (problem) {
    case FolderProblem::empty:
        return tx(u"Required", u"必填");
    case FolderProblem::slash:
        return tx(u"The name cannot contain /", u"名称里不能有 /");
    case FolderProblem::tooLong:
        return tx(u"The name can be at most 64 characters", u"名称最多 64 个字");
    case FolderProblem::duplicate:
        return tx(u"A folder with this name already exists here", u"这里已经有一个同名的文件夹");
    case FolderProblem::tooDeep:
        return tx(u"Folders can be nested at most 5 levels deep", u"文件夹最多嵌套 5 层");
    case FolderProblem::intoItself:
        return tx(u"A folder cannot be moved into itself", u"不能移到它自己里面");
    }
    return {};
}

namespace {

// Equal names by their lower-case forms.
bool sameName(const QString& a, const QString& b)
{
    return a.toLower() == b.toLower();
}

// `path` with `from` at its front replaced by `to`.
QString swapFront(const QString& path, const QString& from, const QString& to)
{
    return to + path.mid(from.size());
}

// Compares without building a string: for "work", the path "work/a" has a slash at index 4 and
// matches, while "workshop" has an "s" there and does not. The empty folder holds everything,
// top-level items included, unlike in `FolderPath::isWithin`.
bool inOrBelow(const QString& path, const QString& folder)
{
    return folder.isEmpty()
        || (path.startsWith(folder)
            && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/')));
}

} // namespace

FolderTree::FolderTree(
    QString kind, FolderItems& items, std::shared_ptr<CoreSettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_kind(std::move(kind))
    , m_items(items)
    , m_settings(std::move(settings))
{
    // The connection is kept so that `dispose` can break it before the object goes.
    m_watch = m_items.watchItems(this, [this] {
        invalidate();
        notify();
    });
}

// The URL-safe alphabet has neither slashes nor dots, so any path becomes one plain last part of
// the key: kind "notes" and path "a" give "folders.notes.YQ". The same path gives the same key
// each time, which `load` and `unmark` rely on.
QString FolderTree::keyOf(const QString& kind, const QString& path)
{
    return QStringLiteral("folders.") + kind + QLatin1Char('.')
        + QString::fromLatin1(
            path.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Must match the beginning that `keyOf` builds. The closing dot keeps a kind "note" from taking in
// the keys of "notes".
QString FolderTree::prefix() const
{
    return QStringLiteral("folders.") + m_kind + QLatin1Char('.');
}

void FolderTree::notify()
{
    if (!m_disposed)
        emit changed();
}

void FolderTree::invalidate()
{
    m_folders.reset();
    m_children.reset();
}

QStringList FolderTree::folders() const
{
    // Asked for on each call and compared, so the cache is right even before the store has
    // announced a change.
    std::vector<QString> itemFolders = m_items.itemFolders();
    if (m_folders && itemFolders == m_itemFolders)
        return *m_folders;
    // The children are derived from this list and must not outlive it.
    m_children.reset();
    QStringList out;
    QSet<QString> seen;
    const auto add = [&](const QString& path) {
        // An item filed under "a/b" brings in both "a" and "a/b", even if neither is marked, so a
        // folder's parents are in the list too.
        for (const QString& p : FolderPath::withAncestors(path))
            if (!seen.contains(p)) {
                seen.insert(p);
                out.append(p);
            }
    };
    for (const QString& path : m_marked)
        add(path);
    for (const QString& path : itemFolders)
        add(path);
    m_itemFolders = std::move(itemFolders);
    m_folders = out;
    return out;
}

const QHash<QString, QStringList>& FolderTree::children() const
{
    const QStringList all = folders(); // Drops the children when the folders changed.
    if (m_children)
        return *m_children;
    // Grouped by parent, with the top-level folders under the empty path; the lower-case name is
    // made once here, not in each comparison.
    QHash<QString, std::vector<std::pair<QString, QString>>> named; // lower-case name, path
    for (const QString& path : all)
        named[FolderPath::parent(path)].emplace_back(FolderPath::name(path).toLower(), path);
    QHash<QString, QStringList> out;
    for (auto it = named.begin(); it != named.end(); ++it) {
        auto& list = it.value();
        // Stable, so names that differ only in case keep the order of `folders`.
        std::stable_sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList paths;
        paths.reserve(static_cast<qsizetype>(list.size()));
        for (auto& entry : list)
            paths.append(std::move(entry.second));
        out.insert(it.key(), std::move(paths));
    }
    m_children = std::move(out);
    // This refers to the cache itself and holds only until the next invalidation; the public
    // methods hand out copies.
    return *m_children;
}

QStringList FolderTree::childrenOf(const QString& parent) const
{
    return children().value(parent);
}

QHash<QString, QStringList> FolderTree::childrenByParent() const
{
    return children();
}

int FolderTree::itemsWithin(const QString& folder) const
{
    int count = 0;
    for (const QString& path : m_items.itemFolders())
        if (inOrBelow(path, folder))
            ++count;
    return count;
}

int FolderTree::foldersWithin(const QString& folder) const
{
    int count = 0;
    for (const QString& path : folders())
        if (path != folder && inOrBelow(path, folder))
            ++count;
    return count;
}

// `renaming` is the full present path of the folder being renamed, and absent for a new one. The
// first problem found is the one returned.
std::optional<FolderProblem> FolderTree::checkName(
    const QString& parent, const QString& name, const std::optional<QString>& renaming) const
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return FolderProblem::empty;
    if (trimmed.contains(QLatin1Char('/')))
        return FolderProblem::slash;
    // Counts code points, so a character that takes two UTF-16 units counts once.
    if (trimmed.toUcs4().size() > kMaxNameLength)
        return FolderProblem::tooLong;
    for (const QString& child : childrenOf(parent))
        if (child != renaming && sameName(FolderPath::name(child), trimmed))
            return FolderProblem::duplicate;
    // A rename leaves the depth as it is, so only a new folder is measured: under "a/b" it would
    // be at depth 3.
    if (!renaming && FolderPath::depth(parent) + 1 > kMaxDepth)
        return FolderProblem::tooDeep;
    return std::nullopt;
}

std::optional<FolderProblem> FolderTree::checkMove(
    const QString& folder, const QString& target) const
{
    if (!target.isEmpty() && inOrBelow(target, folder))
        return FolderProblem::intoItself;
    // Already there, so nothing would change; without this the folder would be found below as its
    // own duplicate.
    if (FolderPath::parent(folder) == target)
        return std::nullopt;
    const QString name = FolderPath::name(folder);
    for (const QString& child : childrenOf(target))
        if (sameName(FolderPath::name(child), name))
            return FolderProblem::duplicate;
    int deepest = FolderPath::depth(folder);
    for (const QString& path : folders())
        if (inOrBelow(path, folder))
            deepest = std::max(deepest, FolderPath::depth(path));
    // The whole subtree has to fit: moving "a/b" with "a/b/c/d" in it under "x/y" gives 2 + (4 -
    // 2) + 1 = 5, the depth of "x/y/b/c/d".
    if (FolderPath::depth(target) + (deepest - FolderPath::depth(folder)) + 1 > kMaxDepth)
        return FolderProblem::tooDeep;
    return std::nullopt;
}

QCoro::Task<void> FolderTree::load()
{
    QPointer self(this);
    // The coroutine's own reference keeps the settings store alive if the tree is destroyed during
    // the wait.
    auto settings = m_settings;
    const QString kind = m_kind;
    const auto entries = co_await settings->list(prefix());
    if (!self)
        co_return;
    QStringList marked;
    for (const auto& [key, value] : entries) {
        const auto doc = QJsonDocument::fromJson(value.toUtf8());
        if (!doc.isObject())
            continue;
        const auto member = doc.object().value(QStringLiteral("path"));
        const QString path
            = member.isString() ? FolderPath::normalize(member.toString()) : QString();
        // An entry counts only under the key its normalised path would have. One holding "a//b"
        // under that path's key is passed over, since `unmark` would work out the key of "a/b" and
        // never reach it.
        if (path.isEmpty() || key != keyOf(kind, path) || marked.contains(path))
            continue;
        marked.append(path);
    }
    // Replaced only after the whole list is read, so a failed read leaves the earlier marks
    // standing.
    m_marked = std::move(marked);
    invalidate();
    notify();
}

// The mark is in memory before the write finishes and stays there if the write fails; `create` and
// `keepingStored` put that right for their callers. It does not notify, so a caller making several
// marks can announce them once.
QCoro::Task<void> FolderTree::mark(QString path)
{
    if (!m_marked.contains(path)) {
        m_marked.append(path);
        invalidate();
    }
    QJsonObject value;
    value.insert(QStringLiteral("path"), path);
    auto settings = m_settings;
    co_await settings->set(keyOf(m_kind, path),
        QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
}

QCoro::Task<void> FolderTree::unmark(QString path)
{
    if (m_marked.removeAll(path))
        invalidate();
    auto settings = m_settings;
    co_await settings->set(keyOf(m_kind, path), std::nullopt);
}

QStringList FolderTree::markedWithin(const QString& path) const
{
    QStringList out;
    for (const QString& m : m_marked)
        if (inOrBelow(m, path))
            out.append(m);
    return out;
}

QCoro::Task<QString> FolderTree::create(QString parent, QString name)
{
    QPointer self(this);
    const QString path = FolderPath::join(parent, name.trimmed());
    // Remembered so that a failed write takes out only a mark added by this call, not one that was
    // there before.
    const bool known = m_marked.contains(path);
    try {
        co_await mark(path);
    } catch (...) {
        // A folder that was never stored is not shown as made.
        if (self && !known && self->m_marked.removeAll(path)) {
            self->invalidate();
            self->notify();
        }
        throw;
    }
    if (self)
        notify();
    co_return path;
}

QCoro::Task<QString> FolderTree::rename(QString path, QString name)
{
    co_return co_await relocate(path, FolderPath::join(FolderPath::parent(path), name.trimmed()));
}

QCoro::Task<QString> FolderTree::move(QString path, QString target)
{
    co_return co_await relocate(path, FolderPath::join(target, FolderPath::name(path)));
}

// Both renaming and moving end here, as a change from one full path to another. If the marks
// cannot be moved, the error leaves before `rebaseItems`, so the items stay where they were.
QCoro::Task<QString> FolderTree::relocate(QString from, QString to)
{
    if (from == to)
        co_return to;
    QPointer self(this);
    QCoro::Task<void> moving = moveMarks(from, to);
    co_await keepingStored(std::move(moving));
    if (!self)
        co_return to;
    co_await m_items.rebaseItems(from, to);
    if (self)
        notify();
    co_return to;
}

QCoro::Task<void> FolderTree::moveMarks(QString from, QString to)
{
    QPointer self(this);
    // A copy, because `unmark` changes `m_marked` while the loop runs.
    const QStringList moving = markedWithin(from);
    for (const QString& path : moving) {
        co_await unmark(path);
        if (!self)
            co_return;
    }
    // The folder itself is marked at its new place even if only its items made it appear before,
    // so it stays listed once empty. Moving "a" to "x" with just "a/b" marked stores "x/b" and
    // "x".
    QStringList fresh = moving;
    if (!fresh.contains(from))
        fresh.append(from);
    for (const QString& path : fresh) {
        co_await mark(swapFront(path, from, to));
        if (!self)
            co_return;
    }
}

QCoro::Task<void> FolderTree::remove(QString path)
{
    QPointer self(this);
    // The marks go first: if removing one is refused, the error is raised before any item is
    // deleted.
    QCoro::Task<void> unmarking = unmarkWithin(path);
    co_await keepingStored(std::move(unmarking));
    if (!self)
        co_return;
    co_await m_items.removeItemsWithin(path);
    if (self)
        notify();
}

QCoro::Task<void> FolderTree::unmarkWithin(QString path)
{
    QPointer self(this);
    for (const QString& m : markedWithin(path)) {
        co_await unmark(m);
        if (!self)
            co_return;
    }
}

QCoro::Task<void> FolderTree::keepingStored(QCoro::Task<void> change)
{
    QPointer self(this);
    // The failure is carried out of the handler because a coroutine cannot `co_await` inside a
    // catch block, and the reload has to be awaited.
    std::exception_ptr failure;
    try {
        co_await std::move(change);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // What is stored is read again, so a refused change is not shown as made.
    if (self) {
        // An error from the reload is swallowed, so the caller gets the one that made the change
        // fail.
        try {
            co_await self->load();
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> FolderTree::markAll(QStringList paths)
{
    QPointer self(this);
    for (const QString& path : paths) {
        // Skipping marked paths saves a write for each, and covers a path given twice, since
        // `mark` has added it by then.
        if (path.isEmpty() || m_marked.contains(path))
            continue;
        co_await mark(path);
        if (!self)
            co_return;
    }
    notify();
}

// Stops news in both directions, from the items and to the listeners. Tasks still running may
// finish, but their `notify` no longer emits.
void FolderTree::dispose()
{
    m_disposed = true;
    QObject::disconnect(m_watch);
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace tarnwick
