// What a folder tree of the cloud space asks of the store whose items it files: the folder of
// every item, and the two changes a folder's rename and deletion make to the items in it.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

namespace tarnwick {

class FolderItems {
public:
    virtual ~FolderItems() = default;

    // The folder of every item, in the store's order, top-level ones (empty) included.
    [[nodiscard]] virtual std::vector<QString> itemFolders() const = 0;
    // Every item within `from` goes under `to`, keeping the part below `from`.
    virtual QCoro::Task<void> rebaseItems(QString from, QString to) = 0;
    // Deletes every item within `folder`.
    virtual QCoro::Task<void> removeItemsWithin(QString folder) = 0;
};

} // namespace tarnwick
