// What the file session and the files pane need of the cloud file station: a place for
// incoming downloads, adopting them into a station folder, and the two pickers of the pane.
// The null port answers that the station is not available.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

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

    // The three below ask nothing and answer "cancelled" unless a port offers them.

    // Where a save from a server goes: the station folder and whether items of the same names
    // there give way. Asks for the folder (when the station has any) and, on a clash, whether to
    // replace; nothing when the user cancels.
    struct SaveTarget {
        std::string folder;
        bool replace = false;
    };
    virtual QCoro::Task<std::optional<SaveTarget>> chooseSaveTarget(
        QWidget* context, std::vector<std::string> names);

    // Station items chosen to upload into `remoteFolder` (only shown): one (item key, tree) per
    // item in the order chosen; nothing or an empty list when the user cancels.
    using Picked = std::vector<std::pair<std::string, protocol::StationTree>>;
    virtual QCoro::Task<std::optional<Picked>> pick(QWidget* context, std::string remoteFolder);
    // Makes sure the content of every picked item is on this device; false stops the upload.
    virtual QCoro::Task<bool> ensureContent(QWidget* context, std::vector<std::string> keys);
};

// Answers `available() == false`; its operations fail with "The file station is not available".
[[nodiscard]] std::shared_ptr<FileStationPort> nullStationPort();

} // namespace tarnwick
