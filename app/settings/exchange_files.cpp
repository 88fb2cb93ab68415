/*
 * Supplies the file access for exchanging server lists. Reading awaits a dialog in a coroutine
 * here, saving is handed to FilePickers, and a lambda works out the ssh folder.
 */
#include "settings/exchange_files.h"

#include "errors.h"
#include "l10n/localization.h"
#include "widgets/file_pickers.h"
#include "widgets/file_dialog_answer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace tarnwick {
namespace {

QCoro::Task<std::optional<QString>> readWithDialog(std::optional<QString> startIn)
{
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setObjectName(QStringLiteral("exchangeOpenDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // ssh's config has no extension, and the .ssh folder is hidden.
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    if (startIn)
        dialog->setDirectory(*startIn);
    const auto path = co_await chosenFile(dialog);
    // Cancelling gives nothing instead of throwing, so a caller can tell it from a failed read.
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw bindings::StateError(file.errorString().toStdString());
    co_return QString::fromUtf8(file.readAll());
}

} // namespace

ExchangeFiles ExchangeFiles::system()
{
    return {
        .readTextFile = &readWithDialog,
        .writeTextFile = &FilePickers::defaultWriteTextFile,
        .sshFolder = []() -> std::optional<QString> {
            const QString home = QDir::homePath();
            // QDir::homePath() falls back to the root path when it finds no home, so the root
            // counts as none. The .ssh folder itself is not checked for existence.
            if (home.isEmpty() || home == QDir::rootPath())
                return std::nullopt;
            return home + QStringLiteral("/.ssh");
        },
    };
}

} // namespace tarnwick
