// The cloud file operations: which station contents the cloud holds, which wait for upload,
// and the uploads and fetches themselves (sync/cloud_file_client.h). A transfer that cannot
// start (no station, not signed in, an id the station could not have given) fails its stream.
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "sync/cloud_file_client.h"

namespace tarnwick::core {

namespace {

void registerCloudFileOperations(Dispatcher& d)
{
    using namespace protocol;
    d.implement<ops::SyncSyncFilesInCloud>(&CloudFileClient::filesInCloud);
    d.implement<ops::SyncSyncFileInCloud>(&CloudFileClient::fileInCloud);
    d.implement<ops::SyncSyncPendingUploads>(
        [](const std::optional<int64_t>& freeBytes, const std::optional<int64_t>& fileLimit) {
            return CloudFileClient::pendingUploads(freeBytes, fileLimit);
        });
    d.implement<ops::SyncSyncUploadFile>(&CloudFileClient::upload);
    d.implement<ops::SyncSyncFetchFile>(&CloudFileClient::fetch);
}

const ModuleRegistration kRegistration(&registerCloudFileOperations);

} // namespace

} // namespace tarnwick::core
