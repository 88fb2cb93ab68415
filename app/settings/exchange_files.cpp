#include "settings/exchange_files.h"

#include "errors.h"
#include "l10n/localization.h"
#include "widgets/modal_route.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>

#include <stdexcept>

namespace tarnwick {
namespace {

// Opens the dialog and waits for it; the chosen path, or nothing on cancel.
QCoro::Task<std::optional<QString>> ask(QFileDialog* dialog)
{
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await RouteResult(dialog);
    if (!guard)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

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
    const auto path = co_await ask(dialog);
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw bindings::StateError(file.errorString().toStdString());
    co_return QString::fromUtf8(file.readAll());
}

QCoro::Task<std::optional<QString>> writeWithDialog(QString suggestedName, QString text)
{
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setObjectName(QStringLiteral("exchangeSaveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setLabelText(QFileDialog::Accept, tx(u"Save", u"保存"));
    dialog->selectFile(suggestedName);
    const auto path = co_await ask(dialog);
    if (!path)
        co_return std::nullopt;
    QSaveFile file(*path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
    co_return *path;
}

} // namespace

ExchangeFiles ExchangeFiles::system()
{
    return {
        .readTextFile = &readWithDialog,
        .writeTextFile = &writeWithDialog,
        .sshFolder = []() -> std::optional<QString> {
            const QString home = QDir::homePath();
            if (home.isEmpty() || home == QDir::rootPath())
                return std::nullopt;
            return home + QStringLiteral("/.ssh");
        },
    };
}

} // namespace tarnwick
