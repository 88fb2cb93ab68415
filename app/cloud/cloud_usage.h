// How full the account's cloud space is: the three-level fill with its colours, and the numbers
// the usage bar and the storage details show. Pure: nothing here calls the backend.
#pragma once

#include "protocol_types.h"

#include <QColor>

#include <optional>

namespace tarnwick {

class AppPalette;
class SyncController;

enum class CloudFill { normal, nearlyFull, full };

// By the used and reserved bytes against the total: full from the total, nearly full from 90 %
// of it. Without usage numbers, full while some item waits because the cloud had no room.
[[nodiscard]] CloudFill cloudFillOf(
    const SyncController& sync, const std::optional<protocol::CloudUsage>& usage);
// The same rule given the storage-full flag.
[[nodiscard]] CloudFill cloudFillOf(
    bool storageFull, const std::optional<protocol::CloudUsage>& usage);

namespace CloudFillColor {
// The colour of texts that state the usage; none keeps the text's own colour.
[[nodiscard]] std::optional<QColor> text(CloudFill fill, const AppPalette& palette);
// The colour of the usage bar.
[[nodiscard]] QColor bar(CloudFill fill, const AppPalette& palette);
} // namespace CloudFillColor

// The bar's two shares of the total, each within 0…1 (0 without a total): bytes in use, and
// bytes in use or reserved by uploads.
[[nodiscard]] double cloudUsedShare(const protocol::CloudUsage& usage);
[[nodiscard]] double cloudReservedShare(const protocol::CloudUsage& usage);
// Total less used less uploading, never below 0.
[[nodiscard]] int64_t cloudFreeBytes(const protocol::CloudUsage& usage);

} // namespace tarnwick
