// How full the account's cloud space is, and the colours that say so: the usage texts and the
// usage bar of the station page and the sidebar footer.
//
// Seam: the station's models bring these in cloud/cloud_usage.h; this header then only forwards.
#pragma once

#if __has_include("cloud/cloud_usage.h")
#include "cloud/cloud_usage.h"
#else

#include "protocol_types.h"

#include <QColor>

#include <optional>

namespace tarnwick {

class AppPalette;
class SyncController;

enum class CloudFill { normal, nearlyFull, full };

// A storage-full hold makes it `full` whatever the numbers say; without a record, or with a
// total below 1, it is `normal`; else used plus uploading at or over the total is `full`, at or
// over 90 % of it `nearlyFull`.
[[nodiscard]] CloudFill cloudFillOf(
    bool storageFull, const std::optional<protocol::CloudUsage>& usage);
[[nodiscard]] CloudFill cloudFillOf(
    const SyncController& sync, const std::optional<protocol::CloudUsage>& usage);

namespace CloudFillColor {
// Of texts that state the usage; none for `normal` (the text keeps the colour of its place).
[[nodiscard]] std::optional<QColor> text(CloudFill fill, const AppPalette& palette);
// Of the usage bar.
[[nodiscard]] QColor bar(CloudFill fill, const AppPalette& palette);
} // namespace CloudFillColor

} // namespace tarnwick

#endif
