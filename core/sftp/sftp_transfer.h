// Upload and download of files and whole folders.
//
// A transfer started from a handle runs on one of its transfer sessions, held alone for the
// whole transfer and kept open for the next one, so that it costs no channel set-up (a small
// file: a look, the open, then the data with the close in one round trip; an upload's rename
// one more). Given only a connection, it opens a session of its own.
//
// A transfer runs on the calling worker thread; the network exchanges run on the connection's
// I/O thread in bounded batches, with many requests in flight so that speed is not bound by
// round trips (read and write requests written on the session's channel directly). While the
// I/O thread takes in one batch, the worker writes the batch before to the file (or reads the
// next one from it). A folder's tree is listed one server reply per step of the connection's
// loop. Each file is written under a temporary name and renamed into place when complete (on
// this computer after its data is on disk).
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
class SftpHandle;
class SshConnection;
class TransferCancel;

class SftpTransfer {
public:
    // `names`: those of the handle the transfer was started from, so that a path shown with
    // U+FFFD in place of bytes that are not UTF-8 is refused rather than taken for another.
    static void download(std::shared_ptr<SftpHandle> handle, const std::string& remotePath,
        const std::string& localFolder, std::shared_ptr<TransferCancel> cancel,
        Sink<protocol::TransferEvent> sink);
    // `checkNames`: false for paths that never came from the handle's listings.
    static void upload(std::shared_ptr<SftpHandle> handle, const std::string& localPath,
        const std::string& remoteFolder, std::shared_ptr<TransferCancel> cancel,
        Sink<protocol::TransferEvent> sink, bool checkNames = true);

    // On a session of the transfer's own.
    static void download(std::shared_ptr<SshConnection> connection, const std::string& remotePath,
        const std::string& localFolder, std::shared_ptr<TransferCancel> cancel,
        Sink<protocol::TransferEvent> sink, std::shared_ptr<const ShownNames> names = nullptr);
    static void upload(std::shared_ptr<SshConnection> connection, const std::string& localPath,
        const std::string& remoteFolder, std::shared_ptr<TransferCancel> cancel,
        Sink<protocol::TransferEvent> sink, std::shared_ptr<const ShownNames> names = nullptr);
};

} // namespace tarnwick::core
