/*
 * Connects the app's transfer calls to SftpTransfer and its cancel switch. A caller creates the
 * switch first, passes it to a download or upload, and can set it from another thread meanwhile. A
 * transfer runs on the thread that calls its handler, and its progress and outcome go through the
 * sink.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "cloud/file_station.h"
#include "sftp/sftp_handle.h"
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_cancel.h"

namespace tarnwick::core {

namespace {

void registerTransferOperations(Dispatcher& d)
{
    d.implement<ops::TransferCancelCreate>([] { return std::make_shared<TransferCancel>(); });
    // Only sets the shared flag and does not wait, so the transfer may still be running when this
    // returns.
    d.implement<ops::TransferCancelCancel>(
        [](const std::shared_ptr<TransferCancel>& c) { c->cancel(); });

    d.implement<ops::SftpHandleDownload>(
        [](const std::shared_ptr<SftpHandle>& sftp, const std::string& remotePath,
            const std::string& localFolder, const std::shared_ptr<TransferCancel>& cancel,
            Sink<protocol::TransferEvent> sink) {
            SftpTransfer::download(sftp, remotePath, localFolder, cancel, std::move(sink));
        });
    d.implement<ops::SftpHandleUpload>(
        [](const std::shared_ptr<SftpHandle>& sftp, const std::string& localPath,
            const std::string& remoteFolder, const std::shared_ptr<TransferCancel>& cancel,
            Sink<protocol::TransferEvent> sink) {
            SftpTransfer::upload(sftp, localPath, remoteFolder, cancel, std::move(sink));
        });
    // Station files are laid out under their names (as links) and sent as one upload.
    d.implement<ops::SftpHandleUploadStation>(
        [](const std::shared_ptr<SftpHandle>& sftp, const protocol::StationTree& tree,
            const std::string& remoteFolder, const std::shared_ptr<TransferCancel>& cancel,
            Sink<protocol::TransferEvent> sink) {
            // Kept in a local until upload returns, because the upload reads its files under
            // staged->path().
            const auto staged = FileStation::current()->stage(tree);
            SftpTransfer::upload(
                sftp, staged->path(), remoteFolder, cancel, std::move(sink), false);
        });
}

// Nothing here calls the function directly; constructing this object at start-up hands it over.
const ModuleRegistration kRegistration(&registerTransferOperations);

} // namespace

} // namespace tarnwick::core
