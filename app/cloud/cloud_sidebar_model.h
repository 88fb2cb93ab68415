// What the cloud sidebar decides without drawing anything: its three sections and their keys,
// the references of its rows, the payload of a drag inside it, which drops it accepts, the
// held mark of an item and the texts of its questions.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace tarnwick {

class FileStation;
class FolderTree;
class NoteStore;
class SnippetStore;
class SyncController;

enum class CloudSection { file, note, script };

inline constexpr std::array<CloudSection, 3> kCloudSections {
    CloudSection::file, CloudSection::note, CloudSection::script};

// "file", "note" or "script": the word of the section in layout keys, references and control
// names. Fixed: it is stored in the collapsed setting.
[[nodiscard]] QString cloudSectionKey(CloudSection section);
[[nodiscard]] std::optional<CloudSection> cloudSectionOf(const QString& key);
// "<key>/folder:<path>" and "<key>/item:<id>".
[[nodiscard]] QString cloudFolderRef(CloudSection section, const QString& path);
[[nodiscard]] QString cloudItemRef(CloudSection section, const QString& id);
// The prefix of the section's items in the sync controller's held keys.
[[nodiscard]] QString cloudHeldPrefix(CloudSection section);

// A row being dragged inside the sidebar: a folder (by path) or an item (by id).
struct CloudDragged {
    CloudSection section = CloudSection::file;
    std::optional<QString> folder;
    std::optional<QString> itemId;

    static inline const QString kMimeType = QStringLiteral("application/x-tarnwick-cloud-row");
    [[nodiscard]] QByteArray encode() const;
    [[nodiscard]] static std::optional<CloudDragged> decode(const QByteArray& bytes);
};

// The stores a section reads; none is owned.
struct CloudStores {
    FileStation* station = nullptr;
    NoteStore* notes = nullptr;
    SnippetStore* snippets = nullptr;
    FolderTree* noteFolders = nullptr;
    FolderTree* scriptFolders = nullptr;

    [[nodiscard]] FolderTree& treeOf(CloudSection section) const;
    // The folder of the item, or none when it is gone.
    [[nodiscard]] std::optional<QString> folderOfItem(
        CloudSection section, const QString& id) const;
};

// Whether a drop of `dragged` onto the folder `target` of `section` ("" for its top level)
// moves anything: same section; a folder not into its own parent and allowed by the tree's move
// check; an item that still exists and is not in the target already.
[[nodiscard]] bool cloudCanDrop(const CloudStores& stores, const CloudDragged& dragged,
    CloudSection section, const QString& target);

// The held mark's text of an item, or none (signed out, not held, held by the plan).
[[nodiscard]] std::optional<QString> cloudHeldText(
    const SyncController& sync, CloudSection section, const QString& id);

// The delete-folder question.
[[nodiscard]] QString cloudDeleteFolderTitle(const QString& folderName);
[[nodiscard]] QString cloudDeleteFolderMessage(CloudSection section, int folders, int items);

} // namespace tarnwick
