// What a folder tree of the cloud space asks of the store whose items it files: the folder of
// every item, the two changes a folder's rename and deletion make to the items in it, and a way
// to hear of the store's changes.
#pragma once

#include <QMetaObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

class QObject;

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
    // Calls `onChange` on `context`'s thread after every change the store announces, for as
    // long as `context` lives or until the connection is broken.
    virtual QMetaObject::Connection watchItems(QObject* context, std::function<void()> onChange)
        = 0;
};

} // namespace tarnwick
