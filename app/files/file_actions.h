// The multi-step actions of the files pane: each asks what it needs (a name, a confirmation, a
// folder), then calls one operation of the server's file session. Every action stops quietly
// once the pane or the session is gone, also when the pane that holds these actions is deleted
// while the action waits: an action never reaches back through the object it was started on.
#pragma once

#include "widgets/file_pickers.h"
#include "files/file_station_port.h"
#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

class FileSession;

class FileActions {
public:
    FileActions(QWidget* pane, FileSession* session, FilePickers pickers,
        std::shared_ptr<FileStationPort> station);

    void toast(const QString& text) const;
    QCoro::Task<std::optional<QString>> askFileName(
        QString confirmLabel, std::set<std::string> taken, QString title, QString initial = {});
    QCoro::Task<void> newFile();
    QCoro::Task<void> newFolder();
    QCoro::Task<void> editFile(protocol::FileEntry entry);
    QCoro::Task<void> renameSelected();
    QCoro::Task<void> deleteSelected();
    QCoro::Task<void> compressSelected();
    QCoro::Task<void> extractEntry(protocol::FileEntry entry);
    QCoro::Task<void> changePermissions();
    QCoro::Task<void> pasteHere();
    QCoro::Task<void> uploadPaths(QStringList paths);
    // What would replace the named items: the texts say what happens to them.
    enum class Replacing { upload, download, paste };
    QCoro::Task<bool> confirmOverwrite(std::vector<std::string> names, Replacing by);
    QCoro::Task<void> pickAndUpload(bool folder);
    QCoro::Task<void> download();
    QCoro::Task<void> toStation();
    QCoro::Task<void> fromStation();

private:
    // The bodies of the actions above. Each takes a copy of the actions, so its guards (the
    // pane and the session) live in the coroutine's frame: the pane that owns these actions
    // may be deleted while one of them waits.
    static QCoro::Task<std::optional<QString>> askFileNameIn(FileActions self, QString confirmLabel,
        std::set<std::string> taken, QString title, QString initial);
    static QCoro::Task<void> newFileIn(FileActions self);
    static QCoro::Task<void> newFolderIn(FileActions self);
    static QCoro::Task<void> editFileIn(FileActions self, protocol::FileEntry entry);
    static QCoro::Task<void> renameSelectedIn(FileActions self);
    static QCoro::Task<void> deleteSelectedIn(FileActions self);
    static QCoro::Task<void> compressSelectedIn(FileActions self);
    static QCoro::Task<void> extractEntryIn(FileActions self, protocol::FileEntry entry);
    static QCoro::Task<void> changePermissionsIn(FileActions self);
    static QCoro::Task<bool> confirmOverwriteIn(
        FileActions self, std::vector<std::string> names, Replacing by);
    static QCoro::Task<void> pasteHereIn(FileActions self);
    static QCoro::Task<void> uploadPathsIn(FileActions self, QStringList paths);
    static QCoro::Task<void> pickAndUploadIn(FileActions self, bool folder);
    static QCoro::Task<void> downloadIn(FileActions self);
    static QCoro::Task<void> toStationIn(FileActions self);
    static QCoro::Task<void> fromStationIn(FileActions self);

    [[nodiscard]] bool alive() const { return !m_pane.isNull() && !m_session.isNull(); }

    QPointer<QWidget> m_pane;
    QPointer<FileSession> m_session;
    FilePickers m_pickers;
    std::shared_ptr<FileStationPort> m_station;
};

// The part of a name preselected in the name dialog: up to the last dot at position 1 or later.
[[nodiscard]] int namePrefixLength(const QString& name);
// Names for a confirmation: up to five, joined, " and more" after more.
[[nodiscard]] QString nameList(const std::vector<std::string>& names);

} // namespace tarnwick
