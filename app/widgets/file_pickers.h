// Every place where the program asks the user for a local file or folder, behind seven
// replaceable operations. The defaults use the desktop's file dialogs (opened, never run
// modally in a nested loop) and its standard folders; tests and callers may pass others.
// A cancelled dialog is never an error: it gives an empty list or nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarnwick {

struct FilePickers {
    using OptionalPath = std::optional<QString>;

    std::function<QCoro::Task<QStringList>()> pickFiles = defaultPickFiles;
    std::function<QCoro::Task<OptionalPath>(QString confirm, OptionalPath startIn)> pickFolder
        = defaultPickFolder;
    std::function<QCoro::Task<OptionalPath>()> downloadsFolder = defaultDownloadsFolder;
    std::function<QCoro::Task<OptionalPath>(QString suggestedName)> saveFile = defaultSaveFile;
    std::function<QCoro::Task<std::optional<QString>>(OptionalPath startIn)> readTextFile
        = defaultReadTextFile;
    std::function<QCoro::Task<OptionalPath>(QString suggestedName, QString text)> writeTextFile
        = defaultWriteTextFile;
    std::function<QCoro::Task<std::optional<QByteArray>>()> pickImage = defaultPickImage;

    static QCoro::Task<QStringList> defaultPickFiles();
    static QCoro::Task<OptionalPath> defaultPickFolder(QString confirm, OptionalPath startIn);
    static QCoro::Task<OptionalPath> defaultDownloadsFolder();
    static QCoro::Task<OptionalPath> defaultSaveFile(QString suggestedName);
    // The chosen file's whole content as UTF-8; a read failure throws StateError.
    static QCoro::Task<std::optional<QString>> defaultReadTextFile(OptionalPath startIn);
    // Asks through `defaultSaveFile`, then writes the text (replacing, flushed to disk).
    static QCoro::Task<OptionalPath> defaultWriteTextFile(QString suggestedName, QString text);
    // As `defaultWriteTextFile`, for a secret: the file is the user's alone (`writePrivateText`).
    static QCoro::Task<OptionalPath> defaultWritePrivateTextFile(
        QString suggestedName, QString text);
    static QCoro::Task<std::optional<QByteArray>> defaultPickImage();

    // Writes `text` as UTF-8 to `path`, replacing any file there, flushed before it returns.
    // Throws StateError.
    static void writeText(const QString& path, const QString& text);
    // As `writeText`, readable and writable by the owner alone (0600), also in place of a file
    // that others could read.
    static void writePrivateText(const QString& path, const QString& text);
    // The filter the image picker offers.
    [[nodiscard]] static QString imageFilter();

private:
    // Asks through `defaultSaveFile`, then writes the text there with `write`.
    static QCoro::Task<OptionalPath> askAndWrite(
        QString suggestedName, QString text, void (*write)(const QString&, const QString&));
};

} // namespace tarnwick
