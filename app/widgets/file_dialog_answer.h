// Opening a file dialog and waiting for what the user chose, the same everywhere.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

class QFileDialog;

namespace tarnwick {

// Opens `dialog` (with room for the columns of its file list), waits for its answer and deletes
// it afterwards; the chosen paths, or nothing when it was cancelled, chose nothing, or went away
// with its window.
QCoro::Task<std::optional<QStringList>> chosenFiles(QFileDialog* dialog);
// The first of `chosenFiles`.
QCoro::Task<std::optional<QString>> chosenFile(QFileDialog* dialog);

} // namespace tarnwick
