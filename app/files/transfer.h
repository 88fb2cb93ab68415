// One queued upload or download of a server's file session, and the queue's enumerations.
#pragma once

#include "bindings/stream.h"
#include "l10n/worded_text.h"
#include "protocol_types.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

enum class TransferDirection { upload, download };
enum class TransferStatus { queued, running, done, failed, cancelled };

struct TransferSample {
    int64_t atMicros = 0;
    int64_t bytes = 0;
};

// Made only by the session's enqueue operations; the session changes it in place and tells its
// listeners.
struct Transfer {
    int64_t id = 0;
    TransferDirection direction = TransferDirection::upload;
    // Local path (upload), remote path (download, station save), station item name (station
    // upload).
    std::string source;
    // Remote folder (uploads; "" = home for a station upload), local folder (download), the
    // station's incoming path (station save, once known).
    std::string target;
    std::optional<protocol::StationTree> tree;
    std::optional<std::string> tag;
    bool stationSave = false;
    std::optional<std::string> stationFolder;
    bool replace = false;
    // A finished station save whose download is being moved into the station: the incoming
    // folder belongs to that move until it ends, and nothing else finishes the transfer.
    bool adopting = false;

    TransferStatus status = TransferStatus::queued;
    int64_t done = 0;
    int64_t total = 0; // 0 until the backend reports a size.
    std::string current;
    std::optional<double> speed; // Bytes per second.
    // Why it failed, worded when shown.
    std::optional<WordedText> error;
    std::optional<std::string> result;

    std::function<void()> cancelAction;
    bindings::StreamSubscription subscription;
    std::deque<TransferSample> samples;

    // The station tree's name, else the last segment of the source.
    [[nodiscard]] std::string name() const;
    // 1 when done; done/total once a size is known; nothing before.
    [[nodiscard]] std::optional<double> fraction() const;
    // While running at a known speed above 0: whole seconds left, rounded up.
    [[nodiscard]] std::optional<std::chrono::seconds> remaining() const;
    [[nodiscard]] bool active() const
    {
        return status == TransferStatus::queued || status == TransferStatus::running;
    }
};

// The last non-empty segment of a local or remote path split at "/" or "\".
[[nodiscard]] std::string lastSegment(const std::string& path);

} // namespace tarnwick
