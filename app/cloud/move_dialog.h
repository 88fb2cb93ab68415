// The folder chooser of the cloud space: every folder of a tree under its top level, one to pick
// as the target of a move (or as the place a download goes into the file station).
#pragma once

#include "theme/app_icons.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

class FolderTree;

struct MoveDialogOptions {
    // What is moved, for the default title "Move “<name>” to".
    QString name;
    // The top level's icon (that of the section the tree belongs to).
    AppIcon icon;
    // Nothing gives the default title and "Move here".
    std::optional<QString> title {};
    std::optional<QString> confirmLabel {};
    // The folder the moved thing is in now; nothing picks the top level at first.
    std::optional<QString> current {};
    // Why a picked folder cannot be the target, or nothing when it can.
    std::function<std::optional<QString>(const QString&)> problem {};
};

// The rows' paths in order: the top level (""), then every folder depth first, siblings by
// lower-cased name.
[[nodiscard]] QStringList moveDialogRows(FolderTree& folders);

// The picked folder ("" for the top level), or nothing when cancelled. The tree must outlive
// the dialog.
QCoro::Task<std::optional<QString>> showMoveDialog(
    QWidget* context, FolderTree& folders, MoveDialogOptions options);

} // namespace tarnwick
