/*
 * Connects the activity log to the dispatcher, so that operations arriving there are answered by
 * ActivityLog. Connect entries are assembled here from the caller's loose arguments, while the
 * other operations pass on to the log's own functions. The registration object at the end hands
 * the binding function over during static initialization, so nothing in this code calls it
 * directly.
 */
#include "activity/activity_log.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "store/epoch_clock.h"

namespace tarnwick::core {

namespace {

void recordConnect(int64_t serverId, const std::optional<std::string>& source,
                   std::optional<int64_t> tokenId, std::optional<int64_t> conversationId,
                   const std::string& detail, const std::string& trustedHostKeys)
{
    ActivityItem item{};
    item.serverId = serverId;
    // The time is stamped here rather than taken from the caller. The entry is stored as already
    // done, with no later update.
    item.startedAt = epochMs();
    item.type = ActivityType::connect;
    item.text = trustedHostKeys;
    item.status = ActivityStatus::done;
    item.detail = detail;
    item.source = source;
    item.tokenId = tokenId;
    item.conversationId = conversationId;
    ActivityLog::add(item);
}

void registerActivityOperations(Dispatcher& d)
{
    d.implement<ops::ActivityListActivity>(&ActivityLog::list);
    d.implement<ops::ActivityWatchActivity>(&ActivityLog::watch);
    d.implement<ops::ActivityRecordActivityConnect>(&recordConnect);
    d.implement<ops::ActivityActivityRetentionDays>(&ActivityLog::retentionDays);
    d.implement<ops::ActivitySetActivityRetentionDays>(&ActivityLog::setRetentionDays);
    d.implement<ops::ActivityActivityRetentionChoices>(&ActivityLog::retentionChoices);
    d.implement<ops::ActivityClearActivity>(&ActivityLog::clear);
    // The lambda supplies the current time, so the operation itself takes no argument.
    d.implement<ops::ActivityPruneActivity>([] { return ActivityLog::prune(epochMs()); });
}

const ModuleRegistration kRegistration(&registerActivityOperations);

}  // namespace

}  // namespace tarnwick::core
