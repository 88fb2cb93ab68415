// The file dialogs of server import and export: open a text file (optionally starting in a
// folder) and save a text under a suggested name. Non-modal; each awaits its dialog. Tests
// substitute their own.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarnwick {

struct ExchangeFiles {
    // The chosen file's text (UTF-8), or nothing when cancelled. A file that cannot be read
    // throws StateError.
    std::function<QCoro::Task<std::optional<QString>>(std::optional<QString> startIn)> readTextFile;
    // Writes `text` (UTF-8, flushed) where the user chooses, the dialog starting in the home
    // folder; the path, or nothing when cancelled. A failed write throws StateError with the
    // file system's message.
    std::function<QCoro::Task<std::optional<QString>>(QString suggestedName, QString text)>
        writeTextFile;
    // The folder the ssh config import starts in: the user's ~/.ssh, or nothing without a home.
    std::function<std::optional<QString>()> sshFolder;

    // The system's dialogs.
    [[nodiscard]] static ExchangeFiles system();
};

} // namespace tarnwick
