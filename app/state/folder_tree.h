// The folders of one kind of cloud item ("file", "note" or "script"): the folders the user made
// (one settings entry each, "folders.<kind>.<base64url of the path>", synced like the items)
// and every folder an item sits in, with their ancestors. The tree checks names and moves and
// carries out create, rename, move and remove, asking its item store to follow. It re-announces
// every change of its store. GUI thread only.
#pragma once

#include "state/folder_items.h"
#include "backend/core_settings_store.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick {

// Why a folder name or move is refused.
enum class FolderProblem { empty, slash, tooLong, duplicate, tooDeep, intoItself };

// The problem's text in the interface's language.
[[nodiscard]] QString folderProblemText(FolderProblem problem);

class FolderTree final : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxDepth = 5;
    static constexpr int kMaxNameLength = 64; // Unicode code points.

    // Listens to `items` from now until `dispose`; the store outlives the tree's use of it.
    FolderTree(QString kind, FolderItems& items, std::shared_ptr<CoreSettingsStore> settings,
        QObject* parent = nullptr);

    // "folders.<kind>." followed by the path's UTF-8 in URL-safe base64 without "=".
    [[nodiscard]] static QString keyOf(const QString& kind, const QString& path);

    [[nodiscard]] const QString& kind() const { return m_kind; }
    [[nodiscard]] FolderItems& items() const { return m_items; }
    // The folders made explicitly, in the order they were marked.
    [[nodiscard]] const QStringList& marked() const { return m_marked; }

    // Every marked folder and every item's folder, each with its ancestors, in that order and
    // each once; never the top level.
    [[nodiscard]] QStringList folders() const;
    // The folders right under `parent`, by lower-cased name.
    [[nodiscard]] QStringList childrenOf(const QString& parent) const;
    // Every parent's children as `childrenOf` gives them, keyed by the parent ("" for the top
    // level): one look at the items for a walk of the whole tree.
    [[nodiscard]] QHash<QString, QStringList> childrenByParent() const;
    // Items in or below the folder (every item for the top level).
    [[nodiscard]] int itemsWithin(const QString& folder) const;
    // Folders strictly below the folder.
    [[nodiscard]] int foldersWithin(const QString& folder) const;

    // Whether `name` may name a new folder under `parent`, or the folder `renaming` there.
    [[nodiscard]] std::optional<FolderProblem> checkName(const QString& parent, const QString& name,
        const std::optional<QString>& renaming = std::nullopt) const;
    // Whether the folder may move under `target`.
    [[nodiscard]] std::optional<FolderProblem> checkMove(
        const QString& folder, const QString& target) const;

    // Reads the marked folders (entries that do not read, or whose key is not their own path's,
    // are skipped and left stored) and notifies. A failed read keeps `marked`.
    QCoro::Task<void> load();
    // None of these check: callers check first. Each returns the folder's new path. A new
    // folder whose write fails is not kept in `marked`; a rename, move or removal whose marks
    // the store refuses reads the marks again, so the tree shows what is stored.
    QCoro::Task<QString> create(QString parent, QString name);
    QCoro::Task<QString> rename(QString path, QString name);
    QCoro::Task<QString> move(QString path, QString target);
    // The folder, its sub-folders and every item in them.
    QCoro::Task<void> remove(QString path);
    // Marks each path not marked yet (the top level never); notifies once.
    QCoro::Task<void> markAll(QStringList paths);
    // Stops listening to the store and silences the tree.
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

signals:
    void changed();

private:
    [[nodiscard]] QString prefix() const;
    [[nodiscard]] QStringList markedWithin(const QString& path) const;
    QCoro::Task<void> mark(QString path);
    QCoro::Task<void> unmark(QString path);
    QCoro::Task<QString> relocate(QString from, QString to);
    QCoro::Task<void> moveMarks(QString from, QString to);
    QCoro::Task<void> unmarkWithin(QString path);
    // Awaits `change` of the marks; when it fails, reads the marks again and rethrows.
    QCoro::Task<void> keepingStored(QCoro::Task<void> change);
    void notify();
    // The folders and each parent's children, kept while the marks and the items' folders stay
    // the same (the items are compared, not trusted to have announced every change yet).
    void invalidate();
    [[nodiscard]] const QHash<QString, QStringList>& children() const;

    QString m_kind;
    FolderItems& m_items;
    std::shared_ptr<CoreSettingsStore> m_settings;
    QStringList m_marked;
    QMetaObject::Connection m_watch;
    mutable std::vector<QString> m_itemFolders; // What the cache was made from.
    mutable std::optional<QStringList> m_folders;
    mutable std::optional<QHash<QString, QStringList>> m_children;
    bool m_disposed = false;
};

} // namespace tarnwick
