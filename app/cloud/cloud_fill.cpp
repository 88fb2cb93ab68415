/*
 * Turns the account's storage numbers into a fill level, and a level into the colour of the usage
 * text or the usage bar. The overload taking a sync controller adds that controller's storage-full
 * flag and passes the rest on, so the thresholds stand in one function. The unit is empty when
 * cloud/cloud_usage.h exists.
 */
#include "cloud/cloud_fill.h"

#if !__has_include("cloud/cloud_usage.h")

#include "sync/sync_controller.h"
#include "theme/app_palette.h"

namespace tarnwick {

CloudFill cloudFillOf(bool storageFull, const std::optional<protocol::CloudUsage>& usage)
{
    if (storageFull)
        return CloudFill::full;
    if (!usage || usage->total < 1)
        return CloudFill::normal;
    const int64_t total = usage->total;
    // Uploads under way count as taken space: with a total of 1000, 850 used and 50 uploading make
    // 900, which is nearlyFull, while 899 is normal and 1000 is full.
    const int64_t reserved = usage->used + usage->uploading;
    if (reserved >= total)
        return CloudFill::full;
    if (double(reserved) >= 0.9 * double(total))
        return CloudFill::nearlyFull;
    return CloudFill::normal;
}

CloudFill cloudFillOf(const SyncController& sync, const std::optional<protocol::CloudUsage>& usage)
{
    return cloudFillOf(sync.storageFull(), usage);
}

namespace CloudFillColor {

std::optional<QColor> text(CloudFill fill, const AppPalette& palette)
{
    switch (fill) {
    case CloudFill::normal:
        return std::nullopt;
    case CloudFill::nearlyFull:
        return palette.warningText();
    case CloudFill::full:
        return palette.dangerText();
    }
    return std::nullopt;
}

QColor bar(CloudFill fill, const AppPalette& palette)
{
    switch (fill) {
    case CloudFill::normal:
        return palette.accent();
    case CloudFill::nearlyFull:
        return palette.warning();
    case CloudFill::full:
        return palette.danger();
    }
    return palette.accent();
}

} // namespace CloudFillColor

} // namespace tarnwick

#endif
