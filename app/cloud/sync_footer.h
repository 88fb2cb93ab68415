// The foot of the cloud sidebar: whether the cloud space syncs (signed out, syncing, failed,
// how full it is), whether the encrypted data waits for the master password, and which kinds of
// cloud items are turned off. It offers signing in and the master password, and opens the
// storage details; it changes nothing itself and is made again whenever sync notifies.
#pragma once

#include "cloud/cloud_usage.h"

#include "protocol_types.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tarnwick {

class AppPalette;
class FileStation;
class SyncController;

// What the footer shows, read from the sync controller.
struct SyncFooterFacts {
    protocol::SyncState state = protocol::SyncState::signedOut;
    bool syncing = false;
    std::optional<QString> lastError;
    std::optional<protocol::CloudUsage> usage;
    // Some item waits because the cloud had no room for it.
    bool storageFull = false;
    // How many items wait for room, and the name of the one station file when it is the only
    // one: while the space itself is not full, each is larger than the room left.
    int heldForRoom = 0;
    QString heldForRoomName;
    // Some item stays on this device because it is larger than the plan takes.
    bool overLimit = false;
    // How many of those are station files, larger than the plan's file limit.
    int filesOverLimit = 0;
    bool syncsFiles = true;
    bool syncsScripts = true;
    bool syncsNotes = true;

    // The station, when given, names a file held for room.
    [[nodiscard]] static SyncFooterFacts of(
        const SyncController& sync, const FileStation* station = nullptr);
};

// The status line: its text, its colour (none keeps the style's own) and the dot's colour.
struct SyncFooterStatus {
    QString text;
    std::optional<QColor> color;
    QColor dot;
};
[[nodiscard]] SyncFooterStatus syncFooterStatus(
    const SyncFooterFacts& facts, const AppPalette& palette);

struct SyncFooterHooks {
    std::function<void()> onSignIn;
    // The master-password dialog or the sync settings (the shell decides).
    std::function<void()> onOpenSync;
    // The usage bar of a record; none leaves the bar out.
    std::function<QWidget*(const protocol::CloudUsage&, CloudFill)> makeUsageBar;
    // The storage details; none leaves the usage link without an action.
    std::function<void(QWidget* context, CloudFill, const protocol::CloudUsage&)> openUsage;
};

// A column with the object name "cloud.footer".
[[nodiscard]] QWidget* makeSyncFooter(
    const SyncFooterFacts& facts, SyncFooterHooks hooks, QWidget* parent = nullptr);

} // namespace tarnwick
