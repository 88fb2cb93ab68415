/*
 * Lets the user pick a theme file and moves its text in or out as UTF-8. Both coroutines set up a
 * dialog through `makeDialog`, suspend until `chosenFile` answers, and touch the disk only when
 * there is a path. Cancelling is an ordinary result, while a file error is thrown to whoever
 * awaits the task.
 */
#include "theme_files.h"

#include "errors.h"
#include "l10n/localization.h"
#include "widgets/file_dialog_answer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>

namespace tarnwick {
namespace {

QFileDialog* makeDialog(QFileDialog::AcceptMode mode)
{
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setObjectName(QStringLiteral("themeFileDialog"));
    dialog->setAcceptMode(mode);
    dialog->setNameFilter(tx(u"Theme files", u"主题文件") + QStringLiteral(" (*.json)"));
    dialog->setDefaultSuffix(QStringLiteral("json"));
    // Both ways start in the home folder, as the program's other file dialogs do.
    dialog->setDirectory(QDir::homePath());
    return dialog;
}

} // namespace

QCoro::Task<std::optional<QString>> pickThemeFile()
{
    auto* dialog = makeDialog(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, tx(u"Import", u"导入"));
    const auto path = co_await chosenFile(dialog);
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw bindings::StateError(tx(u"Cannot read ", u"无法读取 ").toStdString()
            + path->toStdString() + ": " + file.errorString().toStdString());
    // Bytes that are not valid UTF-8 raise no error here; they decode to replacement characters,
    // and the JSON is not checked.
    co_return QString::fromUtf8(file.readAll());
}

// Both strings are taken by value: the coroutine is suspended while the dialog is open, and a
// reference could outlive the caller's string.
QCoro::Task<bool> saveThemeFile(QString suggestedName, QString text)
{
    auto* dialog = makeDialog(QFileDialog::AcceptSave);
    dialog->selectFile(suggestedName);
    const auto path = co_await chosenFile(dialog);
    if (!path)
        co_return false;
    // QSaveFile writes to a temporary file and puts it in place at `commit`, so a failure before
    // that leaves an existing file as it was.
    QSaveFile file(*path);
    const QByteArray bytes = text.toUtf8();
    // The order matters: open, write all bytes, then commit. A short write stops before the
    // commit, and the unfinished file is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw bindings::StateError(tx(u"Cannot write ", u"无法写入 ").toStdString()
            + path->toStdString() + ": " + file.errorString().toStdString());
    co_return true;
}

} // namespace tarnwick
