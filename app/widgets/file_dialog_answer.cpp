#include "widgets/file_dialog_answer.h"

#include "widgets/route_result.h"

#include <QFileDialog>
#include <QPointer>

namespace tarnwick {

QCoro::Task<std::optional<QStringList>> chosenFiles(QFileDialog* dialog)
{
    // Deleted here once answered: a dialog deleted on close would take its selection along.
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await RouteResult(dialog);
    if (!guard)
        co_return std::nullopt;
    QStringList files = guard->selectedFiles();
    guard->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files;
}

QCoro::Task<std::optional<QString>> chosenFile(QFileDialog* dialog)
{
    const auto files = co_await chosenFiles(dialog);
    if (!files)
        co_return std::nullopt;
    co_return files->constFirst();
}

} // namespace tarnwick
