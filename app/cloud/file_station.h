// The catalogue of the profile's file station: every station file with the folder it sits in,
// the ids whose content is on this device and those whose content is in the cloud, and every
// change the user makes (add from this computer, adopt a finished download, move, rename,
// remove, keep only in the cloud, copy out). The rows are settings entries, "files.item." and
// the file's id holding a JSON object, which sync carries between devices; the bytes live in the
// backend's station folder and are touched only through backend calls.
//
// Rows that arrive by sync are not trusted: a row whose name or folder has an empty, "." or ".."
// part, or holds "/" (in a name), "\" or NUL, is skipped and logged when the catalogue is read.
//
// Every change installs a new sorted list and notifies. It is the item store of its own folder
// tree (kind "file"). GUI thread only.
#pragma once

#include "state/folder_items.h"
#include "backend/core_settings_store.h"

#include "protocol_types.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tarnwick {

class FolderTree;

struct StationFile {
    QString id;
    QString name; // Never empty.
    QString folder; // A normalised folder path; empty at the top level.
    int64_t size = 0;
    QDateTime addedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC); // UTC.

    [[nodiscard]] StationFile copyWith(
        std::optional<QString> folder, std::optional<QString> name = std::nullopt) const;
    bool operator==(const StationFile&) const = default;
};

// One entry the user can select: a file or a folder.
struct StationItem {
    std::optional<StationFile> file;
    std::optional<QString> folder;

    [[nodiscard]] static StationItem ofFile(StationFile file) { return {std::move(file), {}}; }
    [[nodiscard]] static StationItem ofFolder(QString path) { return {{}, std::move(path)}; }

    [[nodiscard]] bool isFolder() const { return folder.has_value(); }
    // "file:" and the id, or "folder:" and the path.
    [[nodiscard]] QString key() const;
    // The file's name or the folder's last part.
    [[nodiscard]] QString name() const;
    // The file's folder or the folder's parent.
    [[nodiscard]] QString parent() const;
    bool operator==(const StationItem& other) const { return key() == other.key(); }
};

inline size_t qHash(const StationItem& item, size_t seed = 0)
{
    return qHash(item.key(), seed);
}

// The outcome of one add or adopt run.
struct StationAddReport {
    uint32_t skipped = 0; // Entries the backend left out (links, devices).
    QStringList errors; // One text per path the backend could not add, in path order.
    std::vector<StationItem> items; // One per placed path, in path order.
};

class FileStation final : public QObject, public FolderItems {
    Q_OBJECT

public:
    static inline const QString kItemPrefix = QStringLiteral("files.item.");
    // The ids (a JSON array) of the files whose content went with a deleted account, noted by
    // the backend when it found the account gone.
    static inline const QString kGoneKey = QStringLiteral("station.gone");

    explicit FileStation(std::shared_ptr<CoreSettingsStore> settings, QObject* parent = nullptr);
    ~FileStation() override;

    // Whether a synced row may stand in the catalogue: a usable name and folder path.
    [[nodiscard]] static bool trustedName(const QString& name);
    [[nodiscard]] static bool trustedFolder(const QString& folder);
    // The settings entry of a file, as written for a new entry.
    [[nodiscard]] static QString entryOf(const StationFile& file);

    // Sorted by the lower-case name, then by id.
    [[nodiscard]] const std::vector<StationFile>& files() const { return m_files; }
    [[nodiscard]] const std::set<QString>& presentIds() const { return m_present; }
    [[nodiscard]] const std::set<QString>& cloudIds() const { return m_cloud; }
    [[nodiscard]] int adding() const { return m_adding; }
    // The folder tree of kind "file", made on first use.
    FolderTree& folders();

    [[nodiscard]] bool hasContent(const QString& id) const { return m_present.count(id) != 0; }
    [[nodiscard]] bool inCloud(const QString& id) const { return m_cloud.count(id) != 0; }
    // The file's content went with a deleted account: it is not here, and the cloud (of an
    // account signed in since) has not got it either.
    [[nodiscard]] bool gone(const QString& id) const
    {
        return m_gone.count(id) != 0 && !hasContent(id) && !inCloud(id);
    }
    [[nodiscard]] const StationFile* byId(const QString& id) const;
    [[nodiscard]] std::vector<StationFile> inFolder(const QString& folder) const;
    // In the folder or below it; every file for the top level.
    [[nodiscard]] std::vector<StationFile> within(const QString& folder) const;
    // Child folders plus the files right in it.
    [[nodiscard]] int countIn(const QString& folder);
    [[nodiscard]] int64_t sizeOf(const StationItem& item) const;
    // A folder's latest file time (none when it holds no file).
    [[nodiscard]] std::optional<QDateTime> addedAtOf(const StationItem& item) const;
    // The trimmed, lower-cased query in the lower-cased names; `files` for a blank query.
    [[nodiscard]] std::vector<StationFile> search(const QString& query) const;
    // The files of the items whose content is not on this device, each once.
    [[nodiscard]] std::vector<StationFile> absentIn(const std::vector<StationItem>& items) const;
    // Whether every absent file of the item is in the cloud.
    [[nodiscard]] bool reachable(const StationItem& item) const;
    [[nodiscard]] bool nameTaken(const QString& folder, const QString& name,
        const std::optional<StationItem>& except = std::nullopt);
    // The name, or the first "stem (n).ext" that no file or child folder there matches.
    [[nodiscard]] QString freeName(const QString& folder, const QString& name);
    // The base names of the local paths that are taken in the folder, in path order.
    [[nodiscard]] QStringList conflicts(const QStringList& paths, const QString& folder);
    // What the backend copies out for the item.
    [[nodiscard]] protocol::StationTree treeOf(const StationItem& item);

    // Reads the rows, both id sets and the folder tree; notifies.
    QCoro::Task<void> load();
    // Reads both id sets again; notifies only when one changed.
    QCoro::Task<void> refreshContent();
    // Adds local files and folders into `folder`. `replace`: a file of the same name gives way
    // and a folder of the same name takes the new content in; else new names are found.
    QCoro::Task<StationAddReport> addPaths(QStringList paths, QString folder, bool replace);
    // Moves a finished download into the station, as `addPaths` with one path. A failure while
    // placing it reaches the caller; what was placed before stays.
    QCoro::Task<StationAddReport> adopt(QString path, QString folder, bool replace);
    // Under a free name in the folder; nothing when it is there already.
    QCoro::Task<void> move(QString id, QString folder);
    // Nothing for a blank or unchanged name; no clash check (callers ask `nameTaken`).
    QCoro::Task<void> rename(QString id, QString name);
    // Folders with everything in them, and files: rows, entries and local content.
    QCoro::Task<void> remove(std::vector<StationItem> items);
    // Deletes the local content of those ids that have it; the rows stay.
    QCoro::Task<void> evict(QStringList ids);
    // Copies each item below the local folder; the paths written.
    QCoro::Task<QStringList> saveInto(std::vector<StationItem> items, QString localFolder);
    QCoro::Task<void> saveFile(StationFile file, QString localPath);
    QCoro::Task<QByteArray> readFile(StationFile file, uint64_t limit);

    // FolderItems.
    [[nodiscard]] std::vector<QString> itemFolders() const override;
    QCoro::Task<void> rebaseItems(QString from, QString to) override;
    QCoro::Task<void> removeItemsWithin(QString folder) override;
    QMetaObject::Connection watchItems(QObject* context, std::function<void()> onChange) override;

    // The clock of new rows (tests set it).
    std::function<QDateTime()> now;

signals:
    void changed();

private:
    struct Placing; // One result being placed.

    void setFiles(std::vector<StationFile> files);
    [[nodiscard]] std::optional<StationFile> decode(const QString& key, const QString& value) const;
    [[nodiscard]] const StationFile* fileNamed(const QString& folder, const QString& name) const;
    [[nodiscard]] std::optional<QString> folderNamed(const QString& folder, const QString& name);
    QCoro::Task<StationAddReport> take(QStringList paths, QString folder, bool replace, bool adopt);
    QCoro::Task<StationItem> place(protocol::StationAdded added, QString folder, bool replace);
    QCoro::Task<void> save(StationFile file);
    QCoro::Task<void> drop(QString id);
    QCoro::Task<void> replaceFile(StationFile file);
    QCoro::Task<void> removeFiles(std::vector<QString> ids);

    std::shared_ptr<CoreSettingsStore> m_settings;
    std::vector<StationFile> m_files;
    std::set<QString> m_present;
    // Counts this object's own changes of `m_present`, so that a read of the backend's present
    // contents that began before one of them is not taken over it.
    uint64_t m_presentChanges = 0;
    std::set<QString> m_cloud;
    std::set<QString> m_gone;
    int m_adding = 0;
    FolderTree* m_folders = nullptr; // Child; made on first use.
};

} // namespace tarnwick
