/*
 * Turns a usage record into what the cloud space's displays need: one of three fill levels, a
 * colour for that level, and the shares and free bytes for the bar and the figures. Bytes reserved
 * by uploads count as taken except in cloudUsedShare, so the level and the free space already
 * allow for running uploads.
 */
#include "cloud/cloud_usage.h"

#include "sync/sync_controller.h"
#include "theme/app_palette.h"

#include <algorithm>

namespace tarnwick {

CloudFill cloudFillOf(const SyncController& sync, const std::optional<protocol::CloudUsage>& usage)
{
    return cloudFillOf(sync.storageFull(), usage);
}

CloudFill cloudFillOf(bool storageFull, const std::optional<protocol::CloudUsage>& usage)
{
    // A hold for room while the usage shows room left is one item larger than that room: the
    // space is not full for it.
    if (SyncController::spaceFull(storageFull, usage))
        return CloudFill::full;
    // Without a usable total there is nothing to compare with, so only the check above can report
    // a full space.
    if (!usage || usage->total < 1)
        return CloudFill::normal;
    const int64_t total = usage->total;
    const int64_t reserved = usage->used + usage->uploading;
    // With a total of 1000, 850 used and 50 uploading make 900, which is nearly full; 899 is still
    // normal.
    if (static_cast<double>(reserved) >= 0.9 * static_cast<double>(total))
        return CloudFill::nearlyFull;
    return CloudFill::normal;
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

namespace {

double share(int64_t part, int64_t total)
{
    if (total <= 0)
        return 0;
    // The clamp keeps an overfull space at 1: 1200 of 1000 gives 1.0, not 1.2.
    return std::clamp(static_cast<double>(part) / static_cast<double>(total), 0.0, 1.0);
}

} // namespace

double cloudUsedShare(const protocol::CloudUsage& usage)
{
    return share(usage.used, usage.total);
}

double cloudReservedShare(const protocol::CloudUsage& usage)
{
    return share(usage.used + usage.uploading, usage.total);
}

int64_t cloudFreeBytes(const protocol::CloudUsage& usage)
{
    return std::max<int64_t>(0, usage.total - usage.used - usage.uploading);
}

} // namespace tarnwick
