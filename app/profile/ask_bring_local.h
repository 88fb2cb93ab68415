// The question asked at sign-in when the local profile holds data and the account has no
// profile on this computer yet: merge that data into the account, or keep it separate.
#pragma once

#include "profile/profile_controller.h"

class QWidget;

namespace tarnwick {

// The messages of the two questions below, the count of what is held deciding the English
// wording ("You added 1 note … Merge it into …").
[[nodiscard]] QString bringLocalMessage(const QString& account, const ProfileSummary& summary);
[[nodiscard]] QString mergeKeptMessage(const ProfileSummary& summary);

// Bring for "Merge", leave for "Keep separate", nothing when closed any other way.
QCoro::Task<std::optional<BringChoice>> askBringLocal(
    QWidget* context, QString account, ProfileSummary summary);

// After an account was deleted, when the signed-out profile holds data of its own: merge what
// the account left (`summary`) into it now (bring), or later (leave, or nothing when closed).
QCoro::Task<std::optional<BringChoice>> askMergeKept(QWidget* context, ProfileSummary summary);

// Says that the account `email` was deleted on another device and this one signed out;
// completes when the message is closed.
QCoro::Task<void> tellDeletedElsewhere(QWidget* context, QString email);

} // namespace tarnwick
