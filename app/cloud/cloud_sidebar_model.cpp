/*
 * Answers questions for the cloud sidebar without keeping any state: it builds keys and
 * references, packs and unpacks drags, and judges drops and texts from what is passed in. The
 * words from cloudSectionKey are the base that row references, drag payloads and the reverse
 * lookup share. A drag goes out through CloudDragged::encode, comes back through decode, and
 * cloudCanDrop then checks it against the stores as they are at that moment.
 */
#include "cloud/cloud_sidebar_model.h"

#include "cloud/file_station.h"
#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "l10n/localization.h"
#include "notes/note_store.h"
#include "snippets/snippet_store.h"
#include "sync/sync_controller.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

QString cloudSectionKey(CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        return QStringLiteral("file");
    case CloudSection::note:
        return QStringLiteral("note");
    case CloudSection::script:
        return QStringLiteral("script");
    }
    // The switch has no default, so a compiler that checks enum switches can point out a section
    // added later.
    return {};
}

std::optional<CloudSection> cloudSectionOf(const QString& key)
{
    // The lookup runs cloudSectionKey backwards instead of keeping a second table, so the two
    // cannot disagree. A section left out of kCloudSections would never be found.
    for (CloudSection s : kCloudSections)
        if (cloudSectionKey(s) == key)
            return s;
    return std::nullopt;
}

QString cloudFolderRef(CloudSection section, const QString& path)
{
    return cloudSectionKey(section) + QStringLiteral("/folder:") + path;
}

QString cloudItemRef(CloudSection section, const QString& id)
{
    return cloudSectionKey(section) + QStringLiteral("/item:") + id;
}

QString cloudHeldPrefix(CloudSection section)
{
    // These words are not the section keys: a script has the key "script" but the held prefix
    // "snippets.item.", so one cannot be derived from the other.
    switch (section) {
    case CloudSection::file:
        return QStringLiteral("files.item.");
    case CloudSection::note:
        return QStringLiteral("notes.item.");
    case CloudSection::script:
        return QStringLiteral("snippets.item.");
    }
    return {};
}

QByteArray CloudDragged::encode() const
{
    QJsonObject o;
    o.insert(QStringLiteral("section"), cloudSectionKey(section));
    if (folder)
        o.insert(QStringLiteral("folder"), *folder);
    if (itemId)
        o.insert(QStringLiteral("item"), *itemId);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<CloudDragged> CloudDragged::decode(const QByteArray& bytes)
{
    // Bytes that are not JSON, or whose top level is not an object, give an empty object here. The
    // section is then missing and the result is none.
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    const auto section = cloudSectionOf(o.value(QStringLiteral("section")).toString());
    if (!section)
        return std::nullopt;
    CloudDragged d;
    d.section = *section;
    // A folder wins when both fields are present, so a decoded drag has exactly one of the two
    // set.
    if (o.value(QStringLiteral("folder")).isString())
        d.folder = o.value(QStringLiteral("folder")).toString();
    else if (o.value(QStringLiteral("item")).isString())
        d.itemId = o.value(QStringLiteral("item")).toString();
    else
        return std::nullopt;
    return d;
}

FolderTree& CloudStores::treeOf(CloudSection section) const
{
    switch (section) {
    case CloudSection::file:
        return station->folders();
    case CloudSection::note:
        return *noteFolders;
    case CloudSection::script:
        break;
    }
    // Scripts leave the switch to return here, so a reference is returned on every path. The
    // pointer for the requested section must be set, as it is dereferenced unchecked.
    return *scriptFolders;
}

std::optional<QString> CloudStores::folderOfItem(CloudSection section, const QString& id) const
{
    switch (section) {
    case CloudSection::file:
        if (const StationFile* f = station->byId(id))
            return f->folder;
        return std::nullopt;
    case CloudSection::note:
        if (const auto note = notes->byId(id))
            return note->folder;
        return std::nullopt;
    case CloudSection::script:
        if (const Snippet* s = snippets->find(id))
            return s->folder;
        return std::nullopt;
    }
    return std::nullopt;
}

bool cloudCanDrop(const CloudStores& stores, const CloudDragged& dragged, CloudSection section,
    const QString& target)
{
    // This comes first because the path or id is looked up in the stores of `section`, where one
    // from another section has no meaning.
    if (dragged.section != section)
        return false;
    if (dragged.folder) {
        if (FolderPath::parent(*dragged.folder) == target)
            return false;
        // checkMove returns a value when it objects, so an empty result means the move is allowed.
        return !stores.treeOf(section).checkMove(*dragged.folder, target).has_value();
    }
    if (!dragged.itemId)
        return false;
    const auto folder = stores.folderOfItem(section, *dragged.itemId);
    // An item deleted while it was being dragged has no folder any more and is refused.
    return folder && *folder != target;
}

std::optional<QString> cloudHeldText(
    const SyncController& sync, CloudSection section, const QString& id)
{
    if (!sync.signedIn())
        return std::nullopt;
    // The note with the id "7" is looked up as "notes.item.7".
    const auto reason = sync.heldReason(cloudHeldPrefix(section) + id);
    if (!reason)
        return std::nullopt;
    switch (*reason) {
    case protocol::SyncHeldReason::storageFull:
        // While some space is left, only this item fails to fit, which needs another text than
        // full storage.
        if (!sync.spaceFull())
            return tx(u"Does not fit in the free space. On this device only for now",
                u"剩余空间放不下,暂时只保存在本机");
        return tx(u"Storage full. On this device only for now", u"空间已满,暂时只保存在本机");
    case protocol::SyncHeldReason::tooLarge:
        return tx(u"Too large to sync. On this device only", u"太大,不会同步,只保存在本机");
    case protocol::SyncHeldReason::planLimit:
        break;
    }
    return std::nullopt;
}

QString cloudDeleteFolderTitle(const QString& folderName)
{
    return tx(u"Delete the folder \"", u"删除文件夹“") + folderName + tx(u"\"?", u"”?");
}

QString cloudDeleteFolderMessage(CloudSection section, int folders, int items)
{
    // Both counts must be zero. With 3 folders and 1 file the text starts "The 3 folders and 1
    // file inside it".
    if (folders == 0 && items == 0)
        return tx(u"This folder is empty.", u"这个文件夹是空的。");
    const QString a = QString::number(folders);
    const QString b = QString::number(items);
    // Each section has its own sentence because the plural form and the Chinese counting word
    // change with the noun.
    switch (section) {
    case CloudSection::file:
        return tx(u"The ", u"里面的 ") + a
            + txPlural(folders, u" folder and ", u" folders and ", u" 个文件夹和 ") + b
            + txPlural(items, u" file inside it will be deleted too. This cannot be undone.",
                u" files inside it will be deleted too. This cannot be undone.",
                u" 个文件会一起删除,删除后无法恢复。");
    case CloudSection::note:
        return tx(u"The ", u"里面的 ") + a
            + txPlural(folders, u" folder and ", u" folders and ", u" 个文件夹和 ") + b
            + txPlural(items, u" note inside it will be deleted too. This cannot be undone.",
                u" notes inside it will be deleted too. This cannot be undone.",
                u" 篇笔记会一起删除,删除后无法恢复。");
    case CloudSection::script:
        break;
    }
    return tx(u"The ", u"里面的 ") + a
        + txPlural(folders, u" folder and ", u" folders and ", u" 个文件夹和 ") + b
        + txPlural(items, u" script inside it will be deleted too. This cannot be undone.",
            u" scripts inside it will be deleted too. This cannot be undone.",
            u" 条脚本会一起删除,删除后无法恢复。");
}

} // namespace tarnwick
