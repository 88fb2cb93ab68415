// The files pane's and the file sessions' way into the profile's file station: incoming paths
// and adoption through the backend, the folder and clash questions of a save into the station,
// and the picker of what to upload to a server.
#pragma once

#include "cloud/file_station.h"
#include "files/file_station_port.h"

#include <QPointer>

#include <functional>
#include <map>

namespace tarnwick {

class StationPort final : public FileStationPort {
public:
    // Makes sure the items' content is on this device (the shell's download step); true when it
    // is. Without one, items whose content is not here stop the upload with a message.
    using EnsureContent
        = std::function<QCoro::Task<bool>(QWidget* context, std::vector<StationItem> items)>;

    explicit StationPort(FileStation& station, EnsureContent ensure = {});

    [[nodiscard]] bool available() const override { return !m_station.isNull(); }
    QCoro::Task<std::string> incoming() override;
    void discard(std::string path) override;
    QCoro::Task<std::vector<std::string>> adopt(
        std::string localPath, std::string folder, bool replace) override;
    [[nodiscard]] QString folderLabel(const std::string& folder) const override;
    QCoro::Task<std::optional<SaveTarget>> chooseSaveTarget(
        QWidget* context, std::vector<std::string> names) override;
    QCoro::Task<std::optional<Picked>> pick(QWidget* context, std::string remoteFolder) override;
    QCoro::Task<bool> ensureContent(QWidget* context, std::vector<std::string> keys) override;

private:
    QPointer<FileStation> m_station;
    EnsureContent m_ensure;
    // The items of the latest picks by key, so that the content step finds them again.
    std::map<std::string, StationItem> m_picked;
};

} // namespace tarnwick
