/*
 * The operations that ask the user build a QFileDialog, await chosenFiles and turn the answer into
 * paths, a text or bytes. A cancelled dialog ends them before any file is opened, while a failure
 * to open or write is thrown as StateError. Saving a text asks for the path first and then passes
 * through writeWhole, the one place that writes.
 */
#include "file_pickers.h"

#include "bindings/errors.h"
#include "l10n/localization.h"
#include "widgets/file_dialog_answer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoro/QCoroSignal>

namespace tarnwick {
namespace {

// The parent is the window active at this moment, possibly none. chosenFiles deletes the dialog
// once it is answered, so callers set it up before that call and leave it alone afterwards.
QFileDialog* makeDialog(QFileDialog::FileMode mode, QFileDialog::AcceptMode accept,
    const QString& confirm, const std::optional<QString>& startIn)
{
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setFileMode(mode);
    dialog->setAcceptMode(accept);
    dialog->setLabelText(QFileDialog::Accept, confirm);
    // The working folder the program was started in is no place to offer: the home folder is.
    dialog->setDirectory(startIn.value_or(QDir::homePath()));
    return dialog;
}

// Writes `text` as UTF-8 through a save file, with `permissions` when given.
void writeWhole(
    const QString& path, const QString& text, std::optional<QFileDevice::Permissions> permissions)
{
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit, so a
    // failure before that leaves an existing file as it was.
    QSaveFile file(path);
    // The size is compared in bytes, not characters: 上传 is 2 characters but 6 bytes. A short write
    // counts as a failure.
    const QByteArray bytes = text.toUtf8();
    // The permissions go on the new file before a byte of the text is in it.
    if (!file.open(QIODevice::WriteOnly) || (permissions && !file.setPermissions(*permissions))
        || file.write(bytes) != bytes.size() || !file.commit())
        throw bindings::StateError(file.errorString().toStdString());
}

std::optional<QString> first(const std::optional<QStringList>& chosen)
{
    // The list must be checked for emptiness too, because first() on an empty one is undefined.
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return chosen->first();
}

} // namespace

QCoro::Task<QStringList> FilePickers::defaultPickFiles()
{
    auto* dialog = makeDialog(
        QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, tx(u"Upload", u"上传"), std::nullopt);
    const auto chosen = co_await chosenFiles(dialog);
    co_return chosen.value_or(QStringList());
}

QCoro::Task<FilePickers::OptionalPath> FilePickers::defaultPickFolder(
    QString confirm, OptionalPath startIn)
{
    auto* dialog = makeDialog(QFileDialog::Directory, QFileDialog::AcceptOpen, confirm, startIn);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    co_return first(co_await chosenFiles(dialog));
}

QCoro::Task<FilePickers::OptionalPath> FilePickers::defaultDownloadsFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The empty path is tested first because QDir takes it for the current directory, which
    // exists. The standard location may also name a folder that was never created.
    if (path.isEmpty() || !QDir(path).exists())
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<FilePickers::OptionalPath> FilePickers::defaultSaveFile(QString suggestedName)
{
    // AnyFile accepts a name that does not exist yet, as a new file needs.
    auto* dialog = makeDialog(
        QFileDialog::AnyFile, QFileDialog::AcceptSave, tx(u"Save", u"保存"), std::nullopt);
    dialog->selectFile(suggestedName);
    co_return first(co_await chosenFiles(dialog));
}

QCoro::Task<std::optional<QString>> FilePickers::defaultReadTextFile(OptionalPath startIn)
{
    auto* dialog = makeDialog(
        QFileDialog::ExistingFile, QFileDialog::AcceptOpen, tx(u"Choose", u"选择"), startIn);
    const auto path = first(co_await chosenFiles(dialog));
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw bindings::StateError(file.errorString().toStdString());
    // Bytes that are not valid UTF-8 become replacement characters instead of raising an error.
    co_return QString::fromUtf8(file.readAll());
}

void FilePickers::writeText(const QString& path, const QString& text)
{
    writeWhole(path, text, std::nullopt);
}

void FilePickers::writePrivateText(const QString& path, const QString& text)
{
    writeWhole(path, text, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QCoro::Task<FilePickers::OptionalPath> FilePickers::defaultWriteTextFile(
    QString suggestedName, QString text)
{
    // Not a coroutine itself: it hands on the task of askAndWrite, which takes over both strings.
    return askAndWrite(std::move(suggestedName), std::move(text), &writeText);
}

QCoro::Task<FilePickers::OptionalPath> FilePickers::defaultWritePrivateTextFile(
    QString suggestedName, QString text)
{
    return askAndWrite(std::move(suggestedName), std::move(text), &writePrivateText);
}

// The strings are taken by value because the coroutine is suspended while the dialog is open, when
// references to the caller's strings could dangle.
QCoro::Task<FilePickers::OptionalPath> FilePickers::askAndWrite(
    QString suggestedName, QString text, void (*write)(const QString&, const QString&))
{
    const auto path = co_await defaultSaveFile(std::move(suggestedName));
    if (!path)
        co_return std::nullopt;
    // If this throws, the error reaches whoever awaits the task, so a returned path means that the
    // text was written.
    write(*path, text);
    co_return path;
}

QString FilePickers::imageFilter()
{
    // Qt reads the patterns from the parentheses; the words before them are only the label.
    return tx(u"Images", u"图片") + QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.webp *.bmp)");
}

QCoro::Task<std::optional<QByteArray>> FilePickers::defaultPickImage()
{
    auto* dialog = makeDialog(
        QFileDialog::ExistingFile, QFileDialog::AcceptOpen, tx(u"Choose", u"选择"), std::nullopt);
    dialog->setNameFilter(imageFilter());
    const auto path = first(co_await chosenFiles(dialog));
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw bindings::StateError(file.errorString().toStdString());
    co_return file.readAll();
}

} // namespace tarnwick
