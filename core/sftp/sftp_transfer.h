// Upload and download of files and whole folders, each on an SFTP session of its own.
//
// A transfer runs on the calling worker thread; the network exchanges run on the connection's
// I/O thread in bounded batches, with many requests in flight so that speed is not bound by
// round trips (downloads through libssh's asynchronous reads, uploads by writing the SFTP
// write requests on the session's channel directly). A folder's tree is listed one server
// reply per step of the connection's loop. Each file is written under a temporary name and
// renamed into place when complete (on this computer after its data is on disk).
//
// The stream gets progress events, then exactly one final event (done, failed or cancelled);
// when the connection itself is lost it ends without one, which the app shows as a lost
// connection.
#pragma once

#include "bridge/sink.h"
#include "protocol_types.h"

#include <memory>
#include <string>

namespace tarnwick::core {

class ShownNames;
class SshConnection;
class TransferCancel;

class SftpTransfer {
public:
    // `names`: those of the handle the transfer was started from, so that a path shown with
    // U+FFFD in place of bytes that are not UTF-8 is refused rather than taken for another.
    static void download(std::shared_ptr<SshConnection> connection, const std::string& remotePath,
        const std::string& localFolder, std::shared_ptr<TransferCancel> cancel,
        Sink<protocol::TransferEvent> sink, std::shared_ptr<const ShownNames> names = nullptr);
    static void upload(std::shared_ptr<SshConnection> connection, const std::string& localPath,
        const std::string& remoteFolder, std::shared_ptr<TransferCancel> cancel,
        Sink<protocol::TransferEvent> sink, std::shared_ptr<const ShownNames> names = nullptr);
};

} // namespace tarnwick::core
