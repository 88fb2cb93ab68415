/*
 * Turns the cloud link's answers about one file into the text, tooltip and transfer button of its
 * Location cell. The file's place is asked first; further questions about a download, a waiting
 * upload or an error follow just for the places where they matter. Nothing is stored, so the
 * result is a snapshot to be asked for again after a change.
 */
#include "cloud/station_location.h"

#include "cloud/station_icons.h"
#include "l10n/localization.h"

#include <cmath>

namespace tarnwick {

int stationPercent(const StationProgress& progress)
{
    // Rounded down so that an unfinished transfer does not read 100%: a fraction of 0.996 gives
    // 99.
    return int(std::floor(progress.fraction() * 100.0));
}

StationLocation stationLocationOf(const StationCloud& cloud, const QString& id)
{
    StationLocation at;
    // A transfer without reported progress reads 0%.
    const auto percent = [](const std::optional<StationProgress>& p) {
        return QString::number(p ? stationPercent(*p) : 0) + u'%';
    };
    switch (cloud.placeOf(id)) {
    case StationPlace::both:
        at.text = tx(u"This device and cloud", u"本机和云端");
        break;
    case StationPlace::cloudOnly:
        if (const auto fetch = cloud.fetchOf(id)) {
            at.text = tx(u"Downloading ", u"下载中 ") + percent(fetch);
            at.action = StationLocation::Action::cancelFetch;
            at.actionIcon = station_icons::close;
            at.actionLabel = tx(u"Cancel", u"取消");
        } else {
            at.text = tx(u"Cloud only", u"仅云端");
        }
        break;
    case StationPlace::absent:
        at.text = tx(u"Not on this device", u"不在本机");
        break;
    case StationPlace::lost:
        at.text = tx(u"Contents missing", u"内容丢失");
        // Set for this place alone; the other states are normal ones.
        at.problem = true;
        if (cloud.goneWithAccount(id))
            at.detail = tx(u"The contents were only in the cloud of an account that has been "
                           u"deleted, and went with it. You can delete this entry.",
                u"内容只在一个已删除账号的云端,已随账号一起删除。这一项可以删掉。");
        break;
    // The braces give the local string its own scope, as a later case label could not jump past
    // its initialisation.
    case StationPlace::localOnly: {
        QString wait;
        switch (cloud.waitOf(id)) {
        case StationWait::signedOut:
            wait = tx(u"Not signed in", u"未登录");
            break;
        case StationWait::off:
            wait = tx(u"Sync off", u"同步已关闭");
            break;
        case StationWait::uploading:
            wait = tx(u"Uploading ", u"上传中 ") + percent(cloud.uploadOf(id));
            at.action = StationLocation::Action::pause;
            at.actionIcon = station_icons::pause;
            at.actionLabel = tx(u"Pause upload", u"暂停上传");
            break;
        case StationWait::waiting:
            wait = tx(u"Waiting to upload", u"等待上传");
            break;
        case StationWait::paused:
            wait = tx(u"Paused", u"已暂停");
            at.action = StationLocation::Action::resume;
            at.actionIcon = station_icons::resume;
            at.actionLabel = tx(u"Resume upload", u"继续上传");
            break;
        case StationWait::storageFull:
            wait = tx(u"Storage full", u"空间已满");
            break;
        case StationWait::noRoom:
            wait = tx(u"Does not fit in the free space", u"剩余空间放不下");
            break;
        case StationWait::tooLarge:
            wait = tx(u"Over the limit", u"超出上限");
            break;
        }
        // The place and the reason are joined, for example "This device only · Uploading 42%".
        at.text = tx(u"This device only · ", u"仅本机 · ") + wait;
        // Added whatever the reason for waiting is, so a paused or waiting upload still tells of
        // its last failure in the tooltip.
        if (const auto error = cloud.errorOf(id))
            at.detail = tx(u"The last upload failed: ", u"上次上传失败:") + *error;
        break;
    }
    }
    return at;
}

} // namespace tarnwick
