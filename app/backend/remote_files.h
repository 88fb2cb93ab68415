// The files of a server, over one SFTP session. The session ends with the object.
#pragma once

#include "bindings/stream.h"
#include "protocol_types.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

// A running upload or download: its progress events and the action that cancels it.
struct RemoteTransfer {
    bindings::Stream<protocol::TransferEvent> events;
    std::function<void()> cancel;
};

class RemoteFiles {
public:
    virtual ~RemoteFiles() = default;

    virtual QCoro::Task<std::vector<protocol::FileEntry>> list(std::string folder) = 0;
    virtual QCoro::Task<std::string> home() = 0;
    virtual RemoteTransfer upload(std::string localPath, std::string remotePath) = 0;
    virtual RemoteTransfer download(std::string remotePath, std::string localPath) = 0;
    virtual RemoteTransfer uploadStation(protocol::StationTree tree, std::string remoteFolder) = 0;
    virtual QCoro::Task<protocol::TextFile> readText(std::string path) = 0;
    virtual QCoro::Task<protocol::FileStamp> writeText(std::string path, std::string content) = 0;
    virtual QCoro::Task<void> createDir(std::string path) = 0;
    virtual QCoro::Task<void> remove(std::string path) = 0;
    virtual QCoro::Task<void> rename(std::string from, std::string to) = 0;
    virtual QCoro::Task<void> setPermissions(std::string path, uint32_t mode) = 0;
    virtual QCoro::Task<std::string> canonicalize(std::string path) = 0;
    virtual QCoro::Task<protocol::FileStamp> stamp(std::string path) = 0;
};

}  // namespace tarnwick
