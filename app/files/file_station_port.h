// What the file session and the files pane need of the cloud file station: a place for
// incoming downloads, adopting them into a station folder, and the two pickers of the pane.
// Until the station is wired to the window the null port answers that it is not available.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

class FileStationPort {
public:
    virtual ~FileStationPort() = default;

    [[nodiscard]] virtual bool available() const = 0;
    // A fresh local path that a download into the station is written to.
    virtual QCoro::Task<std::string> incoming() = 0;
    // Throws away an incoming path (not awaited by callers).
    virtual void discard(std::string path) = 0;
    // Moves the downloaded file into the station folder ("" = top); the error texts, if any.
    virtual QCoro::Task<std::vector<std::string>> adopt(
        std::string localPath, std::string folder, bool replace)
        = 0;
    // "File station" followed by the folder's segments, for a finished save.
    [[nodiscard]] virtual QString folderLabel(const std::string& folder) const = 0;
};

// Answers `available() == false`; its operations fail with "The file station is not available".
[[nodiscard]] std::shared_ptr<FileStationPort> nullStationPort();

} // namespace tarnwick
