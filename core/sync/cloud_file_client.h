// Station file contents between the open profile's file station and the account's cloud space
// (the service's /v1/files): which contents the cloud holds, uploads and fetches.
//
// Every id is checked with FileStation::checkId before it reaches a path or an address. An
// upload reads the content from the station, declares its length and SHA-256 first and waits
// for the service's go-ahead ("Expect: 100-continue"), so a refusal comes before the body. A
// fetch writes a hidden partial file in the station's content folder, checks its SHA-256
// against the one the service declares, and only then renames it into place; two fetches of
// one id share one download. Transfers report progress at most about ten times a second and
// end with one final event; once `cancelled` is sent nothing follows.
//
// Contents this device uploaded are marked in the station folder ("uploaded/<id>"), so the
// list of what waits for upload is answered without the network. An upload the service refused
// because the file is over the plan's limit or the cloud space is full leaves a note of why
// ("refused/<id>"), kept until the content reaches the cloud: the sync engine holds the file's
// catalogue entry back meanwhile and lists it among the held items. Blocking: worker threads
// only.
#pragma once

#include "bridge/sink.h"
#include "protocol_types.h"
#include "sftp/transfer_cancel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

class CloudFileClient {
public:
    // The ids whose content the cloud holds. Marks of contents the cloud no longer has go.
    static std::vector<std::string> filesInCloud();
    // Whether the cloud holds the content of `id`.
    static bool fileInCloud(const std::string& id);
    // The station contents the cloud is not known to hold (neither uploaded nor fetched by
    // this device), smaller first. Every one is listed, whether it fits the free space and the
    // file limit (`freeBytes`, `fileLimit`) or not: the pump holds those the service refuses.
    static std::vector<protocol::StationPending> pendingUploads(
        std::optional<int64_t> freeBytes, std::optional<int64_t> fileLimit);

    // The station contents here that the cloud is not known to hold; empty without an open
    // station.
    static std::vector<std::string> awaitingUpload();
    // The contents here whose last upload the service refused, each as a held item
    // ("files.item.<id>", the reason, flagged when the cloud space is full).
    static std::vector<protocol::SyncHeld> refusedUploads();

    using Events = Sink<protocol::StationTransferEvent>;
    static void upload(
        const std::string& id, const std::shared_ptr<TransferCancel>& cancel, Events events);
    static void fetch(
        const std::string& id, const std::shared_ptr<TransferCancel>& cancel, Events events);
};

} // namespace tarnwick::core
